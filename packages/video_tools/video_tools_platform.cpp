/*
 * Sends each operation to the native side as a method name with a map, and turns its answers and
 * errors into the package's own records and exceptions. probe, poster and compressFile go through
 * call(), which translates the errors. compressFile also keeps a listener per id in _listeners
 * while it runs; handleIncoming looks progress events up there, and cancelCompress uses the same
 * entry to see whether there is anything to cancel.
 */
#include "packages/video_tools/video_tools_platform.h"

#include "packages/video_tools/ffmpeg_native.h"

namespace vantery::video_tools {

QCoro::Task<QVariant> MissingVideoNative::invoke(QString, QVariantMap) {
    throw NativeMissing();
    // The co_return makes this a coroutine, so the exception is kept in the task and thrown where
    // the caller awaits it.
    co_return QVariant();
}

VideoToolsPlatform::VideoToolsPlatform(std::shared_ptr<VideoToolsNative> native) : _native(std::move(native)) {}

std::shared_ptr<VideoToolsPlatform> VideoToolsPlatform::instance() {
    // Held by a shared_ptr because compressFile uses weak_from_this().
    static const std::shared_ptr<VideoToolsPlatform> platform =
        std::make_shared<VideoToolsPlatform>(std::make_shared<FfmpegVideoNative>());
    return platform;
}

QCoro::Task<QVariant> VideoToolsPlatform::call(QString method, QVariantMap arguments) {
    try {
        auto invoking = _native->invoke(method, std::move(arguments));
        QVariant answer = co_await std::move(invoking);
        co_return answer;
    } catch (const NativeMissing &) {
        throw VideoToolsUnimplemented(method);
    } catch (const NativeError &error) {
        throw VideoToolsException(error.code, error.message);
    }
}

QCoro::Task<VideoInfo> VideoToolsPlatform::probe(QString path) {
    auto calling = call(QStringLiteral("probe"), QVariantMap{{QStringLiteral("path"), path}});
    const QVariant answer = co_await std::move(calling);
    // An answer that is no map becomes an empty one, which fromMap refuses with "no_video".
    co_return VideoInfo::fromMap(answer.toMap());
}

QCoro::Task<QByteArray> VideoToolsPlatform::poster(QString path, int atMs) {
    const QVariantMap arguments{{QStringLiteral("path"), path},    {QStringLiteral("maxWidth"), 320},
                                {QStringLiteral("maxHeight"), 320}, {QStringLiteral("atMs"), atMs},
                                {QStringLiteral("quality"), 80}};
    auto calling = call(QStringLiteral("poster"), arguments);
    const QVariant answer = co_await std::move(calling);
    if (answer.typeId() != QMetaType::QByteArray || answer.toByteArray().isEmpty()) {
        throw VideoToolsException(QStringLiteral("no_frame"), QStringLiteral("empty poster"));
    }
    co_return answer.toByteArray();
}

QVariant VideoToolsPlatform::handleIncoming(const QString &method, const QVariant &arguments) {
    if (method != QLatin1String("compressProgress") || arguments.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap map = arguments.toMap();
    const QVariant progress = map.value(QStringLiteral("progress"));
    const int type = progress.typeId();
    if (type != QMetaType::Double && type != QMetaType::Float && type != QMetaType::Int && type != QMetaType::LongLong) {
        return {};
    }
    const auto listener = _listeners.constFind(map.value(QStringLiteral("id")).toString());
    // An event that arrives after its compression has ended finds no listener and is dropped.
    if (listener != _listeners.constEnd() && *listener) (*listener)(progress.toDouble());
    return {};
}

QCoro::Task<CompressedVideo> VideoToolsPlatform::compressFile(QString id, QString inputPath, ProgressFn progress,
                                                              VideoCompressOptions options, QString outputPath) {
    if (!_listening) {
        // The platform owns the native side, so a strong pointer in the handler would keep both
        // alive for good.
        std::weak_ptr<VideoToolsPlatform> weak = weak_from_this();
        _native->setIncomingHandler([weak](const QString &method, const QVariant &arguments) -> QVariant {
            const auto self = weak.lock();
            return self ? self->handleIncoming(method, arguments) : QVariant();
        });
        _listening = true;
    }
    // Entered before the call is sent, so that the first progress event finds it. Ids must differ
    // between running compressions: a second insert would replace the first listener.
    _listeners.insert(id, std::move(progress));
    QVariantMap arguments = options.toMap();
    arguments.insert(QStringLiteral("id"), id);
    arguments.insert(QStringLiteral("path"), inputPath);
    arguments.insert(QStringLiteral("outputPath"), outputPath);
    // Kept aside so that the listener is removed in one place, on success and on failure alike,
    // before the caller hears of either.
    std::exception_ptr failure;
    QVariant answer;
    try {
        auto calling = call(QStringLiteral("compress"), arguments);
        answer = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    _listeners.remove(id);
    if (failure) std::rethrow_exception(failure);
    co_return CompressedVideo::fromMap(answer.toMap());
}

QCoro::Task<void> VideoToolsPlatform::cancelCompress(QString id) {
    if (!_listeners.contains(id)) co_return;
    try {
        // Goes to the native side directly, not through call(), so the errors to ignore still have
        // their native types here.
        auto invoking = _native->invoke(QStringLiteral("cancelCompress"), QVariantMap{{QStringLiteral("id"), id}});
        co_await std::move(invoking);
    } catch (const NativeMissing &) {
    } catch (const NativeError &) {
    }
}

}  // namespace vantery::video_tools
