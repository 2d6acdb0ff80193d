#include "vantery/core/models/work/rank_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vantery/core/models/work/work_rank.h"

namespace vantery::work {
namespace {

// The list after the planned moves, by rank then id, as the views order it.
QList<RankedItem> applied(QList<RankedItem> list, const QList<RankedItem> &moves) {
    for (const RankedItem &m : moves) {
        list.removeIf([&](const RankedItem &r) { return r.id == m.id; });
        list.push_back(m);
    }
    std::sort(list.begin(), list.end(), [](const RankedItem &a, const RankedItem &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.id < b.id;
    });
    return list;
}

QStringList idsOf(const QList<RankedItem> &list) {
    QStringList out;
    for (const RankedItem &r : list) {
        out.push_back(r.id);
    }
    return out;
}

TEST(RankPlan, DropsLandWhereTheyWereDropped) {
    const QList<RankedItem> list{{"a", "a0"}, {"b", "a1"}, {"c", "a2"}};
    const auto moves = planRankDrop(list, 1, {QStringLiteral("x"), QStringLiteral("y")});
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(idsOf(applied(list, moves)), QStringList({"a", "x", "y", "b", "c"}));
    EXPECT_EQ(idsOf(applied(list, planRankDrop(list, 0, {QStringLiteral("x")}))), QStringList({"x", "a", "b", "c"}));
    EXPECT_EQ(idsOf(applied(list, planRankDrop(list, 3, {QStringLiteral("x")}))), QStringList({"a", "b", "c", "x"}));
    EXPECT_EQ(idsOf(applied({}, planRankDrop({}, 0, {QStringLiteral("x")}))), QStringList({"x"}));
    EXPECT_TRUE(planRankDrop(list, 1, {}).isEmpty());
}

// Dropping again and again right after the first item fills that spot; the neighbours are then
// spread anew and every drop still lands in order.
TEST(RankPlan, AThousandDropsIntoOneSpotSucceedInOrder) {
    QList<RankedItem> list{{"first", "a0"}, {"last", "a1"}};
    QStringList expected{"first", "last"};
    int spreads = 0;
    for (int i = 0; i < 1000; ++i) {
        const QString id = QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0'));
        const auto moves = planRankDrop(list, 1, {id});
        spreads += moves.size() > 1 ? 1 : 0;
        list = applied(list, moves);
        expected.insert(1, id);
        ASSERT_EQ(idsOf(list), expected) << "drop " << i;
        for (qsizetype k = 0; k < list.size(); ++k) {
            ASSERT_LE(list.at(k).rank.size(), kMaxRankLength);
            ASSERT_TRUE(isCanonicalRank(list.at(k).rank)) << list.at(k).rank.toStdString();
            if (k > 0) {
                ASSERT_LT(list.at(k - 1).rank, list.at(k).rank);
            }
        }
    }
    EXPECT_GT(spreads, 0);
}

// A drop between two items of one rank re-ranks the whole run with the item, in list order,
// strictly between the ranks just outside the run; the items outside keep their ranks.
TEST(RankPlan, ARunOfEqualRanksIsRankedBetweenItsOuterNeighbours) {
    const QList<RankedItem> list{{"a", "a1"}, {"r1", "a5"}, {"r2", "a5"}, {"r3", "a5"}, {"z", "a9"}};
    const auto moves = planRankDrop(list, 2, {QStringLiteral("x")});
    EXPECT_EQ(idsOf(moves), QStringList({"r1", "x", "r2", "r3"}));
    for (qsizetype k = 0; k < moves.size(); ++k) {
        EXPECT_GT(moves.at(k).rank, QStringLiteral("a1"));
        EXPECT_LT(moves.at(k).rank, QStringLiteral("a9"));
        if (k > 0) {
            EXPECT_LT(moves.at(k - 1).rank, moves.at(k).rank);
        }
    }
    // A run at the list's start has no rank below it.
    const QList<RankedItem> head{{"r1", "a5"}, {"r2", "a5"}, {"z", "a9"}};
    EXPECT_EQ(idsOf(applied(head, planRankDrop(head, 1, {QStringLiteral("x")}))), QStringList({"r1", "x", "r2", "z"}));
}

}  // namespace
}  // namespace vantery::work
