/*
 * Provides two pull streams, one over bytes in memory and one over a file, and a loop that drains
 * a stream into a file descriptor. Both streams answer none once done or cancelled, and the file
 * is opened only by the first next().
 */
#include "vantery/core/file_cache/byte_stream.h"

#include <QtCore/QFile>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vantery {

namespace {

class BytesStream final : public ByteStream {
public:
    // An empty array starts out done, so the reader gets no empty list.
    explicit BytesStream(QByteArray bytes) : _bytes(std::move(bytes)), _done(_bytes.isEmpty()) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        if (!_done) {
            _done = true;
            out = std::move(_bytes);
            _bytes = QByteArray();
        }
        co_return out;
    }
    void cancel() override {
        _done = true;
        _bytes = QByteArray();
    }

private:
    QByteArray _bytes;
    bool _done;
};

class FileStream final : public ByteStream {
public:
    // A chunk of at least 1 is needed because reading 0 bytes would look like the end of the file.
    FileStream(QString path, qint64 chunk) : _file(std::move(path)), _chunk(std::max<qint64>(1, chunk)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        if (_done) co_return out;
        if (!_file.isOpen() && !_file.open(QIODevice::ReadOnly)) {
            _done = true;
            throw std::runtime_error("files: cannot read " + _file.fileName().toStdString() + " (" +
                                     _file.errorString().toStdString() + ")");
        }
        QByteArray part = _file.read(_chunk);
        if (part.isEmpty()) {
            const bool failed = _file.error() != QFileDevice::NoError;
            // The reason is taken before finish(), since closing the file resets its error.
            const std::string reason = _file.errorString().toStdString();
            finish();
            if (failed) throw std::runtime_error("files: read failed (" + reason + ")");
            co_return out;
        }
        out = std::move(part);
        co_return out;
    }
    void cancel() override { finish(); }

private:
    void finish() {
        _done = true;
        _file.close();
    }
    QFile _file;
    qint64 _chunk;
    bool _done = false;
};

}  // namespace

ByteStreamPtr bytesStream(QByteArray bytes) { return std::make_shared<BytesStream>(std::move(bytes)); }

QCoro::Task<void> writeStreamTo(int fd, ByteStreamPtr stream) {
    // A null stream writes nothing. The descriptor is not closed here; it stays with the caller.
    if (!stream) co_return;
    for (;;) {
        auto pulling = stream->next();
        const std::optional<QByteArray> part = co_await std::move(pulling);
        if (!part) break;
        qsizetype done = 0;
        // write() may take less than it was offered: of 10 bytes it may accept 4, and the next
        // round offers the remaining 6 from offset 4.
        while (done < part->size()) {
            const ssize_t n = ::write(fd, part->constData() + done, size_t(part->size() - done));
            if (n < 0) {
                // A signal interrupted the call before anything was written, so the same range is
                // tried again.
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "write failed");
            }
            done += n;
        }
    }
}

ByteStreamPtr fileStream(QString path, qint64 chunk) { return std::make_shared<FileStream>(std::move(path), chunk); }

}  // namespace vantery
