/*
 * Turns sections, tabs and groups into their paths and names, recognises a typed work key, sorts a
 * user's items into due groups and computes the wait until the groups have to be rebuilt.
 * allSections() and allMyWorkGroups() are the reference lists: path lookup walks the first, and
 * grouping sizes and orders its buckets by the second. The functions keep no state; the current
 * day or time is passed in by the caller.
 */
#include "vantery/features/work_hub/domain/work_hub_rules.h"

#include "vantery/core/router/routes.h"

namespace vantery::work_hub {

// sectionOfPath() searches this list, so a section left out here could not be found by its path.
QList<WorkHubSection> allSections() {
    return {WorkHubSection::myWork, WorkHubSection::inbox, WorkHubSection::projects, WorkHubSection::initiatives,
            WorkHubSection::search};
}

QString sectionPath(WorkHubSection section) {
    switch (section) {
    case WorkHubSection::myWork: return QStringLiteral("/work");
    case WorkHubSection::inbox: return QStringLiteral("/work/inbox");
    case WorkHubSection::projects: return QStringLiteral("/work/projects");
    case WorkHubSection::initiatives: return QStringLiteral("/work/initiatives");
    case WorkHubSection::search: return QStringLiteral("/work/search");
    }
    return QStringLiteral("/work");
}

QString sectionName(WorkHubSection section) {
    switch (section) {
    case WorkHubSection::myWork: return QStringLiteral("myWork");
    case WorkHubSection::inbox: return QStringLiteral("inbox");
    case WorkHubSection::projects: return QStringLiteral("projects");
    case WorkHubSection::initiatives: return QStringLiteral("initiatives");
    case WorkHubSection::search: return QStringLiteral("search");
    }
    return {};
}

// Matches the whole path, so "/work/inbox/x" belongs to no section.
std::optional<WorkHubSection> sectionOfPath(const QString &path) {
    for (WorkHubSection s : allSections()) {
        if (sectionPath(s) == path) return s;
    }
    return std::nullopt;
}

// Upper-cases by hand, since Unicode rules could turn a foreign letter into an ASCII one. For 'b'
// the sum is 98 - 97 + 65 = 66, which is 'B'. The first character outside ASCII letters, digits
// and '-' ends the attempt.
std::optional<QString> workKeyOfSegment(const QString &segment) {
    QString upper;
    upper.reserve(segment.size());
    for (const QChar c : segment) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z') upper.append(QChar(u - 'a' + 'A'));
        else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-') upper.append(c);
        else return std::nullopt;
    }
    // Checked after upper-casing, so "abc-12" is tested as "ABC-12". A word such as "inbox" gets
    // through the loop but fails here.
    if (!Routes::workKeyPattern().match(upper).hasMatch()) return std::nullopt;
    return upper;
}

QString myWorkTabName(MyWorkTab tab) {
    switch (tab) {
    case MyWorkTab::assigned: return QStringLiteral("assigned");
    case MyWorkTab::created: return QStringLiteral("created");
    case MyWorkTab::watching: return QStringLiteral("watching");
    }
    return {};
}

// Must list the groups in the order of the enum and without gaps: groupMyWork() uses the enum
// values 0 to 5 as indexes into buckets counted from this list.
QList<MyWorkGroup> allMyWorkGroups() {
    return {MyWorkGroup::overdue, MyWorkGroup::thisWeek, MyWorkGroup::inProgress,
            MyWorkGroup::toDo,    MyWorkGroup::later,    MyWorkGroup::closed};
}

QString myWorkGroupName(MyWorkGroup group) {
    switch (group) {
    case MyWorkGroup::overdue: return QStringLiteral("overdue");
    case MyWorkGroup::thisWeek: return QStringLiteral("thisWeek");
    case MyWorkGroup::inProgress: return QStringLiteral("inProgress");
    case MyWorkGroup::toDo: return QStringLiteral("toDo");
    case MyWorkGroup::later: return QStringLiteral("later");
    case MyWorkGroup::closed: return QStringLiteral("closed");
    }
    return {};
}

// The first rule that fits wins: closed status, then a near or past due date, then the status. A
// started item due in 3 days is in this week, one due in 8 days is in progress.
MyWorkGroup myWorkGroupOf(const work::WorkItemSummary &item, const work::WorkDate &today) {
    using work::WorkStatusCategory;
    if (item.statusCategory != WorkStatusCategory::notStarted && item.statusCategory != WorkStatusCategory::started)
        return MyWorkGroup::closed;
    switch (work::workDueState(item.dueDate, today, item.statusCategory)) {
    case work::WorkDueState::overdue: return MyWorkGroup::overdue;
    case work::WorkDueState::today:
    case work::WorkDueState::soon: return MyWorkGroup::thisWeek;
    case work::WorkDueState::later:
    case work::WorkDueState::none: break;
    }
    if (item.statusCategory == WorkStatusCategory::started) return MyWorkGroup::inProgress;
    // Just items not yet started get here, either undated or due beyond the coming week.
    if (!item.dueDate) return MyWorkGroup::toDo;
    return MyWorkGroup::later;
}

QList<std::pair<MyWorkGroup, QList<work::WorkItemSummary>>> groupMyWork(const QList<work::WorkItemSummary> &items,
                                                                        const work::WorkDate &today) {
    QList<QList<work::WorkItemSummary>> buckets(allMyWorkGroups().size());
    // Appending in one pass keeps the input order within each group.
    for (const work::WorkItemSummary &item : items) buckets[static_cast<int>(myWorkGroupOf(item, today))].push_back(item);
    QList<std::pair<MyWorkGroup, QList<work::WorkItemSummary>>> out;
    for (MyWorkGroup g : allMyWorkGroups()) {
        if (!buckets[static_cast<int>(g)].isEmpty()) out.push_back({g, buckets[static_cast<int>(g)]});
    }
    return out;
}

qint64 msUntilAfterMidnight(const QDateTime &now) {
    // The local calendar decides the day, so a `now` in UTC is converted before its date is taken.
    const QDateTime local = now.toLocalTime();
    // The start of tomorrow, which is not always 00:00 (a zone may skip it).
    const QDateTime next = local.date().addDays(1).startOfDay();
    // At 23:59:30 this gives 30000 + 1000 = 31000. For an invalid `now`, msecsTo() returns 0 and
    // the result is 1000.
    return std::max<qint64>(1000, local.msecsTo(next) + 1000);
}

}  // namespace vantery::work_hub
