/*
 * Keeps the state of running compressions under their ids, from `begin` to `end`. Each id has two
 * signals: the cancel signal asks the work to stop, and the finish signal, completed by `end`,
 * tells `cancelAll` that it has stopped. Cancelling alone removes nothing, so whoever runs a
 * compression must call `end` in every outcome.
 */
#include "vantery/core/media/video_compressions.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QtCore/QTimer>
#include <cmath>

namespace vantery {

std::shared_ptr<CancelSignal> VideoCompressions::begin(const QString &id, std::optional<QString> orgId,
                                                       std::optional<QString> userId) {
    _progress.insert(id, 0.0);
    _owners.insert(id, Owner{std::move(orgId), std::move(userId)});
    // A second `begin` for a running id keeps the finish signal, so a `cancelAll` already waiting
    // on it is still released by `end`.
    if (!_finishes.contains(id)) _finishes.insert(id, std::make_shared<CancelSignal>());
    auto signal = std::make_shared<CancelSignal>();
    _cancels.insert(id, signal);
    Q_EMIT changed();
    return signal;
}

void VideoCompressions::update(const QString &id, double fraction) {
    const auto stored = _progress.find(id);
    if (stored == _progress.end()) return;
    // NaN would pass through the clamp unchanged, so it becomes 0 first.
    const double value = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // With 0.501 stored, 0.509 is dropped since both floor to 50.
    if (std::floor(value * 100) == std::floor(*stored * 100)) return;
    *stored = value;
    Q_EMIT changed();
}

void VideoCompressions::end(const QString &id) {
    _cancels.remove(id);
    _owners.remove(id);
    if (const std::shared_ptr<CancelSignal> finish = _finishes.take(id)) finish->complete();
    if (_progress.remove(id) > 0) Q_EMIT changed();
}

void VideoCompressions::notice() {
    if (!_noticesClosed) Q_EMIT noticed(VideoCompressionNotice::sentOriginal);
}

void VideoCompressions::cancel(const QString &id) {
    if (const std::shared_ptr<CancelSignal> signal = _cancels.value(id)) signal->complete();
}

std::optional<double> VideoCompressions::progressOf(const QString &id) const {
    const auto it = _progress.constFind(id);
    if (it == _progress.constEnd()) return std::nullopt;
    return *it;
}

QCoro::Task<void> VideoCompressions::cancelAll(std::optional<QString> orgId, std::optional<QString> userId,
                                               std::chrono::milliseconds limit) {
    QList<std::shared_ptr<CancelSignal>> waits;
    // Works on a copy of the keys, because completing a signal may run a listener that calls `end`
    // and changes the hash.
    const QStringList ids = _cancels.keys();
    for (const QString &id : ids) {
        const auto owner = _owners.constFind(id);
        const bool matches =
            owner == _owners.constEnd() ||
            ((!owner->userId || owner->userId == userId) && (!orgId || !owner->orgId || owner->orgId == orgId));
        if (!matches) continue;
        // The finish signal is fetched before the cancel: an `end` called straight from the cancel
        // would already have taken it out of the map.
        if (const std::shared_ptr<CancelSignal> finish = _finishes.value(id)) waits << finish;
        if (const std::shared_ptr<CancelSignal> signal = _cancels.value(id)) signal->complete();
    }
    if (waits.isEmpty()) co_return;
    // Waits for every finish signal, giving up at the limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limit);
    for (const std::shared_ptr<CancelSignal> &finish : std::as_const(waits)) {
        while (!finish->isCompleted() && deadline.isActive()) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!deadline.isActive()) co_return;
    }
}

void VideoCompressions::dispose() { _noticesClosed = true; }

}  // namespace vantery
