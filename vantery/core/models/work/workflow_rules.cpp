/*
 * Decides from a project's configuration whether a work item may take a status, and builds the
 * columns that write the change. WorkflowRules::check is the centre: it tests workflow, archiving,
 * transitions and admin rights in that order, then lays pending changes over the item's row and
 * lists the required fields still missing. The type change, move and option methods prepare their
 * input and call check, so a rule added there reaches them too. Free functions turn the verdict
 * into an error or a text.
 */
#include "vantery/core/models/work/workflow_rules.h"

#include <QtCore/QSet>
#include <algorithm>

namespace vantery::work {

namespace {

// Gives missing fields a stable order, since the set they are collected in has none. A built-in
// name absent from this list is never asked for by check.
const QStringList &fixedFieldOrder() {
    static const QStringList order{QStringLiteral("assignee"), QStringLiteral("estimate"), QStringLiteral("due_date"),
                                   QStringLiteral("fix_release"), QStringLiteral("sprint")};
    return order;
}

// Zero counts as filled, while false, null and empty arrays or objects do not. Only spaces are
// trimmed from text, so "  " is empty but a tab is a value.
bool isFilledCustomValue(const Json &v) {
    if (v.is_string()) {
        QString text = toQString(v);
        while (text.startsWith(QLatin1Char(' '))) {
            text.remove(0, 1);
        }
        while (text.endsWith(QLatin1Char(' '))) {
            text.chop(1);
        }
        return !text.isEmpty();
    }
    if (v.is_array() || v.is_object()) {
        return !v.empty();
    }
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return v.is_number();
}

WorkRow itemValues(const WorkItemSummary &item) {
    // A full item may arrive through a summary reference, and the cast then picks WorkItem's
    // toRow. Copying it into a summary first would lose that.
    if (const auto *full = dynamic_cast<const WorkItem *>(&item)) {
        return full->toRow();
    }
    return item.toRow();
}

}  // namespace

QString toString(TransitionRefusal reason) {
    static const char *names[] = {"notInWorkflow", "archived", "notAllowed", "adminsOnly", "guest"};
    return QStringLiteral("TransitionRefusal.") + QString::fromLatin1(names[static_cast<int>(reason)]);
}

std::optional<WorkError> transitionError(const TransitionCheck &check) {
    if (std::holds_alternative<TransitionAllowed>(check)) {
        return std::nullopt;
    }
    if (const auto *needs = std::get_if<TransitionNeedsFields>(&check)) {
        return WorkError(WorkErrorCode::transitionRequires, needs->fields.join(QLatin1Char(',')));
    }
    switch (std::get<TransitionRefused>(check).reason) {
        case TransitionRefusal::adminsOnly:
            return WorkError(WorkErrorCode::adminsOnly);
        case TransitionRefusal::guest:
            return WorkError(WorkErrorCode::guestField);
        default:
            return WorkError(WorkErrorCode::transitionNotAllowed);
    }
}

QString toString(const TransitionCheck &check) {
    if (std::holds_alternative<TransitionAllowed>(check)) {
        return QStringLiteral("TransitionAllowed()");
    }
    if (const auto *needs = std::get_if<TransitionNeedsFields>(&check)) {
        return QStringLiteral("TransitionNeedsFields([") + needs->fields.join(QStringLiteral(", ")) +
               QStringLiteral("])");
    }
    const QString reason = toString(std::get<TransitionRefused>(check).reason);
    return QStringLiteral("TransitionRefused(") + reason.mid(reason.indexOf(QLatin1Char('.')) + 1) + QLatin1Char(')');
}

bool isRequiredFieldSet(const WorkRow &values, const QString &name) {
    const auto present = [&values](const char *column) { return !rowValue(values, column).is_null(); };
    if (name == QLatin1String("assignee")) {
        return present("assignee_id");
    }
    if (name == QLatin1String("estimate")) {
        return present("estimate");
    }
    if (name == QLatin1String("due_date")) {
        return present("due_date");
    }
    if (name == QLatin1String("fix_release")) {
        return present("fix_release_id");
    }
    if (name == QLatin1String("sprint")) {
        return present("sprint_id");
    }
    if (name.startsWith(QLatin1String("cf:"))) {
        const Json &custom = rowValue(values, "custom");
        if (!custom.is_object()) {
            return false;
        }
        const auto it = custom.find(name.mid(3).toStdString());
        return it != custom.end() && isFilledCustomValue(*it);
    }
    return true;
}

// Without a project, estimate, release and sprint are taken to apply. A custom field applies when
// the type has a field with that id, compared without regard to case.
bool requiredFieldApplies(const ProjectConfig &config, const std::optional<Project> &project, const QString &typeId,
                          const QString &name) {
    if (name.startsWith(QLatin1String("cf:"))) {
        const QString id = name.mid(3).toLower();
        const auto fields = config.fieldsFor(typeId);
        return std::any_of(fields.begin(), fields.end(),
                           [&id](const CustomFieldDef &f) { return f.id.toLower() == id; });
    }
    if (name == QLatin1String("estimate")) {
        return !(project && project->estimateScale == EstimateScale::none);
    }
    if (name == QLatin1String("fix_release")) {
        return !project || project->releasesEnabled;
    }
    if (name == QLatin1String("sprint")) {
        return !project || project->sprintsEnabled;
    }
    return true;
}

WorkRow statusChangeFields(const WorkItemSummary &item, const WorkflowStatus &status, WorkTime now) {
    WorkRow out = Json::object();
    out["status_id"] = status.id.toStdString();
    out["status_category"] = wireName(status.category).toStdString();
    if (status.category == item.statusCategory) {
        return out;
    }
    const Json time = writeWorkTime(now);
    // The first start is kept: an item that returns to started retains its old started_at.
    if (status.category == WorkStatusCategory::started && !item.startedAt) {
        out["started_at"] = time;
    }
    // Both columns are written on a change of category, with null to clear them, so reopening a
    // done item wipes completed_at.
    out["completed_at"] = status.category == WorkStatusCategory::done ? time : Json();
    out["canceled_at"] = status.category == WorkStatusCategory::canceled ? time : Json();
    return out;
}

std::optional<QString> WorkflowRules::workflowOf(const WorkItemSummary &item) const {
    return _config.workflowForType(item.typeId);
}

TransitionCheck WorkflowRules::check(const WorkItemSummary &item, const QString &statusId, bool admin,
                                     const WorkRow &changes, bool creating) const {
    const auto workflowId = workflowOf(item);
    const WorkflowStatus *target = _config.status(statusId);
    if (creating) {
        // A new item may start in its workflow's unarchived initial status whatever the
        // transitions ask; other targets go through the full test.
        if (target && target->isInitial && !target->archivedAt && workflowId && target->workflowId == *workflowId) {
            return TransitionAllowed{};
        }
    } else if (statusId == item.statusId) {
        // Staying put passes before the workflow tests, so an item can keep a status that is
        // archived or belongs to another workflow.
        return TransitionAllowed{};
    }
    if (!workflowId || !target || target->workflowId != *workflowId) {
        return TransitionRefused{TransitionRefusal::notInWorkflow};
    }
    if (target->archivedAt) {
        return TransitionRefused{TransitionRefusal::archived};
    }
    // A creation is judged as a change from the workflow's initial status. Without one, from stays
    // empty and only transitions open to any source match.
    std::optional<QString> from;
    if (creating) {
        if (const auto *initial = _config.initialStatus(*workflowId)) {
            from = initial->id;
        }
    } else {
        from = item.statusId;
    }
    QList<WorkflowTransition> matching;
    for (const WorkflowTransition &t : _config.transitionsOf(*workflowId)) {
        if (t.toStatusId != statusId) {
            continue;
        }
        const bool fromAny = !t.fromStatusId || t.fromStatusId->isEmpty();
        if (fromAny || (from && *t.fromStatusId == *from)) {
            matching.push_back(t);
        }
    }
    // Having no match refuses only in a restricted workflow; in an open one it leaves no fields to
    // require, and the change is allowed.
    const Workflow *workflow = _config.workflow(*workflowId);
    if (workflow && workflow->restrictTransitions && matching.isEmpty()) {
        return TransitionRefused{TransitionRefusal::notAllowed};
    }
    // One admins-only match is enough to refuse a non-admin, even when another matching transition
    // is open to everyone.
    if (!admin && std::any_of(matching.begin(), matching.end(), [](const auto &t) { return t.adminsOnly; })) {
        return TransitionRefused{TransitionRefusal::adminsOnly};
    }
    // The requirements of the matching transitions add up. Custom ids are lowered so that
    // "cf:Risk" and "cf:risk" count once.
    QSet<QString> required;
    for (const WorkflowTransition &t : matching) {
        for (const QString &name : t.requiredFields) {
            required.insert(name.startsWith(QLatin1String("cf:")) ? QStringLiteral("cf:") + name.mid(3).toLower()
                                                                   : name);
        }
    }
    if (required.isEmpty()) {
        return TransitionAllowed{};
    }
    WorkRow values = itemValues(item);
    // Pending changes replace whole columns: a "custom" object in changes takes the place of the
    // item's, so it must carry the values that are to be kept.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        values[it.key()] = it.value();
    }
    QStringList order;
    for (const QString &name : fixedFieldOrder()) {
        if (required.contains(name)) {
            order.push_back(name);
        }
    }
    // Custom names follow the built-in ones and are sorted because set order varies. A name that
    // is neither, such as "CF:risk", drops out here.
    QStringList custom;
    for (const QString &name : required) {
        if (name.startsWith(QLatin1String("cf:"))) {
            custom.push_back(name);
        }
    }
    std::sort(custom.begin(), custom.end());
    order += custom;
    QStringList missing;
    for (const QString &name : order) {
        if (requiredFieldApplies(_config, _project, item.typeId, name) && !isRequiredFieldSet(values, name)) {
            missing.push_back(name);
        }
    }
    if (missing.isEmpty()) {
        return TransitionAllowed{};
    }
    return TransitionNeedsFields{missing};
}

// The changed copy carries the new type, so check looks up that type's workflow. If the workflow
// differs, or either type has none, the status is judged as on creation; otherwise the current
// status is the source.
TransitionCheck WorkflowRules::checkTypeChange(const WorkItemSummary &item, const QString &typeId,
                                               const QString &statusId, bool guest, bool admin) const {
    if (guest) {
        return TransitionRefused{TransitionRefusal::guest};
    }
    WorkRow row = item.toRow();
    row["type_id"] = typeId.toStdString();
    const WorkItemSummary changed = WorkItemSummary::fromRow(row);
    const auto oldWorkflow = _config.workflowForType(item.typeId);
    const auto newWorkflow = _config.workflowForType(typeId);
    const bool creating = !oldWorkflow || !newWorkflow || *oldWorkflow != *newWorkflow;
    return check(changed, statusId, admin, WorkRow::object(), creating);
}

// The configuration must be that of the destination project, whose id goes into the row. The
// cleared values are put in both the row and the changes, so custom fields, sprint and release
// count as unset even if the item had them, while assignee and estimate carry over.
TransitionCheck WorkflowRules::checkMove(const WorkItemSummary &item, const QString &typeId, const QString &statusId,
                                         bool guest, bool admin) const {
    if (guest) {
        return TransitionRefused{TransitionRefusal::guest};
    }
    WorkRow cleared = Json::object();
    cleared["custom"] = Json::object();
    cleared["label_ids"] = Json::array();
    cleared["sprint_id"] = nullptr;
    cleared["fix_release_id"] = nullptr;
    WorkRow row = item.toRow();
    for (auto it = cleared.begin(); it != cleared.end(); ++it) {
        row[it.key()] = it.value();
    }
    row["project_id"] = _config.projectId.toStdString();
    row["type_id"] = typeId.toStdString();
    return check(WorkItemSummary::fromRow(row), statusId, admin, cleared, true);
}

QList<StatusOption> WorkflowRules::statusOptions(const WorkItemSummary &item, bool guest, bool admin) const {
    QList<StatusOption> out;
    if (guest) {
        return out;
    }
    const auto workflowId = workflowOf(item);
    if (!workflowId) {
        return out;
    }
    for (const WorkflowStatus &status : _config.statusesOf(*workflowId)) {
        if (status.id == item.statusId) {
            continue;
        }
        TransitionCheck verdict = check(item, status.id, admin);
        // Statuses that still need fields are kept, and the stored verdict names those fields for
        // the caller.
        if (!std::holds_alternative<TransitionRefused>(verdict)) {
            out.push_back(StatusOption{status, std::move(verdict)});
        }
    }
    return out;
}

}  // namespace vantery::work
