#pragma once

// The native video tools of Linux, over FFmpeg's libraries: probing, a poster frame and the
// re-encode to H.264 and AAC (HDR tone-mapped to standard range in the filter graph). Each call
// runs on a worker thread; progress comes back to the calling thread as "compressProgress".

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

#include "packages/video_tools/video_tools_platform.h"

namespace vantery::video_tools {

// What one native call answers: a value, or an error code with its message.
struct NativeAnswer {
    QVariant value;
    QString errorCode;
    QString errorMessage;
};

// The synchronous work, callable from any thread. `progress` is called from the worker;
// `canceled` is read between frames.
NativeAnswer probeVideoFile(const QString &path);
NativeAnswer posterOfVideoFile(const QString &path, int atMs, int maxWidth, int maxHeight, int quality);
NativeAnswer compressVideoFile(const QString &input, const QString &output, const QVariantMap &options,
                               const std::function<void(double)> &progress, const std::atomic<bool> &canceled);

// The work functions live in the video library ("libAppVideo.so" beside the App library), the
// only one that links FFmpeg and its many codecs: it is loaded at the first probe, poster or
// re-encode, so an app that handles no video never maps them.
struct VideoWork {
    NativeAnswer (*probe)(const QString &path);
    NativeAnswer (*poster)(const QString &path, int atMs, int maxWidth, int maxHeight, int quality);
    NativeAnswer (*compress)(const QString &input, const QString &output, const QVariantMap &options,
                             const std::function<void(double)> &progress, const std::atomic<bool> &canceled);
};
inline constexpr char kVideoWorkEntry[] = "vantery_video_work";
// The loaded work (once; thread-safe), or null when the library cannot be loaded.
const VideoWork *videoWork();

class FfmpegVideoNative final : public QObject, public VideoToolsNative {
    Q_OBJECT
public:
    // Four workers: a long compression leaves room for probes and posters.
    explicit FfmpegVideoNative(int workers = 4);
    ~FfmpegVideoNative() override;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override;
    void setIncomingHandler(IncomingHandler handler) override { _incoming = std::move(handler); }

private:
    void deliverProgress(const QString &id, double fraction);

    QThreadPool _pool;
    IncomingHandler _incoming;
    QHash<QString, std::shared_ptr<std::atomic<bool>>> _cancels;
};

}  // namespace vantery::video_tools
