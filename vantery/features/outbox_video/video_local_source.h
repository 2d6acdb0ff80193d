#pragma once

// Videos held in memory, handed to tools that only read files: the bytes are written to a
// private temporary file (in the outbox's private folder) for as long as the work runs.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace vantery {

struct VideoFile {
    QString path;
};
struct VideoBytes {
    QByteArray bytes;
    QString contentType;
};
using VideoSource = std::variant<VideoFile, VideoBytes>;

// The extension a video's temporary file gets: its content type's, else the sniffed type's of
// its first 64 bytes, else "mp4".
QString localVideoExtension(const QString &contentType, const QByteArray &bytes);

// Writes `bytes` to a new private temporary file "video_tools_in_…"; its path. The first call
// in a process also starts the sweep of such files older than an hour.
QString writeLocalVideo(const QByteArray &bytes, const QString &contentType);

// Deletes a file made by writeLocalVideo; a file-system failure is ignored.
void removeLocalVideo(const QString &path);

// Whether the once-a-run sweep of stale temporary files was started (tests).
bool localVideoSweepStarted();

// Runs `body` on a local file for any source; a file made for bytes is deleted afterwards,
// whether the body succeeded or failed.
template <class T>
QCoro::Task<T> withLocalSource(VideoSource source, std::function<QCoro::Task<T>(VideoFile)> body) {
    if (const auto *file = std::get_if<VideoFile>(&source)) {
        auto running = body(*file);
        T result = co_await std::move(running);
        co_return result;
    }
    const VideoBytes &bytes = std::get<VideoBytes>(source);
    const QString path = writeLocalVideo(bytes.bytes, bytes.contentType);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        auto running = body(VideoFile{path});
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    removeLocalVideo(path);
    if (failure) {
        std::rethrow_exception(failure);
    }
    T out = std::move(*result);
    co_return out;
}

}  // namespace vantery
