#pragma once

// What the app knows of a picked video before it is sent (its length, size, poster and
// blurhash) and the two services behind it: the inspector and the compressor.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "packages/video_tools/video_records.h"
#include "vantery/core/models/files/image_meta.h"
#include "vantery/core/models/files/picked_file.h"
#include "vantery/core/models/files/thumbnail_upload.h"

namespace vantery {

struct VideoFacts {
    std::optional<qint64> durationMs;
    // Width, height and blurhash; none when the size is unknown.
    std::optional<files::ImageMeta> image;
    // The poster as an upload thumbnail; none when no poster could be made.
    std::optional<files::ThumbnailUpload> thumbnail;

    bool isEmpty() const { return !durationMs && !image && !thumbnail; }
};

class VideoInspector {
public:
    virtual ~VideoInspector() = default;
    // Never fails: what cannot be read is left out.
    virtual QCoro::Task<VideoFacts> inspect(files::PickedFile file) = 0;
};

// A one-shot request: completing it asks whoever listens to stop.
class CancelSignal : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return _completed; }
    void complete() {
        if (_completed) return;
        _completed = true;
        Q_EMIT completed();
    }

Q_SIGNALS:
    void completed();

private:
    bool _completed = false;
};

class VideoCompressor {
public:
    using ProgressFn = std::function<void(double)>;
    virtual ~VideoCompressor() = default;
    // A new private temporary file (re-encoded, or the original copied when it already fits),
    // scrubbed of its metadata; fails with video_tools::VideoToolsException ("canceled" after
    // `cancel` completes) or video_tools::VideoToolsUnimplemented where the platform has no
    // video tools. `cancel` may be null.
    virtual QCoro::Task<video_tools::CompressedVideo> compress(QString path, std::shared_ptr<CancelSignal> cancel,
                                                               ProgressFn progress) = 0;
};

}  // namespace vantery
