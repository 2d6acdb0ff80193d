#pragma once

// Location of videos kept on disk, removed by byte patches: the head and the top-level metadata
// boxes are read and edited with the movie editor, each difference becomes one patch, and the
// patches are laid over the file while it is streamed or written into a private copy.
//
// A file is worked out and used through one open handle. Its size and modification time are
// checked before and after, and the bytes under every patch must still be those the patch was
// made from: a file that changed in between (a recording still being written, a replaced file)
// is refused with a StateError instead of being sent with patches at the wrong offsets.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vantery/features/files/data/video/video_file_patch.h"

class QFile;

namespace vantery::files {

// A file that cannot be opened, read or written.
class VideoFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qint64 kVideoHeadBytes = 64;
inline constexpr qint64 kMaxMetadataBoxBytes = 268'435'456;
inline constexpr qint64 kPatchedChunkBytes = 1'048'576;

class VideoLocationFile {
public:
    enum class Access { read, readWrite };

    // Opens the file (without truncating it); raises VideoFileError.
    VideoLocationFile(const QString &path, Access access);
    ~VideoLocationFile();
    VideoLocationFile(const VideoLocationFile &) = delete;
    VideoLocationFile &operator=(const VideoLocationFile &) = delete;

    // The patches of the file as it is now, ordered by offset, at most one per top-level box;
    // empty when there is nothing to remove or the file is not a movie (a HEIF image among
    // them). Raises LocationFormatError ("Movie: …") when the box structure is damaged.
    const std::vector<FilePatch> &workOutPatches();
    const std::vector<FilePatch> &patches() const { return _patches; }
    // Bytes read while working the patches out.
    qint64 bytesRead() const { return _bytesRead; }

    // StateError unless the file's size and modification time are those it had when the
    // patches were worked out.
    void checkUnchanged() const;
    // StateError unless `original`, read at `position`, holds under every patch the bytes the
    // patch was made from.
    void checkUnderPatches(const QByteArray &original, qint64 position) const;

    // Writes the patches into the file in place, after checking it is as it was; raises
    // VideoFileError "patch past the end of the file" (patches written before it stay).
    void writePatches();

    QFile &file() { return *_file; }

private:
    struct Stamp {
        qint64 size;
        qint64 seconds;
        qint64 nanoseconds;
        bool operator==(const Stamp &) const = default;
    };
    Stamp stamp() const;
    QByteArray readAt(qint64 position, qint64 count);

    std::unique_ptr<QFile> _file;
    std::vector<FilePatch> _patches;
    std::vector<QByteArray> _before;
    std::optional<Stamp> _stamp;
    qint64 _bytesRead = 0;
};

// The file's bytes with its patches applied, a chunk at a time, through the file's own handle.
// Dropping the reader ends the read.
class PatchedFileReader {
public:
    PatchedFileReader(std::shared_ptr<VideoLocationFile> file, qint64 chunkBytes);
    // The next chunk, none after the last; StateError when the file changed since its patches
    // were worked out, VideoFileError when it cannot be read.
    std::optional<QByteArray> next();

private:
    std::shared_ptr<VideoLocationFile> _file;
    qint64 _chunkBytes;
    qint64 _position = 0;
    bool _started = false;
    bool _ended = false;
};

// The patches of the video at `path`, worked out on a worker thread; the file is closed again.
QCoro::Task<std::vector<FilePatch>> videoLocationPatches(QString path);
// The file opened and its patches worked out on a worker thread, kept open for streaming or
// writing them.
QCoro::Task<std::shared_ptr<VideoLocationFile>> openVideoLocation(QString path, VideoLocationFile::Access access);
// The opened file's bytes with its patches applied.
std::unique_ptr<PatchedFileReader> readFileWithPatches(std::shared_ptr<VideoLocationFile> file,
                                                       qint64 chunkBytes = kPatchedChunkBytes);
// Writes the opened file's patches into it, on a worker thread. Nothing to write, nothing done.
QCoro::Task<void> applyFilePatches(std::shared_ptr<VideoLocationFile> file);

}  // namespace vantery::files
