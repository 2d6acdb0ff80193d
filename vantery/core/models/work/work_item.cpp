/*
 * Turns rows into work items and back, and builds the rows for new items. readSummary fills the
 * shared fields for both the summary and the full item, which then adds its description; toRow
 * mirrors this, writing each column and using null for an absent value. Drafts take the other way
 * and write optional columns only when they hold something. Equality is split likewise:
 * summaryEquals compares the shared fields, and the equals methods add the type check and the
 * description. Groups yield an id text and the columns a new item in that group starts with.
 */
#include "vantery/core/models/work/work_item.h"

#include <typeinfo>

namespace vantery::work {

namespace {

// Two ways in: when textOrNullCell finds a cell, its text is parsed directly, and a cell without
// text means notStarted. Otherwise the value is fetched as JSON and parsed from there. rowPriority
// follows the same pattern, with none as its value for a cell without text.
WorkStatusCategory rowStatusCategory(const WorkRowRef &row) {
    if (const WorkCell *c = textOrNullCell(row, "status_category")) {
        const auto *t = std::get_if<QString>(c);
        return t ? parseWorkStatusCategoryText(*t) : WorkStatusCategory::notStarted;
    }
    return parseWorkStatusCategory(rowValue(row, "status_category"));
}

WorkPriority rowPriority(const WorkRowRef &row) {
    if (const WorkCell *c = textOrNullCell(row, "priority")) {
        const auto *t = std::get_if<QString>(c);
        return t ? parseWorkPriorityText(*t) : WorkPriority::none;
    }
    return parseWorkPriority(rowValue(row, "priority"));
}

// An absent date becomes JSON null instead of a missing key, so toRow keeps the same set of
// columns for every item.
Json dateJson(const std::optional<WorkDate> &d) { return d ? fromQString(d->toJson()) : Json(); }

Json estimateJson(const std::optional<double> &e) { return e ? writeNumber(*e) : Json(); }

}  // namespace

// Fills the shared columns in place, so that WorkItem can run it on its own object. A new column
// needs a line here, in toRow and in summaryEquals; left out of toRow, it would be lost on writing
// and ignored by hash().
void WorkItemSummary::readSummary(const WorkRowRef &row) {
    id = rowString(row, "id");
    orgId = rowString(row, "org_id");
    projectId = rowString(row, "project_id");
    number = rowIntOrNull(row, "number");
    typeId = rowString(row, "type_id");
    statusId = rowString(row, "status_id");
    statusCategory = rowStatusCategory(row);
    parentId = rowStringOrNull(row, "parent_id");
    initiativeId = rowStringOrNull(row, "initiative_id");
    title = rowString(row, "title");
    descriptionVersion = rowInt(row, "description_version", 1);
    priority = rowPriority(row);
    assigneeId = rowStringOrNull(row, "assignee_id");
    assigneeAgentAppId = rowStringOrNull(row, "assignee_agent_app_id");
    reporterId = rowStringOrNull(row, "reporter_id");
    startDate = rowDateOrNull(row, "start_date");
    dueDate = rowDateOrNull(row, "due_date");
    estimate = rowDoubleOrNull(row, "estimate");
    sprintId = rowStringOrNull(row, "sprint_id");
    fixReleaseId = rowStringOrNull(row, "fix_release_id");
    labelIds = rowStrings(row, "label_ids");
    needs = rowStrings(row, "needs");
    custom = rowJsonMap(row, "custom");
    rank = rowString(row, "rank");
    sourceMessageId = rowStringOrNull(row, "source_message_id");
    threadRootId = rowStringOrNull(row, "thread_root_id");
    version = rowInt(row, "version", 1);
    startedAt = rowTimeOrNull(row, "started_at");
    completedAt = rowTimeOrNull(row, "completed_at");
    canceledAt = rowTimeOrNull(row, "canceled_at");
    createdAt = rowTimeOrNull(row, "created_at");
    updatedAt = rowTimeOrNull(row, "updated_at");
    deletedAt = rowTimeOrNull(row, "deleted_at");
    deletedBy = rowStringOrNull(row, "deleted_by");
}

WorkItemSummary WorkItemSummary::fromRow(const WorkRowRef &row) {
    WorkItemSummary s;
    s.readSummary(row);
    return s;
}

// Writes every column, absent values as null. WorkItemDraft::toInsert differs on purpose of use:
// there a missing key stands for an unset value.
WorkRow WorkItemSummary::toRow() const {
    WorkRow r = Json::object();
    r["id"] = id.toStdString();
    r["org_id"] = orgId.toStdString();
    r["project_id"] = projectId.toStdString();
    r["number"] = number ? Json(*number) : Json();
    r["type_id"] = typeId.toStdString();
    r["status_id"] = statusId.toStdString();
    r["status_category"] = wireName(statusCategory).toStdString();
    r["parent_id"] = fromOptional(parentId);
    r["initiative_id"] = fromOptional(initiativeId);
    r["title"] = title.written().toStdString();
    r["description_version"] = descriptionVersion;
    r["priority"] = wireName(priority).toStdString();
    r["assignee_id"] = fromOptional(assigneeId);
    r["assignee_agent_app_id"] = fromOptional(assigneeAgentAppId);
    r["reporter_id"] = fromOptional(reporterId);
    r["start_date"] = dateJson(startDate);
    r["due_date"] = dateJson(dueDate);
    r["estimate"] = estimateJson(estimate);
    r["sprint_id"] = fromOptional(sprintId);
    r["fix_release_id"] = fromOptional(fixReleaseId);
    r["label_ids"] = fromStrings(labelIds);
    r["needs"] = fromStrings(needs);
    // Whatever custom holds, the row gets an object, so a null or other non-object is written as
    // {}.
    r["custom"] = custom.is_object() ? custom : Json::object();
    r["rank"] = rank.toStdString();
    r["source_message_id"] = fromOptional(sourceMessageId);
    r["thread_root_id"] = fromOptional(threadRootId);
    r["version"] = version;
    r["started_at"] = writeWorkTime(startedAt);
    r["completed_at"] = writeWorkTime(completedAt);
    r["canceled_at"] = writeWorkTime(canceledAt);
    r["created_at"] = writeWorkTime(createdAt);
    r["updated_at"] = writeWorkTime(updatedAt);
    r["deleted_at"] = writeWorkTime(deletedAt);
    r["deleted_by"] = fromOptional(deletedBy);
    return r;
}

// An item without a number shows an ellipsis in its place: with project key "AB", number 12 gives
// "AB-12" and no number gives "AB" followed by a dash and the ellipsis.
QString WorkItemSummary::keyWith(const QString &projectKey) const {
    return projectKey + QLatin1Char('-') + (number ? QString::number(*number) : QString(QChar(0x2026)));
}

QString WorkItemSummary::debugText(const char *className) const {
    return QLatin1String(className) + QLatin1Char('(') + id + QStringLiteral(", #") +
           (number ? QString::number(*number) : QStringLiteral("null")) + QStringLiteral(", ") + title.written() +
           QLatin1Char(')');
}

QString WorkItemSummary::toString() const { return debugText("WorkItemSummary"); }

// Compares the shared fields only, without looking at the type or at what a derived class adds;
// equals() covers those. The custom map goes through deepEquals, the rest through plain
// comparison.
bool WorkItemSummary::summaryEquals(const WorkItemSummary &o) const {
    return id == o.id && orgId == o.orgId && projectId == o.projectId && number == o.number && typeId == o.typeId &&
           statusId == o.statusId && statusCategory == o.statusCategory && parentId == o.parentId &&
           initiativeId == o.initiativeId && title == o.title && descriptionVersion == o.descriptionVersion &&
           priority == o.priority && assigneeId == o.assigneeId && assigneeAgentAppId == o.assigneeAgentAppId &&
           reporterId == o.reporterId && startDate == o.startDate && dueDate == o.dueDate &&
           estimate == o.estimate && sprintId == o.sprintId && fixReleaseId == o.fixReleaseId &&
           labelIds == o.labelIds && needs == o.needs && deepEquals(custom, o.custom) && rank == o.rank &&
           sourceMessageId == o.sourceMessageId && threadRootId == o.threadRootId && version == o.version &&
           startedAt == o.startedAt && completedAt == o.completedAt && canceledAt == o.canceledAt &&
           createdAt == o.createdAt && updatedAt == o.updatedAt && deletedAt == o.deletedAt &&
           deletedBy == o.deletedBy;
}

// The type check keeps a summary from equalling a full item that carries the same fields.
bool WorkItemSummary::equals(const WorkItemSummary &other) const {
    return typeid(*this) == typeid(other) && summaryEquals(other);
}

// Builds the whole row on each call, so the cost grows with the item; keep the result when it is
// needed repeatedly.
size_t WorkItemSummary::hash() const { return deepHash(toRow()); }

WorkItem WorkItem::of(const WorkItemSummary &summary, const std::optional<QString> &description) {
    WorkItem item;
    // Assigns just the base part of the item, which leaves description to be set separately. A
    // missing description becomes an empty text, so afterwards the two can't be told apart.
    static_cast<WorkItemSummary &>(item) = summary;
    item.description = description.value_or(QString());
    return item;
}

WorkItem WorkItem::fromRow(const WorkRow &row) {
    WorkItem item;
    item.readSummary(row);
    const Json &d = rowValue(row, "description");
    // Checked by hand because toQString would otherwise be handed numbers or objects. Null passes,
    // anything else that is no text throws WorkTypeException, which names the column and shows the
    // value.
    if (!d.is_null() && !d.is_string()) {
        throw WorkTypeException(QStringLiteral("description: expected text or null, got ") + jsonTextForm(d));
    }
    item.description = toQString(d);
    return item;
}

WorkRow WorkItem::toRow() const {
    WorkRow r = WorkItemSummary::toRow();
    r["description"] = description.toStdString();
    return r;
}

QString WorkItem::toString() const { return debugText("WorkItem"); }

// The order matters: the cast in the last term is valid only once the type check has proved other
// to be a WorkItem, and && stops before it otherwise.
bool WorkItem::equals(const WorkItemSummary &other) const {
    return typeid(*this) == typeid(other) && summaryEquals(other) &&
           description == static_cast<const WorkItem &>(other).description;
}

// Cuts to at most max UTF-16 units without splitting a surrogate pair. For "a" followed by one
// emoji the size is 3; with max 2 the cut would fall between the two halves, so n drops to 1 and
// "a" is returned.
QString cutAtCodePoint(const QString &text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype n = max;
    // Reading at(n) is within range because the text is longer than max here, and n > 0 keeps at(n
    // - 1) from going below zero when max is 0.
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
    return text.left(n);
}

// The id, project, type, title and rank are always written, the rest only when set. Optionals go
// by presence, so an estimate of 0 is written, while an empty description, empty lists and the
// priority none are left out.
WorkRow WorkItemDraft::toInsert(const QString &id, const QString &rank, const std::optional<QString> &status) const {
    WorkRow r = Json::object();
    r["id"] = id.toStdString();
    r["project_id"] = projectId.toStdString();
    r["type_id"] = typeId.toStdString();
    r["title"] = title.trimmed().toStdString();
    // The status passed in wins over the draft's own. With neither, the row has no status_id key
    // at all.
    if (const auto s = status ? status : statusId) {
        r["status_id"] = s->toStdString();
    }
    if (!description.isEmpty()) {
        r["description"] = description.toStdString();
    }
    if (priority != WorkPriority::none) {
        r["priority"] = wireName(priority).toStdString();
    }
    if (assigneeId) {
        r["assignee_id"] = assigneeId->toStdString();
    }
    if (assigneeAgentAppId) {
        r["assignee_agent_app_id"] = assigneeAgentAppId->toStdString();
    }
    if (parentId) {
        r["parent_id"] = parentId->toStdString();
    }
    if (dueDate) {
        r["due_date"] = dueDate->toJson().toStdString();
    }
    if (estimate) {
        r["estimate"] = writeNumber(*estimate);
    }
    if (sprintId) {
        r["sprint_id"] = sprintId->toStdString();
    }
    if (fixReleaseId) {
        r["fix_release_id"] = fixReleaseId->toStdString();
    }
    if (!labelIds.isEmpty()) {
        r["label_ids"] = fromStrings(labelIds);
    }
    if (!needs.isEmpty()) {
        r["needs"] = fromStrings(needs);
    }
    // The type check comes first, so a custom value that is no object is left out of the row.
    if (custom.is_object() && !custom.empty()) {
        r["custom"] = custom;
    }
    r["rank"] = rank.toStdString();
    return r;
}

// Compares titles as typed: "x" and "x " are different drafts although toInsert trims both to the
// same title.
bool operator==(const WorkItemDraft &a, const WorkItemDraft &b) {
    return a.projectId == b.projectId && a.typeId == b.typeId && a.title == b.title && a.statusId == b.statusId &&
           a.description == b.description && a.priority == b.priority && a.assigneeId == b.assigneeId &&
           a.assigneeAgentAppId == b.assigneeAgentAppId && a.parentId == b.parentId && a.dueDate == b.dueDate &&
           a.estimate == b.estimate && a.sprintId == b.sprintId && a.fixReleaseId == b.fixReleaseId &&
           a.labelIds == b.labelIds && a.needs == b.needs && deepEquals(a.custom, b.custom);
}

// The prefix keeps groups of different kinds apart even when their values match. A JSON null and a
// value of none of the three kinds both leave the text empty, so a sprint group without a value
// has the id "sprint:".
QString WorkItemGroup::id() const {
    QString text;
    if (const auto *s = std::get_if<QString>(&value)) {
        text = *s;
    } else if (const auto *p = std::get_if<WorkPriority>(&value)) {
        text = wireName(*p);
    } else if (const auto *j = std::get_if<Json>(&value)) {
        text = j->is_null() ? QString() : jsonTextForm(*j);
    }
    return by + QLatin1Char(':') + text;
}

// Picks the column from by and fills it from the group's value. A group without a value presets an
// explicit null, for example assignee_id: null, and a by that matches no case gives an empty
// object.
WorkRow WorkItemGroup::preset() const {
    WorkRow r = Json::object();
    const auto valueJson = [this]() -> Json {
        if (const auto *s = std::get_if<QString>(&value)) {
            return fromQString(*s);
        }
        if (const auto *p = std::get_if<WorkPriority>(&value)) {
            return fromQString(wireName(*p));
        }
        if (const auto *j = std::get_if<Json>(&value)) {
            return *j;
        }
        return Json();
    };
    const auto column = [&](const char *name) { r[name] = valueJson(); };
    if (by == QLatin1String("status")) {
        column("status_id");
        // The list is added only when the group spans several statuses; for a single one status_id
        // already says it all.
        if (statusIds.size() >= 2) {
            r["status_ids"] = fromStrings(statusIds);
        }
    } else if (by == QLatin1String("assignee")) {
        column("assignee_id");
    } else if (by == QLatin1String("priority")) {
        // Priority has a value of its own for "nothing set", so a group holding no WorkPriority
        // presets none instead of null.
        const auto *p = std::get_if<WorkPriority>(&value);
        r["priority"] = wireName(p ? *p : WorkPriority::none).toStdString();
    } else if (by == QLatin1String("type")) {
        column("type_id");
    } else if (by == QLatin1String("sprint")) {
        column("sprint_id");
    } else if (by == QLatin1String("fix_release")) {
        column("fix_release_id");
    } else if (by.startsWith(QLatin1String("cf:"))) {
        // For a by of "cf:f2", mid(3) drops the prefix and the preset is {"custom": {"f2":
        // value}}. Without a value the custom key is left out, unlike the columns above, which are
        // set to null.
        const Json v = valueJson();
        if (!v.is_null()) {
            Json custom = Json::object();
            custom[by.mid(3).toStdString()] = v;
            r["custom"] = custom;
        }
    }
    return r;
}

}  // namespace vantery::work
