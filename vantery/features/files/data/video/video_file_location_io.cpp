/*
 * Expresses the removal of location data from a movie's top-level boxes as same-length byte
 * patches, then streams the file with them laid over it or writes them in place. workOutPatches
 * has to run first: it fills the patches, the original bytes under them and the stamp that the
 * later checks compare with. Working out, streaming and writing share one handle and its seek
 * position, so they must not interleave on one object. The coroutines run the blocking work on
 * pool threads and carry exceptions back in an Outcome, whereas PatchedFileReader reads on its
 * caller's thread.
 */
#include "vantery/features/files/data/video/video_file_location_io.h"

#include <sys/stat.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFuture>
#include <cstring>

#include "vantery/core/errors/common_errors.h"
#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/movie.h"
#include "vantery/features/files/domain/photo_location/photo_location.h"

namespace vantery::files {

namespace {

// Only these boxes are loaded whole. Others, such as the media data, are stepped over by their
// size, so memory use does not grow with the length of the video.
bool isMetadataBox(const QByteArray &type) {
    return type == "moov" || type == "udta" || type == "meta" || type == "uuid";
}

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

[[noreturn]] void changedFile() {
    throw StateError(QStringLiteral("video: the file changed after its location was removed"));
}

// A result or the error of a job run on a worker thread: Qt wraps errors of its own
// choosing, so the job hands its error back as it was.
template <typename T>
struct Outcome {
    T value{};
    // Null when the job succeeded; otherwise value is only a placeholder.
    std::exception_ptr error;
};

// Called after the await, so the job's exception resumes in the awaiting coroutine with its type
// intact.
template <typename T>
T valueOf(Outcome<T> outcome) {
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    return std::move(outcome.value);
}

}  // namespace

VideoLocationFile::VideoLocationFile(const QString &path, Access access) : _file(std::make_unique<QFile>(path)) {
    // ExistingOnly matters because plain ReadWrite would create an empty file at a missing path.
    const QIODevice::OpenMode mode =
        access == Access::read ? QIODevice::ReadOnly : QIODevice::ReadWrite | QIODevice::ExistingOnly;
    if (!_file->open(mode)) {
        throw VideoFileError("video: the file cannot be opened");
    }
}

VideoLocationFile::~VideoLocationFile() = default;

VideoLocationFile::Stamp VideoLocationFile::stamp() const {
    struct stat st {};
    // fstat asks about the open handle, not the path, so the stamp describes the very file being
    // read even if the path has come to name another.
    if (::fstat(_file->handle(), &st) != 0) {
        throw VideoFileError("video: the file cannot be read");
    }
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
}

QByteArray VideoLocationFile::readAt(qint64 position, qint64 count) {
    if (!_file->seek(position)) {
        throw VideoFileError("video: the file cannot be read");
    }
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until the count is reached
    // or the file ends.
    while (done < count) {
        const qint64 got = _file->read(bytes.data() + done, count - done);
        if (got < 0) {
            throw VideoFileError("video: the file cannot be read");
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    _bytesRead += done;
    if (done < count) {
        throw LocationFormatError("Movie: truncated");
    }
    return bytes;
}

const std::vector<FilePatch> &VideoLocationFile::workOutPatches() {
    _patches.clear();
    _before.clear();
    _bytesRead = 0;
    // Taken before the first read, so that the check after the walk covers all the reads in
    // between.
    _stamp = stamp();
    const qint64 size = _stamp->size;
    const QByteArray head = readAt(0, std::min(size, kVideoHeadBytes));
    // HEIF images are built from the same kind of boxes as movies, so they are ruled out by name.
    if (isHeifContainer(head) || !isMovie(head)) {
        return _patches;
    }
    qint64 pos = 0;
    // Fewer than 8 bytes cannot hold a box header, so a short tail ends the walk without an error.
    while (size - pos >= 8) {
        const QByteArray header = readAt(pos, std::min<qint64>(16, size - pos));
        const QByteArray type = header.mid(4, 4);
        for (const char c : type) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                throw LocationFormatError("Movie: box type");
            }
        }
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the
        // header 16 bytes long; a size of 0 means that the box reaches to the end of the file.
        uint64_t boxSize = bytes::be32(u(header));
        uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (header.size() < 16) {
                break;
            }
            boxSize = bytes::be64(u(header) + 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = uint64_t(size - pos);
        }
        // A box is at least as long as its header, which guarantees that pos moves forward and the
        // loop ends.
        if (boxSize < headerSize) {
            throw LocationFormatError("Movie: box " + type.toStdString() + " size");
        }
        // A box claiming more than is left is cut at the end of the file: at position 900 of 1000,
        // a declared 500 becomes 100. This also keeps the casts to qint64 in range.
        boxSize = std::min(boxSize, uint64_t(size - pos));
        if (isMetadataBox(type)) {
            if (boxSize > uint64_t(kMaxMetadataBoxBytes)) {
                throw LocationFormatError("Movie: " + type.toStdString() + " too large");
            }
            const QByteArray box = readAt(pos, qint64(boxSize));
            if (const std::optional<QByteArray> edited = stripMovieLocation(box)) {
                if (std::optional<FilePatch> patch = diffPatch(pos, box, *edited)) {
                    // _before[i] keeps the original bytes under _patches[i], so both vectors must
                    // grow together. Patch offsets count from the start of the file: for a box at
                    // 1000 and a patch at 1040, the bytes start at index 40 of the box.
                    _before.push_back(box.mid(patch->offset - pos, patch->bytes.size()));
                    _patches.push_back(*std::move(patch));
                }
            }
        }
        pos += qint64(boxSize);
    }
    checkUnchanged();
    return _patches;
}

void VideoLocationFile::checkUnchanged() const {
    if (!_stamp || stamp() != *_stamp) {
        changedFile();
    }
}

void VideoLocationFile::checkUnderPatches(const QByteArray &original, qint64 position) const {
    const qint64 end = position + original.size();
    for (size_t i = 0; i < _patches.size(); ++i) {
        const FilePatch &patch = _patches[i];
        // The overlap is the half-open range from..to. A piece of 50 bytes at 100 and a patch
        // covering 140 to 160 give 140..150, so 10 bytes are compared, from index 40 of the piece
        // and index 0 of the saved bytes.
        const qint64 from = std::max(position, patch.offset);
        const qint64 to = std::min(end, patch.end());
        if (from < to && std::memcmp(original.constData() + (from - position),
                                     _before[i].constData() + (from - patch.offset), size_t(to - from)) != 0) {
            changedFile();
        }
    }
}

void VideoLocationFile::writePatches() {
    if (_patches.empty()) {
        return;
    }
    checkUnchanged();
    const qint64 length = _file->size();
    for (size_t i = 0; i < _patches.size(); ++i) {
        const FilePatch &patch = _patches[i];
        if (patch.end() > length) {
            throw VideoFileError("patch past the end of the file");
        }
        // Each patch is compared with the disk just before it is written. Once written, the bytes
        // no longer match _before, so a second call on the same object is refused.
        checkUnderPatches(readAt(patch.offset, patch.bytes.size()), patch.offset);
        // readAt has moved the shared position, so the write needs a seek of its own.
        if (!_file->seek(patch.offset) || _file->write(patch.bytes) != patch.bytes.size()) {
            throw VideoFileError("video: the file cannot be written");
        }
    }
    // QFile buffers writes, so a failure may show only here.
    if (!_file->flush()) {
        throw VideoFileError("video: the file cannot be written");
    }
}

// A chunk size below 1 is raised to 1, because a read of zero bytes would look like the end of the
// file.
PatchedFileReader::PatchedFileReader(std::shared_ptr<VideoLocationFile> file, qint64 chunkBytes)
    : _file(std::move(file)), _chunkBytes(std::max<qint64>(1, chunkBytes)) {}

std::optional<QByteArray> PatchedFileReader::next() {
    if (_ended) {
        return std::nullopt;
    }
    QFile &file = _file->file();
    if (!_started) {
        _file->checkUnchanged();
        if (!file.seek(0)) {
            throw VideoFileError("video: the file cannot be read");
        }
        _started = true;
    }
    QByteArray chunk = file.read(_chunkBytes);
    if (chunk.isEmpty()) {
        // An empty chunk stands for both the end and a failed read; only the error state tells
        // them apart.
        if (file.error() != QFileDevice::NoError) {
            throw VideoFileError("video: the file cannot be read");
        }
        _ended = true;
        // The chunks have already been handed out by now, so a StateError here tells the caller
        // that what it received may mix two states of the file.
        _file->checkUnchanged();
        return std::nullopt;
    }
    const std::vector<FilePatch> &patches = _file->patches();
    if (!patches.empty()) {
        // This has to see the chunk as read, before patchChunk replaces the bytes being compared.
        _file->checkUnderPatches(chunk, _position);
        chunk = patchChunk(chunk, _position, patches);
    }
    _position += chunk.size();
    return chunk;
}

QCoro::Task<std::vector<FilePatch>> videoLocationPatches(QString path) {
    auto job = [path]() -> Outcome<std::vector<FilePatch>> {
        try {
            VideoLocationFile file(path, VideoLocationFile::Access::read);
            // The returned reference points into the local file object, so the patches are copied
            // into the outcome before that object is destroyed.
            return {file.workOutPatches(), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    };
    QFuture<Outcome<std::vector<FilePatch>>> done = QtConcurrent::run(job);
    Outcome<std::vector<FilePatch>> outcome = co_await done;
    std::vector<FilePatch> patches = valueOf(std::move(outcome));
    co_return patches;
}

QCoro::Task<std::shared_ptr<VideoLocationFile>> openVideoLocation(QString path, VideoLocationFile::Access access) {
    auto job = [path, access]() -> Outcome<std::shared_ptr<VideoLocationFile>> {
        try {
            auto file = std::make_shared<VideoLocationFile>(path, access);
            file->workOutPatches();
            return {file, nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    };
    QFuture<Outcome<std::shared_ptr<VideoLocationFile>>> done = QtConcurrent::run(job);
    Outcome<std::shared_ptr<VideoLocationFile>> outcome = co_await done;
    std::shared_ptr<VideoLocationFile> file = valueOf(std::move(outcome));
    co_return file;
}

std::unique_ptr<PatchedFileReader> readFileWithPatches(std::shared_ptr<VideoLocationFile> file, qint64 chunkBytes) {
    return std::make_unique<PatchedFileReader>(std::move(file), chunkBytes);
}

QCoro::Task<void> applyFilePatches(std::shared_ptr<VideoLocationFile> file) {
    // Without patches no job is started, and the file is not checked for changes either.
    if (file->patches().empty()) {
        co_return;
    }
    auto job = [file]() -> Outcome<bool> {
        try {
            file->writePatches();
            return {true, nullptr};
        } catch (...) {
            return {false, std::current_exception()};
        }
    };
    QFuture<Outcome<bool>> done = QtConcurrent::run(job);
    Outcome<bool> outcome = co_await done;
    // Called only to rethrow the job's error; the bool carries no information.
    valueOf(std::move(outcome));
}

}  // namespace vantery::files
