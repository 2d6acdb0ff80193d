#pragma once

// Items reordered and split in memory: a stable multi-key sort that knows names, positions,
// option labels and dates, and ordered groups by a field.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/status_slots.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery::work {

// What sorting needs besides the items, possibly across projects.
struct WorkSortContext {
    QMap<QString, ProjectConfig> configs;
    QHash<QString, MemberProfile> members;
    QList<Sprint> sprints;
    QList<Release> releases;

    static WorkSortContext project(const std::optional<ProjectConfig> &config, QHash<QString, MemberProfile> members,
                                   QList<Release> releases, QList<Sprint> sprints);
};

// Stable: elements that compare equal keep their order.
template <typename T, typename Compare>
void mergeSort(QList<T> &list, Compare compare) {
    if (list.size() < 2) {
        return;
    }
    std::stable_sort(list.begin(), list.end(), [&compare](const T &a, const T &b) { return compare(a, b) < 0; });
}

// At most five keys naming sort fields are used (none: rank ascending); ties fall to the ids.
QList<WorkItemSummary> sortWorkItems(const QList<WorkItemSummary> &items, const WorkSort &sort,
                                     const WorkSortContext &context);
// The same, moving the items instead of copying them.
QList<WorkItemSummary> sortWorkItems(QList<WorkItemSummary> &&items, const WorkSort &sort,
                                     const WorkSortContext &context);

struct WorkGroupOptions {
    bool includeEmpty = false;
    QList<Release> releases;
    QList<Sprint> sprints;
    StatusNameFn statusName;
};

using WorkUserNameFn = std::function<QString(const QString &userId)>;

QList<WorkItemGroup> groupWorkItems(const QList<WorkItemSummary> &items, const std::optional<QString> &groupBy,
                                    const std::optional<ProjectConfig> &config, const QString &userId,
                                    const WorkUserNameFn &displayName, const WorkGroupOptions &options = {});

bool canGroupBy(const QString &groupBy, const std::optional<ProjectConfig> &config);

}  // namespace vantery::work
