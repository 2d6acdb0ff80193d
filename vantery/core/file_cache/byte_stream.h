#pragma once

// A stream of byte lists, pulled one list at a time so that a large file never sits in memory
// whole. The reader may stop early with cancel(); a stream that is dropped counts as cancelled.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <optional>

namespace vantery {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The next list, or none at the end. Throws when the source fails.
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    // Stops the stream; next() then answers none.
    virtual void cancel() = 0;
};

using ByteStreamPtr = std::shared_ptr<ByteStream>;

// The bytes as a single list (none for an empty array).
ByteStreamPtr bytesStream(QByteArray bytes);
// The file at `path` in lists of `chunk` bytes, read as they are asked for. A file that cannot
// be opened fails at the first next().
ByteStreamPtr fileStream(QString path, qint64 chunk = 1'048'576);

// Writes every list of the stream to the open file `fd`, in order; throws std::system_error when
// a write fails, or what the stream throws.
QCoro::Task<void> writeStreamTo(int fd, ByteStreamPtr stream);

}  // namespace vantery
