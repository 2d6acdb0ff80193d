#pragma once

// What the sections of an item and its actions menu know of the item and the user
// (`ItemSectionContext`), which actions the item offers, and how the menu orders them.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

struct ItemSectionContext {
    WorkItemSummary item;
    std::optional<Project> project;
    std::optional<ProjectConfig> config;
    std::optional<QString> userId;
    std::optional<OrgRole> role;

    const WorkItemType *type() const;
    WorkItemLevel level() const;
    std::optional<QString> key() const;
    bool isArchived() const { return project && project->archivedAt.has_value(); }
    bool isProjectAdmin() const;
    bool canWork() const;
    bool canDelete() const;
};

enum class ItemAction { copyKey, copyLink, move, changeType, convertToSubtask, convertToStandard, createLinked, share, remove };
// Why an offered action is disabled: the item is not on the server yet, a subtask moves with
// its parent, an item with live subtasks cannot become one.
enum class ItemActionBlock { pending, subtaskMoves, hasChildren };

struct ItemActionEntry {
    ItemAction action;
    std::optional<ItemActionBlock> block;
    friend bool operator==(const ItemActionEntry &, const ItemActionEntry &) = default;
};

QString itemActionName(ItemAction action);  // "copyKey", …, "delete"
QString itemActionLabel(const AppLocalizations &l, ItemAction action);
// Copy key, copy link and share work offline; the others need a connection.
inline bool itemActionNeedsConnection(ItemAction a) {
    return a != ItemAction::copyKey && a != ItemAction::copyLink && a != ItemAction::share;
}
inline bool itemActionIsDestructive(ItemAction a) { return a == ItemAction::remove; }

// The actions an item offers, in menu order. `hasChildren`: a subtask of it is not deleted.
QList<ItemActionEntry> itemActionsFor(const ItemSectionContext &context, bool hasChildren);

// One row of the actions menu, or the divider between the ordinary and the destructive ones.
struct ItemActionRow {
    std::optional<ItemAction> action;  // none: the divider
    bool enabled = false;
    friend bool operator==(const ItemActionRow &, const ItemActionRow &) = default;
};
QList<ItemActionRow> itemActionRows(const QList<ItemActionEntry> &entries, bool offline);

// What the action dialogs offer and preselect.
// The active types of `level`, in configuration order, without `except`.
QList<WorkItemType> typesOfLevel(const std::optional<ProjectConfig> &config, WorkItemLevel level,
                                 const std::optional<QString> &except = std::nullopt);
// The first type sharing `like`'s system key, else the preferred one, else the first.
std::optional<WorkItemType> suggestType(const QList<WorkItemType> &types, const std::optional<QString> &preferredId,
                                        const std::optional<WorkItemType> &like = std::nullopt);
// The live statuses of the type's workflow.
QList<WorkflowStatus> statusesForType(const std::optional<ProjectConfig> &config, const std::optional<QString> &typeId);
// The same system key as `current`, else its category, else the initial status, else the first.
std::optional<WorkflowStatus> suggestStatus(const QList<WorkflowStatus> &statuses,
                                            const std::optional<WorkflowStatus> &current);

}  // namespace vantery::work
