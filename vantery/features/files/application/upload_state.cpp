/*
 * Implements the state of one upload as a value: each transition checks its starting stage and
 * returns a new object, leaving the old one untouched. The usual path is prepared, progressed any
 * number of times, uploaded, completed. A failure records the stage it interrupted, which
 * retryStage() reads to choose where retrying() resumes.
 */
#include "vantery/features/files/application/upload_state.h"

#include <stdexcept>

namespace vantery::files {

QString uploadStageText(UploadStage stage) {
    // Indexed by the enum's value, so the names must stay in the order of UploadStage.
    static const char *names[] = {"preparing", "uploading", "completing", "ready", "failed", "cancelled"};
    return QStringLiteral("UploadStage.") + QLatin1String(names[int(stage)]);
}

UploadState::UploadState(QString fileName, qint64 totalBytes, QString contentType)
    : _fileName(std::move(fileName)), _totalBytes(totalBytes), _contentType(std::move(contentType)) {}

// Failed and cancelled give 0 even if bytes were sent; sentBytes() still has the count.
double UploadState::progress() const {
    switch (_stage) {
        case UploadStage::uploading:
            return _totalBytes <= 0 ? 0.0 : std::clamp(double(_sentBytes) / double(_totalBytes), 0.0, 1.0);
        case UploadStage::completing:
        case UploadStage::ready:
            return 1.0;
        default:
            return 0.0;
    }
}

// A transition from a wrong stage is a programming error, hence a logic_error that names both the
// action and the current stage.
void UploadState::require(std::initializer_list<UploadStage> allowed, const char *action) const {
    for (const UploadStage s : allowed) {
        if (s == _stage) {
            return;
        }
    }
    throw std::logic_error(
        ("upload: " + QString::fromLatin1(action) + QStringLiteral(" is not allowed from ") + uploadStageText(_stage))
            .toStdString());
}

// Error and failed stage are not carried over, so every state built here starts without a past
// failure.
UploadState UploadState::copy(UploadStage stage, qint64 sent, std::optional<QString> fileId) const {
    UploadState s(_fileName, _totalBytes, _contentType);
    s._stage = stage;
    s._sentBytes = sent;
    s._fileId = std::move(fileId);
    return s;
}

UploadState UploadState::prepared(const QString &fileId) const {
    require({UploadStage::preparing}, "prepared");
    return copy(UploadStage::uploading, 0, fileId);
}

UploadState UploadState::progressed(qint64 sent) const {
    require({UploadStage::uploading}, "progressed");
    // Reports outside the range are clamped: 3,500 of 3,000 is kept as 3,000.
    return copy(UploadStage::uploading, std::clamp<qint64>(sent, 0, _totalBytes), _fileId);
}

UploadState UploadState::uploaded() const {
    require({UploadStage::uploading}, "uploaded");
    // The count is set to the total, even if the last progress report fell short of it or none
    // came.
    return copy(UploadStage::completing, _totalBytes, _fileId);
}

UploadState UploadState::completed() const {
    require({UploadStage::completing}, "completed");
    return copy(UploadStage::ready, _sentBytes, _fileId);
}

UploadState UploadState::failed(std::shared_ptr<const AppException> error) const {
    require({UploadStage::preparing, UploadStage::uploading, UploadStage::completing}, "failed");
    // Copies the whole state instead of using copy(), so the sent count and file id survive the
    // failure. The id is what a later resume needs.
    UploadState s = *this;
    s._stage = UploadStage::failed;
    s._error = std::move(error);
    // Takes the stage of this object, not of the copy, which already says failed.
    s._failedAt = _stage;
    return s;
}

UploadState UploadState::retrying(UploadStage stage) const {
    require({UploadStage::failed}, "retrying");
    if (stage != UploadStage::preparing && !_fileId) {
        throw std::logic_error(("no file row to resume at " + uploadStageText(stage)).toStdString());
    }
    // Going back to preparing drops the file id, as the next ticket brings its own. The sent count
    // restarts at 0 for any stage.
    return copy(stage, 0, stage == UploadStage::preparing ? std::nullopt : _fileId);
}

// Has no stage check, so cancelling works from everywhere, including ready and failed.
UploadState UploadState::cancelled() const { return copy(UploadStage::cancelled, _sentBytes, _fileId); }

QString UploadState::toString() const {
    return QStringLiteral("UploadState(") + uploadStageText(_stage) + QStringLiteral(", ") +
           QString::number(_sentBytes) + QLatin1Char('/') + QString::number(_totalBytes) + QStringLiteral(", file: ") +
           _fileId.value_or(QStringLiteral("null")) + QStringLiteral(", failed at: ") +
           (_failedAt ? uploadStageText(*_failedAt) : QStringLiteral("null")) + QLatin1Char(')');
}

UploadStage retryStage(const UploadState &failed, const std::optional<QString> &code, bool ticketUsable) {
    const std::optional<UploadStage> at = failed.failedAt();
    if (at == UploadStage::uploading) {
        // The bytes can be sent again on the same ticket while it lasts; otherwise a new one is
        // needed first.
        return ticketUsable ? UploadStage::uploading : UploadStage::preparing;
    }
    if (at == UploadStage::completing) {
        // These two codes start over even with a usable ticket. An absent code matches none of the
        // comparisons and resumes at completing.
        if (code == QStringLiteral("upload_mismatch") || code == QStringLiteral("not_found")) {
            return UploadStage::preparing;
        }
        if (code == QStringLiteral("upload_missing")) {
            return ticketUsable ? UploadStage::uploading : UploadStage::preparing;
        }
        return UploadStage::completing;
    }
    // Reached for a failure in preparing, and for a state that never failed.
    return UploadStage::preparing;
}

}  // namespace vantery::files
