/*
 * Walks the boxes of an MP4 file and blanks metadata without moving a byte. scrubMp4MetadataNow
 * goes through the top level on disk, overwriting metadata boxes there directly, and loads each
 * moov whole so that scrubContainer can edit it in memory. A changed moov is written back only
 * after all of it has been walked, so a malformed inner box leaves moov on disk as it was. A
 * removed box keeps its size field and becomes a zero-filled "free" box, which readers skip.
 * scrubMp4Metadata runs the same work on a worker thread and passes its error back.
 */
#include "packages/video_tools/mp4_scrub.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

namespace vantery::video_tools {

namespace {

constexpr std::array<unsigned char, 16> kXmpUuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                    0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Box sizes are big-endian: 00 00 01 00 reads as 256. Each byte is widened before the shift so
// that a high first byte does not land in a sign bit.
quint32 be32(const unsigned char *p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint64 be64(const unsigned char *p) { return (quint64(be32(p)) << 32) | be32(p + 4); }

QString typeOf(const unsigned char *p) { return QString::fromLatin1(reinterpret_cast<const char *>(p), 4); }

bool isXmp(const unsigned char *p) { return std::memcmp(p, kXmpUuid.data(), kXmpUuid.size()) == 0; }

[[noreturn]] void failSystem(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns the descriptor for one scrub and closes it on every way out, exceptions included. Copying
// is deleted because two owners would close the same descriptor. Reads and writes name their own
// offset, so they do not depend on the seek done by length().
class File {
public:
    explicit File(const QString &path) {
        _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (_fd < 0) failSystem("video_tools: the video cannot be opened");
    }
    ~File() {
        if (_fd >= 0) ::close(_fd);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    qint64 length() const {
        const off_t end = ::lseek(_fd, 0, SEEK_END);
        if (end < 0) failSystem("video_tools: the video's length cannot be read");
        return end;
    }
    // Up to `n` bytes at `offset`; fewer only at the end of the file.
    qint64 readAt(qint64 offset, unsigned char *into, qint64 n) const {
        qint64 done = 0;
        while (done < n) {
            const ssize_t got = ::pread(_fd, into + done, size_t(n - done), off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                failSystem("video_tools: reading the video failed");
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }
    void writeAt(qint64 offset, const unsigned char *from, qint64 n) const {
        qint64 done = 0;
        while (done < n) {
            const ssize_t put = ::pwrite(_fd, from + done, size_t(n - done), off_t(offset + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                failSystem("video_tools: writing the video failed");
            }
            done += put;
        }
    }
    void flush() const {
        // fsync reports EINVAL for a descriptor that does not support syncing, which is not
        // counted as a failure.
        if (::fsync(_fd) != 0 && errno != EINVAL) failSystem("video_tools: flushing the video failed");
    }

private:
    int _fd = -1;
};

// Leaves the size field alone, including the 64-bit one when header is 16, so the next box is
// still found at boxEnd. A 20-byte udta at position 100 gets "free" in bytes 104 to 107 and zeros
// in 108 to 119.
void freeInMemory(QByteArray &bytes, qint64 position, qint64 boxEnd, qint64 header) {
    std::memcpy(bytes.data() + position + 4, "free", 4);
    std::memset(bytes.data() + position + header, 0, size_t(boxEnd - position - header));
}

bool zeroTimes(QByteArray &bytes, qint64 payload, qint64 boxEnd) {
    if (payload + 4 > boxEnd) return false;
    // The payload opens with one version byte and three flag bytes, then the two times. Version 1
    // stores each in 8 bytes, so payload bytes 4 to 19 are cleared; other versions clear 4 to 11.
    const int width = static_cast<unsigned char>(bytes[payload]) == 1 ? 8 : 4;
    const qint64 stop = payload + 4 + 2 * width;
    // A box too short for both times is left untouched rather than partly cleared.
    if (stop > boxEnd) return false;
    bool changed = false;
    for (qint64 i = payload + 4; i < stop; ++i) {
        // Times that are already zero do not count as a change, which spares the caller a rewrite
        // of moov.
        if (bytes[i] != 0) changed = true;
        bytes[i] = 0;
    }
    return changed;
}

// Every size is compared with what is left of its container before anything is added to it,
// so a 64-bit size cannot wrap the position around.
bool scrubContainer(QByteArray &bytes, qint64 start, qint64 end, int depth) {
    // The contents of moov are walked at depth 1, so 16 levels pass and the next one throws. This
    // bounds the stack used by a file of nested boxes.
    if (depth > kMaxBoxDepth) throw Mp4FormatError(QStringLiteral("boxes nested too deep in moov"));
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    qint64 position = start;
    bool changed = false;
    while (end - position >= 8) {
        const unsigned char *at = data + position;
        const QString type = typeOf(at + 4);
        const quint32 small = be32(at);
        quint64 size = small;
        qint64 header = 8;
        if (small == 1) {
            // Too few bytes for a 64-bit size end the walk quietly here, whereas the top-level
            // walk throws for the same thing.
            if (end - position < 16) return changed;
            size = be64(at + 8);
            header = 16;
        } else if (small == 0) {
            // Size 0 means the box runs to the end of its container.
            size = quint64(end - position);
        }
        // Also catches sizes that would stall or reverse the walk: a size of 4 is less than the
        // 8-byte header.
        if (size < quint64(header) || size > quint64(end - position)) {
            throw Mp4FormatError(QStringLiteral("box ") + type + QStringLiteral(" in moov"));
        }
        const qint64 payload = position + header;
        const qint64 boxEnd = position + qint64(size);
        // Only these containers are entered. A meta box deeper down, such as one in minf, is not
        // reached.
        if (type == QLatin1String("moov") || type == QLatin1String("trak") || type == QLatin1String("mdia")) {
            if (scrubContainer(bytes, payload, boxEnd, depth + 1)) changed = true;
            // The editing helpers use the non-const data(), which may move a shared array to new
            // storage, so the pointer is taken again.
            data = reinterpret_cast<const unsigned char *>(bytes.constData());
        } else if (type == QLatin1String("mvhd") || type == QLatin1String("tkhd") || type == QLatin1String("mdhd")) {
            if (zeroTimes(bytes, payload, boxEnd)) changed = true;
        } else if (type == QLatin1String("udta") || type == QLatin1String("meta") ||
                   (type == QLatin1String("uuid") && boxEnd - payload >= 16 && isXmp(data + payload))) {
            freeInMemory(bytes, position, boxEnd, header);
            data = reinterpret_cast<const unsigned char *>(bytes.constData());
            changed = true;
        }
        position = boxEnd;
    }
    return changed;
}

void freeOnDisk(const File &file, qint64 offset, qint64 size, qint64 header) {
    file.writeAt(offset + 4, reinterpret_cast<const unsigned char *>("free"), 4);
    static const std::array<unsigned char, 65'536> zeros{};
    qint64 at = offset + header;
    qint64 left = size - header;
    while (left > 0) {
        // Zeros go out in blocks of at most 65,536 bytes, so memory use does not grow with the
        // box. A payload of 150,000 takes 65,536, 65,536 and 18,928.
        const qint64 piece = std::min<qint64>(left, qint64(zeros.size()));
        file.writeAt(at, zeros.data(), piece);
        at += piece;
        left -= piece;
    }
}

}  // namespace

bool scrubMp4MetadataNow(const QString &path) {
    const File file(path);
    const qint64 length = file.length();
    qint64 offset = 0;
    bool foundMovie = false;
    bool changed = false;
    while (length - offset >= 8) {
        // 32 bytes hold the longest header, 16 bytes, plus the 16-byte identifier of a uuid box.
        std::array<unsigned char, 32> head{};
        const qint64 got = file.readAt(offset, head.data(), qint64(head.size()));
        if (got < 8) break;
        const QString type = typeOf(head.data() + 4);
        const quint32 small = be32(head.data());
        quint64 size = small;
        qint64 header = 8;
        if (small == 1) {
            if (got < 16) throw Mp4FormatError(QStringLiteral("box header"));
            size = be64(head.data() + 8);
            header = 16;
        } else if (small == 0) {
            size = quint64(length - offset);
        }
        // Compared with the bytes left rather than summed with the offset: a lying 64-bit size
        // cannot overflow into a small one.
        if (size < quint64(header) || size > quint64(length - offset)) {
            throw Mp4FormatError(QStringLiteral("box ") + type + QStringLiteral(" at ") + QString::number(offset));
        }
        if (type == QLatin1String("moov")) {
            // Checked before the buffer is allocated, since the size comes from the file.
            if (size > quint64(kMaxMovieBoxBytes)) throw Mp4FormatError(QStringLiteral("moov too big"));
            QByteArray box(qsizetype(size), Qt::Uninitialized);
            if (file.readAt(offset, reinterpret_cast<unsigned char *>(box.data()), qint64(size)) != qint64(size)) {
                throw Mp4FormatError(QStringLiteral("box moov at ") + QString::number(offset));
            }
            // Positions inside the buffer count from the start of moov, so the walk begins just
            // after its header.
            if (scrubContainer(box, header, qint64(size), 1)) {
                file.writeAt(offset, reinterpret_cast<const unsigned char *>(box.constData()), qint64(size));
                changed = true;
            }
            foundMovie = true;
        } else if (type == QLatin1String("udta") || type == QLatin1String("meta") ||
                   (type == QLatin1String("uuid") && got >= header + 16 && isXmp(head.data() + header))) {
            freeOnDisk(file, offset, qint64(size), header);
            changed = true;
        }
        offset += qint64(size);
    }
    // Thrown only once the walk is over, so top-level metadata boxes have been overwritten by
    // then.
    if (!foundMovie) throw Mp4FormatError(QStringLiteral("no moov"));
    file.flush();
    return changed;
}

namespace {
// Carries a failure out of the worker as a value. QtConcurrent would replace an exception not
// derived from QException with QUnhandledException, and callers could no longer catch
// Mp4FormatError.
struct ScrubResult {
    bool changed = false;
    std::exception_ptr error;
};
}  // namespace

QCoro::Task<bool> scrubMp4Metadata(QString path) {
    // The path is copied into the job, which therefore does not depend on the coroutine's own
    // string.
    auto job = [path] {
        ScrubResult result;
        try {
            result.changed = scrubMp4MetadataNow(path);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
    QFuture<ScrubResult> running = QtConcurrent::run(job);
    const ScrubResult result = co_await running;
    if (result.error) std::rethrow_exception(result.error);
    co_return result.changed;
}

}  // namespace vantery::video_tools
