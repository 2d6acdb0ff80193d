#pragma once

// Re-encoding a video for upload, or passing it through untouched when it already fits: either
// way the result is a new private temporary MP4 or QuickTime file, scrubbed of its metadata.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>

#include "packages/video_tools/local_source.h"
#include "packages/video_tools/video_records.h"

namespace vantery::video_tools {

class VideoToolsPlatform;

// Progress of one compression: clamped to [0, 1], strictly increasing; NaN is dropped.
class ProgressRelay : public QObject {
    Q_OBJECT
public:
    void add(double value);
    void close();
    bool isClosed() const { return _closed; }
    double last() const { return _last; }

Q_SIGNALS:
    void progress(double fraction);
    void closed();

private:
    double _last = -1;
    bool _closed = false;
};

// "c<micros>_<sequence>": unique in the process even for two starts in one microsecond.
QString newCompressionId();

// The container type of the file's first 64 bytes when it is MP4 or QuickTime; else none.
std::optional<QString> passThroughContainerOf(const QString &path);

// Whether the probed video may be sent as it is: H.264, not HDR, a known duration, at most
// 1280 on the long edge, at most 30.5 frames per second, at most 3,000,000 bit/s on average.
bool canPassThrough(const VideoInfo &info, qint64 sizeBytes, int maxBitrate = 3'000'000);

// One running compression. `done` is awaited once; the relay closes when it ends.
class VideoCompression {
public:
    struct State;
    VideoCompression(std::shared_ptr<State> state, QCoro::Task<CompressedVideo> done);

    const QString &id() const;
    ProgressRelay &progress() const;
    QCoro::Task<CompressedVideo> &done() { return _done; }
    // Before the native call it prevents the call; during it asks the native side to stop.
    // Safe to call any number of times.
    QCoro::Task<void> cancel();

private:
    std::shared_ptr<State> _state;
    QCoro::Task<CompressedVideo> _done;
};

// Starts at once; temporary files (output, and the input of a bytes source) are made in
// `folder`. A failed or canceled compression leaves no output file behind.
std::shared_ptr<VideoCompression> compressVideo(std::shared_ptr<VideoToolsPlatform> platform, VideoSource source,
                                                VideoCompressOptions options, TempFolderFn folder);

// What the app uses: probe, poster (frame at 1000 ms) and compress with the default options.
class VideoTools {
public:
    VideoTools(std::shared_ptr<VideoToolsPlatform> platform, TempFolderFn folder);

    QCoro::Task<VideoInfo> probe(VideoSource source) const;
    QCoro::Task<QByteArray> poster(VideoSource source) const;
    std::shared_ptr<VideoCompression> compress(VideoFile file) const;

    const std::shared_ptr<VideoToolsPlatform> &platform() const { return _platform; }
    const TempFolderFn &folder() const { return _folder; }

private:
    std::shared_ptr<VideoToolsPlatform> _platform;
    TempFolderFn _folder;
};

}  // namespace vantery::video_tools
