/*
 * Checks the drafts' validation and rows, the date arithmetic of the records, and the edit
 * permissions. Draft cases start from one valid draft and change it, so the problem reported comes
 * from that change. Limits are tried on both sides, such as 200 and 201 characters or the last day
 * and a day past it.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QTimeZone>

#include "vantery/features/schedule/domain/schedule_records.h"

namespace vantery::schedule {
namespace {

// Passes validate as it stands; the first case below makes sure of that.
ScheduleDraft weekdays9to5() {
    ScheduleDraft d;
    d.weekdays = {1, 2, 3, 4, 5};
    d.start = {9, 0};
    d.end = {17, 0};
    d.timeZone = QStringLiteral("Europe/Berlin");
    d.effectiveFrom = QDate(2025, 1, 6);
    return d;
}

TEST(ScheduleDrafts, TheFirstProblemInOrder) {
    const QString blanks = QStringLiteral("  ");
    // The case with no days also has a note of 300 characters, to show that only the earlier
    // problem is reported. Equal times and an overnight block fail alike, while a block whose
    // first and last effective days are the same is fine.
    const struct {
        const char *what;
        std::function<void(ScheduleDraft &)> change;
        std::optional<ScheduleProblem> problem;
    } cases[] = {
        {"as it is", [](ScheduleDraft &) {}, std::nullopt},
        {"no days and a long note: the days only", [](ScheduleDraft &d) { d.weekdays.clear(); d.note = QString(300, u'x'); },
         ScheduleProblem::noDays},
        {"weekday 8", [](ScheduleDraft &d) { d.weekdays.insert(8); }, ScheduleProblem::unknownWeekday},
        {"weekday 0", [](ScheduleDraft &d) { d.weekdays.insert(0); }, ScheduleProblem::unknownWeekday},
        {"09:00-09:00", [](ScheduleDraft &d) { d.end = d.start; }, ScheduleProblem::endNotAfterStart},
        {"22:00-06:00", [](ScheduleDraft &d) { d.start = {22, 0}; d.end = {6, 0}; }, ScheduleProblem::endNotAfterStart},
        {"last before first", [](ScheduleDraft &d) { d.effectiveUntil = d.effectiveFrom.addDays(-1); },
         ScheduleProblem::lastBeforeFirst},
        {"one day", [](ScheduleDraft &d) { d.effectiveUntil = d.effectiveFrom; }, std::nullopt},
        {"200 with blanks around", [&](ScheduleDraft &d) { d.note = blanks + QString(200, u'n') + blanks; }, std::nullopt},
        {"201 after trimming", [](ScheduleDraft &d) { d.note = QString(201, u'n'); }, ScheduleProblem::noteTooLong},
    };
    for (const auto &c : cases) {
        // A fresh draft for each case, so no change carries over to the next.
        ScheduleDraft d = weekdays9to5();
        c.change(d);
        EXPECT_EQ(d.validate(), c.problem) << c.what;
    }
}

TEST(ScheduleDrafts, RowsInTheirColumnOrder) {
    ScheduleDraft d = weekdays9to5();
    // Given out of order, to show that the row sorts them.
    d.weekdays = {5, 1, 3};
    // A one-digit hour and minute, to show the zero padding in 09:05.
    d.start = {9, 5};
    d.note = QStringLiteral("   ");
    const ScheduleRowValues row = d.toRow();
    QStringList columns;
    for (const auto &[column, value] : row) columns << column;
    // The order is part of what toRow promises, so the columns are compared as a list, and the
    // checks below can go by position.
    EXPECT_EQ(columns, (QStringList{"weekdays", "start_time", "end_time", "time_zone", "effective_from",
                                    "effective_until", "note"}));
    EXPECT_EQ(row[0].second, QJsonValue(QJsonArray{1, 3, 5}));
    EXPECT_EQ(row[1].second, QJsonValue(QStringLiteral("09:05")));
    EXPECT_EQ(row[4].second, QJsonValue(QStringLiteral("2025-01-06")));
    // No last day was set; the column is still there and holds null.
    EXPECT_TRUE(row[5].second.isNull());
    EXPECT_TRUE(row[6].second.isNull()) << "a note of blanks is none";

    HolidayDraft h{QStringLiteral("  Summer  "), QDate(2025, 8, 1), QDate(2025, 8, 14)};
    EXPECT_EQ(h.validate(), std::nullopt);
    EXPECT_EQ(h.toRow()[0].second, QJsonValue(QStringLiteral("Summer")));
    EXPECT_EQ(h.toRow()[2].second, QJsonValue(QStringLiteral("2025-08-14")));
    // The first case has a blank name and reversed dates, and the name wins. The next two lie on
    // either side of the 200 limit.
    const struct {
        HolidayDraft draft;
        std::optional<ScheduleProblem> problem;
    } holidays[] = {
        {{QStringLiteral("   "), QDate(2025, 1, 2), QDate(2025, 1, 1)}, ScheduleProblem::noName},
        {{QString(201, u'h'), QDate(2025, 1, 1), QDate(2025, 1, 1)}, ScheduleProblem::nameTooLong},
        {{QString(200, u'h'), QDate(2025, 1, 1), QDate(2025, 1, 1)}, std::nullopt},
        {{QStringLiteral("Back"), QDate(2025, 1, 2), QDate(2025, 1, 1)}, ScheduleProblem::lastBeforeFirst},
    };
    // Shortened so that a failure does not print a name of 200 letters.
    for (const auto &c : holidays) EXPECT_EQ(c.draft.validate(), c.problem) << c.draft.name.left(10).toStdString();
}

TEST(ScheduleRecords, DaysWindowsAndWhoMayChangeWhat) {
    const Holiday march{QStringLiteral("h"), std::nullopt, MemberText(QStringLiteral("Day")), QDate(2025, 3, 10), QDate(2025, 3, 10)};
    // First and last day are the same, and both count: 0 days between them plus 1.
    EXPECT_EQ(march.dayCount(), 1);
    EXPECT_TRUE(march.covers(QDate(2025, 3, 10)));
    EXPECT_FALSE(march.covers(QDate(2025, 3, 11)));
    EXPECT_FALSE(march.covers(QDate(2025, 3, 9)));

    const QDateTime d(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
    const DateWindow w = DateWindow::around(d, d);
    // 92 days before, the day itself and 92 after make 185, from 1 March to 1 September.
    EXPECT_EQ(w.from.daysTo(w.until) + 1, 185);
    // The window's own first and last day still count as inside.
    EXPECT_TRUE(w.contains(w.from.startOfDay(QTimeZone::utc()), w.until.startOfDay(QTimeZone::utc())));
    // 93 days after 1 June is 2 September, one day past the end.
    EXPECT_FALSE(w.contains(d, d.addDays(93)));
    EXPECT_EQ(w.toString(), QStringLiteral("DateWindow(2025-03-01\u20132025-09-01)"));

    WorkSchedule mine;
    mine.userId = QStringLiteral("me");
    // Mondays only, from Monday 3 March to Monday 17 March, both included. Below, 24 March is a
    // Monday past the end, and 4 March is in range but a Tuesday.
    mine.weekdays = {1};
    mine.effectiveFrom = QDate(2025, 3, 3);
    mine.effectiveUntil = QDate(2025, 3, 17);
    EXPECT_TRUE(mine.appliesOn(QDate(2025, 3, 3)));
    EXPECT_TRUE(mine.appliesOn(QDate(2025, 3, 17)));
    EXPECT_FALSE(mine.appliesOn(QDate(2025, 3, 24)));
    EXPECT_FALSE(mine.appliesOn(QDate(2025, 3, 4)));

    const Holiday theirs{QStringLiteral("t"), QStringLiteral("them"), MemberText(QStringLiteral("Off")), QDate(2025, 1, 1),
                         QDate(2025, 1, 1)};
    // Goes through the roles to show where they matter: for the organisation's holiday only.
    // Another member's time off is refused to all four, and one's own hours are open to all four,
    // guests included.
    for (const OrgRole role : {OrgRole::owner, OrgRole::admin, OrgRole::member, OrgRole::guest}) {
        const SchedulePermissions p{QStringLiteral("me"), role};
        const bool leads = role == OrgRole::owner || role == OrgRole::admin;
        EXPECT_EQ(p.canEditHoliday(march), leads) << orgRoleName(role).toStdString();
        EXPECT_FALSE(p.canEditHoliday(theirs)) << orgRoleName(role).toStdString();
        EXPECT_TRUE(p.canEditSchedule(mine));
    }
}

}  // namespace
}  // namespace vantery::schedule
