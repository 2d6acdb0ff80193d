/*
 * Runs video calls on a private thread pool and hands their answers back to the awaiting
 * coroutine. The caller's thread checks the arguments, fetches the table of work functions and
 * builds a job; a worker runs it and returns a NativeAnswer, which becomes a value or an exception
 * after the await. While a compression runs, a shared cancel flag goes in to the worker and
 * progress is posted out to the handler. The map of flags has no lock, so invoke belongs on the
 * object's own thread.
 */
#include "packages/video_tools/ffmpeg_native.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>
#include <QtCore/QMetaObject>
#include <dlfcn.h>

namespace vantery::video_tools {

const VideoWork *videoWork() {
    // The result is kept for the life of the process, a null one too: after a failed load, later
    // calls get null without another try.
    static const VideoWork *const work = []() -> const VideoWork * {
        using Entry = const VideoWork *(*)();
        // A program that links the library itself (its tests) finds the entry already.
        auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, kVideoWorkEntry));
        if (!entry) {
            auto *library = new QLibrary(QCoreApplication::applicationDirPath() + QStringLiteral("/libAppVideo.so"));
            // The table holds bare function pointers into the library, so its code must stay
            // mapped.
            library->setLoadHints(QLibrary::PreventUnloadHint);
            entry = reinterpret_cast<Entry>(library->resolve(kVideoWorkEntry));
            if (!entry) {
                qWarning("video tools: the video library could not be loaded: %s", qUtf8Printable(library->errorString()));
                return nullptr;
            }
        }
        return entry();
    }();
    return work;
}

FfmpegVideoNative::FfmpegVideoNative(int workers) { _pool.setMaxThreadCount(workers); }

FfmpegVideoNative::~FfmpegVideoNative() {
    // Flags go up before the wait, so that running compressions can stop early and queued ones
    // start already canceled. Probes and posters have no flag and run to their end.
    for (const auto &flag : std::as_const(_cancels)) flag->store(true);
    _pool.waitForDone();
}

void FfmpegVideoNative::deliverProgress(const QString &id, double fraction) {
    if (_incoming) {
        _incoming(QStringLiteral("compressProgress"),
                  QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("progress"), fraction}});
    }
}

namespace {

bool hasString(const QVariantMap &map, const char *key) {
    return map.value(QLatin1String(key)).typeId() == QMetaType::QString &&
           !map.value(QLatin1String(key)).toString().isEmpty();
}

}  // namespace

QCoro::Task<QVariant> FfmpegVideoNative::invoke(QString method, QVariantMap arguments) {
    const QString path = arguments.value(QStringLiteral("path")).toString();
    std::function<NativeAnswer()> job;
    QString compressionId;
    if (method == QLatin1String("cancelCompress")) {
        // An unknown or finished id yields a null pointer, and the cancel then does nothing.
        const auto flag = _cancels.value(arguments.value(QStringLiteral("id")).toString());
        if (flag) flag->store(true);
        co_return QVariant();
    }
    if (method != QLatin1String("probe") && method != QLatin1String("poster") && method != QLatin1String("compress")) {
        throw NativeMissing();
    }
    if (!hasString(arguments, "path")) throw NativeError(QStringLiteral("bad_args"), QStringLiteral("no path"));
    const VideoWork *work = videoWork();
    if (!work) throw NativeError(QStringLiteral("unavailable"), QStringLiteral("the video tools could not be loaded"));
    if (method == QLatin1String("probe")) {
        job = [work, path] { return work->probe(path); };
    } else if (method == QLatin1String("poster")) {
        const int atMs = arguments.value(QStringLiteral("atMs")).toInt();
        const int maxWidth = arguments.value(QStringLiteral("maxWidth"), 320).toInt();
        const int maxHeight = arguments.value(QStringLiteral("maxHeight"), 320).toInt();
        const int quality = arguments.value(QStringLiteral("quality"), 80).toInt();
        job = [work, path, atMs, maxWidth, maxHeight, quality] {
            return work->poster(path, atMs, maxWidth, maxHeight, quality);
        };
    } else {
        if (!hasString(arguments, "id") || !hasString(arguments, "outputPath")) {
            throw NativeError(QStringLiteral("bad_args"), QStringLiteral("no id or output path"));
        }
        compressionId = arguments.value(QStringLiteral("id")).toString();
        // The map and the job share the flag, so the worker's reference stays valid after the
        // entry is removed. It is registered before the job is queued: a cancel that comes while
        // all workers are busy is still seen.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        _cancels.insert(compressionId, flag);
        const QString output = arguments.value(QStringLiteral("outputPath")).toString();
        // Progress is posted to this object's thread (the destructor waits for the workers, so
        // `this` outlives every post); a whole permille is step enough for any view.
        auto last = std::make_shared<int>(-1);
        std::function<void(double)> progress = [this, compressionId, last](double fraction) {
            // With the last step starting at -1, a fraction of 0.0004 gives 0 and is posted,
            // 0.0009 gives 0 again and is dropped, 0.0011 gives 1 and is posted.
            const int permille = int(fraction * 1000);
            if (permille <= *last) return;
            *last = permille;
            QMetaObject::invokeMethod(
                this, [this, compressionId, fraction] { deliverProgress(compressionId, fraction); },
                Qt::QueuedConnection);
        };
        job = [work, path, output, arguments, progress, flag] {
            return work->compress(path, output, arguments, progress, *flag);
        };
    }
    QFuture<NativeAnswer> running = QtConcurrent::run(&_pool, job);
    const NativeAnswer answer = co_await running;
    // Comes before the error check, so that failed and canceled compressions leave the map too.
    if (!compressionId.isEmpty()) _cancels.remove(compressionId);
    if (!answer.errorCode.isEmpty()) throw NativeError(answer.errorCode, answer.errorMessage);
    QVariant value = answer.value;
    co_return value;
}

}  // namespace vantery::video_tools
