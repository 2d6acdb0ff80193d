/*
 * Drives the cache against two in-memory databases, through its own calls and through raw SQL that
 * inspects rows or damages them to reach states a normal write does not leave. The cap and the
 * clock are plain fields that the cache reads through lambdas, so a test moves time or shrinks the
 * cap by assigning to them. Coroutines are run to their end with await, except where a test needs
 * two writes, or a write and its owner's release, to overlap. Scripted streams record how far they
 * were read, which shows whether a write consumed its source or turned it away.
 */
#include "vantery/core/file_cache/db_file_cache.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QTimer>
#include <chrono>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery {
namespace {

using local_db::FilesDatabase;
using local_db::OrgDatabase;
using test::await;

// The schema is opened before the database is handed over, so a test can run raw SQL on it
// straight away, even before the cache has touched it.
template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(local_db::openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

// The pattern repeats every 251 bytes, which does not divide the chunk length: chunk 0 starts with
// 0 but chunk 1 starts with 39 (1,048,576 * 7 % 251). Swapped, repeated or shifted chunks
// therefore fail a comparison, which they would not with a constant fill.
QByteArray bytesOf(qint64 n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) b[i] = char(i * 7 % 251);
    return b;
}

// Hands out the given lists; says whether it was read or cancelled.
struct ListStream final : ByteStream {
    explicit ListStream(QList<QByteArray> lists) : lists(std::move(lists)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        // No value means the end of the stream. An empty list among the others is still handed out
        // as a value, so a writer must not take it for the end.
        if (cancelled || lists.isEmpty()) co_return out;
        // Counts only lists really handed out, so 0 proves that the stream was never read.
        ++pulled;
        out = lists.takeFirst();
        co_return out;
    }
    void cancel() override { cancelled = true; }
    QList<QByteArray> lists;
    int pulled = 0;
    bool cancelled = false;
};

// Gives its bytes once `gate` fires (started far off, restarted by the test).
struct GatedStream final : ByteStream {
    // The timer has to be running already, because awaiting an inactive QTimer does not suspend
    // and the bytes would come at once. An hour is simply longer than the test lasts.
    explicit GatedStream(QByteArray bytes) : bytes(std::move(bytes)) {
        gate.setSingleShot(true);
        gate.start(std::chrono::hours(1));
    }
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        if (given) co_return out;
        // Set just before the suspension, so a test that sees it knows the write is parked inside
        // this stream.
        waiting = true;
        co_await gate;
        given = true;
        out = bytes;
        co_return out;
    }
    void cancel() override {}
    QTimer gate;
    QByteArray bytes;
    bool waiting = false;
    bool given = false;
};

// The last piece is whatever remains, as mid() stops at the end; empty input gives no pieces. The
// piece length must be above 0 or the loop never advances.
QList<QByteArray> cut(const QByteArray &bytes, qsizetype piece) {
    QList<QByteArray> out;
    for (qsizetype from = 0; from < bytes.size(); from += piece) out << bytes.mid(from, piece);
    return out;
}

// Ends on a missing value, not on an empty part. A stream that fails throws out of here through
// await.
QByteArray drain(ByteStream &stream) {
    QByteArray all;
    while (const std::optional<QByteArray> part = await(stream.next())) all += *part;
    return all;
}

// GoogleTest builds a new fixture for each test, so the databases start empty. The cache is
// declared last because it is built from the members above it and must be destroyed before them.
// It is a plain member with no shared_ptr owner, so the test about shared ownership makes a cache
// of its own.
class FileCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<FilesDatabase> files = memoryDb<FilesDatabase>();
    std::shared_ptr<OrgDatabase> org = memoryDb<OrgDatabase>();
    qint64 cap = 1000;
    qint64 now = 1'000'000'000;
    DbFileCache cache{files, org, [this] { return cap; }, [this] { return now; }};

    // Returns the first cell of the first row, so it also serves to read a single column. The
    // query must give at least one row, and an integer in that cell.
    qint64 count(local_db::GeneratedDatabase &db, const QString &sql) {
        return std::get<qint64>(await(db.customSelect(sql)).rows.at(0).at(0));
    }
    void exec(local_db::GeneratedDatabase &db, const QString &sql) { await(db.customStatement(sql)); }
};

TEST_F(FileCacheTest, BytesComeBackWholeAcrossChunkBoundaries) {
    // Sizes at and around the chunk length, and the empty picture with no chunk at all.
    const struct {
        qint64 size;
        qint64 chunks;
    } cases[] = {{0, 0}, {1, 1}, {DbFileCache::kChunk, 1}, {DbFileCache::kChunk + 1, 2}};
    for (const auto &c : cases) {
        const QString key = QStringLiteral("k") + QString::number(c.size);
        const QByteArray bytes = bytesOf(c.size);
        await(cache.write(key, FileVariant::emoji, bytes, QStringLiteral("image/webp")));
        // The row count pins the layout: a file of exactly one chunk length must not leave an
        // empty second chunk, while one byte more needs two.
        EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id = '") + key + u'\''),
                  c.chunks)
            << c.size;
        // For size 0 this must be a present, empty array; a missing value would send the caller to
        // download again.
        const std::optional<QByteArray> back = await(cache.read(key, FileVariant::emoji));
        ASSERT_TRUE(back.has_value()) << c.size;
        EXPECT_EQ(*back, bytes) << c.size;
        // Another variant of the same key is another entry.
        EXPECT_FALSE(await(cache.read(key, FileVariant::avatar)).has_value());
    }
}

TEST_F(FileCacheTest, InconsistentRowsReadAsMissing) {
    await(cache.write(QStringLiteral("a"), FileVariant::emoji, bytesOf(10)));
    await(cache.write(QStringLiteral("b"), FileVariant::emoji, bytesOf(10)));
    await(cache.write(QStringLiteral("c"), FileVariant::emoji, bytesOf(10)));
    // Each entry is first stored whole and then damaged in one way. Here the bytes stay intact and
    // only the flag says the entry cannot be used.
    exec(*files, QStringLiteral("UPDATE file_entries SET complete = 0 WHERE file_id = 'a'"));
    // One byte is left where the entry still records 10.
    exec(*files, QStringLiteral("UPDATE file_chunks SET bytes = x'00' WHERE file_id = 'b'"));  // short total
    // The only chunk is now number 1, so the total is right but chunk 0 is absent.
    exec(*files, QStringLiteral("UPDATE file_chunks SET chunk = 1 WHERE file_id = 'c'"));      // misplaced
    for (const char *key : {"a", "b", "c"}) {
        EXPECT_FALSE(await(cache.read(QString::fromLatin1(key), FileVariant::emoji)).has_value()) << key;
    }
}

TEST_F(FileCacheTest, FullFilesKeepToAQuarterOfTheCapOtherVariantsAlways) {
    // With the cap of 1000 the limit is 1000 / 4 = 250, inclusive: 250 bytes are kept and 251 are
    // not. The refused write still ends without an error.
    await(cache.write(QStringLiteral("f250"), FileVariant::full, bytesOf(250)));
    await(cache.write(QStringLiteral("f251"), FileVariant::full, bytesOf(251)));
    // Five times the whole cap, yet kept, because the limit applies to full files only.
    await(cache.write(QStringLiteral("e"), FileVariant::emoji, bytesOf(5000)));
    EXPECT_TRUE(await(cache.read(QStringLiteral("f250"), FileVariant::full)).has_value());
    EXPECT_FALSE(await(cache.read(QStringLiteral("f251"), FileVariant::full)).has_value());
    EXPECT_TRUE(await(cache.read(QStringLiteral("e"), FileVariant::emoji)).has_value());
    cap = 0;
    await(cache.write(QStringLiteral("f1"), FileVariant::full, bytesOf(1)));
    EXPECT_FALSE(await(cache.read(QStringLiteral("f1"), FileVariant::full)).has_value());
}

TEST_F(FileCacheTest, SmallVariantsAreTouchedAtMostHourly) {
    await(cache.write(QStringLiteral("e"), FileVariant::emoji, bytesOf(3)));
    const QString used = QStringLiteral("SELECT last_used_at FROM file_entries WHERE file_id = 'e'");
    const qint64 written = count(*files, used);
    // The clock counts microseconds, so this is 3,599 seconds, one short of the hour; the read
    // succeeds but leaves the stored time alone.
    now += 3'599LL * 1'000'000;
    ASSERT_TRUE(await(cache.read(QStringLiteral("e"), FileVariant::emoji)).has_value());
    EXPECT_EQ(count(*files, used), written);
    // Exactly 3,600 seconds since the write: the hour is inclusive, so this read does store the
    // new time.
    now += 1'000'000;
    ASSERT_TRUE(await(cache.read(QStringLiteral("e"), FileVariant::emoji)).has_value());
    EXPECT_EQ(count(*files, used), now);
}

TEST_F(FileCacheTest, PruneKeepsOnlyReferencedPicturesAndDropsIncompleteOnes) {
    // One emoji row refers to two keys, so both columns have to be looked at when deciding what is
    // still in use.
    exec(*org, QStringLiteral("INSERT INTO custom_emoji (id, org_id, name, animated, still_key, anim_key) VALUES "
                              "('e1', 'o', 'party', 1, 'still-1', 'anim-1')"));
    for (const char *key : {"still-1", "anim-1", "still-gone"}) {
        await(cache.write(QString::fromLatin1(key), FileVariant::emoji, bytesOf(4)));
    }
    await(cache.write(QStringLiteral("half"), FileVariant::emoji, bytesOf(4)));
    exec(*files, QStringLiteral("UPDATE file_entries SET complete = 0 WHERE file_id = 'half'"));
    await(cache.pruneOrphans());
    // Sorted so that the comparison below does not depend on the order in which rows come back.
    const local_db::SqlResultSet left =
        await(files->customSelect(QStringLiteral("SELECT file_id FROM file_entries ORDER BY file_id")));
    QStringList keys;
    for (const auto &row : left.rows) keys << std::get<QString>(row.at(0));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("anim-1"), QStringLiteral("still-1")}));
    // Chunks must go along with their entries, otherwise their bytes would stay in the database
    // with nothing pointing at them.
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id IN ('still-gone', 'half')")),
              0);
}

TEST_F(FileCacheTest, RemoveWithoutVariantDropsEveryVariantAndCachedIdsSeesOnlyComplete) {
    await(cache.write(QStringLiteral("x"), FileVariant::thumbnail, bytesOf(2)));
    await(cache.write(QStringLiteral("x"), FileVariant::emoji, bytesOf(2)));
    await(cache.write(QStringLiteral("y"), FileVariant::emoji, bytesOf(2)));
    // A key that was never written is left out of the answer and is not an error.
    EXPECT_EQ(await(cache.cachedIds({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}, FileVariant::emoji)),
              (QSet<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    await(cache.remove(QStringLiteral("x")));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_entries WHERE file_id = 'x'")), 0);
    EXPECT_TRUE(await(cache.read(QStringLiteral("y"), FileVariant::emoji)).has_value());
}

TEST_F(FileCacheTest, StreamedWritesStoreTheChunkLayoutWhateverTheListSizes) {
    // A quarter of this is 10 chunk lengths; under the fixture's cap of 1000 a file of this size
    // would not be kept at all.
    cap = 40 * DbFileCache::kChunk;
    const QByteArray bytes = bytesOf(2 * DbFileCache::kChunk + 5);
    // Lists that straddle chunk ends, one byte lists at the start, and an empty list inside.
    QList<QByteArray> lists{bytes.left(1), bytes.mid(1, 1), QByteArray()};
    // After the 2 leading bytes, the fourth piece runs from 900,002 to 1,200,002 and crosses the
    // first chunk end at 1,048,576. The seventh crosses the second at 2,097,152, leaving 5 bytes
    // for chunk 2.
    lists += cut(bytes.mid(2), 300'000);
    auto stream = std::make_shared<ListStream>(lists);
    await(cache.write(QStringLiteral("f"), FileVariant::full, stream, bytes.size(), QStringLiteral("application/pdf")));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id = 'f'")), 3);
    EXPECT_EQ(count(*files, QStringLiteral("SELECT length(bytes) FROM file_chunks WHERE file_id = 'f' AND chunk = 2")),
              5);
    const std::optional<CachedFile> opened = await(cache.open(QStringLiteral("f")));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size, bytes.size());
    // Each stream is a read of its own.
    ByteStreamPtr first = opened->openStream();
    ByteStreamPtr second = opened->openStream();
    EXPECT_EQ(drain(*first), bytes);
    EXPECT_EQ(drain(*second), bytes);
    // An empty stream of size 0 is a complete entry without chunks.
    await(cache.write(QStringLiteral("empty"), FileVariant::full, std::make_shared<ListStream>(QList<QByteArray>{}), 0));
    EXPECT_EQ(await(cache.read(QStringLiteral("empty"), FileVariant::full)), std::optional<QByteArray>(QByteArray()));
    EXPECT_FALSE(await(cache.open(QStringLiteral("nothing"))).has_value());
}

// Its callers may let the cache go while a write runs (an org switch): the write holds it and
// stores its bytes whole.
TEST_F(FileCacheTest, ACacheLetGoWhileItsWriteRunsIsHeldToTheWritesEnd) {
    auto shared = std::make_shared<DbFileCache>(
        files, org, [this] { return cap; }, [this] { return now; });
    auto stream = std::make_shared<GatedStream>(bytesOf(10));
    auto writing = shared->write(QStringLiteral("f"), FileVariant::full, stream, 10);
    // The write must have reached the stream before the cache is let go, or the release would not
    // fall in the middle of it.
    ASSERT_TRUE(test::processUntil([&] { return stream->waiting; }));
    const std::weak_ptr<DbFileCache> weak = shared;
    // Drops the test's only owning pointer; what keeps the cache alive from here on is the running
    // write.
    shared.reset();
    EXPECT_FALSE(weak.expired());
    // Restarts the same timer the stream is waiting on, so it fires on the next pass of the event
    // loop and the write goes on.
    stream->gate.start(0);
    await(std::move(writing));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT complete FROM file_entries WHERE file_id = 'f'")), 1);
    EXPECT_EQ(count(*files, QStringLiteral("SELECT length(bytes) FROM file_chunks WHERE file_id = 'f'")), 10);
    // Waited for rather than checked once, since the last reference may be released a little after
    // the awaited task reports its end. It must go, or the write would leak the cache.
    EXPECT_TRUE(test::processUntil([&] { return weak.expired(); }));
}

TEST_F(FileCacheTest, AStreamOfTheWrongSizeKeepsNothing) {
    const struct {
        QList<QByteArray> lists;
        const char *text;
    } cases[] = {
        {{bytesOf(4), bytesOf(5)}, "FileCacheException(sizeMismatch: expected 10, got 9)"},
        {{bytesOf(6), bytesOf(5)}, "FileCacheException(sizeMismatch: expected 10, got more)"},
    };
    // The first case gives 4 + 5 = 9 bytes, which shows only when the stream ends. The second
    // reaches 11 on its second list, and its message says "more" without a total. Both use the
    // same key, so rows left by the first would disturb the second.
    for (const auto &c : cases) {
        auto stream = std::make_shared<ListStream>(c.lists);
        try {
            await(cache.write(QStringLiteral("k"), FileVariant::emoji, stream, 10));
            ADD_FAILURE() << c.text;
        } catch (const FileCacheException &e) {
            EXPECT_EQ(e.error, FileCacheError::sizeMismatch);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_entries WHERE file_id = 'k'")), 0) << c.text;
        EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id = 'k'")), 0) << c.text;
    }
    try {
        // A negative size is a caller's mistake and raises std::invalid_argument, which a handler
        // for FileCacheException does not catch.
        await(cache.write(QStringLiteral("k"), FileVariant::emoji, std::make_shared<ListStream>(QList<QByteArray>{}), -1));
        ADD_FAILURE() << "a negative size is refused";
    } catch (const std::invalid_argument &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("size")));
    }
}

TEST_F(FileCacheTest, ASecondWriteOfTheSameKeySharesTheFirstAndASameSizeRewriteOnlyTouches) {
    auto one = std::make_shared<ListStream>(QList<QByteArray>{bytesOf(8)});
    auto two = std::make_shared<ListStream>(QList<QByteArray>{bytesOf(8)});
    auto first = cache.write(QStringLiteral("k"), FileVariant::thumbnail, one, 8);
    // Started before the first is awaited, so that it finds a write of the same key and variant
    // under way. Awaiting the first one earlier would test the rewrite of a finished entry
    // instead.
    auto second = cache.write(QStringLiteral("k"), FileVariant::thumbnail, two, 8);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(one->pulled, 1);
    EXPECT_TRUE(two->cancelled);
    EXPECT_EQ(two->pulled, 0);
    // The same size again is taken as the same bytes; another size rewrites.
    auto again = std::make_shared<ListStream>(QList<QByteArray>{bytesOf(8)});
    await(cache.write(QStringLiteral("k"), FileVariant::thumbnail, again, 8));
    EXPECT_TRUE(again->cancelled);
    EXPECT_EQ(again->pulled, 0);
    // 3 bytes against the stored 8, so the stream is read and the old content replaced.
    await(cache.write(QStringLiteral("k"), FileVariant::thumbnail, std::make_shared<ListStream>(QList<QByteArray>{"abc"}), 3));
    EXPECT_EQ(await(cache.read(QStringLiteral("k"), FileVariant::thumbnail)), std::optional<QByteArray>("abc"));
}

TEST_F(FileCacheTest, ReadersProtectAFileFromTrimButNotFromRemove) {
    // A quarter of this is 4 chunk lengths, enough for the file below, which takes three chunks
    // with a single byte in the last.
    cap = 16 * DbFileCache::kChunk;
    const QByteArray bytes = bytesOf(2 * DbFileCache::kChunk + 1);
    await(cache.write(QStringLiteral("a"), FileVariant::full, bytes));
    now += 1;
    await(cache.write(QStringLiteral("b"), FileVariant::full, bytesOf(100)));
    const std::optional<CachedFile> opened = await(cache.open(QStringLiteral("a")));
    ASSERT_TRUE(opened.has_value());
    ByteStreamPtr reading = opened->openStream();
    // Chunk 0 has been handed out, so the stream is now in the middle of the file.
    ASSERT_TRUE(await(reading->next()).has_value());
    // While "a" is read only "b" can go.
    cap = 0;
    // A cap of 0 asks for everything to go, but only the 100 bytes of "b" are freed. The trim ends
    // above its target rather than break a running read, and a second one frees nothing.
    EXPECT_EQ(await(cache.trimFull()), 100);
    EXPECT_EQ(await(cache.trimFull()), 0);
    // A removed file fails its stream at the next chunk and its reader is let go.
    await(cache.remove(QStringLiteral("a"), FileVariant::full));
    try {
        await(reading->next());
        ADD_FAILURE() << "a stream of a removed file fails";
    } catch (const FileCacheException &e) {
        EXPECT_EQ(e.error, FileCacheError::entryGone);
        // Chunk 0 was delivered before the removal, so the failure names chunk 1.
        EXPECT_EQ(e.message, QStringLiteral("chunk 1"));
    }
    // Raised again because with a cap of 0 the next full file would not be kept.
    cap = 16 * DbFileCache::kChunk;
    await(cache.write(QStringLiteral("c"), FileVariant::full, bytesOf(10)));
    ByteStreamPtr cancelled = (*await(cache.open(QStringLiteral("c")))).openStream();
    ASSERT_TRUE(await(cancelled->next()).has_value());
    cancelled->cancel();
    cap = 0;
    // Exactly the 10 bytes of "c", since "a" and "b" are already gone.
    EXPECT_EQ(await(cache.trimFull()), 10) << "a cancelled reader no longer holds its file";
}

TEST_F(FileCacheTest, TrimGoesByLastUseThenAge) {
    // A quarter is 1000, just enough for each of the two files.
    cap = 4000;
    for (const char *key : {"young", "old"}) {
        await(cache.write(QString::fromLatin1(key), FileVariant::full, bytesOf(1000)));
        now += 10;
    }
    // Equal last use makes the creation time decide. "old" was written second, so it is backdated
    // to show that the stored age counts and not the order of writing.
    exec(*files, QStringLiteral("UPDATE file_entries SET last_used_at = 5"));
    exec(*files, QStringLiteral("UPDATE file_entries SET created_at = 1 WHERE file_id = 'old'"));
    cap = 1000;
    // 2000 bytes are held against a cap of 1000, so one file goes and the trim stops on reaching
    // the cap.
    EXPECT_EQ(await(cache.trimFull()), 1000);
    // The file is now larger than a quarter of the cap but still readable: that limit is applied
    // when a file is written, not when it is read.
    EXPECT_TRUE(await(cache.read(QStringLiteral("young"), FileVariant::full)).has_value());
    EXPECT_FALSE(await(cache.read(QStringLiteral("old"), FileVariant::full)).has_value());
}

}  // namespace
}  // namespace vantery
