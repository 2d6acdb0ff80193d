/*
 * Checks the move planner against small hand-made sections, then the filter, totals, query key and
 * velocity helpers. Ranks are short letter strings, so the expected order can be read off
 * directly, and a callback states which section shows the moving items. The last test applies each
 * plan to its section and feeds the result into the next drop, as repeated use would.
 */
#include "vantery/features/work_views/domain/backlog_model.h"

#include <gtest/gtest.h>

#include "vantery/core/models/work/work_rank.h"

using namespace vantery::work;

namespace {

// Sets only what the planner reads, the id and the rank; the estimate stays absent unless a test
// fills it.
WorkItemSummary row(const char *id, const char *rank) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.rank = QString::fromLatin1(rank);
    return i;
}

// No sprint id makes the backlog section. The totals stay unset, so counts come from the items
// given.
BacklogSection section(std::optional<QString> sprintId, QList<WorkItemSummary> items) {
    BacklogSection s;
    if (sprintId) {
        Sprint sprint;
        sprint.id = *sprintId;
        s.sprint = sprint;
    }
    s.items = std::move(items);
    return s;
}

BacklogSection section_for_drops() { return section(std::nullopt, {row("first", "m"), row("second", "n")}); }

QStringList changed(const BacklogMove &m) {
    QStringList out;
    for (const WorkRankChange &c : m.rankChanges) out << c.id;
    return out;
}

}  // namespace

TEST(BacklogMoves, SprintChangesAndRanksOfEachDrop) {
    // The ranks b, d and f leave a letter free between neighbours, so an item with rank c already
    // fits at position 1.
    const BacklogSection sprint = section(QStringLiteral("s4"), {row("a", "b"), row("b", "d"), row("c", "f")});
    auto inBacklog = [](const QString &) { return kBacklogSectionId; };
    auto inSprint = [](const QString &) { return QStringLiteral("s4"); };

    EXPECT_TRUE(planBacklogMove(0, {}, inBacklog, sprint).isEmpty());
    // Already between its neighbours: only the sprint changes.
    BacklogMove m = planBacklogMove(1, {row("x", "c")}, inBacklog, sprint);
    ASSERT_EQ(m.sprintChanges.size(), 1);
    EXPECT_EQ(m.sprintChanges[0].second, QStringLiteral("s4"));
    EXPECT_TRUE(m.rankChanges.isEmpty());
    // Out of place in its own section: one new rank between the neighbours, no sprint change.
    m = planBacklogMove(0, {row("c", "f")}, inSprint, sprint);
    EXPECT_TRUE(m.sprintChanges.isEmpty());
    ASSERT_EQ(m.rankChanges.size(), 1);
    EXPECT_LT(m.rankChanges[0].rank, QStringLiteral("b"));
    // Past the end: clamped, after the last rank.
    m = planBacklogMove(99, {row("a", "b")}, inSprint, sprint);
    ASSERT_EQ(m.rankChanges.size(), 1);
    EXPECT_GT(m.rankChanges[0].rank, QStringLiteral("f"));
    // Two items: ascending ranks between the neighbours in display order.
    m = planBacklogMove(1, {row("y", "z"), row("x", "y")}, inBacklog, sprint);
    ASSERT_EQ(m.rankChanges.size(), 2);
    EXPECT_EQ(changed(m), (QStringList{"y", "x"}));
    EXPECT_GT(m.rankChanges[0].rank, QStringLiteral("b"));
    EXPECT_LT(m.rankChanges[0].rank, m.rankChanges[1].rank);
    EXPECT_LT(m.rankChanges[1].rank, QStringLiteral("d"));
}

TEST(BacklogMoves, EqualNeighbourRanksRespreadOneItemAndRefuseTwo) {
    // Position 1 falls between a and b, which share rank c, and no string sorts strictly between
    // two equal ones.
    const BacklogSection backlog = section(std::nullopt, {row("a", "c"), row("b", "c"), row("c", "c"), row("d", "e")});
    auto here = [](const QString &) { return kBacklogSectionId; };
    const BacklogMove one = planBacklogMove(1, {row("x", "z")}, here, backlog);
    // The run of equal ranks gets new ranks around the item, in display order.
    ASSERT_GE(one.rankChanges.size(), 2);
    QStringList ranks;
    for (const WorkRankChange &c : one.rankChanges) ranks << c.rank;
    QStringList sorted = ranks;
    sorted.sort();
    EXPECT_EQ(ranks, sorted);
    EXPECT_TRUE(changed(one).contains("x"));
    // Two items take the path that leaves the neighbours' ranks alone, so the same gap that one
    // item could enter makes the plan throw.
    EXPECT_THROW(planBacklogMove(1, {row("x", "z"), row("y", "zz")}, here, backlog), RankException);
}

TEST(BacklogMoves, CompletedSprintItemsCountAsBacklogAndOtherRules) {
    // The caller maps an item of a completed sprint to the backlog: no sprint change.
    const BacklogSection backlog = section(std::nullopt, {row("a", "b"), row("b", "d")});
    // Rank c already lies between b and d and the item counts as backlog, so neither list gets an
    // entry.
    const BacklogMove m = planBacklogMove(1, {row("x", "c")}, [](const QString &) { return kBacklogSectionId; }, backlog);
    EXPECT_TRUE(m.isEmpty());
    // The item comes from s1, so it gets a change with no sprint, which stands for the backlog.
    const BacklogMove out = planBacklogMove(0, {row("x", "a")}, [](const QString &) { return QStringLiteral("s1"); },
                                            backlog);
    ASSERT_EQ(out.sprintChanges.size(), 1);
    EXPECT_FALSE(out.sprintChanges[0].second);

    WorkFilter filter;
    EXPECT_FALSE(backlogShowsClosed(filter));
    filter.statusCategories = {WorkStatusCategory::started};
    EXPECT_FALSE(backlogShowsClosed(filter));
    // One closed category is enough, even beside an open one.
    filter.statusCategories << WorkStatusCategory::done;
    EXPECT_TRUE(backlogShowsClosed(filter));
    WorkFilter statuses;
    statuses.statuses = {QStringLiteral("s")};
    EXPECT_TRUE(backlogShowsClosed(statuses));

    BacklogSection loaded = section(QStringLiteral("s"), {row("a", "b")});
    loaded.items[0].estimate = 2.5;
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(loaded.hasMore());
    EXPECT_EQ(loaded.points(), 2.5);
    // The totals now give 812 items against one loaded, so more pages remain.
    loaded.totals = WorkSectionTotals{812, 40, 3};
    EXPECT_TRUE(loaded.hasMore());

    BacklogSectionQuery q1{QStringLiteral("p"), {}, WorkBacklogSection{false}, std::nullopt, 200, std::nullopt};
    BacklogSectionQuery q2 = q1;
    // Only the day differs, and that alone must separate both the equality and the key string.
    q2.today = WorkDate{2024, 5, 20};
    EXPECT_FALSE(q1 == q2);
    EXPECT_NE(providerKeyString(q1), providerKeyString(q2));
}

TEST(BacklogVelocity, AverageRoundsHalfAwayFromZero) {
    Velocity v;
    EXPECT_EQ(backlogVelocityAverage(v, true), 0);
    // The mean is 9 / 4 = 2.25, and 22.5 is exact in binary, so this is a true tie: half to even
    // would give 2.2 instead of 2.3.
    for (double points : {2.0, 2.5, 2.0, 2.5}) {
        VelocitySprint s;
        s.completedPoints = points;
        s.completedCount = 1;
        v.sprints.append(s);
    }
    EXPECT_DOUBLE_EQ(backlogVelocityAverage(v, true), 2.3);
    EXPECT_DOUBLE_EQ(backlogVelocityAverage(v, false), 1);
}

TEST(BacklogMoves, AThousandDropsJustAfterTheFirstItemAllFit) {
    BacklogSection section = section_for_drops();
    auto here = [](const QString &) { return kBacklogSectionId; };
    for (int n = 0; n < 1000; ++n) {
        // Rank zz sorts after both starting items, so the item cannot stay in place and must be
        // given a rank.
        WorkItemSummary moving = row("x", "zz");
        // Each drop needs a fresh id, since the planner leaves items with a moving id out of the
        // neighbours.
        moving.id = QStringLiteral("x%1").arg(n);
        BacklogMove move;
        ASSERT_NO_THROW(move = planBacklogMove(1, {moving}, here, section)) << n;
        ASSERT_FALSE(move.rankChanges.isEmpty());
        // The changes land: the moving item after the first, neighbours spread anew when full.
        for (const WorkRankChange &c : move.rankChanges) {
            // Each drop lands between the first item and the one dropped before it, so the gap
            // keeps narrowing; the limit must hold all the same.
            ASSERT_LE(c.rank.size(), kMaxRankLength);
            bool found = false;
            for (WorkItemSummary &item : section.items)
                if (item.id == c.id) {
                    item.rank = c.rank;
                    found = true;
                }
            // An id not found in the section is that of the moving item, which joins the section
            // now.
            if (!found) {
                moving.rank = c.rank;
                section.items.append(moving);
            }
        }
        // The planner takes neighbours by index, so the items must be back in key order before the
        // next drop.
        std::stable_sort(section.items.begin(), section.items.end(), [](const auto &a, const auto &b) {
            return BacklogRankKey{a.rank, a.id}.compareTo(BacklogRankKey{b.rank, b.id}) < 0;
        });
        ASSERT_EQ(section.items.at(1).id, moving.id) << n;
    }
    // The two starting items and the 1000 dropped ones.
    EXPECT_EQ(section.items.size(), 1002);
}
