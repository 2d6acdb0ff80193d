/*
 * Keeps the latest announced fraction of each upload by file id and signals when a whole percent
 * changes or an entry goes. The signal carries no id, so listeners look up the fraction they want.
 */
#include "vantery/features/files/application/upload_progress.h"

#include <algorithm>

#include "vantery/core/providers/provider_container.h"

namespace vantery::files {

void UploadProgress::update(const QString &fileId, qint64 sent, qint64 total) {
    if (total <= 0) {
        return;
    }
    const qint64 clamped = std::clamp<qint64>(sent, 0, total);
    const double fraction = double(clamped) / double(total);
    // Whole percents in integers, so that 30 of 3,000 is exactly 1 percent.
    const qint64 percent = clamped * 100 / total;
    const auto it = _fractions.constFind(fileId);
    // Within the same percent the stored fraction is left alone too: after 10 and then 20 of
    // 3,000, fractionOf() still answers 10/3,000.
    if (it != _fractions.cend() && it->second == percent) {
        return;
    }
    _fractions.insert(fileId, {fraction, percent});
    Q_EMIT changed();
}

std::optional<double> UploadProgress::fractionOf(const QString &fileId) const {
    const auto it = _fractions.constFind(fileId);
    return it == _fractions.cend() ? std::nullopt : std::optional<double>(it->first);
}

void UploadProgress::drop(const QString &fileId) {
    if (_fractions.remove(fileId) > 0) {
        Q_EMIT changed();
    }
}

const Provider<std::shared_ptr<UploadProgress>> uploadProgressProvider(
    QStringLiteral("uploadProgressProvider"), [](Ref &) { return std::make_shared<UploadProgress>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::files
