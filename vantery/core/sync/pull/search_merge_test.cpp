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

}  // namespace search_merge_test
}  // namespace vantery::sync
