#pragma once

// Where one upload of a screen is: preparing (a ticket), uploading (the bytes), completing,
// ready, failed (with the failure and the stage it happened in) or cancelled. Immutable; each
// transition checks the stage it starts from.

#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery::files {

enum class UploadStage { preparing, uploading, completing, ready, failed, cancelled };
// "UploadStage.uploading", ...
QString uploadStageText(UploadStage stage);

class UploadState {
public:
    UploadState(QString fileName, qint64 totalBytes, QString contentType);

    const QString &fileName() const { return _fileName; }
    qint64 totalBytes() const { return _totalBytes; }
    const QString &contentType() const { return _contentType; }
    UploadStage stage() const { return _stage; }
    qint64 sentBytes() const { return _sentBytes; }
    const std::optional<QString> &fileId() const { return _fileId; }
    const std::shared_ptr<const AppException> &error() const { return _error; }
    std::optional<UploadStage> failedAt() const { return _failedAt; }

    // 0 to 1: the bytes sent while uploading, 1 once they are all in.
    double progress() const;

    UploadState prepared(const QString &fileId) const;
    UploadState progressed(qint64 sent) const;
    UploadState uploaded() const;
    UploadState completed() const;
    UploadState failed(std::shared_ptr<const AppException> error) const;
    UploadState retrying(UploadStage stage) const;
    UploadState cancelled() const;

    QString toString() const;

private:
    void require(std::initializer_list<UploadStage> allowed, const char *action) const;
    UploadState copy(UploadStage stage, qint64 sent, std::optional<QString> fileId) const;

    QString _fileName;
    qint64 _totalBytes = 0;
    QString _contentType;
    UploadStage _stage = UploadStage::preparing;
    qint64 _sentBytes = 0;
    std::optional<QString> _fileId;
    std::shared_ptr<const AppException> _error;
    std::optional<UploadStage> _failedAt;
};

// Where a failed upload resumes, by the stage that failed, the failure's code and whether the
// kept ticket may still be used.
UploadStage retryStage(const UploadState &failed, const std::optional<QString> &code, bool ticketUsable);

}  // namespace vantery::files
