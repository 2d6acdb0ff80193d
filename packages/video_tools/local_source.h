#pragma once

// Videos held in memory become files before the native side sees them, and every temporary
// file of the package is made in a private folder the caller names (mode 0700, owned by the
// user): the files hold the user's plaintext video.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "packages/video_tools/video_records.h"

namespace vantery::video_tools {

// The folder temporary videos go to; it throws when no private folder can be had.
using TempFolderFn = std::function<QString()>;

// The container type of a file's first bytes (any length), or none.
std::optional<QString> sniffVideoContentType(const QByteArray &head);
// "mp4", "mov", "webm", "mkv", "3gp", "3g2" or "avi" for a video content type; none otherwise.
std::optional<QString> videoExtensionForType(const std::optional<QString> &contentType);

// A new empty file "<prefix><micros>_<random>.<extension>" in `folder`, created exclusively
// (mode 0600, never through a link); its path.
QString createPrivateFile(const QString &folder, const QString &prefix, const QString &extension);
// Deletes the file if it is there; file-system errors are ignored.
void deleteQuietly(const QString &path);

// Runs `body` on a local file: a file source as it is; bytes written to a private temporary
// file first, deleted afterwards whichever way the body ends. The first bytes source of a run
// starts the sweep of earlier runs' leftovers in `folder`.
template <class T>
QCoro::Task<T> withLocalSource(VideoSource source, TempFolderFn folder, std::function<QCoro::Task<T>(VideoFile)> body);

// The path a bytes source is written to (the bytes written and flushed); throws on a write error.
QString writeTemporaryInput(const VideoBytes &bytes, const QString &folder);

// Deletes plain files named "video_tools_…" in `folder` modified more than an hour before now;
// runs once per process, in the background.
void sweepStaleOnce(const QString &folder);
// Deletes such files modified before `cutoffMs` (milliseconds since the epoch); how many went.
int sweepStale(const QString &folder, qint64 cutoffMs);

template <class T>
QCoro::Task<T> withLocalSource(VideoSource source, TempFolderFn folder, std::function<QCoro::Task<T>(VideoFile)> body) {
    if (const auto *file = std::get_if<VideoFile>(&source)) {
        auto running = body(*file);
        co_return co_await std::move(running);
    }
    const QString dir = folder();
    sweepStaleOnce(dir);
    const QString path = writeTemporaryInput(std::get<VideoBytes>(source), dir);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        auto running = body(VideoFile{path});
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    deleteQuietly(path);
    if (failure) std::rethrow_exception(failure);
    T out = std::move(*result);
    co_return out;
}

}  // namespace vantery::video_tools
