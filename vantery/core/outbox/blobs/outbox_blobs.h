#pragma once

// The bytes of queued uploads, in rows of at most 1 MiB keyed by the owning entry's seq.
// A part (k) lets one entry own several blobs: its chunks start at k << 20.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <optional>

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}

namespace vantery::outbox {

inline constexpr qint64 kOutboxBlobChunkSize = 1048576;

// Yields the next piece of a byte stream, or none at its end; may throw.
using ByteSource = std::function<QCoro::Task<std::optional<QByteArray>>()>;
// Receives one chunk; answer false to stop reading.
using ChunkSink = std::function<QCoro::Task<bool>(QByteArray chunk)>;

// The writers run in a savepoint of `outer` when the caller holds a transaction (a
// transaction of their own would wait for the caller's forever), else in their own.
QCoro::Task<void> writeOutboxBlob(local_db::OrgDatabase &db, qint64 seq, QByteArray bytes,
                                  std::optional<int> part = std::nullopt, local_db::Transaction *outer = nullptr);
// Buffers at most one chunk plus one piece; a failing source leaves the old contents.
QCoro::Task<qint64> writeOutboxBlobChunks(local_db::OrgDatabase &db, qint64 seq, ByteSource source,
                                          std::optional<int> part = std::nullopt,
                                          local_db::Transaction *outer = nullptr);
QCoro::Task<qint64> writeOutboxBlobFromFile(local_db::OrgDatabase &db, qint64 seq, QString path,
                                            std::optional<int> part = std::nullopt,
                                            local_db::Transaction *outer = nullptr);
// None when a chunk is missing or stray, or the length differs from `expectedLength`.
QCoro::Task<std::optional<QByteArray>> readOutboxBlob(local_db::OrgDatabase &db, qint64 seq,
                                                      std::optional<qint64> expectedLength = std::nullopt,
                                                      std::optional<int> part = std::nullopt);
// Reads one chunk row at a time; a gap or a wrong total fails with a StateError.
QCoro::Task<void> readOutboxBlobChunks(local_db::OrgDatabase &db, qint64 seq, qint64 expectedLength, ChunkSink sink,
                                       std::optional<int> part = std::nullopt);
QCoro::Task<bool> outboxBlobComplete(local_db::OrgDatabase &db, qint64 seq, qint64 expectedLength,
                                     std::optional<int> part = std::nullopt);
QCoro::Task<void> deleteOutboxBlob(local_db::OrgDatabase &db, qint64 seq);
// The file holds exactly the blob afterwards, or does not exist.
QCoro::Task<void> copyOutboxBlobToFile(local_db::OrgDatabase &db, qint64 seq, QString targetPath, qint64 expectedLength,
                                       std::optional<int> part = std::nullopt);

}  // namespace vantery::outbox
