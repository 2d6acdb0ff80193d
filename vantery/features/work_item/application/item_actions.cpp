/*
 * Works out what a user may do with an item and how the menu and its dialogs present it.
 * `itemActionsFor` turns the rights and levels of an `ItemSectionContext` into entries, and
 * `itemActionRows` turns those into menu rows with a divider and an enabled flag. The type and
 * status helpers then give the dialogs their choices and a preselection. Everything is computed
 * from the arguments, so a context with no project or configuration yet simply yields fewer
 * actions.
 */
#include "vantery/features/work_item/application/item_actions.h"

#include "vantery/core/models/work/work_keys.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// With `except` set to the item's own type, this asks whether there is another type of that level
// to change to.
bool hasActiveType(const ProjectConfig &config, WorkItemLevel level, const std::optional<QString> &except = std::nullopt) {
    for (const WorkItemType &t : config.activeTypes())
        if (t.level == level && (!except || t.id != *except)) return true;
    return false;
}

}  // namespace

const WorkItemType *ItemSectionContext::type() const { return config ? config->type(item.typeId) : nullptr; }

WorkItemLevel ItemSectionContext::level() const {
    const WorkItemType *t = type();
    // Standard is the fallback while the type cannot be resolved, so the move action is then
    // offered without the subtask block.
    return t ? t->level : WorkItemLevel::standard;
}

std::optional<QString> ItemSectionContext::key() const {
    if (!project) return std::nullopt;
    return formatWorkKey(project->key, item.number);
}

bool ItemSectionContext::isProjectAdmin() const {
    // An empty role equals neither value and falls through to the project's own admin list. Owners
    // and admins pass even without a configuration.
    if (role == OrgRole::owner || role == OrgRole::admin) return true;
    if (!userId || !config) return false;
    return config->hasAdminRow(*userId);
}

bool ItemSectionContext::canWork() const {
    // Archiving the project or deleting the item stops everyone, owners included.
    return role && *role != OrgRole::guest && !isArchived() && !item.deletedAt;
}

bool ItemSectionContext::canDelete() const {
    // `canWork` comes first, so a reporter who is now a guest cannot delete their own item.
    return canWork() && (isProjectAdmin() || (userId && item.reporterId == *userId));
}

QString itemActionName(ItemAction action) {
    switch (action) {
    case ItemAction::copyKey: return QStringLiteral("copyKey");
    case ItemAction::copyLink: return QStringLiteral("copyLink");
    case ItemAction::move: return QStringLiteral("move");
    case ItemAction::changeType: return QStringLiteral("changeType");
    case ItemAction::convertToSubtask: return QStringLiteral("convertToSubtask");
    case ItemAction::convertToStandard: return QStringLiteral("convertToStandard");
    case ItemAction::createLinked: return QStringLiteral("createLinked");
    case ItemAction::share: return QStringLiteral("share");
    // `delete` is a C++ keyword, so the enumerator has another name than the string.
    case ItemAction::remove: return QStringLiteral("delete");
    }
    // The switch has no default, which lets compilers warn when a new action is not handled; this
    // line serves only values outside the enum.
    return {};
}

QString itemActionLabel(const AppLocalizations &l, ItemAction action) {
    switch (action) {
    case ItemAction::copyKey: return l.workCommonCopyKey();
    case ItemAction::copyLink: return l.conversationsDetailsCopyLink();
    case ItemAction::move: return l.workCommonMove();
    case ItemAction::changeType: return l.workCommonChangeType();
    case ItemAction::convertToSubtask: return l.workItemActionConvertToSubtask();
    case ItemAction::convertToStandard: return l.workItemActionConvertToStandard();
    case ItemAction::createLinked: return l.workItemActionCreateLinked();
    case ItemAction::share: return l.workItemActionShare();
    case ItemAction::remove: return l.projectSettingsDelete();
    }
    return {};
}

// The order of the appends is the menu order. An action that does not apply is left out, while one
// that applies but cannot run now is added with its block.
QList<ItemActionEntry> itemActionsFor(const ItemSectionContext &context, bool hasChildren) {
    QList<ItemActionEntry> out;
    const bool pending = !context.item.number.has_value();
    const std::optional<QString> key = context.key();
    // The key is missing without a number or without a project; both count as pending here.
    out.append({ItemAction::copyKey, key ? std::nullopt : std::optional(ItemActionBlock::pending)});
    out.append({ItemAction::copyLink, std::nullopt});
    if (context.canWork() && !pending) {
        const WorkItemLevel level = context.level();
        out.append({ItemAction::move,
                    level == WorkItemLevel::subtask ? std::optional(ItemActionBlock::subtaskMoves) : std::nullopt});
        if (context.config) {
            const ProjectConfig &config = *context.config;
            // The only epic type of a project has no alternative, so its items get no change of
            // type.
            if (hasActiveType(config, level, context.item.typeId)) out.append({ItemAction::changeType, std::nullopt});
            if (level == WorkItemLevel::standard && hasActiveType(config, WorkItemLevel::subtask))
                out.append({ItemAction::convertToSubtask,
                            hasChildren ? std::optional(ItemActionBlock::hasChildren) : std::nullopt});
            if (level == WorkItemLevel::subtask && hasActiveType(config, WorkItemLevel::standard))
                out.append({ItemAction::convertToStandard, std::nullopt});
            // The linked item needs a standard type, whatever the level of this one.
            if (hasActiveType(config, WorkItemLevel::standard)) out.append({ItemAction::createLinked, std::nullopt});
        }
    }
    // Sharing does not ask for `canWork`, so guests can share too.
    if (context.project && !context.isArchived() && !context.item.deletedAt)
        out.append({ItemAction::share, key ? std::nullopt : std::optional(ItemActionBlock::pending)});
    // `canDelete` says nothing about the number, so an item not yet on the server is excluded
    // here.
    if (context.canDelete() && !pending) out.append({ItemAction::remove, std::nullopt});
    return out;
}

QList<ItemActionRow> itemActionRows(const QList<ItemActionEntry> &entries, bool offline) {
    QList<ItemActionRow> ordinary;
    QList<ItemActionRow> destructive;
    for (const ItemActionEntry &e : entries) {
        // A block disables the row even online; being offline disables further rows but never
        // lifts a block.
        const bool enabled = !e.block && !(offline && itemActionNeedsConnection(e.action));
        (itemActionIsDestructive(e.action) ? destructive : ordinary).append({e.action, enabled});
    }
    QList<ItemActionRow> rows = ordinary;
    // The divider row carries no action, so readers of the rows must test `action` before using
    // it.
    if (!ordinary.isEmpty() && !destructive.isEmpty()) rows.append({std::nullopt, false});
    rows.append(destructive);
    return rows;
}

QList<WorkItemType> typesOfLevel(const std::optional<ProjectConfig> &config, WorkItemLevel level,
                                 const std::optional<QString> &except) {
    QList<WorkItemType> out;
    if (!config) return out;
    for (const WorkItemType &t : config->activeTypes())
        if (t.level == level && (!except || t.id != *except)) out << t;
    return out;
}

std::optional<WorkItemType> suggestType(const QList<WorkItemType> &types, const std::optional<QString> &preferredId,
                                        const std::optional<WorkItemType> &like) {
    if (types.isEmpty()) return std::nullopt;
    // The key must be present: two types without one would compare equal and the first such type
    // would win.
    if (like && like->systemKey)
        for (const WorkItemType &t : types)
            if (t.systemKey == like->systemKey) return t;
    if (preferredId)
        for (const WorkItemType &t : types)
            if (t.id == *preferredId) return t;
    // Also reached when the preferred type is no longer in the list.
    return types.first();
}

QList<WorkflowStatus> statusesForType(const std::optional<ProjectConfig> &config, const std::optional<QString> &typeId) {
    if (!config || !typeId) return {};
    const std::optional<QString> workflow = config->workflowForType(*typeId);
    return workflow ? config->statusesOf(*workflow) : QList<WorkflowStatus>();
}

std::optional<WorkflowStatus> suggestStatus(const QList<WorkflowStatus> &statuses,
                                            const std::optional<WorkflowStatus> &current) {
    if (statuses.isEmpty()) return std::nullopt;
    if (current) {
        // The key search runs over the whole list before categories are tried, so a later status
        // with the same key beats an earlier one of the same category. As with types, an absent
        // key must not match another absent key.
        if (current->systemKey)
            for (const WorkflowStatus &s : statuses)
                if (s.systemKey == current->systemKey) return s;
        for (const WorkflowStatus &s : statuses)
            if (s.category == current->category) return s;
    }
    for (const WorkflowStatus &s : statuses)
        if (s.isInitial) return s;
    return statuses.first();
}

}  // namespace vantery::work
