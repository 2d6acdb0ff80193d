/*
 * Tests the blob rows against a real database and the outbox files against temporary folders. The
 * blob tests write through one of the writers, then check row counts, chunk numbers and the bytes
 * read back, and provoke gaps, failing sources and rollbacks. The streaming test opens its own
 * encrypted database file to measure memory while a large file goes in. The file tests drive
 * OutboxFiles with a lambda that supplies the folder, and set file times by hand to make files
 * look old or young. Coroutines are run to their end by the `await` helper.
 */
#include "vantery/core/outbox/blobs/outbox_blobs.h"

#include <gtest/gtest.h>

#include <QtCore/QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/org_schema/org_test_db.h"
#include "vantery/core/outbox/blobs/outbox_files.h"

namespace vantery::outbox {
namespace {

using test::await;

// The pattern repeats every 23 bytes, which does not divide 1 MiB: 1,048,576 leaves a remainder of
// 6, so with seed 'a' the second chunk starts at 'g'. Chunks swapped or read twice therefore
// change the result. Different seeds tell blobs of different writes apart.
QByteArray bytesOf(qint64 n, char seed = 'a') {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) {
        b[i] = char(seed + i % 23);
    }
    return b;
}

class OutboxBlobsTest : public local_db::test_support::OrgDbTest {
protected:
    // Counts over all parts of the entry, since the query has no chunk range.
    qint64 rows(qint64 seq) { return count(QStringLiteral("SELECT COUNT(*) FROM outbox_blobs WHERE seq = ?"), {seq}); }
};

// Sizes around the chunk border, each written over the last under the same seq, so a row left from
// an earlier pass would spoil the count.
TEST_F(OutboxBlobsTest, ChunkLayout) {
    struct Case {
        qint64 size;
        // An empty blob has no rows, and exactly one or three full chunks add no empty row at the
        // end.
        qint64 rows;
    } cases[] = {
        {0, 0}, {1, 1}, {kOutboxBlobChunkSize, 1}, {kOutboxBlobChunkSize + 1, 2}, {3 * kOutboxBlobChunkSize, 3}};
    for (const auto &c : cases) {
        const QByteArray data = bytesOf(c.size);
        await(writeOutboxBlob(*db, 7, data));
        EXPECT_EQ(rows(7), c.rows) << c.size;
        EXPECT_TRUE(await(outboxBlobComplete(*db, 7, c.size))) << c.size;
        // One byte more than stored must not count as complete; for size 0 this is the case of no
        // rows with a length expected.
        EXPECT_FALSE(await(outboxBlobComplete(*db, 7, c.size + 1))) << c.size;
        EXPECT_EQ(await(readOutboxBlob(*db, 7, c.size)), std::optional<QByteArray>(data)) << c.size;
    }
    // Relies on the 3 MiB case being the last in the table: its third chunk, number 2, is still
    // there and full.
    EXPECT_EQ(count(QStringLiteral("SELECT LENGTH(bytes) FROM outbox_blobs WHERE seq = 7 AND chunk = 2")),
              kOutboxBlobChunkSize);
    // Writing nothing still clears the three rows. After that the blob looks like one never
    // written, so a read without a length gives none and a read expecting 0 gives an empty array.
    await(writeOutboxBlob(*db, 7, QByteArray()));
    EXPECT_EQ(await(readOutboxBlob(*db, 7)), std::nullopt);
    EXPECT_EQ(await(readOutboxBlob(*db, 7, 0)), std::optional<QByteArray>(QByteArray()));
    std::vector<QByteArray> delivered;
    ChunkSink sink = [&](QByteArray chunk) -> QCoro::Task<bool> {
        delivered.push_back(chunk);
        co_return true;
    };
    // With no rows and length 0 the read ends normally and never calls the sink.
    await(readOutboxBlobChunks(*db, 7, 0, sink));
    EXPECT_TRUE(delivered.empty());
}

TEST_F(OutboxBlobsTest, PartsAndGaps) {
    await(writeOutboxBlob(*db, 3, bytesOf(10), 0));
    await(writeOutboxBlob(*db, 3, bytesOf(20, 'b'), 1));
    // The 20-byte blob is the only chunk of part 1, so its number is the base of that part,
    // 1,048,576.
    EXPECT_EQ(count(QStringLiteral("SELECT chunk FROM outbox_blobs WHERE seq = 3 AND LENGTH(bytes) = 20")), 1 << 20);
    // Rewriting part 1 with fewer bytes must replace its row and leave part 0 alone; the two reads
    // below check both.
    await(writeOutboxBlob(*db, 3, bytesOf(5, 'c'), 1));
    EXPECT_EQ(await(readOutboxBlob(*db, 3, 10, 0)), std::optional<QByteArray>(bytesOf(10)));
    EXPECT_EQ(await(readOutboxBlob(*db, 3, 5, 1)), std::optional<QByteArray>(bytesOf(5, 'c')));
    await(writeOutboxBlob(*db, 3, bytesOf(4)));  // without a part: every part goes first
    EXPECT_EQ(rows(3), 1);

    // Blob part 2 starts at chunk 2,097,152; a chunk after it without it is a gap.
    exec(QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (9, 2097153, x'01')"));
    EXPECT_EQ(await(readOutboxBlob(*db, 9, std::nullopt, 2)), std::nullopt);
    // The stray row holds one byte and one byte is expected, so the total would fit; it is the
    // wrong chunk number that makes the blob incomplete.
    EXPECT_FALSE(await(outboxBlobComplete(*db, 9, 1, 2)));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("copy.bin"));
    // The target is created before the gap is found, so the check after this block shows that the
    // failed copy removed it again.
    try {
        await(copyOutboxBlobToFile(*db, 9, target, 1, 2));
        FAIL() << "copied";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("outbox blob 9: a gap"));
    }
    EXPECT_FALSE(QFile::exists(target));

    // Two chunks, the second of 3 bytes, so the copy has to join rows in the right order.
    await(writeOutboxBlob(*db, 4, bytesOf(kOutboxBlobChunkSize + 3)));
    await(copyOutboxBlobToFile(*db, 4, target, kOutboxBlobChunkSize + 3));
    QFile copied(target);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), bytesOf(kOutboxBlobChunkSize + 3));
    try {
        // The sink accepts everything, so both chunks are delivered before the total, 1,048,576 +
        // 3, is compared with 5.
        await(readOutboxBlobChunks(*db, 4, 5, [](QByteArray) -> QCoro::Task<bool> { co_return true; }));
        FAIL() << "read";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("outbox blob 4: 1048579 bytes, not 5"));
    }
}

// Three pieces of 716,800 bytes make 2,150,400 in all: two full chunks of 1,048,576 and a tail of
// 53,248. No piece ends on a chunk border, so the writer has to carry bytes over from one to the
// next.
TEST_F(OutboxBlobsTest, StreamedWritesBufferOneChunkAndAFailureKeepsTheOldBlob) {
    await(writeOutboxBlob(*db, 5, bytesOf(3)));
    int pieces = 0;
    ByteSource source = [&]() -> QCoro::Task<std::optional<QByteArray>> {
        if (pieces == 3) {
            co_return std::nullopt;
        }
        ++pieces;
        co_return bytesOf(700 * 1024);
    };
    EXPECT_EQ(await(writeOutboxBlobChunks(*db, 5, source)), 3 * 700 * 1024);
    const auto sizes = select(QStringLiteral("SELECT LENGTH(bytes) FROM outbox_blobs WHERE seq = 5 ORDER BY chunk"));
    ASSERT_EQ(sizes.rows.size(), 3u);
    EXPECT_EQ(std::get<qint64>(sizes.rows[0][0]), kOutboxBlobChunkSize);
    EXPECT_EQ(std::get<qint64>(sizes.rows[2][0]), 3 * 700 * 1024 - 2 * kOutboxBlobChunkSize);

    ByteSource failing = []() -> QCoro::Task<std::optional<QByteArray>> {
        throw std::ios_base::failure("disk");
        // The co_return makes the lambda a coroutine, so the exception reaches the writer through
        // the awaited task, as it would from a real source.
        co_return std::nullopt;
    };
    EXPECT_THROW(await(writeOutboxBlobChunks(*db, 5, failing)), std::ios_base::failure);
    // The writer deletes the old rows before it first asks the source, so finding all three again
    // shows that the delete was undone with the transaction.
    EXPECT_EQ(rows(5), 3);
}

// Queuing an attachment writes its entry and its bytes in one transaction: the writers must
// join it, and a rollback takes the bytes with the entry.
TEST_F(OutboxBlobsTest, WritersJoinTheCallersTransaction) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picked.bin"));
    {
        // The inner block closes the file, which flushes it to disk before the writer opens it by
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytesOf(kOutboxBlobChunkSize + 5, 'f'));
    }
    // The rollback pass goes first, while seq 11 has no rows, so a count of 0 proves that nothing
    // slipped out of the transaction. The commit pass then leaves the rows that the reads after
    // the loop need.
    for (const bool commit : {false, true}) {
        auto tx = db->transaction();
        await(writeOutboxBlob(*db, 11, bytesOf(10), 0, tx.get()));
        int pieces = 0;
        ByteSource source = [&pieces]() -> QCoro::Task<std::optional<QByteArray>> {
            // Counts calls: two yield 100 bytes each and the third ends the stream.
            if (pieces++ == 2) {
                co_return std::nullopt;
            }
            co_return bytesOf(100, 'p');
        };
        EXPECT_EQ(await(writeOutboxBlobChunks(*db, 11, source, 1, tx.get())), 200);
        EXPECT_EQ(await(writeOutboxBlobFromFile(*db, 11, path, 2, tx.get())), kOutboxBlobChunkSize + 5);
        if (commit) {
            await(tx->commit());
        } else {
            await(tx->rollback());
        }
        // Four rows: one for the 10 bytes of part 0, one for the two small pieces gathered in part
        // 1, and two for the file of 1 MiB + 5 in part 2.
        EXPECT_EQ(rows(11), commit ? 4 : 0) << commit;
    }
    // The pattern starts anew in each piece, so the expected value is two runs of 100 bytes, not
    // one of 200.
    EXPECT_EQ(await(readOutboxBlob(*db, 11, 200, 1)), std::optional<QByteArray>(bytesOf(100, 'p') + bytesOf(100, 'p')));
    EXPECT_EQ(await(readOutboxBlob(*db, 11, kOutboxBlobChunkSize + 5, 2)),
              std::optional<QByteArray>(bytesOf(kOutboxBlobChunkSize + 5, 'f')));
}

// Resident memory of this process as Linux reports it, or -1 where it cannot be read.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // Skips the six characters of the label, trims the padding and takes the number before
            // the unit: a line with 51200 kB gives 51200.
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// Uses a database file of its own instead of the fixture, because the test needs the executor to
// set the cache size and to close it.
TEST(OutboxBlobsStreamTest, Streaming200MiBFromAFileKeepsMemoryFlat) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // One block is written 200 times, so building the source file does not itself take 200 MiB
        // of memory.
        const QByteArray block = bytesOf(kOutboxBlobChunkSize);
        for (int i = 0; i < 200; ++i) {
            out.write(block);
        }
    }
    auto executor = local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, 'k'));
    local_db::OrgDatabase db(executor);
    await(db.ensureOpen());
    await(writeOutboxBlob(db, 1, bytesOf(10)));  // warm up the connection and its caches
    // The page cache fills as pages pass through it whatever is written; keep it small so only
    // what the streaming itself holds is measured.
    await(executor->runCustom(QStringLiteral("PRAGMA cache_size = -4096"), {}));
    // Sampled after the warm-up and the cache setting, so neither counts as growth.
    const long before = residentKiB();
    EXPECT_EQ(await(writeOutboxBlobFromFile(db, 2, source)), 200 * kOutboxBlobChunkSize);
    const long after = residentKiB();
    // Comes after the second sample, so what this query needs is not measured.
    EXPECT_TRUE(await(outboxBlobComplete(db, 2, 200 * kOutboxBlobChunkSize)));
    // The bound is 16 MiB for a file of 200 MiB: room for the page cache and the buffers of the
    // writer, but far too little for a writer that held the whole file.
    EXPECT_LT(after - before, 16 * 1024) << "resident memory grew by " << (after - before) << " KiB";
    await(executor->close());
}

// Names are checked by pathOf without any file being there; adoption then runs once as a move and
// three times as a copy.
TEST(OutboxFilesTest, NamesPathsAndAdoption) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("org.outbox"));
    OutboxFiles files([folder]() -> QCoro::Task<std::optional<QString>> { co_return folder; });
    struct Case {
        QString name;
        // The limits are tried from both sides: 80 characters pass and 81 do not, and an extension
        // of nine characters is one too many.
        bool valid;
    } cases[] = {{QStringLiteral("v_1_2.mp4"), true},    {QString(80, QLatin1Char('a')), true},
                 {QString(81, QLatin1Char('a')), false}, {QStringLiteral("/"), false},
                 {QStringLiteral("..x"), false},         {QStringLiteral("a/b"), false},
                 {QStringLiteral("a.123456789"), false}, {QString(), false}};
    for (const auto &c : cases) {
        EXPECT_EQ(await(files.pathOf(c.name)).has_value(), c.valid) << c.name.toStdString();
    }
    const QString picked = dir.filePath(QStringLiteral("picked.mov"));
    // The temporary QFile closes at the end of the statement and leaves an empty file, which is
    // all that adopt needs.
    QFile(picked).open(QIODevice::WriteOnly);
    const QString name = await(files.adopt(picked, QStringLiteral("MP4"), true));
    // The extension keeps its capitals, and the name ends with the one that was asked for, not
    // with that of the source.
    EXPECT_TRUE(name.endsWith(QStringLiteral(".MP4")));
    EXPECT_FALSE(QFile::exists(picked));
    EXPECT_TRUE(await(files.exists(name)));
    // An inner dot, nothing at all and nine letters are all refused as extensions and replaced by
    // bin. These are copies, so the picked file must remain each time.
    for (const QString &bad : {QStringLiteral("m.p4"), QString(), QStringLiteral("abcdefghi")}) {
        QFile(picked).open(QIODevice::WriteOnly);
        EXPECT_TRUE(await(files.adopt(picked, bad, false)).endsWith(QStringLiteral(".bin")));
        EXPECT_TRUE(QFile::exists(picked));
    }
    await(files.remove(name));
    EXPECT_FALSE(await(files.exists(name)));

    // Without a folder, adopt has to fail aloud, whereas pathOf answers with none.
    OutboxFiles none([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    try {
        await(none.adopt(picked, QStringLiteral("mp4"), false));
        FAIL() << "adopted";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("outbox: no folder for files"));
    }
}

TEST(OutboxFilesTest, SweepKeepsReferencedAndYoungFilesAndLeavesFoldersAndLinks) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    OutboxFiles files([folder]() -> QCoro::Task<std::optional<QString>> { co_return folder; });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The sweep gets the same instant from which the file ages are counted, so the time the test
    // takes does not shift them.
    files.setNowForTests([now] { return now; });
    auto make = [&](const char *name, qint64 ageSeconds) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
        QFile(path).open(QIODevice::WriteOnly);
        struct utimbuf times {};
        // utime takes whole seconds, hence the division. 7200 makes a file two hours old, past the
        // limit of one hour; 60 leaves it well inside.
        times.actime = times.modtime = time_t((now / 1000) - ageSeconds);
        ::utime(QFile::encodeName(path).constData(), &times);
        return path;
    };
    const QString kept = make("kept.mp4", 7200);
    const QString young = make("young.mp4", 60);
    const QString old = make("old.mp4", 7200);
    QDir(folder).mkdir(QStringLiteral("sub"));
    // Kept by name in the sweep, so the link still points at a file afterwards; the link itself is
    // not on the list.
    const QString target = make("target.mp4", 7200);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(folder + QStringLiteral("/link")).constData()),
              0);
    await(files.sweep({QStringLiteral("kept.mp4"), QStringLiteral("target.mp4")}));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(young));
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/sub")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/link")).isSymLink());
}

// A picked file moved in keeps the time it had; the sweep must not take it for an hour-old
// leftover before its entry commits.
TEST(OutboxFilesTest, AnAdoptedFileIsYoungWhateverItsSourcesAge) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("org.outbox"));
    OutboxFiles files([folder]() -> QCoro::Task<std::optional<QString>> { co_return folder; });
    // A move is the harder case, since a rename keeps the old time; the copy must come out young
    // as well.
    for (const bool move : {true, false}) {
        const QString picked = dir.filePath(QStringLiteral("old.mov"));
        {
            QFile file(picked);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("bytes");
        }
        struct utimbuf times {};
        // Three hours back, well past the one hour after which the sweep deletes.
        times.actime = times.modtime = time(nullptr) - 3 * 3600;
        ASSERT_EQ(::utime(QFile::encodeName(picked).constData(), &times), 0);
        const QString name = await(files.adopt(picked, QStringLiteral("mov"), move));
        // Nothing is on the keep list and no test clock is set, so a recent file time is all that
        // can save the file.
        await(files.sweep({}));
        EXPECT_TRUE(await(files.exists(name))) << move;
    }
}

TEST(OutboxFilesTest, TemporaryVideoFilesArePrivateAndExclusive) {
    const QString path = outboxTempVideoPath(QStringLiteral("mp4"));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("video_tools_in_")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    // The mask leaves the permission bits without the file type: the folder is open to its owner
    // alone, and the file below can be read and written by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // In the user's own cache folder, never the shared temporary folder.
    EXPECT_EQ(QFileInfo(path).path(),
              QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/vantery-outbox"));
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The first file still exists, so the second call must come up with a new name.
    EXPECT_NE(outboxTempVideoPath(QStringLiteral("mp4")), path);
    deleteFileQuietly(path);
    EXPECT_FALSE(QFile::exists(path));
    deleteFileQuietly(path);  // gone already: quiet
}

}  // namespace
}  // namespace vantery::outbox
