#pragma once

// Small records the work views, the repository and the item screens pass between them.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/work/work_item.h"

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
enum class ReleaseStatus { unreleased, released, archived };

}  // namespace vantery::work
