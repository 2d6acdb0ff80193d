/*
 * Turns the editable fields of a work item into values, labels, display texts and database
 * patches, and works out which statuses and required fields a change of status offers. `ItemField`
 * is the hub: `valueOn` reads the current value from an item, `itemFieldValueText` shows it, and
 * `patch` turns a chosen value into the columns to write. For a transition, `itemStatusChoices`
 * lists the names of missing fields, `ofRequired` maps such a name to a field, and
 * `requiredFieldsPatch` merges the entered values into one patch. Custom fields share a single
 * JSON map on the item, so patches for them build on the map already there. The code holds no
 * state of its own; names of people, sprints and the like come in through the context.
 */
#include "vantery/features/work_item/application/item_fields.h"

#include "vantery/core/models/chat/display_text.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Strings come out without JSON quotes and null as an empty text. Other values use their JSON
// form, so the number 5 gives "5" and true gives "true".
QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump());
}

// Starting from `Json::array()` makes an empty list `[]`; a default-constructed `Json` would stay
// null.
Json listOf(const QStringList &list) {
    Json out = Json::array();
    for (const QString &s : list) out.push_back(s.toStdString());
    return out;
}

// Column names as `patch` writes them. They do not follow the kind names throughout: an epic is
// stored as the parent of the item, in `parent_id`.
const char *columnOf(ItemFieldKind kind) {
    switch (kind) {
    case ItemFieldKind::assignee: return "assignee_id";
    case ItemFieldKind::priority: return "priority";
    case ItemFieldKind::dueDate: return "due_date";
    case ItemFieldKind::startDate: return "start_date";
    case ItemFieldKind::estimate: return "estimate";
    case ItemFieldKind::epic: return "parent_id";
    case ItemFieldKind::sprint: return "sprint_id";
    case ItemFieldKind::fixRelease: return "fix_release_id";
    case ItemFieldKind::labels: return "label_ids";
    case ItemFieldKind::needs: return "needs";
    case ItemFieldKind::custom: return "custom";
    }
    return "";
}

// The names a transition may require, by kind; kinds without one are never required.
std::optional<QString> requiredNameOf(ItemFieldKind kind) {
    // These names differ from the columns, for example "assignee" here against "assignee_id" in
    // `columnOf`, so the two tables cannot stand in for each other.
    switch (kind) {
    case ItemFieldKind::assignee: return QStringLiteral("assignee");
    case ItemFieldKind::dueDate: return QStringLiteral("due_date");
    case ItemFieldKind::estimate: return QStringLiteral("estimate");
    case ItemFieldKind::sprint: return QStringLiteral("sprint");
    case ItemFieldKind::fixRelease: return QStringLiteral("fix_release");
    default: return std::nullopt;
    }
}

// `ofRequired` searches this list, so a new kind that a transition may require has to be added
// here as well as in `requiredNameOf`.
constexpr ItemFieldKind kAllKinds[] = {ItemFieldKind::assignee, ItemFieldKind::priority, ItemFieldKind::dueDate,
                                       ItemFieldKind::startDate, ItemFieldKind::estimate, ItemFieldKind::epic,
                                       ItemFieldKind::sprint, ItemFieldKind::fixRelease, ItemFieldKind::labels,
                                       ItemFieldKind::needs, ItemFieldKind::custom};

QString nameOrUnknownPerson(const AppLocalizations &l, const ItemMemberNames &members, const QString &id) {
    const auto it = members.constFind(id);
    return it != members.constEnd() ? *it : l.agentAccessUnknownPerson();
}

}  // namespace

// A third spelling beside the columns and the required names: `dueDate` here is `due_date` in both
// of those.
QString itemFieldKindName(ItemFieldKind kind) {
    switch (kind) {
    case ItemFieldKind::assignee: return QStringLiteral("assignee");
    case ItemFieldKind::priority: return QStringLiteral("priority");
    case ItemFieldKind::dueDate: return QStringLiteral("dueDate");
    case ItemFieldKind::startDate: return QStringLiteral("startDate");
    case ItemFieldKind::estimate: return QStringLiteral("estimate");
    case ItemFieldKind::epic: return QStringLiteral("epic");
    case ItemFieldKind::sprint: return QStringLiteral("sprint");
    case ItemFieldKind::fixRelease: return QStringLiteral("fixRelease");
    case ItemFieldKind::labels: return QStringLiteral("labels");
    case ItemFieldKind::needs: return QStringLiteral("needs");
    case ItemFieldKind::custom: return QStringLiteral("custom");
    }
    return {};
}

// Only the empty alternative and JSON null count as none. An empty array or string is still a
// value, which is why the label and needs cases in `itemFieldValueText` test for emptiness
// themselves.
bool itemValueIsNone(const ItemValue &value) {
    if (std::holds_alternative<std::monostate>(value)) return true;
    if (const Json *j = std::get_if<Json>(&value)) return j->is_null();
    return false;
}

// Gives the value in the form that `patch` and `itemFieldValueText` accept. Unset single values
// come back as the empty alternative, while labels and needs give an array even when they are
// empty.
ItemValue ItemField::valueOn(const WorkItemSummary &item) const {
    auto text = [](const std::optional<QString> &s) -> ItemValue {
        return s ? ItemValue(Json(s->toStdString())) : ItemValue();
    };
    switch (kind) {
    case ItemFieldKind::assignee:
        // An agent pick needs both ids. With only the app id set, the field reads as unassigned;
        // with only the user id, as a plain person.
        if (item.assigneeAgentAppId && item.assigneeId) return ItemAgentPick{*item.assigneeAgentAppId, *item.assigneeId};
        return text(item.assigneeId);
    case ItemFieldKind::priority: return Json(wireName(item.priority).toStdString());
    case ItemFieldKind::dueDate: return item.dueDate ? ItemValue(Json(item.dueDate->toJson().toStdString())) : ItemValue();
    case ItemFieldKind::startDate:
        return item.startDate ? ItemValue(Json(item.startDate->toJson().toStdString())) : ItemValue();
    case ItemFieldKind::estimate: return item.estimate ? ItemValue(Json(*item.estimate)) : ItemValue();
    case ItemFieldKind::epic: return text(item.parentId);
    case ItemFieldKind::sprint: return text(item.sprintId);
    case ItemFieldKind::fixRelease: return text(item.fixReleaseId);
    case ItemFieldKind::labels: return listOf(item.labelIds);
    case ItemFieldKind::needs: return listOf(item.needs);
    case ItemFieldKind::custom: {
        if (!customField || !item.custom.is_object()) return {};
        const auto it = item.custom.find(customField->id.toStdString());
        // A missing key and a stored null both read as no value.
        if (it == item.custom.end() || it->is_null()) return {};
        return *it;
    }
    }
    return {};
}

QString ItemField::label(const AppLocalizations &l) const {
    switch (kind) {
    case ItemFieldKind::assignee: return l.workCommonFieldAssignee();
    case ItemFieldKind::priority: return l.workCommonFieldPriority();
    case ItemFieldKind::dueDate: return l.workCommonFieldDueDate();
    case ItemFieldKind::startDate: return l.planningStartDate();
    case ItemFieldKind::estimate: return l.workCommonFieldEstimate();
    case ItemFieldKind::epic: return l.workTypeEpic();
    case ItemFieldKind::sprint: return l.workCommonFieldSprint();
    case ItemFieldKind::fixRelease: return l.workCommonFieldFixVersion();
    case ItemFieldKind::labels: return l.workCommonFieldLabels();
    case ItemFieldKind::needs: return l.workCommonFieldNeeds();
    case ItemFieldKind::custom: return customField ? customField->name : QString();
    }
    return {};
}

// Returns only the columns this field changes. `item` matters just for custom fields, where the
// existing map is the starting point.
WorkRow ItemField::patch(const WorkItemSummary &item, const ItemValue &value) const {
    WorkRow out = WorkRow::object();
    if (kind == ItemFieldKind::assignee) {
        // Each branch writes both assignee columns. If the agent column were left out when a
        // person is chosen, the item would keep the former agent's app id beside the new user id.
        if (const auto *agent = std::get_if<ItemAgentPick>(&value)) {
            out["assignee_id"] = agent->userId.toStdString();
            out["assignee_agent_app_id"] = agent->appId.toStdString();
        } else if (const auto *add = std::get_if<ItemAddMember>(&value)) {
            out["assignee_id"] = add->userId.toStdString();
            out["assignee_agent_app_id"] = nullptr;
        } else {
            const Json *j = std::get_if<Json>(&value);
            // The empty alternative has no `Json` inside and becomes null, which clears the
            // assignee.
            out["assignee_id"] = j ? *j : Json();
            out["assignee_agent_app_id"] = nullptr;
        }
        return out;
    }
    // Anything that is not JSON turns into null here, so clearing a field with an empty
    // `ItemValue` works the same as with JSON null.
    const Json plain = std::holds_alternative<Json>(value) ? std::get<Json>(value) : Json();
    if (kind == ItemFieldKind::custom) {
        // The patch carries the complete map, so the other custom values must be copied along.
        // With `{"a":1,"b":2}` on the item, setting "b" to null yields `{"a":1}`; an empty value
        // removes the key and is not stored.
        Json map = item.custom.is_object() ? item.custom : Json::object();
        if (customField) {
            const std::string id = customField->id.toStdString();
            if (isEmptyCustomValue(plain)) map.erase(id);
            else map[id] = plain;
        }
        out["custom"] = map;
        return out;
    }
    // Cleared lists are written as `[]`, in line with what `valueOn` returns for an item without
    // labels or needs.
    if ((kind == ItemFieldKind::labels || kind == ItemFieldKind::needs) && plain.is_null()) {
        out[columnOf(kind)] = Json::array();
        return out;
    }
    out[columnOf(kind)] = plain;
    return out;
}

// Maps a name from a transition's needs to a field. "cf:" plus an id means a custom field, with
// the id compared without regard to case; other names go through `requiredNameOf`. An unknown name
// gives no field.
std::optional<ItemField> ItemField::ofRequired(const QString &name, const ProjectConfig &config) {
    if (name.startsWith(QLatin1String("cf:"))) {
        const QString id = name.mid(3).toLower();
        for (const CustomFieldDef &f : config.fields) {
            if (f.id.toLower() != id) continue;
            // An archived field ends the search with no result, so no entry is offered for it.
            if (f.archivedAt) return std::nullopt;
            return ItemField::ofCustom(f);
        }
        return std::nullopt;
    }
    // The comparison is between an optional and a string, so kinds without a required name never
    // match, not even for an empty `name`.
    for (ItemFieldKind kind : kAllKinds)
        if (requiredNameOf(kind) == name) return ItemField::of(kind);
    return std::nullopt;
}

// Decides whether a custom value is erased in `patch` and whether it gets a text. The number 0 and
// the boolean false are real values and not empty; a string of blanks is empty.
bool isEmptyCustomValue(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    if (value.is_array()) return value.empty();
    return false;
}

// Reads a number typed by a person, trying a lone decimal comma first, then the locale, then the C
// locale. Blank or unreadable input gives no value.
std::optional<double> parseItemNumber(const QString &input, const QString &localeName) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    // One comma not followed by a group of exactly three digits is a decimal comma.
    static const QRegularExpression decimalComma(QStringLiteral("^[+-]?[0-9]*,([0-9]{0,2}|[0-9]{4,})$"));
    // "1,5" and "1,2345" become 1.5 and 1.2345 in any locale. "1,500" has exactly three digits
    // after the comma and is left to the locale: English reads 1500, German 1.5. A lone ","
    // matches the pattern too, but fails to convert and moves on.
    if (text.count(QLatin1Char(',')) == 1 && !text.contains(QLatin1Char('.')) && decimalComma.match(text).hasMatch()) {
        const double v = QLocale::c().toDouble(QString(text).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
        if (ok) return v;
    }
    const QLocale locale(localeName.isEmpty() ? QStringLiteral("en") : localeName);
    double v = locale.toDouble(text, &ok);
    if (ok) return v;
    // Last try for input with a decimal point that the chosen locale does not accept.
    v = QLocale::c().toDouble(text, &ok);
    if (ok) return v;
    return std::nullopt;
}

// An absent role compares unequal to every role, so it grants neither guest nor admin. Admin
// rights come from the organization role or from an admin row in the project config.
WorkItemAccess workItemAccess(const ProjectConfig &config, const WorkItemSummary &item, const Project &project,
                              std::optional<OrgRole> role, const std::optional<QString> &userId) {
    WorkItemAccess a;
    a.guest = role == OrgRole::guest;
    a.admin = role == OrgRole::owner || role == OrgRole::admin || (userId && config.hasAdminRow(*userId));
    // Testing `userId` first keeps a missing user from counting as the reporter.
    a.reporter = userId && item.reporterId == userId;
    a.projectArchived = project.archivedAt.has_value();
    return a;
}

// Picks the message for a failed write. `generalText` is the fallback for errors that have no more
// precise text, and it also serves when a connection is needed.
QString itemWriteErrorText(const AppLocalizations &l, const std::exception_ptr &error, const ProjectConfig &config,
                           const QString &generalText) {
    const std::optional<WorkError> work = WorkError::from(error);
    if (!work) {
        try {
            // The type behind an `exception_ptr` can only be told by throwing it again. The check
            // comes first because rethrowing a null pointer is undefined behavior.
            if (error) std::rethrow_exception(error);
        } catch (const std::invalid_argument &) {
            return l.workItemErrorInvalid();
        } catch (...) {
        }
        return generalText;
    }
    if (work->code() == WorkErrorCode::needsConnection) return generalText;
    if (work->code() == WorkErrorCode::rankInvalid) return l.workItemErrorInvalid();
    // The callback lets the message use a field's name in place of its id; an id the config does
    // not know gives no name.
    return workErrorText(l, *work, [&config](const QString &id) -> std::optional<QString> {
        if (const CustomFieldDef *f = config.field(id)) return f->name;
        return std::nullopt;
    });
}

// Text of one custom value by the kind of its field, or none when it is empty. A value that does
// not fit its kind, such as a string in a number field, mostly falls back to its raw text.
std::optional<QString> customValueText(const AppFormats &formats, const CustomFieldDef &field, const Json &value,
                                       const ItemMemberNames &members) {
    if (isEmptyCustomValue(value)) return std::nullopt;
    const AppLocalizations &l = formats.l10n();
    auto optionLabel = [&](const Json &id) {
        const CustomFieldOption *o = field.option(textOf(id));
        return o ? o->label : l.workItemUnknownValue();
    };
    switch (field.kind) {
    case CustomFieldKind::text:
    case CustomFieldKind::url: return textOf(value);
    case CustomFieldKind::number:
        if (value.is_number()) return formats.decimal(value.get<double>(), 6);
        return textOf(value);
    case CustomFieldKind::date: {
        // The formatter takes a date with a time, and noon exists even on days when a clock change
        // skips local midnight.
        if (const auto d = WorkDate::tryParse(textOf(value)))
            return formats.date(QDateTime(QDate(d->year, d->month, d->day), QTime(12, 0)));
        return textOf(value);
    }
    // An unchecked box has a text of its own, because false passes the empty check above. A value
    // that is not a boolean also reads as unchecked.
    case CustomFieldKind::checkbox: return value.is_boolean() && value.get<bool>() ? l.workListYes() : l.workItemCheckboxNo();
    case CustomFieldKind::singleSelect: return optionLabel(value);
    case CustomFieldKind::multiSelect: {
        QStringList out;
        if (value.is_array())
            for (const Json &v : value) out << optionLabel(v);
        return formats.list(out);
    }
    case CustomFieldKind::member: return nameOrUnknownPerson(l, members, textOf(value));
    case CustomFieldKind::multiMember: {
        QStringList out;
        if (value.is_array())
            for (const Json &v : value) out << nameOrUnknownPerson(l, members, textOf(v));
        return formats.list(out);
    }
    }
    return textOf(value);
}

// Text of a field's value, or none when there is nothing to show. Ids are resolved through the
// context, and an id missing there gets a placeholder text, so the raw id is not shown.
std::optional<QString> itemFieldValueText(const AppFormats &formats, const ItemValueContext &context,
                                          const ItemField &field, const ItemValue &value) {
    if (itemValueIsNone(value)) return std::nullopt;
    const AppLocalizations &l = formats.l10n();
    if (const auto *agent = std::get_if<ItemAgentPick>(&value)) {
        // No agent directory in this build: the person the agent acts for.
        return nameOrUnknownPerson(l, context.members, agent->userId);
    }
    if (const auto *add = std::get_if<ItemAddMember>(&value)) return nameOrUnknownPerson(l, context.members, add->userId);
    // `std::get` throws for another alternative, so the returns above for none, agent and added
    // member have to come first.
    const Json &v = std::get<Json>(value);
    auto lookup = [&](const QHash<QString, QString> &names, const QString &fallback) {
        const auto it = names.constFind(textOf(v));
        return it != names.constEnd() ? *it : fallback;
    };
    switch (field.kind) {
    case ItemFieldKind::assignee: return nameOrUnknownPerson(l, context.members, textOf(v));
    case ItemFieldKind::priority: return workPriorityName(l, parseWorkPriorityText(textOf(v)));
    case ItemFieldKind::dueDate:
    case ItemFieldKind::startDate: {
        const auto d = WorkDate::tryParse(textOf(v));
        if (!d) return textOf(v);
        return formats.date(QDateTime(QDate(d->year, d->month, d->day), QTime(12, 0)));
    }
    case ItemFieldKind::estimate: {
        if (!v.is_number()) return textOf(v);
        // Without a project in the context the estimate is shown on the points scale.
        return workEstimateText(l, v.get<double>(),
                                context.project ? context.project->estimateScale : EstimateScale::points);
    }
    case ItemFieldKind::epic: {
        const auto it = context.epicTitles.constFind(textOf(v));
        // An epic absent from the titles is shown as not accessible, unlike sprints and releases,
        // which read as unknown.
        return it != context.epicTitles.constEnd() ? isolatedName(*it, l.workItemUntitled()) : l.workAccessNoAccess();
    }
    case ItemFieldKind::sprint: return lookup(context.sprintNames, l.workItemUnknownValue());
    case ItemFieldKind::fixRelease: return lookup(context.releaseNames, l.workItemUnknownValue());
    case ItemFieldKind::labels: {
        // `valueOn` returns `[]` for an item without labels, which `itemValueIsNone` lets through;
        // this line turns it into no text.
        if (!v.is_array() || v.empty()) return std::nullopt;
        QStringList names;
        for (const Json &id : v) {
            const Label *label = context.config ? context.config->label(textOf(id)) : nullptr;
            names << (label ? label->name : l.workItemUnknownValue());
        }
        return formats.list(names);
    }
    case ItemFieldKind::needs: {
        if (!v.is_array() || v.empty()) return std::nullopt;
        QStringList needs;
        for (const Json &n : v) needs << appLabel(textOf(n));
        return formats.list(needs);
    }
    case ItemFieldKind::custom:
        if (!field.customField) return std::nullopt;
        return customValueText(formats, *field.customField, v, context.members);
    }
    return std::nullopt;
}

// The current status comes first and is the one flagged true, followed by the options the workflow
// rules give for this access. If the config lacks the item's status, the list holds only those
// options.
QList<ItemStatusChoice> itemStatusChoices(const ProjectConfig &config, const std::optional<Project> &project,
                                          const WorkItemSummary &item, const WorkItemAccess &access) {
    QList<ItemStatusChoice> out;
    if (const WorkflowStatus *current = config.status(item.statusId)) out.push_back({*current, true, {}});
    const WorkflowRules rules(config, project);
    for (const StatusOption &option : rules.statusOptions(item, access.guest, access.admin)) {
        ItemStatusChoice choice{option.status, false, {}};
        // Other results of the check leave `needs` empty, so such a choice asks for no fields.
        if (const auto *needs = std::get_if<TransitionNeedsFields>(&option.check)) choice.needs = needs->fields;
        out.push_back(std::move(choice));
    }
    return out;
}

// Merges several entries into one patch. Entries are applied in order, and a later one replaces
// the columns of an earlier one for the same field.
WorkRow requiredFieldsPatch(const WorkItemSummary &item, const QList<std::pair<ItemField, ItemValue>> &entries) {
    WorkRow out = WorkRow::object();
    WorkItemSummary current = item;
    for (const auto &[field, value] : entries) {
        const WorkRow part = field.patch(current, value);
        for (auto it = part.begin(); it != part.end(); ++it) out[it.key()] = it.value();
        // Each custom patch holds the whole map, so the next one must start from this result. With
        // "a" set to 1 and then "b" to 2, the second part is `{"a":1,"b":2}`; built from the
        // unchanged `item` it would hold only "b" and overwrite "a".
        if (field.kind == ItemFieldKind::custom) current.custom = part["custom"];
    }
    return out;
}

// Only the points scale uses the values configured on the project; t-shirt sizes have a fixed set,
// and a project without estimates offers nothing.
QList<double> estimateChoices(const Project &project) {
    switch (project.estimateScale) {
    case EstimateScale::tshirt: return {1, 2, 3, 5, 8};
    case EstimateScale::points: return project.estimateValues;
    case EstimateScale::none: break;
    }
    return {};
}

}  // namespace vantery::work
