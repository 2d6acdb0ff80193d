#pragma once

// What the attachment sender needs of the video tools: a video's facts, its compression with a
// cancel, progress and the notice that the original went instead. The app binds the platform's
// tools at composition; without them (`MissingVideoTools`) videos go as they were queued, with
// no notice, and carry only the facts the composer gave.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/features/files/domain/image_meta.h"
#include "vantery/features/files/domain/thumbnail_upload.h"

namespace vantery::messages {

struct AttachmentVideoFacts {
    std::optional<qint64> durationMs;
    std::optional<files::ImageMeta> image;
    std::optional<files::ThumbnailUpload> poster;

    bool isEmpty() const { return !durationMs && !image && !poster; }
};

struct CompressedAttachmentVideo {
    QString path;  // a file the sender deletes when done
    qint64 sizeBytes = 0;
    QString contentType;
    bool passedThrough = false;
};

// A compression registered under an id: the user may cancel it from elsewhere.
class VideoCompressionRun {
public:
    virtual ~VideoCompressionRun() = default;
    virtual bool canceled() const = 0;
    // 0 to 1.
    virtual void progress(double fraction) = 0;
};

// The platform has no compressor: the original is sent without a notice.
class VideoToolsUnavailable : public std::runtime_error {
public:
    VideoToolsUnavailable() : std::runtime_error("video tools: not on this platform") {}
};

// The tools refused because the user canceled.
class VideoCompressionCanceled : public std::runtime_error {
public:
    VideoCompressionCanceled() : std::runtime_error("video tools: canceled") {}
};

class AttachmentVideoTools {
public:
    virtual ~AttachmentVideoTools() = default;
    // Whether `inspect` can tell anything; without it a queued video is not copied out to look at.
    virtual bool inspects() const = 0;
    // The facts of the video file at `path`; empty when they cannot be had. Never fails.
    virtual QCoro::Task<AttachmentVideoFacts> inspect(QString path, QString name, QString contentType,
                                                      qint64 sizeBytes) = 0;
    // Registers a compression until the run is dropped.
    virtual std::shared_ptr<VideoCompressionRun> begin(QString compressionId, QString userId, QString orgId) = 0;
    // Compresses (or passes through) the file at `input`. VideoToolsUnavailable without a
    // compressor, VideoCompressionCanceled when the run was canceled.
    virtual QCoro::Task<CompressedAttachmentVideo> compress(QString input,
                                                            std::shared_ptr<VideoCompressionRun> run) = 0;
    // Tells the user the video under `compressionId` went uncompressed.
    virtual void sentOriginal(QString compressionId) = 0;
};

// The tools of a platform that lacks them.
class MissingVideoTools final : public AttachmentVideoTools {
public:
    bool inspects() const override { return false; }
    QCoro::Task<AttachmentVideoFacts> inspect(QString path, QString name, QString contentType,
                                              qint64 sizeBytes) override;
    std::shared_ptr<VideoCompressionRun> begin(QString compressionId, QString userId, QString orgId) override;
    QCoro::Task<CompressedAttachmentVideo> compress(QString input, std::shared_ptr<VideoCompressionRun> run) override;
    void sentOriginal(QString) override {}
};

}  // namespace vantery::messages
