/*
 * Checks the Work area's rules at their edges: which typed segments are keys, that section paths
 * lead back to their sections, where the due groups begin and end, and how long the wait for the
 * next day is. The group tests use a fixed day and build their items relative to it, so they do
 * not depend on the current date. The midnight test works in the local zone of the machine.
 */
#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "vantery/features/work_hub/domain/work_hub_rules.h"

namespace vantery::work_hub {
namespace {

using work::WorkDate;
using work::WorkItemSummary;
using work::WorkStatusCategory;

// The accepted keys show the limits of the pattern: a prefix of six characters and a number of
// nine digits still pass. Each refused one breaks a single rule or has no number at all.
TEST(WorkKeySegmentTest, UpperCasesAsciiKeysAndRefusesTheRest) {
    const struct {
        // UTF-16 text, because the dotless i does not fit in Latin-1.
        const char16_t *segment;
        std::optional<QString> key;
    } cases[] = {
        {u"abc-12", QStringLiteral("ABC-12")},
        {u"AB-1", QStringLiteral("AB-1")},
        {u"A1B2C3-999999999", QStringLiteral("A1B2C3-999999999")},
        {u"AB-0", std::nullopt},           // a number never begins with 0
        {u"A-1", std::nullopt},            // a prefix of one character
        {u"ABCDEFG-1", std::nullopt},      // a prefix of seven
        {u"AB-1234567890", std::nullopt},  // ten digits
        {u"ıd-1", std::nullopt},           // dotless i would upper-case into a key
        {u"inbox", std::nullopt},
        {u"1AB-2", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString segment = QString::fromUtf16(c.segment);
        EXPECT_EQ(workKeyOfSegment(segment), c.key) << segment.toStdString();
    }
}

// Besides the round trip, this fixes the order in which allSections() lists the paths.
TEST(WorkHubSectionTest, PathsRoundTripInTabOrder) {
    QStringList paths;
    for (WorkHubSection s : allSections()) {
        paths << sectionPath(s);
        EXPECT_EQ(sectionOfPath(sectionPath(s)), s);
    }
    EXPECT_EQ(paths, (QStringList{"/work", "/work/inbox", "/work/projects", "/work/initiatives", "/work/search"}));
    EXPECT_EQ(sectionOfPath(QStringLiteral("/work/inbox/x")), std::nullopt);
}

// The due date is given in days from `today`, negative for the past; nullopt leaves the item
// undated.
WorkItemSummary item(const char *id, WorkStatusCategory category, std::optional<int> dueInDays, const WorkDate &today) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.statusCategory = category;
    if (dueInDays) i.dueDate = today.addDays(*dueInDays);
    return i;
}

// The week runs from today through 7 days ahead, here December 19 to 26; day 8 is later, unless
// the item is started. Done and canceled items are closed even when their date has passed.
TEST(MyWorkGroupsTest, RollingWeekStartedOverdueAndClosed) {
    const WorkDate today{2026, 12, 19};
    using G = MyWorkGroup;
    const struct {
        WorkStatusCategory category;
        std::optional<int> due;
        G group;
    } cases[] = {
        {WorkStatusCategory::notStarted, 0, G::thisWeek},
        {WorkStatusCategory::notStarted, 7, G::thisWeek},
        {WorkStatusCategory::notStarted, 8, G::later},
        {WorkStatusCategory::started, 8, G::inProgress},
        {WorkStatusCategory::started, 3, G::thisWeek},
        {WorkStatusCategory::started, -1, G::overdue},
        {WorkStatusCategory::started, std::nullopt, G::inProgress},
        {WorkStatusCategory::notStarted, std::nullopt, G::toDo},
        {WorkStatusCategory::done, -3, G::closed},
        {WorkStatusCategory::canceled, std::nullopt, G::closed},
    };
    for (const auto &c : cases) {
        // A 999 in the failure message means the item had no due date.
        EXPECT_EQ(myWorkGroupOf(item("x", c.category, c.due, today), today), c.group)
            << static_cast<int>(c.category) << " due " << c.due.value_or(999);
    }
}

// The input mixes the groups on purpose: c is overdue, b and d fall in this week in that order,
// and a is closed although its date has passed.
TEST(MyWorkGroupsTest, GroupsKeepInputOrderAndSkipEmptyOnes) {
    const WorkDate today{2026, 12, 19};
    const QList<WorkItemSummary> items{item("a", WorkStatusCategory::done, -2, today),
                                       item("b", WorkStatusCategory::notStarted, 1, today),
                                       item("c", WorkStatusCategory::notStarted, -1, today),
                                       item("d", WorkStatusCategory::notStarted, 2, today)};
    const auto groups = groupMyWork(items, today);
    // ASSERT stops the test on a wrong count, before the indexes below could run past the end.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].first, MyWorkGroup::overdue);
    EXPECT_EQ(groups[1].first, MyWorkGroup::thisWeek);
    EXPECT_EQ(groups[1].second[0].id, "b");
    EXPECT_EQ(groups[1].second[1].id, "d");
    EXPECT_EQ(groups[2].first, MyWorkGroup::closed);
}

TEST(MyWorkMidnightTest, ArmsForOneSecondAfterTheStartOfTomorrow) {
    const QDateTime evening(QDate(2026, 12, 19), QTime(23, 59, 30), Qt::LocalTime);
    // 30 seconds to midnight plus the extra one.
    EXPECT_EQ(msUntilAfterMidnight(evening), 31000);
    const QDateTime morning(QDate(2026, 12, 19), QTime(0, 0, 0), Qt::LocalTime);
    // Computed from the calendar instead of 24 hours, since a local day can be shorter or longer
    // when the clocks change.
    EXPECT_EQ(msUntilAfterMidnight(morning), morning.msecsTo(QDate(2026, 12, 20).startOfDay()) + 1000);
    // Never closer than a second, even right on the edge.
    const QDateTime edge = QDate(2026, 12, 20).startOfDay().addMSecs(-1);
    EXPECT_GE(msUntilAfterMidnight(edge), 1000);
}

}  // namespace
}  // namespace vantery::work_hub
