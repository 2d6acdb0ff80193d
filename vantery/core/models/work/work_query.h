#pragma once

// Small records the work views, the repository and the item screens pass between them.

#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <variant>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/models/work/work_planning.h"

namespace vantery::work {

// The items of one sprint.
struct WorkSprintSection {
    QString sprintId;
    friend bool operator==(const WorkSprintSection &, const WorkSprintSection &) = default;
};
// The items in no open sprint; without includeClosed only open items.
struct WorkBacklogSection {
    bool includeClosed = false;
    friend bool operator==(const WorkBacklogSection &, const WorkBacklogSection &) = default;
};
using WorkSection = std::variant<WorkSprintSection, WorkBacklogSection>;

struct WorkSectionTotals {
    qint64 count = 0;
    double points = 0;
    qint64 done = 0;
    friend bool operator==(const WorkSectionTotals &, const WorkSectionTotals &) = default;
};

// One page of the server-side item query; nextCursor is absent on the last page.
struct WorkQueryPage {
    QList<WorkItemSummary> items;
    std::optional<QString> nextCursor;
    friend bool operator==(const WorkQueryPage &, const WorkQueryPage &) = default;
};

// The key of a reactive item list: `today` only when the filter has relative dates, so the
// list is read again when the day changes.
struct WorkItemsQuery {
    QString scopeId;
    WorkFilter filter;
    std::optional<WorkDate> today;
    friend bool operator==(const WorkItemsQuery &, const WorkItemsQuery &) = default;
};
size_t qHash(const WorkItemsQuery &query, size_t seed = 0);

// An item or initiative a key resolved to on the server.
struct WorkKeyTarget {
    WorkRefKind kind = WorkRefKind::item;
    QString id;
    QString key;
    std::optional<qint64> number;
    std::optional<QString> projectId;
    static WorkKeyTarget fromJson(const Json &map);
    friend bool operator==(const WorkKeyTarget &, const WorkKeyTarget &) = default;
};

struct WorkCreated {
    QString id;
    QString title;
};

struct WorkItemActivity {
    qint64 comments = 0;
    qint64 unread = 0;
    qint64 done = 0;
    qint64 total = 0;
    std::optional<qint64> parentNumber;
    friend bool operator==(const WorkItemActivity &, const WorkItemActivity &) = default;
};

struct WorkItemAccess {
    bool guest = false;
    bool admin = false;
    bool reporter = false;
    bool projectArchived = false;
    friend bool operator==(const WorkItemAccess &, const WorkItemAccess &) = default;
};

// What an item screen is built from.
struct WorkItemView {
    WorkItemSummary item;
    Project project;
    ProjectConfig config;
    WorkItemAccess access;
    std::function<void()> onClose;
    std::optional<QString> commentId;
    std::function<void()> onOpenThread;  // empty where the view is built for a list

    QString key() const { return item.keyWith(project.key); }
    const WorkItemType *type() const { return config.type(item.typeId); }
};

// A reference resolved for display.
struct WorkRefTarget {
    WorkRef ref;
    WorkRefAccess access = WorkRefAccess::live;
    std::optional<WorkItemSummary> item;
    std::optional<Project> project;
    std::optional<WorkItemType> type;
    std::optional<WorkflowStatus> status;
    std::optional<Initiative> initiative;
    std::optional<QString> initiativePrefix;
    std::optional<WorkRefPeek> peek;

    // The item's present key, else the initiative's, else the peek's, else the stored text.
    QString currentKey() const;
    // Only the reference and the peek, as a joinable target.
    WorkRefTarget withPeek(WorkRefPeek peek) const;
    friend bool operator==(const WorkRefTarget &, const WorkRefTarget &) = default;
};

struct WorkItemMarker {
    QString itemId;
    QString projectKey;
    std::optional<qint64> number;
    QString channelId;
    friend bool operator==(const WorkItemMarker &, const WorkItemMarker &) = default;
};

enum class WorkItemCommand { assign, changeStatus, editTitle };
enum class WorkItemLayout { sidePanel, fullPanel, screen };
enum class WorkItemSlot { feedback, subtasks, links, development, docs, watchers, mentionedIn, thread, history };
enum class WorkNotifyChannel { push, inbox };
enum class WorkNotifyGroup { assigned, mentioned, threadReplies, changes, dueDates, sprintEnding, memberLeft, feedbackNew };

}  // namespace vantery::work
