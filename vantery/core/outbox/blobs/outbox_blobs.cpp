/*
 * Stores byte blobs as numbered rows of the outbox_blobs table and reads them back whole, chunk by
 * chunk or into a file. The writers clear the old range, insert chunks counted up from the part's
 * base and commit last, all in one transaction, so a throw on the way leaves the old rows in
 * place. The readers first list the chunk numbers in order and demand an unbroken run from the
 * base, then load one row per query. The file functions wrap a QFile as a ByteSource or ChunkSink
 * and hand it to the chunked functions. No row records the total length, so a lost tail shows only
 * against the length the caller expects.
 */
#include "vantery/core/outbox/blobs/outbox_blobs.h"

#include <QtCore/QFile>
#include <algorithm>

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/blobs/outbox_files.h"

namespace vantery::outbox {

using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::Transaction;

namespace {

// Chunk numbers set aside for one part: 1,048,576 of them, which at 1 MiB a chunk is 1 TiB. It
// must stay equal to the shift in baseOf, or the ranges of neighbouring parts would overlap.
constexpr qint64 kPartSpan = qint64(1) << 20;

// Part 0 and no part both start at chunk 0; they differ in rangeWhere, which bounds part 0 but not
// a missing part.
qint64 baseOf(std::optional<int> part) { return part ? qint64(*part) << 20 : 0; }

// Without a part the condition covers the whole seq, every part included. The number of
// placeholders must match what rangeArgs supplies for the same `part`.
QString rangeWhere(std::optional<int> part) {
    return part ? QStringLiteral("seq = ? AND chunk BETWEEN ? AND ?") : QStringLiteral("seq = ?");
}
SqlArgs rangeArgs(qint64 seq, std::optional<int> part) {
    SqlArgs args{seq};
    if (part) {
        args.emplace_back(baseOf(part));
        // BETWEEN includes both ends, hence the - 1: part 2 covers chunks 2,097,152 to 3,145,727,
        // and 3,145,728 already belongs to part 3.
        args.emplace_back(baseOf(part) + kPartSpan - 1);
    }
    return args;
}

// Writers call this before their first insert, so that a shorter new blob leaves no old chunks
// behind its end. With no part it removes all parts of the entry.
QCoro::Task<void> clearPart(Transaction &tx, qint64 seq, std::optional<int> part) {
    auto clearing =
        tx.customUpdate(QStringLiteral("DELETE FROM outbox_blobs WHERE ") + rangeWhere(part), rangeArgs(seq, part));
    co_await std::move(clearing);
}

QCoro::Task<void> insertChunk(Transaction &tx, qint64 seq, qint64 chunk, QByteArray bytes) {
    auto inserting = tx.customUpdate(QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (?, ?, ?)"),
                                     {seq, chunk, std::move(bytes)});
    co_await std::move(inserting);
}

// Fetches the numbers without the bytes, so a reader can check for gaps before it loads any data.
// The ORDER BY matters: callers compare position i with base + i.
QCoro::Task<std::vector<qint64>> chunkNumbers(local_db::OrgDatabase &db, qint64 seq, std::optional<int> part) {
    auto listing = db.customSelect(
        QStringLiteral("SELECT chunk FROM outbox_blobs WHERE ") + rangeWhere(part) + QStringLiteral(" ORDER BY chunk"),
        rangeArgs(seq, part));
    const SqlResultSet result = co_await std::move(listing);
    std::vector<qint64> out;
    for (const auto &row : result.rows) {
        out.push_back(std::get<qint64>(row[0]));
    }
    co_return out;
}

QCoro::Task<QByteArray> chunkBytes(local_db::OrgDatabase &db, qint64 seq, qint64 chunk) {
    auto reading =
        db.customSelect(QStringLiteral("SELECT bytes FROM outbox_blobs WHERE seq = ? AND chunk = ?"), {seq, chunk});
    const SqlResultSet result = co_await std::move(reading);
    if (result.rows.empty()) {
        // The number was listed a moment ago but the row is gone: listing and reading are separate
        // queries, so a delete can fall between them.
        throw StateError(QStringLiteral("outbox blob ") + QString::number(seq) + QStringLiteral(": a gap"));
    }
    const auto &value = result.rows.front().front();
    // A value that is not a blob, such as NULL, counts as zero bytes; the length check of the
    // caller then has to notice it.
    co_return std::holds_alternative<QByteArray>(value) ? std::get<QByteArray>(value) : QByteArray();
}

}  // namespace

QCoro::Task<void> writeOutboxBlob(local_db::OrgDatabase &db, qint64 seq, QByteArray bytes, std::optional<int> part,
                                  Transaction *outer) {
    auto tx = local_db::transactionWithin(db, outer);
    auto clearing = clearPart(*tx, seq, part);
    co_await std::move(clearing);
    // Chunks are numbered from the base of the part: the second chunk of part 1 is 1,048,576 + 1.
    const qint64 base = baseOf(part);
    qint64 i = 0;
    // Empty `bytes` never enter the loop, so an empty blob is stored as no rows at all. 1 MiB + 1
    // byte gives two rows, the second of one byte.
    for (qint64 offset = 0; offset < bytes.size(); offset += kOutboxBlobChunkSize, ++i) {
        // Each chunk is a view of `bytes`, which outlives the insert awaited here: a copy per
        // mebibyte cost a fresh allocation and its page faults on this thread, in every send.
        const qint64 length = std::min(kOutboxBlobChunkSize, bytes.size() - offset);
        // A blob that fits one chunk is passed as it is, sharing its data; a larger one goes out
        // as views that own nothing. The await in each round is therefore needed before `bytes`
        // may go away.
        QByteArray chunk = length == bytes.size() ? bytes : QByteArray::fromRawData(bytes.constData() + offset, length);
        auto inserting = insertChunk(*tx, seq, base + i, std::move(chunk));
        co_await std::move(inserting);
    }
    co_await tx->commit();
}

// Regroups pieces of any size into full chunks, so row sizes do not depend on how the source cuts
// its data. Returns the number of bytes pulled, which a caller can keep as the expected length.
QCoro::Task<qint64> writeOutboxBlobChunks(local_db::OrgDatabase &db, qint64 seq, ByteSource source,
                                          std::optional<int> part, Transaction *outer) {
    auto tx = local_db::transactionWithin(db, outer);
    auto clearing = clearPart(*tx, seq, part);
    co_await std::move(clearing);
    QByteArray buffer;
    qint64 next = baseOf(part);
    qint64 total = 0;
    while (true) {
        auto pulling = source();
        std::optional<QByteArray> piece = co_await std::move(pulling);
        if (!piece) {
            break;
        }
        total += piece->size();
        buffer.append(*piece);
        // Lets go of the piece before the inserts are awaited, so its bytes are not held twice
        // while the database works.
        piece.reset();
        // Pieces of 700 KiB show the flow: the first only fills the buffer, the second brings it
        // to 1400 KiB, so one chunk of 1024 goes out and 376 stay for the next round. A piece
        // larger than a chunk takes several turns.
        while (buffer.size() >= kOutboxBlobChunkSize) {
            auto inserting = insertChunk(*tx, seq, next++, buffer.left(kOutboxBlobChunkSize));
            co_await std::move(inserting);
            buffer.remove(0, kOutboxBlobChunkSize);
        }
    }
    // The tail is the one chunk that may be short. When the total is an exact multiple of the
    // chunk size, nothing is left and no empty row is written.
    if (!buffer.isEmpty()) {
        auto inserting = insertChunk(*tx, seq, next++, buffer);
        co_await std::move(inserting);
    }
    co_await tx->commit();
    co_return total;
}

namespace {
// Takes the pointer by value, so the coroutine frame itself keeps the file open while it runs.
QCoro::Task<std::optional<QByteArray>> readPiece(std::shared_ptr<QFile> file) {
    if (file->atEnd()) {
        co_return std::nullopt;
    }
    QByteArray piece = file->read(kOutboxBlobChunkSize);
    // An empty read can mean the end or a failure, and only error() tells them apart. Taking a
    // failure for the end would commit a cut-off blob as if it were whole.
    if (piece.isEmpty() && file->error() != QFileDevice::NoError) {
        throw std::ios_base::failure("outbox: reading a file failed");
    }
    if (piece.isEmpty()) {
        co_return std::nullopt;
    }
    co_return piece;
}
}  // namespace

QCoro::Task<qint64> writeOutboxBlobFromFile(local_db::OrgDatabase &db, qint64 seq, QString path,
                                            std::optional<int> part, Transaction *outer) {
    // Shared because the source is a std::function, which must be copyable, while a QFile is not.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        throw std::ios_base::failure("outbox: a file cannot be opened");
    }
    ByteSource source = [file] { return readPiece(file); };
    auto writing = writeOutboxBlobChunks(db, seq, std::move(source), part, outer);
    co_return co_await std::move(writing);
}

// await-safe: every caller awaits it at once and holds the database it names
QCoro::Task<std::optional<QByteArray>> readOutboxBlob(local_db::OrgDatabase &db, qint64 seq,
                                                      std::optional<qint64> expectedLength, std::optional<int> part) {
    auto listing = chunkNumbers(db, seq, part);
    const std::vector<qint64> chunks = co_await std::move(listing);
    const qint64 base = baseOf(part);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Any break in the run ends the read before bytes are loaded. Reading an entry with parts
        // 0 and 1 without naming a part also lands here: after chunk 0 comes 1,048,576, not 1.
        if (chunks[i] != base + qint64(i)) {
            co_return std::nullopt;
        }
    }
    QByteArray all;
    for (qint64 chunk : chunks) {
        auto reading = chunkBytes(db, seq, chunk);
        all.append(co_await std::move(reading));
    }
    if (expectedLength && all.size() != *expectedLength) {
        co_return std::nullopt;
    }
    // No rows may mean an empty blob or one that was never written. Only a caller that expected
    // length 0, and so passed the check above, gets an empty array.
    if (chunks.empty() && !expectedLength) {
        co_return std::nullopt;
    }
    co_return all;
}

// The sink receives chunks as they are read, so it may already hold some when a later gap or the
// final total throws. A sink that keeps them must be able to undo that, as copyOutboxBlobToFile
// does by deleting its file.
QCoro::Task<void> readOutboxBlobChunks(local_db::OrgDatabase &db, qint64 seq, qint64 expectedLength, ChunkSink sink,
                                       std::optional<int> part) {
    auto listing = chunkNumbers(db, seq, part);
    const std::vector<qint64> chunks = co_await std::move(listing);
    const QString name = QStringLiteral("outbox blob ") + QString::number(seq);
    if (chunks.empty() && expectedLength > 0) {
        throw StateError(name + QStringLiteral(": no chunks"));
    }
    const qint64 base = baseOf(part);
    qint64 total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i] != base + qint64(i)) {
            throw StateError(name + QStringLiteral(": a gap"));
        }
        auto reading = chunkBytes(db, seq, chunks[i]);
        QByteArray bytes = co_await std::move(reading);
        total += bytes.size();
        auto delivering = sink(std::move(bytes));
        if (!co_await std::move(delivering)) {
            // A sink that stops early has not seen the whole blob, so the total is not checked.
            co_return;
        }
    }
    if (total != expectedLength) {
        throw StateError(name + QStringLiteral(": ") + QString::number(total) + QStringLiteral(" bytes, not ") +
                         QString::number(expectedLength));
    }
}

// Applies the rules of the readers, no gap and the right total, but asks the database for the
// length of each row instead of loading its bytes.
QCoro::Task<bool> outboxBlobComplete(local_db::OrgDatabase &db, qint64 seq, qint64 expectedLength,
                                     std::optional<int> part) {
    auto listing = db.customSelect(QStringLiteral("SELECT chunk, LENGTH(bytes) AS size FROM outbox_blobs WHERE ") +
                                       rangeWhere(part) + QStringLiteral(" ORDER BY chunk"),
                                   rangeArgs(seq, part));
    const SqlResultSet rows = co_await std::move(listing);
    if (rows.rows.empty()) {
        // No rows is the stored form of an empty blob, so it is complete exactly when zero bytes
        // are expected.
        co_return expectedLength == 0;
    }
    const qint64 base = baseOf(part);
    qint64 total = 0;
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        if (std::get<qint64>(rows.rows[i][0]) != base + qint64(i)) {
            co_return false;
        }
        total += std::get<qint64>(rows.rows[i][1]);
    }
    co_return total == expectedLength;
}

// Takes the rows of all parts; a seq without rows is no error.
QCoro::Task<void> deleteOutboxBlob(local_db::OrgDatabase &db, qint64 seq) {
    auto deleting = db.customUpdate(QStringLiteral("DELETE FROM outbox_blobs WHERE seq = ?"), {seq});
    co_await std::move(deleting);
}

namespace {
QCoro::Task<bool> writeTo(std::shared_ptr<QFile> file, QByteArray chunk) {
    // A short write counts as a failure too, for instance when the disk is full.
    if (file->write(chunk) != chunk.size()) {
        throw std::ios_base::failure("outbox: writing a file failed");
    }
    co_return true;
}
}  // namespace

QCoro::Task<void> copyOutboxBlobToFile(local_db::OrgDatabase &db, qint64 seq, QString targetPath, qint64 expectedLength,
                                       std::optional<int> part) {
    auto file = std::make_shared<QFile>(targetPath);
    // Opened outside the try: if this fails, nothing was written and there is nothing to delete.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::ios_base::failure("outbox: a file cannot be written");
    }
    std::exception_ptr error;
    try {
        ChunkSink sink = [file](QByteArray chunk) { return writeTo(file, std::move(chunk)); };
        auto copying = readOutboxBlobChunks(db, seq, expectedLength, std::move(sink), part);
        co_await std::move(copying);
        // QFile buffers writes, so a full disk may show only here. close() returns nothing, so the
        // flush has to be checked before it.
        if (!file->flush()) {
            throw std::ios_base::failure("outbox: writing a file failed");
        }
        file->close();
    } catch (...) {
        error = std::current_exception();
    }
    // The error is carried out of the handler, the partial file is closed and removed, and the
    // caller then gets the original exception, such as the StateError for a gap.
    if (error) {
        file->close();
        deleteFileQuietly(targetPath);
        std::rethrow_exception(error);
    }
}

}  // namespace vantery::outbox
