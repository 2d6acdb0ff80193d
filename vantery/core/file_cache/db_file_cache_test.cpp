#include "vantery/core/file_cache/db_file_cache.h"

#include <gtest/gtest.h>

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

template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(local_db::openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

QByteArray bytesOf(qint64 n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) b[i] = char(i * 7 % 251);
    return b;
}

class FileCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<FilesDatabase> files = memoryDb<FilesDatabase>();
    std::shared_ptr<OrgDatabase> org = memoryDb<OrgDatabase>();
    qint64 cap = 1000;
    qint64 now = 1'000'000'000;
    DbFileCache cache{files, org, [this] { return cap; }, [this] { return now; }};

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
        EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id = '") + key + u'\''),
                  c.chunks)
            << c.size;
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
    exec(*files, QStringLiteral("UPDATE file_entries SET complete = 0 WHERE file_id = 'a'"));
    exec(*files, QStringLiteral("UPDATE file_chunks SET bytes = x'00' WHERE file_id = 'b'"));  // short total
    exec(*files, QStringLiteral("UPDATE file_chunks SET chunk = 1 WHERE file_id = 'c'"));      // misplaced
    for (const char *key : {"a", "b", "c"}) {
        EXPECT_FALSE(await(cache.read(QString::fromLatin1(key), FileVariant::emoji)).has_value()) << key;
    }
}

TEST_F(FileCacheTest, FullFilesKeepToAQuarterOfTheCapOtherVariantsAlways) {
    await(cache.write(QStringLiteral("f250"), FileVariant::full, bytesOf(250)));
    await(cache.write(QStringLiteral("f251"), FileVariant::full, bytesOf(251)));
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
    now += 3'599LL * 1'000'000;
    ASSERT_TRUE(await(cache.read(QStringLiteral("e"), FileVariant::emoji)).has_value());
    EXPECT_EQ(count(*files, used), written);
    now += 1'000'000;
    ASSERT_TRUE(await(cache.read(QStringLiteral("e"), FileVariant::emoji)).has_value());
    EXPECT_EQ(count(*files, used), now);
}

TEST_F(FileCacheTest, PruneKeepsOnlyReferencedPicturesAndDropsIncompleteOnes) {
    exec(*org, QStringLiteral("INSERT INTO custom_emoji (id, org_id, name, animated, still_key, anim_key) VALUES "
                              "('e1', 'o', 'party', 1, 'still-1', 'anim-1')"));
    for (const char *key : {"still-1", "anim-1", "still-gone"}) {
        await(cache.write(QString::fromLatin1(key), FileVariant::emoji, bytesOf(4)));
    }
    await(cache.write(QStringLiteral("half"), FileVariant::emoji, bytesOf(4)));
    exec(*files, QStringLiteral("UPDATE file_entries SET complete = 0 WHERE file_id = 'half'"));
    await(cache.pruneOrphans());
    const local_db::SqlResultSet left =
        await(files->customSelect(QStringLiteral("SELECT file_id FROM file_entries ORDER BY file_id")));
    QStringList keys;
    for (const auto &row : left.rows) keys << std::get<QString>(row.at(0));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("anim-1"), QStringLiteral("still-1")}));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks WHERE file_id IN ('still-gone', 'half')")),
              0);
}

TEST_F(FileCacheTest, RemoveWithoutVariantDropsEveryVariantAndCachedIdsSeesOnlyComplete) {
    await(cache.write(QStringLiteral("x"), FileVariant::thumbnail, bytesOf(2)));
    await(cache.write(QStringLiteral("x"), FileVariant::emoji, bytesOf(2)));
    await(cache.write(QStringLiteral("y"), FileVariant::emoji, bytesOf(2)));
    EXPECT_EQ(await(cache.cachedIds({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}, FileVariant::emoji)),
              (QSet<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    await(cache.remove(QStringLiteral("x")));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_entries WHERE file_id = 'x'")), 0);
    EXPECT_TRUE(await(cache.read(QStringLiteral("y"), FileVariant::emoji)).has_value());
}

}  // namespace
}  // namespace vantery
