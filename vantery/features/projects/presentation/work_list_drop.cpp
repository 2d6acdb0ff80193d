/*
 * Works out the field write that would move an item into a group, without performing it.
 * workGroupDrop branches on the group's field: status goes through the workflow rules in
 * statusDrop, plain id fields go through change, and priority and custom fields build their own
 * JSON. The result is either a change, whose empty fields object means there is nothing to write,
 * or a refusal that workGroupDropRefusalText turns into a message.
 */
#include "vantery/features/projects/presentation/work_list_drop.h"

#include "vantery/core/models/work/work_enums.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

namespace {

// Nothing comes back when the group's value holds another alternative than text; callers take that
// as "no value", which clears the field.
std::optional<QString> textOf(const WorkGroupValue &value) {
    if (const auto *text = std::get_if<QString>(&value)) return *text;
    return std::nullopt;
}

WorkGroupDrop change(const std::optional<QString> &current, const std::optional<QString> &value, const char *column) {
    WorkGroupDropChange out;
    if (current == value) return out;
    // An explicit null clears the column: an assignee "u1" dropped on a group without a value
    // gives {"assignee_id": null}. Leaving the key out would mean no change.
    out.fields[column] = value ? Json(value->toStdString()) : Json(nullptr);
    return out;
}

WorkGroupDrop statusDrop(const WorkItemSummary &item, const WorkItemGroup &group, const ProjectConfig &config,
                         bool admin, const std::optional<Project> &project) {
    const WorkflowRules rules(config, project);
    const std::optional<QString> workflow = rules.workflowOf(item);
    // A group may stand for several statuses; its own value is used only when it lists none.
    QStringList candidates = group.statusIds;
    if (candidates.isEmpty())
        if (const std::optional<QString> value = textOf(group.value)) candidates << *value;
    const WorkflowStatus *chosen = nullptr;
    // The first candidate belonging to the item's workflow wins, so the order of statusIds
    // matters. Without a known workflow nothing is chosen and the drop is refused below.
    if (workflow)
        for (const QString &id : candidates)
            if (const WorkflowStatus *st = config.status(id); st && st->workflowId == *workflow) {
                chosen = st;
                break;
            }
    if (!chosen) {
        WorkGroupDropRefused refused{WorkGroupDropRefusal::notInWorkflow, std::nullopt, std::nullopt};
        if (const std::optional<QString> value = textOf(group.value))
            if (const WorkflowStatus *st = config.status(*value)) refused.status = *st;
        return refused;
    }
    // Comes before the rule check, so staying in the same status is never refused as a transition.
    if (chosen->id == item.statusId) return WorkGroupDropChange{};
    const TransitionCheck check = rules.check(item, chosen->id, admin);
    if (std::holds_alternative<TransitionRefused>(check))
        return WorkGroupDropRefused{WorkGroupDropRefusal::rule, transitionError(check), std::nullopt};
    WorkGroupDropChange out;
    out.fields["status_id"] = chosen->id.toStdString();
    // The check result travels with the status, so the caller has the outcome of the rules without
    // running them again.
    out.status = StatusOption{*chosen, check};
    return out;
}

}  // namespace

WorkGroupDrop workGroupDrop(const WorkItemSummary &item, const WorkItemGroup &group, const ProjectConfig &config,
                            bool guest, bool admin, const std::optional<Project> &project, const QList<Sprint> &sprints) {
    const QString &by = group.by;
    // Without grouping a drop touches no field, so this precedes the guest test and guests get an
    // empty change here. Under any grouping they are refused, even over the item's own group.
    if (by.isEmpty()) return WorkGroupDropChange{};
    if (guest) return WorkGroupDropRefused{WorkGroupDropRefusal::rule, WorkError(WorkErrorCode::guestField), std::nullopt};
    if (by == QLatin1String("status")) return statusDrop(item, group, config, admin, project);
    if (by == QLatin1String("assignee")) return change(item.assigneeId, textOf(group.value), "assignee_id");
    if (by == QLatin1String("priority")) {
        const auto *p = std::get_if<WorkPriority>(&group.value);
        // A group whose value is not a priority counts as none.
        const WorkPriority value = p ? *p : WorkPriority::none;
        WorkGroupDropChange out;
        if (item.priority != value) out.fields["priority"] = wireName(value).toStdString();
        return out;
    }
    if (by == QLatin1String("sprint")) {
        const std::optional<QString> value = textOf(group.value);
        // Runs before the comparison in change, so a completed sprint refuses even an item already
        // in it. A group without a value matches no sprint and takes the item out of its own.
        for (const Sprint &s : sprints)
            if (value && s.id == *value && s.state == SprintState::completed)
                return WorkGroupDropRefused{WorkGroupDropRefusal::rule, WorkError(WorkErrorCode::sprintCompleted),
                                            std::nullopt};
        return change(item.sprintId, value, "sprint_id");
    }
    if (by == QLatin1String("fix_release")) return change(item.fixReleaseId, textOf(group.value), "fix_release_id");
    if (by == QLatin1String("type")) return WorkGroupDropRefused{WorkGroupDropRefusal::type, std::nullopt, std::nullopt};
    if (by.startsWith(QLatin1String("cf:"))) {
        const std::string field = by.mid(3).toStdString();
        Json value = nullptr;
        // A JSON value is taken as it is and text is wrapped as a JSON string; with neither, value
        // stays null and the field is cleared.
        if (const auto *json = std::get_if<Json>(&group.value)) value = *json;
        else if (const std::optional<QString> text = textOf(group.value)) value = text->toStdString();
        // A missing key reads as null, so dropping an item without the field on the group without
        // a value changes nothing.
        const Json current = item.custom.is_object() && item.custom.contains(field) ? item.custom[field] : Json(nullptr);
        if (current == value) return WorkGroupDropChange{};
        // The write carries the whole custom object, so it starts from a copy to keep the other
        // fields. Clearing removes the key instead of storing null: {"a": 1, "b": 2} with "b"
        // cleared is written as {"a": 1}.
        Json custom = item.custom.is_object() ? item.custom : Json::object();
        if (value.is_null()) custom.erase(field);
        else custom[field] = value;
        WorkGroupDropChange out;
        out.fields["custom"] = custom;
        return out;
    }
    // A grouping not handled above changes no field.
    return WorkGroupDropChange{};
}

QString workGroupDropRefusalText(const AppLocalizations &l, const WorkGroupDropRefused &refused,
                                 const WorkItemSummary &item, const ProjectConfig &config) {
    if (refused.reason == WorkGroupDropRefusal::type) return l.workListDropType();
    // Naming both sides needs the group's status and the item's type; if either is unknown, the
    // general error text below is used.
    if (refused.reason == WorkGroupDropRefusal::notInWorkflow && refused.status)
        if (const WorkItemType *type = config.type(item.typeId))
            return l.workListDropNotInWorkflow(workTypeName(l, *type), workStatusName(l, *refused.status));
    const auto fieldName = [&config](const QString &id) -> std::optional<QString> {
        if (const CustomFieldDef *f = config.field(id)) return f->name;
        return std::nullopt;
    };
    // A refusal without an error, such as notInWorkflow with no known status, reads as
    // transitionNotAllowed.
    return workErrorText(l, refused.error.value_or(WorkError(WorkErrorCode::transitionNotAllowed)), fieldName);
}

}  // namespace vantery::projects
