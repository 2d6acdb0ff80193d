#pragma once

// The backlog of a project as records: its sections (sprints not completed, then the
// backlog), the keys of their page queries, and the plan of a move of items into a section.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <utility>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_query.h"

namespace vantery::work {

inline constexpr int kBacklogPageSize = 200;
inline const QString kBacklogSectionId = QStringLiteral("backlog");

struct BacklogSection {
    std::optional<Sprint> sprint;
    QList<WorkItemSummary> items;
    std::optional<WorkSectionTotals> totals;

    QString id() const { return sprint ? sprint->id : kBacklogSectionId; }
    qint64 count() const { return totals ? totals->count : items.size(); }
    bool hasMore() const { return items.size() < count(); }
    qint64 doneCount() const;
    double points() const;
    WorkSection workSection(bool includeClosed) const;
};

// The key of one page query and of the totals of a section. `today` only keys (a filter with
// dates reads again when the day changes); it never reaches the repository.
struct BacklogSectionQuery {
    QString projectId;
    WorkFilter filter;
    WorkSection section;
    std::optional<std::pair<QString, QString>> after;  // id and rank of the previous page's last item
    int limit = kBacklogPageSize;
    std::optional<WorkDate> today;
    friend bool operator==(const BacklogSectionQuery &a, const BacklogSectionQuery &b) {
        return a.projectId == b.projectId && a.filter == b.filter && a.section == b.section && a.after == b.after &&
               a.today == b.today;
    }
};
QString providerKeyString(const BacklogSectionQuery &query);

struct BacklogRankKey {
    QString rank;
    QString id;
    int compareTo(const BacklogRankKey &other) const;
    QString toString() const;
    friend bool operator==(const BacklogRankKey &, const BacklogRankKey &) = default;
};

struct WorkRankChange {
    QString id;
    QString rank;
    QString toString() const;
    friend bool operator==(const WorkRankChange &, const WorkRankChange &) = default;
};

struct BacklogMove {
    // Item id → the target sprint, none for the backlog; in the order of the moving items.
    QList<std::pair<QString, std::optional<QString>>> sprintChanges;
    QList<WorkRankChange> rankChanges;
    bool isEmpty() const { return sprintChanges.isEmpty() && rankChanges.isEmpty(); }
};

// Closed items show in the backlog section only when the filter asks for statuses or for a
// closed category.
bool backlogShowsClosed(const WorkFilter &filter);

// The ids of the sections of the sprints that are not completed, in the list's order, then the
// backlog's.
QList<Sprint> backlogSprints(const QList<Sprint> &sprints);

// The moving items (in display order) at `position` among the target's items that are not
// moving. `sectionOf` gives the id of the section showing an item. Throws RankException when
// no ranks fit (several items between two equal ranks).
BacklogMove planBacklogMove(int position, const QList<WorkItemSummary> &moving,
                            const std::function<QString(const QString &)> &sectionOf, const BacklogSection &target);

// The average the header shows: half away from zero at one decimal.
double backlogVelocityAverage(const Velocity &velocity, bool points);

}  // namespace vantery::work
