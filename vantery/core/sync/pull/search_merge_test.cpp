#include "vantery/core/sync/pull/search_merge.h"

#include <gtest/gtest.h>

#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/sync/pull/pull_test_support.h"

namespace vantery::sync {
namespace search_merge_test {

using namespace pull_test;
using test::await;

const QString kMergeOrg = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const QString kMergeUser = QStringLiteral("33333333-3333-4333-8333-333333333333");

// One write of `count` messages, each with the shared word "harbour" and a word of its own.
void writeMessages(local_db::OrgDatabase &db, int first, int count) {
    QList<ServerRow> rows;
    for (int i = first; i < first + count; ++i) {
        rows << ServerRow{{"id", QStringLiteral("m%1").arg(i)},
                          {"conversation_id", QStringLiteral("c%1").arg(i % 3)},
                          {"body", QStringLiteral("harbour schedule word%1").arg(i)},
                          {"created_at", QStringLiteral("2024-05-01T09:00:00Z")}};
    }
    await(local_db::upsertRowsAt(db, QStringLiteral("messages"), rows, qint64(first + 1)));
}

qint64 found(local_db::OrgDatabase &db, const QString &word) {
    return count(db, QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?"), {word});
}

// Every stored message is found, and the index agrees with its content table.
void expectSearchable(local_db::OrgDatabase &db, int messages) {
    EXPECT_EQ(found(db, QStringLiteral("harbour")), messages);
    for (int i : {0, messages / 2, messages - 1}) {
        EXPECT_EQ(found(db, QStringLiteral("word%1").arg(i)), 1) << i;
    }
    exec(db, QStringLiteral("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')"));
}

class SearchMergeTest : public ::testing::Test {
protected:
    Store store{kMergeUser, kMergeOrg};
    std::shared_ptr<local_db::OrgDatabase> db = store.org(kMergeOrg);
};

TEST_F(SearchMergeTest, WritesFollowedByTheIdleStepsKeepEveryLevelSmall) {
    SearchIndexMerger merger(db, 16);
    merger.start();
    ASSERT_TRUE(test::processUntil([&] { return !merger.isMerging(); }));
    constexpr int kWrites = 60;
    constexpr int kPerWrite = 20;
    for (int w = 0; w < kWrites; ++w) {
        writeMessages(*db, w * kPerWrite, kPerWrite);
        ASSERT_TRUE(test::processUntil([&] { return !merger.isMerging(); })) << w;
        const FullTextShape shape = await(fullTextShape(*db, QStringLiteral("messages_fts")));
        // A level is merged once it holds four segments.
        ASSERT_LT(shape.fullestLevel, 4) << "after write " << w;
        ASSERT_LE(shape.segments, 3 * shape.levels) << "after write " << w;
    }
    EXPECT_GT(merger.stepsRun(), kWrites);
    expectSearchable(*db, kWrites * kPerWrite);
}

TEST_F(SearchMergeTest, WithoutStepsWritesOnlyAddSegmentsAndOneSettleMergesThem) {
    SearchIndexMerger merger(db);
    EXPECT_EQ(await(merger.mergeUntilSettled()), 0);  // an empty index: nothing to merge
    constexpr int kWrites = 12;
    for (int w = 0; w < kWrites; ++w) {
        writeMessages(*db, w * 10, 10);
    }
    // The writes themselves merge nothing any more: one segment each.
    EXPECT_EQ(await(fullTextShape(*db, QStringLiteral("messages_fts"))).segments, kWrites);

    EXPECT_GT(await(merger.mergeUntilSettled()), 0);
    const FullTextShape merged = await(fullTextShape(*db, QStringLiteral("messages_fts")));
    EXPECT_LT(merged.fullestLevel, 4);
    EXPECT_LT(merged.segments, 4);
    expectSearchable(*db, kWrites * 10);
}

TEST_F(SearchMergeTest, AStoppedMergerTakesNoStepAfterAWrite) {
    SearchIndexMerger merger(db);
    merger.start();
    ASSERT_TRUE(test::processUntil([&] { return !merger.isMerging(); }));
    merger.stop();
    const int steps = merger.stepsRun();
    for (int w = 0; w < 5; ++w) {
        writeMessages(*db, w * 10, 10);
    }
    test::drainEvents();
    EXPECT_FALSE(merger.isMerging());
    EXPECT_EQ(merger.stepsRun(), steps);
    EXPECT_EQ(await(fullTextShape(*db, QStringLiteral("messages_fts"))).segments, 5);
}

// The structure record of the messages' index as stored now.
QByteArray structureRecord(local_db::OrgDatabase &db) {
    const local_db::SqlResultSet result =
        await(db.customSelect(QStringLiteral("SELECT block FROM messages_fts_data WHERE id = 10")));
    return std::get<QByteArray>(result.rows.front().front());
}

// The step reads whether a merge is due before it takes the write lock: the reading must say
// yes exactly when FTS5's own merge command changes the index, including merges left under way
// by a step too short to finish them, and under another 'usermerge'.
TEST_F(SearchMergeTest, AMergeIsDueExactlyWhenTheMergeCommandWouldMerge) {
    SearchIndexMerger merger(db);
    await(merger.mergeUntilSettled());  // turns FTS5's own merging off
    for (const int fewest : {2, 4}) {
        exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('usermerge', %1)").arg(fewest));
        int due = 0;
        // Segments of several pages, so a one-page step leaves its merge under way.
        for (int w = 0; w < 10; ++w) {
            writeMessages(*db, fewest * 10000 + w * 300, 300);
            for (const int pages : {64, 1, 1}) {
                const QByteArray before = structureRecord(*db);
                const bool predicted = fullTextMergeDue(before, fewest);
                exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('merge', %1)").arg(pages));
                EXPECT_EQ(predicted, structureRecord(*db) != before) << "usermerge " << fewest << " write " << w;
                due += predicted ? 1 : 0;
            }
        }
        EXPECT_GE(due, 2) << fewest;
    }
    // A merge left under way under a smaller 'usermerge' goes on once it is raised.
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts) VALUES ('optimize')"));
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('usermerge', 2)"));
    writeMessages(*db, 50000, 600);
    writeMessages(*db, 51000, 600);
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('merge', 1)"));
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('usermerge', 4)"));
    const QByteArray underWay = structureRecord(*db);
    EXPECT_TRUE(fullTextMergeDue(underWay, 4));
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('merge', 1)"));
    EXPECT_NE(structureRecord(*db), underWay);
    EXPECT_EQ(found(*db, QStringLiteral("harbour")), 2 * 10 * 300 + 1200);
    exec(*db, QStringLiteral("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')"));
    EXPECT_TRUE(fullTextMergeDue(QByteArray("\x00\x00\x00", 3), 4));  // cannot be read: FTS5 decides
}

}  // namespace search_merge_test
}  // namespace vantery::sync
