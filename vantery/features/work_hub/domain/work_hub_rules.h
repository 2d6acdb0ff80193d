#pragma once

// The Work area's sections and the pure rules of its screens: the typed-key segment, the
// my-work groups and the midnight that regroups them.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <utility>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"

namespace vantery::work_hub {

enum class WorkHubSection { myWork, inbox, projects, initiatives, search };
QList<WorkHubSection> allSections();
QString sectionPath(WorkHubSection section);
QString sectionName(WorkHubSection section);  // "myWork", ... (control keys)
std::optional<WorkHubSection> sectionOfPath(const QString &path);

// The key a "/work/<segment>" names: the segment with its ASCII letters upper-cased, when it
// is a work key. A segment holding any other character is no key (upper-casing "ı" gives "I").
std::optional<QString> workKeyOfSegment(const QString &segment);

enum class MyWorkTab { assigned, created, watching };
QString myWorkTabName(MyWorkTab tab);

enum class MyWorkGroup { overdue, thisWeek, inProgress, toDo, later, closed };
QList<MyWorkGroup> allMyWorkGroups();
QString myWorkGroupName(MyWorkGroup group);

MyWorkGroup myWorkGroupOf(const work::WorkItemSummary &item, const work::WorkDate &today);
// Non-empty groups in display order, items in input order.
QList<std::pair<MyWorkGroup, QList<work::WorkItemSummary>>> groupMyWork(const QList<work::WorkItemSummary> &items,
                                                                        const work::WorkDate &today);

// Milliseconds from `now` to one second after the start of the next local day, at least 1 s.
qint64 msUntilAfterMidnight(const QDateTime &now);

}  // namespace vantery::work_hub
