/*
 * Decides what the create form starts with, what it accepts and what it sends, as plain functions
 * over a `ProjectConfig` with no state of their own. A group's field map becomes a
 * `WorkCreatePreset`, from which `workCreateStart` picks a type and a status override that fits
 * its workflow. After a type change the override is checked again. On submit, the title and
 * required-field checks name the first problem, and `workCreateDraft` turns the entries into the
 * draft.
 */
#include "vantery/features/work_item/application/work_create.h"

#include <algorithm>

#include "vantery/core/models/orgs/visible_name.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/work_item/application/item_fields.h"

namespace vantery::work {

namespace {

// Absent and null both mean no value. Another kind of value throws, so a malformed id is not
// mistaken for a missing one.
std::optional<QString> idValue(const WorkRow &fields, const char *key) {
    if (!fields.is_object() || !fields.contains(key)) return std::nullopt;
    const Json &v = fields.at(key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw WorkTypeException(QString::fromLatin1(key) + QStringLiteral(": expected text, got ") + jsonTextForm(v));
    return toQString(v);
}

}  // namespace

WorkCreatePreset WorkCreatePreset::fromFields(const WorkRow &fields) {
    // The id reads can come before the object check because `idValue` answers nothing for a map
    // that is no object. Unlike the ids, the keys read after that check are skipped when their
    // value has the wrong kind.
    WorkCreatePreset p;
    p.typeId = idValue(fields, "type_id");
    p.statusId = idValue(fields, "status_id");
    p.assigneeId = idValue(fields, "assignee_id");
    p.sprintId = idValue(fields, "sprint_id");
    p.fixReleaseId = idValue(fields, "fix_release_id");
    p.parentId = idValue(fields, "parent_id");
    if (!fields.is_object()) return p;
    if (fields.contains("status_ids") && fields.at("status_ids").is_array())
        for (const Json &v : fields.at("status_ids"))
            if (v.is_string()) p.statusIds << toQString(v);
    if (fields.contains("priority")) p.priority = tryParseWorkPriority(fields.at("priority"));
    if (fields.contains("due_date") && fields.at("due_date").is_string())
        p.dueDate = WorkDate::tryParse(toQString(fields.at("due_date")));
    if (fields.contains("custom") && fields.at("custom").is_object()) p.custom = fields.at("custom");
    return p;
}

QStringList WorkCreatePreset::statusChoices() const {
    QStringList out;
    if (statusId) out << *statusId;
    for (const QString &s : statusIds)
        if (!statusId || s != *statusId) out << s;
    return out;
}

bool WorkCreatePreset::opensFull() const {
    // A priority of none counts as unset. Type, `statusIds`, parent and custom values do not open
    // the form either.
    return statusId || assigneeId || (priority && *priority != WorkPriority::none) || sprintId || fixReleaseId ||
           dueDate;
}

QList<WorkItemType> workCreateTypes(const ProjectConfig &config, bool hasParent) {
    QList<WorkItemType> out;
    // Keeps the configured order, which later settles which type is "first" when nothing else
    // decides.
    for (const WorkItemType &t : config.activeTypes())
        if (hasParent || t.level != WorkItemLevel::subtask) out << t;
    return out;
}

bool workTypeHasStatus(const ProjectConfig &config, const QString &typeId, const QString &statusId) {
    const std::optional<QString> workflow = config.workflowForType(typeId);
    // A type with no workflow holds no status at all.
    if (!workflow) return false;
    const QList<WorkflowStatus> statuses = config.statusesOf(*workflow);
    return std::any_of(statuses.begin(), statuses.end(), [&](const WorkflowStatus &s) { return s.id == statusId; });
}

std::optional<QString> workCreatePresetStatus(const ProjectConfig &config, const QString &typeId,
                                              const WorkCreatePreset &preset) {
    for (const QString &s : preset.statusChoices())
        if (workTypeHasStatus(config, typeId, s)) return s;
    return std::nullopt;
}

WorkCreateStart workCreateStart(const ProjectConfig &config, const std::optional<Project> &project,
                                const WorkCreatePreset &preset) {
    const QList<WorkItemType> types = workCreateTypes(config, preset.parentId.has_value());
    if (types.isEmpty()) return {};
    // Looks only among the offered types, so a preset or default type that is inactive, or a
    // subtask type without a parent, falls through to the next choice.
    const auto offered = [&](const std::optional<QString> &id) {
        return id && std::any_of(types.begin(), types.end(), [&](const WorkItemType &t) { return t.id == *id; });
    };
    QString type;
    if (offered(preset.typeId)) type = *preset.typeId;
    else if (project && offered(project->defaultTypeId)) type = *project->defaultTypeId;
    else {
        const auto standard = std::find_if(types.begin(), types.end(),
                                           [](const WorkItemType &t) { return t.level == WorkItemLevel::standard; });
        // `first()` needs a list with something in it, which the early return above ensures.
        type = standard != types.end() ? standard->id : types.first().id;
    }
    const QStringList choices = preset.statusChoices();
    const auto holdsOne = [&](const QString &typeId) {
        return std::any_of(choices.begin(), choices.end(),
                           [&](const QString &s) { return workTypeHasStatus(config, typeId, s); });
    };
    // The type changes only when it holds none of the preset statuses. The first offered type that
    // holds one wins; if none does, the type stays and the override comes out empty.
    if (!choices.isEmpty() && !holdsOne(type)) {
        for (const WorkItemType &t : types)
            if (holdsOne(t.id)) {
                type = t.id;
                break;
            }
    }
    // Looked up after the type is final, since the switch above may have changed the workflow.
    return {type, workCreatePresetStatus(config, type, preset)};
}

std::optional<QString> workCreateOverrideAfterTypeChange(const ProjectConfig &config, const QString &newTypeId,
                                                         const std::optional<QString> &override,
                                                         const WorkCreatePreset &preset) {
    // No override stays no override: a type change does not bring in the preset's status by
    // itself.
    if (!override || workTypeHasStatus(config, newTypeId, *override)) return override;
    return workCreatePresetStatus(config, newTypeId, preset);
}

std::optional<WorkCreateTitleProblem> workCreateTitleProblem(const QString &title) {
    const QString t = title.trimmed();
    // A title of blanks and invisible characters is no title, as a name of them is no name.
    if (!hasVisibleText(t)) return WorkCreateTitleProblem::blank;
    // Measured after trimming, as the draft sends the trimmed title; blanks around it do not use
    // up the limit.
    if (!workTitleFits(t)) return WorkCreateTitleProblem::tooLong;
    return std::nullopt;
}

std::optional<CustomFieldDef> workCreateMissingField(const ProjectConfig &config, const QString &typeId,
                                                     const Json &custom) {
    // Fields come in the order `fieldsFor` gives, so that order decides which gap is reported
    // first.
    for (const CustomFieldDef &f : config.fieldsFor(typeId)) {
        if (!f.requiredOnCreate) continue;
        const std::string key = f.id.toStdString();
        // The order matters: `at` is reached only once the key is known to exist. If `custom` is
        // no object, every required field counts as missing.
        if (!custom.is_object() || !custom.contains(key) || isEmptyCustomValue(custom.at(key))) return f;
    }
    return std::nullopt;
}

Json workCreateCustomValues(const ProjectConfig &config, const QString &typeId, const Json &custom) {
    Json out = Json::object();
    if (!custom.is_object()) return out;
    const QList<CustomFieldDef> live = config.fieldsFor(typeId);
    for (auto it = custom.begin(); it != custom.end(); ++it) {
        if (isEmptyCustomValue(it.value())) continue;
        const QString id = QString::fromStdString(it.key());
        // Asks whether any field of the project has this id, while `applies` asks the same of the
        // type's fields only. Known but not applying is the one combination dropped, as happens
        // when a value was entered before the type was changed.
        const bool known = std::any_of(config.fields.begin(), config.fields.end(),
                                       [&](const CustomFieldDef &f) { return f.id == id; });
        const bool applies =
            std::any_of(live.begin(), live.end(), [&](const CustomFieldDef &f) { return f.id == id; });
        if (known && !applies) continue;
        out[it.key()] = it.value();
    }
    return out;
}

// Custom values are filtered by the type in the entries, so what was typed for an earlier type
// does not go along.
WorkItemDraft workCreateDraft(const ProjectConfig &config, const WorkCreateEntries &e,
                              const std::optional<QString> &parentId, bool guest) {
    WorkItemDraft d;
    d.projectId = e.projectId;
    d.typeId = e.typeId;
    d.title = e.title.trimmed();
    d.description = e.description.trimmed();
    d.priority = e.priority;
    d.parentId = parentId;
    d.dueDate = e.dueDate;
    d.labelIds = e.labelIds;
    d.custom = workCreateCustomValues(config, e.typeId, e.custom);
    // Title, description, priority, parent, due date, labels and custom values are set before this
    // point and go out for guests too. A new field that guests may not send belongs below it.
    if (guest) return d;
    d.statusId = e.statusOverride;
    d.assigneeId = e.assigneeId;
    // The agent app says nothing without an assignee, so it is sent only together with one.
    if (e.assigneeId) d.assigneeAgentAppId = e.assigneeAgentAppId;
    d.estimate = e.estimate;
    d.sprintId = e.sprintId;
    d.fixReleaseId = e.releaseId;
    d.needs = agents::normalizeAgentCapabilities(e.needs);
    return d;
}

}  // namespace vantery::work
