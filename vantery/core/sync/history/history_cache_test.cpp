/*
 * Checks the coverage arithmetic on plain values first, then the scope_state row as HistoryCache
 * writes and reads it in a database. The database tests keep to one conversation, 'c': record()
 * merges changes into its row and row() prints that row as one string. Their steps build on each
 * other, so an expected value depends on the records and raw SQL updates before it, and moving a
 * step changes the later results.
 */
#include "vantery/core/sync/history/history_cache.h"

#include <gtest/gtest.h>

#include "vantery/core/sync/projects/sync_load_test_support.h"

namespace vantery::sync {
namespace {

using namespace load_test;
using test::await;

// A sorts before B, so at the same microsecond a cursor with A is the lower one. The cases below
// rely on that order.
const QString A = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000");
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000000");

TEST(CoverageBottom, CoversReachesAndOrders) {
    const CoverageBottom withId{100, B};
    const CoverageBottom plain{100, std::nullopt};
    // The four flags differ only at microsecond 100. With id B, (100, A) is outside and (100, B)
    // inside, whatever the case of the id's letters. Without an id, covers() starts at 101 while
    // reaches() already accepts 100.
    struct Case {
        MessageCursor cursor;
        bool coversWithId, reachesWithId, coversPlain, reachesPlain;
    } cases[] = {
        {{99, B}, false, false, false, false}, {{100, A}, false, false, false, true},
        {{100, B}, true, true, false, true},   {{100, B.toUpper()}, true, true, false, true},
        {{101, A}, true, true, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(withId.covers(c.cursor), c.coversWithId) << c.cursor.createdAtMicros;
        EXPECT_EQ(withId.reaches(c.cursor), c.reachesWithId) << c.cursor.createdAtMicros;
        EXPECT_EQ(plain.covers(c.cursor), c.coversPlain) << c.cursor.createdAtMicros;
        EXPECT_EQ(plain.reaches(c.cursor), c.reachesPlain) << c.cursor.createdAtMicros;
    }
    EXPECT_TRUE((CoverageBottom{100, A}).isBelow(withId));
    EXPECT_TRUE(withId.isBelow(plain));  // an id lies below the bare microsecond
    EXPECT_FALSE(plain.isBelow(withId));
    EXPECT_FALSE(withId.isBelow(withId));
    EXPECT_TRUE((CoverageBottom{99, std::nullopt}).isBelow(withId));
    // The page below a bare 100 starts from microsecond 101, so a strict "before" comparison still
    // takes in the messages of 100 itself.
    EXPECT_EQ(plain.nextPage(), (MessageCursor{101, QStringLiteral("00000000-0000-0000-0000-000000000000")}));
    EXPECT_EQ(withId.nextPage(), (MessageCursor{100, B}));
    EXPECT_EQ(withId.toString(), QStringLiteral("CoverageBottom(100, ") + B + QLatin1Char(')'));
}

TEST(CoverageBottom, RetentionWindowAndBackendFilter) {
    local_db::StoragePolicy policy;
    policy.historyDays = 7;
    constexpr qint64 now = 1'000'000'000'000'000LL;
    // Seven days are 604,800,000,000 microseconds. The floor stays 50 with an orgMaxDays of 0 and
    // falls to 0 with 5, so under that limit no message is kept for the count alone.
    EXPECT_EQ(RetentionWindow::of(policy, now), (RetentionWindow{now - 7 * 86'400'000'000LL, 50}));
    policy.orgMaxDays = 0;
    EXPECT_EQ(RetentionWindow::of(policy, now).floor, 50);
    policy.orgMaxDays = 5;
    EXPECT_EQ(RetentionWindow::of(policy, now).floor, 0);
    EXPECT_EQ((RetentionWindow{5, 0}).toString(), "RetentionWindow(5, floor 0)");

    const MessageCursor first{1, A};
    EXPECT_EQ(first.timestampText(), "1970-01-01T00:00:00.000001Z");
    // The time decides first and the id only breaks a tie, which is the order the cursors use too.
    EXPECT_EQ(first.beforeFilter(), QStringLiteral("(created_at.lt.\"1970-01-01T00:00:00.000001Z\",and(created_at.eq."
                                                   "\"1970-01-01T00:00:00.000001Z\",id.lt.\"") +
                                        A + QStringLiteral("\"))"));
    // No id can reshape the filter: quotes and backslashes in it are escaped.
    EXPECT_TRUE((MessageCursor{1, QStringLiteral("x\"),or(id.gt.0")})
                    .beforeFilter()
                    .endsWith(QStringLiteral("id.lt.\"x\\\"),or(id.gt.0\"))")));
}

class HistoryCacheTest : public LoadFixture {
protected:
    HistoryCache cache{db};
    // Fields in order: loaded, oldest_cached_at, complete_to, complete_to_id, has_older_on_server,
    // last_opened_at. The coalesce calls are needed because one NULL would turn the whole
    // concatenated string into NULL.
    QString row() {
        return column(
            QStringLiteral("SELECT loaded || '/' || coalesce(oldest_cached_at, 'null') || '/' || "
                           "coalesce(complete_to, 'null') || '/' || coalesce(complete_to_id, 'null') || "
                           "'/' || has_older_on_server || '/' || coalesce(last_opened_at, 'null') "
                           "FROM scope_state WHERE conversation_id = 'c'"));
    }
    void record(ScopeRecord r) { await(cache.recordScope(QStringLiteral("c"), r)); }
};

TEST_F(HistoryCacheTest, RecordingCoverageNeverRaisesTheBottom) {
    record({.lastOpenedAt = 7});
    EXPECT_EQ(row(), "0/null/null/null/1/7");
    record({.completeTo = 100, .completeToId = B, .oldestCachedAt = 100});
    EXPECT_EQ(row(), QStringLiteral("0/100/100/%1/1/7").arg(B));
    record({.completeTo = 100, .completeToId = std::nullopt});  // the bare microsecond lies above
    record({.completeTo = 200, .completeToId = A, .oldestCachedAt = 150});
    EXPECT_EQ(row(), QStringLiteral("0/100/100/%1/1/7").arg(B));
    // Same microsecond but a lower id, so this one does move the bottom from B to A.
    record({.completeTo = 100, .completeToId = A, .hasOlderOnServer = false});
    EXPECT_EQ(row(), QStringLiteral("0/100/100/%1/0/7").arg(A));
    record({.oldestCachedAt = 50});
    EXPECT_EQ(row(), QStringLiteral("0/50/100/%1/0/7").arg(A));
}

TEST_F(HistoryCacheTest, TheBottomComesFromTheCoverageRow) {
    // The row is read afresh for each check, because coveredFrom() works on the row it is handed.
    const auto bottom = [&] {
        const auto scope = await(cache.scope(QStringLiteral("c")));
        return await(cache.coveredFrom(QStringLiteral("c"), scope));
    };
    EXPECT_EQ(bottom(), std::nullopt);
    record({.lastOpenedAt = 1});
    EXPECT_EQ(bottom(), std::nullopt);  // opened, never loaded
    exec(QStringLiteral("UPDATE scope_state SET loaded = 1"));
    EXPECT_EQ(bottom(), std::nullopt);  // loaded, nothing stored
    exec(QStringLiteral("UPDATE scope_state SET oldest_cached_at = 40"));
    EXPECT_EQ(bottom(), (CoverageBottom{40, std::nullopt}));
    // Chat messages stand at 100 to 158 and the work item at 159, so the 50 newest chat messages
    // run from 109 to 158.
    for (int i = 0; i < 60; ++i) {
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at) VALUES (?, 'c', ?, ?)"),
             {QStringLiteral("m%1").arg(i), i == 59 ? QStringLiteral("work_item") : QStringLiteral("text"),
              qint64(100 + i)});
    }
    // The oldest of the 50 newest chat messages (the work item is not one of them).
    EXPECT_EQ(bottom(), (CoverageBottom{109, std::nullopt}));
    // A recorded complete_to wins over the estimate from the newest messages, even though it lies
    // lower, at 90 against 109.
    record({.completeTo = 90, .completeToId = A});
    EXPECT_EQ(bottom(), (CoverageBottom{90, A}));
    exec(QStringLiteral("UPDATE scope_state SET oldest_cached_at = 95"));  // evicted below
    EXPECT_EQ(bottom(), (CoverageBottom{95, std::nullopt}));
    EXPECT_EQ(await(cache.topLevelCount(QStringLiteral("c"))), 59);
}

}  // namespace
}  // namespace vantery::sync
