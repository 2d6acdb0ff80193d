#pragma once

// The app's side of the native video tools: calls by method name with argument maps, answers
// read into the package's records, native errors turned into VideoToolsException, and the
// progress events of running compressions handed to their listeners.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

#include "packages/video_tools/video_records.h"

namespace vantery::video_tools {

// The native side has no such method.
class NativeMissing : public std::runtime_error {
public:
    NativeMissing() : std::runtime_error("video_tools: not implemented") {}
};

// The native side failed with one of its codes ("bad_args", "canceled", "probe_failed" ...).
class NativeError : public std::runtime_error {
public:
    NativeError(QString c, QString m) : std::runtime_error(m.toStdString()), code(std::move(c)), message(std::move(m)) {}
    QString code;
    QString message;
};

// The native video tools, spoken to as a channel: "probe", "poster", "compress",
// "cancelCompress". Progress of a compression comes back as the incoming call
// "compressProgress" with {"id", "progress"}, on the thread that made the call.
class VideoToolsNative {
public:
    using IncomingHandler = std::function<QVariant(const QString &method, const QVariant &arguments)>;
    virtual ~VideoToolsNative() = default;
    // NativeMissing or NativeError on failure.
    virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) = 0;
    virtual void setIncomingHandler(IncomingHandler handler) = 0;
};

// A platform without video tools: every call is missing. Tests use it, and so does a build
// without a native side.
class MissingVideoNative final : public VideoToolsNative {
public:
    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override;
    void setIncomingHandler(IncomingHandler) override {}
};

class VideoToolsPlatform : public std::enable_shared_from_this<VideoToolsPlatform> {
public:
    using ProgressFn = std::function<void(double)>;

    explicit VideoToolsPlatform(std::shared_ptr<VideoToolsNative> native);

    // The process's platform over the FFmpeg native side; made on first use.
    static std::shared_ptr<VideoToolsPlatform> instance();

    QCoro::Task<VideoInfo> probe(QString path);
    // The JPEG of the frame at `atMs`, at most 320 x 320, quality 80; "no_frame" when empty.
    QCoro::Task<QByteArray> poster(QString path, int atMs);
    QCoro::Task<CompressedVideo> compressFile(QString id, QString inputPath, ProgressFn progress,
                                              VideoCompressOptions options, QString outputPath);
    // Sent only while a compression of that id runs; a missing method or a native error is ignored.
    QCoro::Task<void> cancelCompress(QString id);

    bool isListening(const QString &id) const { return _listeners.contains(id); }
    // The incoming side of the channel, as the native side calls it.
    QVariant handleIncoming(const QString &method, const QVariant &arguments);

private:
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments);

    std::shared_ptr<VideoToolsNative> _native;
    QHash<QString, ProgressFn> _listeners;
    bool _listening = false;
};

}  // namespace vantery::video_tools
