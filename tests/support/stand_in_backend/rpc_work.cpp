// Work items on the stand-in: the refusals of item writes that the backend's policies and
// triggers give (guests, archived projects, types of the project, workflow transitions and
// their required fields, custom fields required on creation, limits), and the work
// procedures the app calls. The rules are written here on their own, not borrowed from the
// app, so a client that skips its own checks still meets them.

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// The work rules share one status and code, so a client tells their refusals apart by the text
// alone.
PgError refusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire); }

std::optional<QJsonObject> find(const World &world, const QString &table, const QJsonObject &match) {
    return world.findRow(table, match);
}

// A type belongs to a project through its project_types row, which also names the workflow. The
// empty text means there is no such row or it names none, and callers read it as "not a type of
// this project".
QString workflowOf(const World &world, const QString &projectId, const QString &typeId) {
    const auto pt = find(world, QStringLiteral("project_types"),
                         QJsonObject{{QStringLiteral("project_id"), projectId}, {QStringLiteral("type_id"), typeId}});
    return pt ? rowText(*pt, "workflow_id") : QString();
}

// The rows of `table` that may hold `value` in `column`, by index: what an item's write reads of
// its project's setup, whatever the organisation's other projects hold.
QList<QJsonObject> setupRows(const World &world, const char *table, const char *column, const QString &value) {
    // When the lookup gives no list at all, this gives an empty one. Rows are only candidates, so
    // the callers here compare the column again.
    return world.rowsHolding(QLatin1String(table), QLatin1String(column), value).value_or(QList<QJsonObject>{});
}

// Tells a project with no type setup at all from one that merely lacks a certain type: the first
// accepts any type, the second refuses.
bool projectHasTypes(const World &world, const QString &projectId) {
    for (const QJsonObject &pt : setupRows(world, "project_types", "project_id", projectId)) {
        if (rowText(pt, "project_id") == projectId) {
            return true;
        }
    }
    return false;
}

// Gives the status new items start in: of the workflow's unarchived initial ones, the lowest
// position, then the lowest id. With b at 1, a at 1 and c at 0 it is c; without c it is a. Empty
// when the workflow has none.
std::optional<QJsonObject> initialStatus(const World &world, const QString &workflowId) {
    std::optional<QJsonObject> best;
    for (const QJsonObject &s : setupRows(world, "workflow_statuses", "workflow_id", workflowId)) {
        if (rowText(s, "workflow_id") != workflowId || !s.value(QLatin1String("is_initial")).toBool() ||
            rowHeld(s, "archived_at")) {
            continue;
        }
        const auto pos = s.value(QLatin1String("position")).toInteger();
        if (!best || pos < best->value(QLatin1String("position")).toInteger() ||
            (pos == best->value(QLatin1String("position")).toInteger() && rowText(s, "id") < rowText(*best, "id"))) {
            best = s;
        }
    }
    return best;
}

// Owners and admins of the organisation are admins of each of its projects; anyone else needs a
// project_admins row for this one.
bool isAdmin(const World &world, const QString &userId, const QJsonObject &project) {
    const QString role = world.orgRole(userId, rowText(project, "org_id"));
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) {
        return true;
    }
    return find(
               world, QStringLiteral("project_admins"),
               QJsonObject{{QStringLiteral("project_id"), rowText(project, "id")}, {QStringLiteral("user_id"), userId}})
        .has_value();
}

bool isGuest(const World &world, const QString &userId, const QJsonObject &project) {
    return world.orgRole(userId, rowText(project, "org_id")) == QLatin1String("guest");
}

// Gives the project if it can still be written to. A missing project is answered as a missing
// item, an archived one with its own refusal, so callers need no further test.
QJsonObject liveProject(const World &world, const QString &projectId) {
    const auto project = world.row(QStringLiteral("projects"), projectId);
    if (!project) {
        throw refusal(QStringLiteral("work_item_not_found"));
    }
    if (rowHeld(*project, "archived_at")) {
        throw refusal(QStringLiteral("work_archived"));
    }
    return *project;
}

// A custom value counts as filled when it has content: text beyond spaces, a non-empty list
// or object, true, or any number.
bool filled(const QJsonValue &v) {
    // An empty text has no character to pass the loop and so counts as blank.
    if (v.isString()) {
        // Only spaces count as blank; a tab is content.
        for (const QChar c : v.toString()) {
            if (c != QLatin1Char(' ')) {
                return true;
            }
        }
        return false;
    }
    if (v.isArray()) {
        return !v.toArray().isEmpty();
    }
    if (v.isObject()) {
        return !v.toObject().isEmpty();
    }
    // Zero is a value and counts as filled; false, null and an absent value do not.
    return v.isDouble() || (v.isBool() && v.toBool());
}

// Tells whether a custom field is in use for items of this type. Only the stored id is lowered
// before comparing, so fieldId must already be in lower case.
bool fieldLive(const World &world, const QString &projectId, const QString &fieldId, const QString &typeId) {
    for (const QJsonObject &f : setupRows(world, "custom_field_defs", "project_id", projectId)) {
        if (rowText(f, "project_id") != projectId || rowText(f, "id").toLower() != fieldId ||
            rowHeld(f, "archived_at")) {
            continue;
        }
        const QJsonValue types = f.value(QLatin1String("type_ids"));
        // A field with no list of types, or an empty one, applies to every type of the project.
        if (!types.isArray() || types.toArray().isEmpty() || types.toArray().contains(QJsonValue(typeId))) {
            return true;
        }
    }
    return false;
}

// The transitions rule for moving `item` (its values after the write) from `fromStatus` to
// `statusId`.
void checkTransition(const World &world, const QString &userId, const QJsonObject &project, const QJsonObject &item,
                     const QString &fromStatus, const QString &statusId, bool creating) {
    const QString projectId = rowText(project, "id");
    // The type is read from the item as it will be, so a change of type is judged by the new
    // type's workflow.
    const QString workflowId = workflowOf(world, projectId, rowText(item, "type_id"));
    if (workflowId.isEmpty() && !projectHasTypes(world, projectId)) {
        return;  // a project seeded without its configuration takes any status
    }
    const auto status = world.row(QStringLiteral("workflow_statuses"), statusId);
    const auto initial = workflowId.isEmpty() ? std::nullopt : initialStatus(world, workflowId);
    // Creating an item in the initial status is no transition, so neither the admins rule nor
    // required fields apply to it.
    if (creating && initial && rowText(*initial, "id") == statusId) {
        return;
    }
    // Naming the status the item already has passes, even if that status has since been archived.
    if (!creating && fromStatus == statusId) {
        return;
    }
    // The workflow is empty here when the project has types but the item's is not one of them;
    // then no new status can be right. Otherwise the status must exist, belong to this workflow
    // and not be archived.
    if (workflowId.isEmpty() || !status || rowText(*status, "workflow_id") != workflowId ||
        rowHeld(*status, "archived_at")) {
        throw refusal(QStringLiteral("work_transition_not_allowed"));
    }
    // A new item counts as coming from the initial status, so creating it directly in a later
    // status must meet whatever the move from the initial one would demand. Without an initial
    // status only transitions open to any origin can match.
    const QString from = creating ? (initial ? rowText(*initial, "id") : QString()) : fromStatus;
    QList<QJsonObject> matching;
    for (const QJsonObject &t :
         world.rowsHolding(QStringLiteral("workflow_transitions"), QStringLiteral("to_status_id"), statusId).value_or(QList<QJsonObject>())) {
        // A transition without from_status_id applies from every status, so one move can match
        // both a general and a specific transition.
        if (rowText(t, "workflow_id") == workflowId && rowText(t, "to_status_id") == statusId &&
            (!rowHeld(t, "from_status_id") || rowText(t, "from_status_id") == from)) {
            matching.append(t);
        }
    }
    const auto workflow = world.row(QStringLiteral("workflows"), workflowId);
    // Only a workflow that restricts transitions refuses a move with no matching one. In others
    // the move passes, and with nothing matched there is nothing to require.
    if (workflow && workflow->value(QLatin1String("restrict_transitions")).toBool() && matching.isEmpty()) {
        throw refusal(QStringLiteral("work_transition_not_allowed"));
    }
    const bool admin = isAdmin(world, userId, project);
    QSet<QString> required;
    // All matching transitions apply together: a single one for admins only refuses everyone else,
    // and the required fields are the union of their lists.
    for (const QJsonObject &t : matching) {
        if (t.value(QLatin1String("admins_only")).toBool() && !admin) {
            throw refusal(QStringLiteral("work_admins_only"));
        }
        for (const QJsonValue &name : t.value(QLatin1String("required_fields")).toArray()) {
            const QString n = name.toString();
            // The id after "cf:" is lowered, since fieldLive compares in lower case: "cf:AB12"
            // becomes "cf:ab12". It also makes two spellings of one field a single entry.
            required.insert(n.startsWith(QLatin1String("cf:")) ? QStringLiteral("cf:") + n.mid(3).toLower() : n);
        }
    }
    QStringList missing;
    // Adds a field to the missing ones only if a transition requires it, the project uses it and
    // the item has no value. The order of the calls is the order in the refusal text.
    const auto need = [&](const char *name, const char *column, bool applies) {
        if (required.contains(QLatin1String(name)) && applies && !rowHeld(item, column)) {
            missing.append(QLatin1String(name));
        }
    };
    need("assignee", "assignee_id", true);
    // A project that does not estimate, or has releases or sprints turned off, is not asked for
    // that field; its items could otherwise never make the move.
    need("estimate", "estimate", rowText(project, "estimate_scale") != QLatin1String("none"));
    need("due_date", "due_date", true);
    need("fix_release", "fix_release_id", project.value(QLatin1String("releases_enabled")).toBool());
    need("sprint", "sprint_id", project.value(QLatin1String("sprints_enabled")).toBool());
    QStringList fields;
    for (const QString &name : required) {
        if (name.startsWith(QLatin1String("cf:"))) {
            fields.append(name);
        }
    }
    // A QSet has no fixed order. Sorting makes the refusal name the custom fields in the same
    // order each time.
    fields.sort();
    const QJsonObject custom = item.value(QLatin1String("custom")).toObject();
    for (const QString &name : fields) {
        const QString id = name.mid(3);
        // A required field that is archived, or not meant for the item's type, is passed over
        // instead of blocking the move.
        if (fieldLive(world, projectId, id, rowText(item, "type_id")) && !filled(custom.value(id))) {
            missing.append(name);
        }
    }
    if (!missing.isEmpty()) {
        // All missing fields are named at once, built-in ones first, for example
        // "work_transition_requires:assignee,due_date,cf:ab12".
        throw refusal(QStringLiteral("work_transition_requires:") + missing.join(QLatin1Char(',')));
    }
}

// A parent out of the writer's sight is left to the reference check, which answers it as one
// that is not there.
void checkParent(const World &world, const QString &userId, const QJsonObject &item) {
    // An item without a parent, or one whose parent is being cleared, has nothing to compare.
    if (!rowHeld(item, "parent_id")) {
        return;
    }
    const auto parent = world.row(QStringLiteral("work_items"), rowText(item, "parent_id"));
    if (parent && world.canRead(userId, QStringLiteral("work_items"), *parent) &&
        rowText(*parent, "project_id") != rowText(item, "project_id")) {
        throw refusal(QStringLiteral("work_parent_other_project"));
    }
}

// Takes a whole row or only a patch. The title is tested only where it is present, so a patch that
// leaves it alone passes.
void checkLimits(const QJsonObject &item) {
    if (item.contains(QLatin1String("title"))) {
        const QString title = rowText(item, "title").trimmed();
        // The length is that of the trimmed title in UTF-16 units: 255 pass, 256 do not, and a
        // title of blanks counts as empty.
        if (title.isEmpty() || title.size() > 255) {
            // Worded and coded as a database check constraint, unlike the other limits, which use
            // the work refusals.
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"work_items\" violates check constraint "
                                         "\"work_items_title_check\""));
        }
    }
    // 100 labels pass and 101 are refused; a missing list counts as none.
    if (item.value(QLatin1String("label_ids")).toArray().size() > 100) {
        throw refusal(QStringLiteral("work_limit_reached:labels"));
    }
}

// Gives the columns that follow from a new status: its category and the times of starting,
// completing and canceling. It is empty for an unknown status, so nothing is derived from one.
QJsonObject statusFields(const World &world, const QJsonObject &current, const QString &statusId) {
    QJsonObject out;
    const auto status = world.row(QStringLiteral("workflow_statuses"), statusId);
    if (!status) {
        return out;
    }
    const QString category = rowText(*status, "category");
    out.insert(QStringLiteral("status_category"), category);
    // Between two statuses of one category the times stay as they were: an item moved from one
    // done status to another keeps its completed_at.
    if (category == rowText(current, "status_category")) {
        return out;
    }
    const QString now = World::timestampText(world.nowMicros());
    // started_at is set at the first start only; an item that is reopened keeps the original time.
    if (category == QLatin1String("started") && !rowHeld(current, "started_at")) {
        out.insert(QStringLiteral("started_at"), now);
    }
    // Both times are written at each change of category, so leaving a category clears its time.
    // From done to started, completed_at and canceled_at become null; from started to done,
    // completed_at becomes now.
    out.insert(QStringLiteral("completed_at"), category == QLatin1String("done") ? QJsonValue(now) : QJsonValue());
    out.insert(QStringLiteral("canceled_at"), category == QLatin1String("canceled") ? QJsonValue(now) : QJsonValue());
    return out;
}

// The first step of the procedures that act on one item. Missing, deleted and unreadable items all
// get the same refusal, so the answer does not reveal that an item exists.
QJsonObject readableItem(RpcCall &call, const QString &id) {
    const auto item = call.world.row(QStringLiteral("work_items"), id);
    if (!item || rowHeld(*item, "deleted_at") || !call.world.canRead(call.me(), QStringLiteral("work_items"), *item)) {
        throw refusal(QStringLiteral("work_item_not_found"));
    }
    return *item;
}

// Numbers count within a project: if the largest there is 41, the next is 42.
qint64 nextNumber(const World &world, const QString &projectId) {
    return largestNumber(world, QStringLiteral("work_items"), projectId) + 1;
}

// A new type (and status) for an item in its project: types must be the project's, a status
// of another workflow is judged as entering that workflow.
QJsonObject retyped(RpcCall &call, const QJsonObject &item, const QJsonObject &project, const QString &typeId,
                    const QString &statusId) {
    // Stops guests before any other rule, so moving, changing type and converting are all closed
    // to them, even for items they reported.
    if (isGuest(call.world, call.me(), project)) {
        throw refusal(QStringLiteral("work_guest_field"));
    }
    // The first condition lets a project without any type setup take whatever type is named.
    if (projectHasTypes(call.world, rowText(project, "id")) &&
        workflowOf(call.world, rowText(project, "id"), typeId).isEmpty()) {
        throw refusal(QStringLiteral("work_type_not_in_project"));
    }
    // The old workflow comes from the item's own project and type, the new one from the target
    // project and the new type.
    const QString before = workflowOf(call.world, rowText(item, "project_id"), rowText(item, "type_id"));
    const QString after = workflowOf(call.world, rowText(project, "id"), typeId);
    QJsonObject changed = item;
    changed.insert(QStringLiteral("type_id"), typeId);
    // The old status means something only if project and workflow both stay. Otherwise
    // checkTransition judges the new status as on creation, from the new workflow's initial one.
    // For a Bug turned Task in the same workflow with its status unchanged, this is false and the
    // check passes at once.
    const bool creating =
        before.isEmpty() || after.isEmpty() || before != after || rowText(item, "project_id") != rowText(project, "id");
    checkTransition(call.world, call.me(), project, changed, rowText(item, "status_id"), statusId, creating);
    // No type or status named is none (null), not the empty text.
    const auto idOrNull = [](const QString &id) { return id.isEmpty() ? QJsonValue() : QJsonValue(id); };
    QJsonObject patch{{QStringLiteral("type_id"), idOrNull(typeId)}, {QStringLiteral("status_id"), idOrNull(statusId)}};
    // Compared with the item's present category, so its times change only if the category does.
    const QJsonObject fields = statusFields(call.world, item, statusId);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        patch.insert(it.key(), it.value());
    }
    // The patch is only returned here. Callers may add to it and do the writing, so a refusal
    // above leaves the item untouched.
    return patch;
}

// Moves an item to another project with a new type and status. Both projects must be unarchived,
// the source being tested first, and everything is checked before the single write at the end.
QJsonValue moveItem(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_item_id")));
    liveProject(call.world, rowText(item, "project_id"));
    const QJsonObject target = liveProject(call.world, call.text(QStringLiteral("p_target_project_id")));
    // The caller must belong to the target's organisation and be in the project's channel. A
    // target out of their reach is answered as not found, the same as one that does not exist.
    if (call.world.orgRole(call.me(), rowText(target, "org_id")).isEmpty() ||
        !call.world.inConversation(call.me(), rowText(target, "channel_id"))) {
        throw refusal(QStringLiteral("work_item_not_found"));
    }
    // The item as it would arrive: sprint, release, custom values and labels belong to the project
    // it leaves. Judging this copy means that a sprint or custom field the target's transition
    // requires is reported missing, whatever the item held before.
    QJsonObject moving = item;
    for (const char *k : {"sprint_id", "fix_release_id"}) {
        moving.insert(QLatin1String(k), QJsonValue());
    }
    moving.insert(QStringLiteral("custom"), QJsonObject());
    moving.insert(QStringLiteral("label_ids"), QJsonArray());
    QJsonObject patch = retyped(call, moving, target, call.text(QStringLiteral("p_type_id")),
                                call.text(QStringLiteral("p_status_id")));
    // Only a real change of project gives a new number and clears what belonged to the old one; a
    // call naming the item's own project changes just type and status.
    if (rowText(item, "project_id") != rowText(target, "id")) {
        patch.insert(QStringLiteral("project_id"), rowText(target, "id"));
        // An item numbered 5 that moves to a project whose largest number is 41 becomes 42 there.
        patch.insert(QStringLiteral("number"), nextNumber(call.world, rowText(target, "id")));
        // A parent has to be in the item's own project, as checkParent demands, so the link cannot
        // survive the move.
        patch.insert(QStringLiteral("parent_id"), QJsonValue());
        for (const char *k : {"sprint_id", "fix_release_id"}) {
            patch.insert(QLatin1String(k), QJsonValue());
        }
        patch.insert(QStringLiteral("custom"), QJsonObject());
        patch.insert(QStringLiteral("label_ids"), QJsonArray());
    }
    // The shorter form of workUpdate is enough here, because retyped has already put the status
    // category and times in the patch.
    call.world.update(QStringLiteral("work_items"), rowText(item, "id"),
                      workUpdate(QStringLiteral("work_items"), item, patch));
    return QJsonValue::Null;
}

// Changes type and status within the item's project. The item goes to the check with all its
// values, so a required field it already holds counts as filled.
QJsonValue changeType(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_item_id")));
    const QJsonObject project = liveProject(call.world, rowText(item, "project_id"));
    const QJsonObject patch =
        retyped(call, item, project, call.text(QStringLiteral("p_type_id")), call.text(QStringLiteral("p_status_id")));
    call.world.update(QStringLiteral("work_items"), rowText(item, "id"),
                      workUpdate(QStringLiteral("work_items"), item, patch));
    return QJsonValue::Null;
}

// Does what changeType does and sets or clears the parent in the same write.
QJsonValue convertItem(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_item_id")));
    const QJsonObject project = liveProject(call.world, rowText(item, "project_id"));
    QJsonObject patch =
        retyped(call, item, project, call.text(QStringLiteral("p_type_id")), call.text(QStringLiteral("p_status_id")));
    const QJsonValue parent = call.param(QStringLiteral("p_parent_id"));
    // checkParent reads the parent from the item it is given, so it gets a copy holding the new
    // one. The stored item is not changed by this.
    QJsonObject probe = item;
    probe.insert(QStringLiteral("parent_id"), parent);
    checkParent(call.world, call.me(), probe);
    // Anything but a text, such as null or a missing parameter, makes the item one without a
    // parent.
    patch.insert(QStringLiteral("parent_id"), parent.isString() ? parent : QJsonValue());
    call.world.update(QStringLiteral("work_items"), rowText(item, "id"),
                      workUpdate(QStringLiteral("work_items"), item, patch));
    return QJsonValue::Null;
}

// The row is kept and only marked with the time and the person; readableItem and the searches then
// treat it as gone. The reporter may delete their own item, a guest included; others must be a
// project admin.
QJsonValue deleteItem(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_item_id")));
    const QJsonObject project = liveProject(call.world, rowText(item, "project_id"));
    // Tested before the admin rule so that a guest gets the guest refusal; the next test would
    // turn them away with another text.
    if (isGuest(call.world, call.me(), project) && rowText(item, "reporter_id") != call.me()) {
        throw refusal(QStringLiteral("work_guest_field"));
    }
    if (rowText(item, "reporter_id") != call.me() && !isAdmin(call.world, call.me(), project)) {
        throw refusal(QStringLiteral("work_admins_only"));
    }
    call.world.update(
        QStringLiteral("work_items"), rowText(item, "id"),
        workUpdate(QStringLiteral("work_items"), item,
                   QJsonObject{{QStringLiteral("deleted_at"), World::timestampText(call.world.nowMicros())},
                               {QStringLiteral("deleted_by"), call.me()}}));
    return QJsonValue::Null;
}

// The patch of one item: label additions and removals become its new label list, a custom
// map is merged into the item's own.
QJsonObject bulkItemPatch(const QJsonObject &item, const QJsonObject &patch) {
    QJsonObject out;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        // These two keys are instructions, not columns, and are turned into label_ids below. They
        // must not reach the written row.
        if (it.key() == QLatin1String("add_label_ids") || it.key() == QLatin1String("remove_label_ids")) continue;
        if (it.key() == QLatin1String("custom")) {
            // The item's map is the base: {a: 1, b: 2} with changes {b: 3} gives {a: 1, b: 3}. A
            // null in the changes is stored as null; it does not remove the key.
            QJsonObject custom = item.value(QLatin1String("custom")).toObject();
            const QJsonObject changes = it.value().toObject();
            for (auto c = changes.begin(); c != changes.end(); ++c) custom.insert(c.key(), c.value());
            out.insert(QStringLiteral("custom"), custom);
            continue;
        }
        out.insert(it.key(), it.value());
    }
    if (patch.contains(QLatin1String("add_label_ids")) || patch.contains(QLatin1String("remove_label_ids"))) {
        // A label_ids in the patch replaces the item's own list as the base, and additions and
        // removals then apply to that.
        QJsonArray labels = patch.contains(QLatin1String("label_ids")) ? patch.value(QLatin1String("label_ids")).toArray()
                                                                      : item.value(QLatin1String("label_ids")).toArray();
        // Additions skip labels already present, and removals come last, so a label in both lists
        // ends up removed. From [a, b], adding c and removing a gives [b, c].
        for (const QJsonValue &add : patch.value(QLatin1String("add_label_ids")).toArray())
            if (!labels.contains(add)) labels.append(add);
        const QJsonArray remove = patch.value(QLatin1String("remove_label_ids")).toArray();
        QJsonArray kept;
        for (const QJsonValue &l : labels)
            if (!remove.contains(l)) kept.append(l);
        out.insert(QStringLiteral("label_ids"), kept);
    }
    return out;
}

// All or nothing: every item is read and checked before the first one is written.
QJsonValue bulkUpdate(RpcCall &call) {
    const QJsonArray ids = call.param(QStringLiteral("p_ids")).toArray();
    const QJsonObject patch = call.param(QStringLiteral("p_patch")).toObject();
    // Refused before any item is read: 500 ids pass, 501 do not.
    if (ids.size() > 500) {
        throw refusal(QStringLiteral("work_limit_reached:items"));
    }
    // The only keys a bulk patch may carry. One key outside the list, such as title or project_id,
    // refuses the whole call.
    static const QSet<QString> allowed{QStringLiteral("status_id"),      QStringLiteral("priority"),
                                       QStringLiteral("assignee_id"),    QStringLiteral("sprint_id"),
                                       QStringLiteral("fix_release_id"), QStringLiteral("label_ids"),
                                       QStringLiteral("due_date"),       QStringLiteral("start_date"),
                                       QStringLiteral("estimate"),       QStringLiteral("add_label_ids"),
                                       QStringLiteral("remove_label_ids"), QStringLiteral("custom")};
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (!allowed.contains(it.key())) {
            throw refusal(QStringLiteral("work_bulk_invalid"));
        }
    }
    // Reading a wrong type as a list or map would give an empty one and the instruction would
    // vanish in silence, so it is refused instead.
    if ((patch.contains(QLatin1String("add_label_ids")) && !patch.value(QLatin1String("add_label_ids")).isArray()) ||
        (patch.contains(QLatin1String("remove_label_ids")) && !patch.value(QLatin1String("remove_label_ids")).isArray()) ||
        (patch.contains(QLatin1String("custom")) && !patch.value(QLatin1String("custom")).isObject())) {
        throw refusal(QStringLiteral("work_bulk_invalid"));
    }
    QList<QJsonObject> before;
    QList<QJsonObject> changes;
    // Any item that is missing, unreadable or breaks a rule throws here, while nothing has been
    // written yet.
    for (const QJsonValue &id : ids) {
        const QJsonObject item = readableItem(call, id.toString());
        const QJsonObject itemPatch = bulkItemPatch(item, patch);
        // The check sees the item's own expanded patch, not the shared one, so limits apply to the
        // result: an item with 99 labels that gains 2 new ones would have 101 and refuses the
        // whole call.
        checkWorkPatch(call.world, call.me(), QStringLiteral("work_items"), item, itemPatch);
        before.push_back(item);
        changes.push_back(itemPatch);
    }
    // All updates are built before the first write, in step with the items in "before". This form
    // of workUpdate adds the category and times that follow from a new status.
    QList<QJsonObject> updates;
    for (qsizetype i = 0; i < before.size(); ++i)
        updates.push_back(workUpdate(call.world, QStringLiteral("work_items"), before[i], changes[i]));
    for (qsizetype i = 0; i < before.size(); ++i)
        call.world.update(QStringLiteral("work_items"), rowText(before[i], "id"), updates[i]);
    // Gets the items as they were before the writes and the patch as the caller sent it, not the
    // versions expanded for each item.
    notifyBulkChanged(call.world, before, patch, call.me());
    return QJsonValue::Null;
}

// Lists the messages that refer to an item and that the caller may read, each with the first 200
// characters of its body.
QJsonValue backlinks(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_work_item_id")));
    QJsonArray messages;
    const QString id = rowText(item, "id");
    for (const QJsonObject &m :
         call.world.rowsContaining(QStringLiteral("messages"), QStringLiteral("work_refs"), id, QStringLiteral("id"))) {
        // The lookup gives candidates; this confirms that one of the message's references has the
        // item's id as its "id".
        bool refers = false;
        for (const QJsonValue &ref : m.value(QLatin1String("work_refs")).toArray()) {
            refers = refers || ref.toObject().value(QLatin1String("id")).toString() == id;
        }
        if (!refers || rowHeld(m, "deleted_at") || !call.world.canRead(call.me(), QStringLiteral("messages"), m)) {
            continue;
        }
        messages.append(QJsonObject{{QStringLiteral("message_id"), rowText(m, "id")},
                                    {QStringLiteral("conversation_id"), rowText(m, "conversation_id")},
                                    {QStringLiteral("sender_id"), m.value(QLatin1String("sender_id"))},
                                    {QStringLiteral("parent_id"), m.value(QLatin1String("parent_id"))},
                                    {QStringLiteral("created_at"), m.value(QLatin1String("created_at"))},
                                    {QStringLiteral("snippet"), rowText(m, "body").left(200)}});
    }
    // "pages" is part of the answer's shape and is empty in every answer.
    return QJsonObject{{QStringLiteral("messages"), messages}, {QStringLiteral("pages"), QJsonArray()}};
}

// The feedback record of an item the caller reads; guests get nothing of it.
QJsonObject feedbackRecordOf(RpcCall &call, const QJsonObject &item) {
    // Serves as the gate of the feedback procedures. The permission test comes before the lookup,
    // so a guest is denied either way and cannot learn whether a record exists.
    const auto project = call.world.row(QStringLiteral("projects"), rowText(item, "project_id"));
    if (!project || isGuest(call.world, call.me(), *project)) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    const auto record = find(call.world, QStringLiteral("feedback_items"),
                             QJsonObject{{QStringLiteral("work_item_id"), rowText(item, "id")}});
    if (!record) {
        throw refusal(QStringLiteral("feedback_not_found"));
    }
    return *record;
}

// Rows of `table` about the item's thread, each without its item id.
QJsonValue feedbackRows(RpcCall &call, const QString &table) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_work_item_id")));
    // Called for its refusals alone; the record is not needed here.
    feedbackRecordOf(call, item);
    QJsonArray out;
    // Each row is taken by value, because the two ids are removed from the answer and must stay in
    // the stored row.
    for (QJsonObject row : call.world.rows(table)) {
        if (rowText(row, "work_item_id") != rowText(item, "id")) {
            continue;
        }
        row.remove(QStringLiteral("work_item_id"));
        row.remove(QStringLiteral("id"));
        out.append(row);
    }
    return out;
}

QJsonValue feedbackMarks(RpcCall &call) { return feedbackRows(call, QStringLiteral("feedback_question_marks")); }
QJsonValue feedbackRelays(RpcCall &call) { return feedbackRows(call, QStringLiteral("feedback_relays")); }

// Only the project's admins, and only with a second factor of this session.
QJsonValue feedbackBlock(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_work_item_id")));
    const QJsonObject record = feedbackRecordOf(call, item);
    // Blocking is refused in an archived project, even to an admin.
    const QJsonObject project = liveProject(call.world, rowText(item, "project_id"));
    if (!isAdmin(call.world, call.me(), project)) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    // Tested last, so only someone otherwise entitled is asked for the second factor. The status
    // is 403, where the other work refusals answer 400.
    if (call.caller.aal != QLatin1String("aal2")) {
        throw PgError(403, QStringLiteral("P0001"), QStringLiteral("aal2_required"));
    }
    // The state changes on the feedback record; the work item itself is left as it was.
    call.world.update(QStringLiteral("feedback_items"), rowText(record, "id"),
                      workUpdate(QStringLiteral("feedback_items"), record,
                                 QJsonObject{{QStringLiteral("state"), QStringLiteral("blocked")}}));
    return QJsonValue::Null;
}

// The git host's references naming the item, newest first, when the organisation has git on.
QJsonValue itemGitRefs(RpcCall &call) {
    const QJsonObject item = readableItem(call, call.text(QStringLiteral("p_item")));
    const QJsonObject project =
        call.world.row(QStringLiteral("projects"), rowText(item, "project_id")).value_or(QJsonObject());
    const QString orgId = rowText(project, "org_id");
    if (call.roleIn(orgId) == QLatin1String("guest")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    // The presence of the feature row is what turns git on; its other fields are not looked at for
    // this.
    const bool gitOn = find(call.world, QStringLiteral("org_features"),
                            QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("feature"), QStringLiteral("git")}})
                           .has_value();
    if (!gitOn) {
        throw refusal(QStringLiteral("git_not_enabled"));
    }
    const QJsonValue kindParam = call.param(QStringLiteral("p_kind"));
    const qint64 limitParam = call.param(QStringLiteral("p_limit")).toInteger(50);
    // The limit holds for each kind by itself, so an answer may carry up to three times as many
    // references.
    const qint64 limit = std::clamp<qint64>(limitParam, 1, 100);
    QList<QJsonObject> refs;
    for (const QJsonObject &r : call.world.rows(QStringLiteral("work_item_git_refs"))) {
        if (rowText(r, "work_item_id") == rowText(item, "id")) {
            refs << r;
        }
    }
    // The times are compared as text, which gives the order in time only while they are all
    // written in the same format.
    std::sort(refs.begin(), refs.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return rowText(a, "occurred_at") > rowText(b, "occurred_at");
    });
    QJsonObject counts;
    QJsonObject lists;
    bool connected = false;
    for (const char *kind : {"pull_request", "branch", "commit"}) {
        const QString k = QLatin1String(kind);
        // Only "branch" needs its own plural; the others take an "s". The result is the key both
        // in the counts and in the answer.
        const QString plural = k == QLatin1String("branch") ? QStringLiteral("branches") : k + QLatin1Char('s');
        qint64 count = 0;
        QJsonArray list;
        for (const QJsonObject &r : refs) {
            if (rowText(r, "kind") != k) {
                continue;
            }
            ++count;
            connected = true;
            // The kind and limit narrow the lists but not the counts: with 120 commits and a limit
            // of 50, the count is 120 and the list holds 50. Asking for branches alone leaves the
            // other lists empty and their counts full.
            if ((kindParam.isNull() || kindParam.toString() == k) && list.size() < limit) {
                QJsonObject shown = r;
                shown.remove(QStringLiteral("work_item_id"));
                list.append(shown);
            }
        }
        counts.insert(plural, count);
        lists.insert(plural, list);
    }
    for (const QJsonObject &f : call.world.rows(QStringLiteral("org_features"))) {
        if (rowText(f, "org_id") == orgId && rowText(f, "feature") == QLatin1String("git")) {
            // A feature row without the flag counts as connected. The answer is false only if the
            // flag is false and the item has no reference of the three kinds.
            connected = connected || f.value(QLatin1String("connected")).toBool(true);
        }
    }
    QJsonObject out{{QStringLiteral("item_id"), rowText(item, "id")},
                    {QStringLiteral("connected"), connected},
                    {QStringLiteral("suspended"), false},
                    {QStringLiteral("counts"), counts}};
    // The lists are placed at the top level of the answer, beside "counts", under the same plural
    // names.
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        out.insert(it.key(), it.value());
    }
    return out;
}

// Per item of a project the caller can read: the newest pull request's number and state and the
// counts of pull requests, branches and commits; refused to guests and without git.
QJsonValue projectGitSummaries(RpcCall &call) {
    const auto project = call.world.row(QStringLiteral("projects"), call.text(QStringLiteral("p_project")));
    // A project that is missing and one the caller cannot read get the same denial.
    if (!project || !call.world.canRead(call.me(), QStringLiteral("projects"), *project)) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    const QString orgId = rowText(*project, "org_id");
    if (call.roleIn(orgId) == QLatin1String("guest")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    if (!find(call.world, QStringLiteral("org_features"),
              QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("feature"), QStringLiteral("git")}})) {
        throw refusal(QStringLiteral("git_not_enabled"));
    }
    // Groups all references by item in one pass, so the loop over items needs a lookup for each
    // and no further scan.
    QHash<QString, QList<QJsonObject>> byItem;
    for (const QJsonObject &r : call.world.rows(QStringLiteral("work_item_git_refs"))) {
        byItem[rowText(r, "work_item_id")] << r;
    }
    QJsonArray out;
    for (const QJsonObject &item : call.world.rows(QStringLiteral("work_items"))) {
        const auto refs = byItem.constFind(rowText(item, "id"));
        // Items without any reference are left out of the answer, so a client has to take an
        // absent item as having none.
        if (rowText(item, "project_id") != rowText(*project, "id") || rowHeld(item, "deleted_at") ||
            refs == byItem.constEnd()) {
            continue;
        }
        qint64 prs = 0, branches = 0, commits = 0;
        std::optional<QJsonObject> newest;
        for (const QJsonObject &r : *refs) {
            const QString kind = rowText(r, "kind");
            if (kind == QLatin1String("pull_request")) {
                ++prs;
                // Newest by occurred_at, compared as text; of two equal times the one met first
                // stays.
                if (!newest || rowText(r, "occurred_at") > rowText(*newest, "occurred_at")) {
                    newest = r;
                }
            } else if (kind == QLatin1String("branch")) {
                ++branches;
            } else if (kind == QLatin1String("commit")) {
                ++commits;
            }
        }
        QJsonObject summary{{QStringLiteral("item_id"), rowText(item, "id")},
                            {QStringLiteral("pull_requests"), prs},
                            {QStringLiteral("branches"), branches},
                            {QStringLiteral("commits"), commits}};
        // The reference text of a pull request is its number, "42" giving 42. Both fields are null
        // for an item that has only branches or commits.
        summary.insert(QStringLiteral("pr_number"),
                       newest ? QJsonValue(rowText(*newest, "ref").toLongLong()) : QJsonValue());
        summary.insert(QStringLiteral("pr_state"), newest ? newest->value(QLatin1String("state")) : QJsonValue());
        out.append(summary);
    }
    return out;
}

// Finds what a key such as ENG-7 names. The answer is a list of one entry, or an empty one for no
// match. Work items are tried first, so a project's item wins over an initiative with the same key
// and number.
QJsonValue resolveKey(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const QString key = call.text(QStringLiteral("p_key"));
    const qint64 number = call.param(QStringLiteral("p_number")).toInteger();
    // A key names a project or the initiatives by its current text or an earlier one; the
    // answer carries the current one.
    QSet<QString> projects;
    bool initiatives = false;
    for (const QJsonObject &k : call.world.rows(QStringLiteral("project_keys"))) {
        // One text may be recorded for both a project and the initiatives, so the loop gathers all
        // its meanings instead of stopping at the first.
        if (rowText(k, "org_id") != orgId || rowText(k, "key") != key) continue;
        if (rowText(k, "kind") == QLatin1String("initiative")) initiatives = true;
        else if (rowHeld(k, "project_id")) projects.insert(rowText(k, "project_id"));
    }
    for (const QJsonObject &p : call.world.rows(QStringLiteral("projects"))) {
        // A project matches by its present key, or by any key recorded for it in project_keys.
        if (rowText(p, "org_id") != orgId || (rowText(p, "key") != key && !projects.contains(rowText(p, "id")))) {
            continue;
        }
        for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
            // The item must be undeleted and readable; otherwise the search goes on and may end in
            // the empty answer, the same as for a number that was never used.
            if (rowText(w, "project_id") == rowText(p, "id") &&
                w.value(QLatin1String("number")).toInteger() == number && !rowHeld(w, "deleted_at") &&
                call.world.canRead(call.me(), QStringLiteral("work_items"), w)) {
                // The key is the project's present one: if OLD was renamed to NEW, asking for
                // OLD-7 answers NEW and 7.
                return QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("item")},
                                              {QStringLiteral("id"), rowText(w, "id")},
                                              {QStringLiteral("key"), rowText(p, "key")},
                                              {QStringLiteral("number"), number},
                                              {QStringLiteral("project_id"), rowText(p, "id")}}};
            }
        }
    }
    // A second pass over the keys, because the typed key may be an earlier prefix while the answer
    // should carry the current one. It also notes whether the organisation has any prefix at all.
    QString prefix;
    bool anyPrefix = false;
    for (const QJsonObject &k : call.world.rows(QStringLiteral("project_keys")))
        if (rowText(k, "org_id") == orgId && rowText(k, "kind") == QLatin1String("initiative")) {
            anyPrefix = true;
            if (k.value(QLatin1String("is_current")).toBool()) prefix = rowText(k, "key");
        }
    // An organisation that never named its prefix uses "INIT", as its messages' keys do.
    if (!anyPrefix && key == QLatin1String("INIT")) {
        initiatives = true;
        prefix = key;
    }
    if (!initiatives) return QJsonArray();
    // Archived initiatives keep their keys.
    for (const QJsonObject &i : call.world.rows(QStringLiteral("initiatives"))) {
        // The key has already been matched to the initiatives, so the number alone picks the one.
        // If no prefix is marked current, the answer repeats the typed key.
        if (rowText(i, "org_id") == orgId && i.value(QLatin1String("number")).toInteger() == number &&
            call.world.canRead(call.me(), QStringLiteral("initiatives"), i))
            return QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("initiative")},
                                          {QStringLiteral("id"), rowText(i, "id")},
                                          {QStringLiteral("key"), prefix.isEmpty() ? key : prefix},
                                          {QStringLiteral("number"), number}}};
    }
    return QJsonArray();
}

// Titles holding every word of the query, newest first; a typed key ("ENG-", "ENG-1") finds the
// project's items whose number starts with its digits.
QJsonValue search(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const QString query = call.text(QStringLiteral("p_query"));
    // Skipping empty parts means extra spaces add no words, and a blank query gives none.
    const QStringList words = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A key as people type it: with or without "#", in any letter case, a current or an earlier key.
    static const QRegularExpression typedKey(QStringLiteral("^#?([A-Za-z][A-Za-z0-9]{1,5})-([0-9]{0,9})$"));
    // A bare number, "12" or "#12", is looked for in every project the search covers.
    static const QRegularExpression digits(QStringLiteral("^#?([0-9]+)$"));
    // Without a match the captured texts below are empty, so later code tests hasMatch before
    // relying on them.
    const QRegularExpressionMatch key = typedKey.match(query.trimmed());
    const QString typedKeyText = key.captured(1).toUpper();
    const QRegularExpressionMatch numberMatch = digits.match(query.trimmed());
    const bool numeric = numberMatch.hasMatch();
    const QString typedNumber = numberMatch.captured(1);
    QSet<QString> keyedProjects;  // projects the typed key names, now or before
    // Projects are gathered by their present key and by the recorded ones, so an old key still
    // finds the items after a rename.
    if (key.hasMatch()) {
        for (const QJsonObject &p : call.world.rows(QStringLiteral("projects")))
            if (rowText(p, "org_id") == orgId && rowText(p, "key") == typedKeyText) keyedProjects.insert(rowText(p, "id"));
        for (const QJsonObject &k : call.world.rows(QStringLiteral("project_keys")))
            if (rowText(k, "org_id") == orgId && rowText(k, "kind") == QLatin1String("project") &&
                rowText(k, "key") == typedKeyText)
                keyedProjects.insert(rowText(k, "project_id"));
    }
    // An empty text means no restriction to one project.
    const QString projectId = call.text(QStringLiteral("p_project_id"));
    const int limit = call.param(QStringLiteral("p_limit")).toInt(20);
    // A key or number match ranks above a title match; the service's key score is 1000.
    QList<std::pair<int, QJsonObject>> found;
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
        if (rowText(w, "org_id") != orgId || rowHeld(w, "deleted_at") ||
            (!projectId.isEmpty() && rowText(w, "project_id") != projectId) ||
            !call.world.canRead(call.me(), QStringLiteral("work_items"), w)) {
            continue;
        }
        const QJsonValue number = w.value(QLatin1String("number"));
        // An item without a number gives the empty text, which the key and number matches then
        // pass over.
        const QString numberText = number.isDouble() ? QString::number(number.toInteger()) : QString();
        // The exact key first, then the numbers that start with the typed digits.
        if (key.hasMatch()) {
            // "ENG-1" finds number 1 with score 1000 and 10 to 19 with 900. "ENG-" has no digits,
            // and since every text starts with the empty one, it finds all numbered items of the
            // project with 900.
            if (keyedProjects.contains(rowText(w, "project_id")) && !numberText.isEmpty() &&
                numberText.startsWith(key.captured(2))) {
                found.append({numberText == key.captured(2) ? 1000 : 900, w});
            }
            // Once the query reads as a key, titles are not searched, whether or not this item
            // matched.
            continue;
        }
        // An exact number ranks with an exact key, and the continue keeps the item from being
        // added a second time below.
        if (numeric && numberText == typedNumber) {
            found.append({1000, w});
            continue;
        }
        const QString title = rowText(w, "title").toLower();
        // Starts false for a query without words, because a loop over nothing would otherwise
        // match every title.
        bool all = !words.isEmpty();
        for (const QString &word : words) {
            all = all && title.contains(word);
        }
        // Numbers that only start with the typed digits rank with the title matches: "12" finds
        // item 120 and a title containing "12", both with 500.
        if (all || (numeric && numberText.startsWith(typedNumber))) {
            found.append({500, w});
        }
    }
    // Higher scores first, then the latest update. The sort is stable, so items equal in both keep
    // the order of the table.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first) return a.first > b.first;
        return World::parseTimestamp(rowText(a.second, "updated_at")).value_or(0) >
               World::parseTimestamp(rowText(b.second, "updated_at")).value_or(0);
    });
    QJsonArray out;
    for (const auto &[score, w] : found) {
        // Cut only after sorting, so the best matches are the ones kept.
        if (out.size() >= limit) {
            break;
        }
        const auto project = call.world.row(QStringLiteral("projects"), rowText(w, "project_id"));
        out.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("item")},
                               {QStringLiteral("id"), rowText(w, "id")},
                               {QStringLiteral("project_id"), rowText(w, "project_id")},
                               {QStringLiteral("key"), project ? rowText(*project, "key") : QString()},
                               {QStringLiteral("number"), w.value(QLatin1String("number"))},
                               {QStringLiteral("title"), rowText(w, "title")},
                               {QStringLiteral("status_category"), rowText(w, "status_category")},
                               {QStringLiteral("score"), score},
                               {QStringLiteral("updated_at"), w.value(QLatin1String("updated_at"))}});
    }
    // Initiatives: by their key (the current prefix and number) or by name, outside any project.
    {
        // Initiatives follow the items and fill only the room left under the limit. They are not
        // sorted in with them, so an exact initiative key can stand after a mere title match.
        QString prefix;
        QSet<QString> prefixes;  // the current prefix and the earlier ones
        for (const QJsonObject &k : call.world.rows(QStringLiteral("project_keys"))) {
            if (rowText(k, "org_id") != orgId || rowText(k, "kind") != QLatin1String("initiative")) continue;
            prefixes.insert(rowText(k, "key"));
            if (k.value(QLatin1String("is_current")).toBool() && !rowHeld(k, "retired_at")) prefix = rowText(k, "key");
        }
        // The assignment inside sets the current prefix as well, so an organisation without
        // recorded prefixes can be searched by "INIT-3".
        if (prefixes.isEmpty()) prefixes.insert(prefix = QStringLiteral("INIT"));
        for (const QJsonObject &i : call.world.rows(QStringLiteral("initiatives"))) {
            if (out.size() >= limit) break;
            if (rowText(i, "org_id") != orgId || rowHeld(i, "archived_at") ||
                !call.world.canRead(call.me(), QStringLiteral("initiatives"), i)) {
                continue;
            }
            const QString numberText = QString::number(i.value(QLatin1String("number")).toInteger());
            int score = 0;
            // An earlier prefix is accepted as typed, but the answer shows the current one, so
            // without a current prefix no initiative is found by key.
            if (key.hasMatch() && !prefix.isEmpty() && prefixes.contains(typedKeyText) &&
                numberText.startsWith(key.captured(2))) {
                score = numberText == key.captured(2) ? 1000 : 900;
            } else if (!key.hasMatch() && !words.isEmpty()) {
                bool all = true;
                // Every word must occur in the name, in any order and letter case.
                for (const QString &word : words) all = all && rowText(i, "name").toLower().contains(word);
                if (all) score = 500;
            }
            // A score of 0 stands for no match.
            if (!score) continue;
            out.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("initiative")},
                                   {QStringLiteral("id"), rowText(i, "id")},
                                   {QStringLiteral("key"), prefix},
                                   {QStringLiteral("number"), i.value(QLatin1String("number"))},
                                   {QStringLiteral("title"), rowText(i, "name")},
                                   {QStringLiteral("score"), score},
                                   {QStringLiteral("updated_at"), i.value(QLatin1String("updated_at"))}});
        }
    }
    return out;
}

// What a member may learn of items they cannot read: key, title and channel, only for items
// whose project channel is public (the member could join it); at most 100 references a call.
QJsonValue refPeeks(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString role = call.roleIn(orgId);
    const QJsonArray refs = call.param(QStringLiteral("p_refs")).toArray();
    // Too many references refuse the whole call instead of dropping the surplus.
    if (refs.size() > 100) throw PgError(400, QStringLiteral("22023"), QStringLiteral("too many references"));
    QJsonArray out;
    // A guest gets an empty list and no error, the same answer as for references that lead
    // nowhere.
    if (role == QLatin1String("guest")) return out;
    // Stricter than the keys of the search: "ENG-7" matches, while "eng-7", "#ENG-7" and "ENG-07"
    // do not.
    static const QRegularExpression keyText(QStringLiteral("^([A-Z][A-Z0-9]{1,5})-([1-9][0-9]{0,8})$"));
    for (const QJsonValue &v : refs) {
        const QString ref = v.toString();
        // A reference is tried as an item id first and read as a key only if no item has that id.
        std::optional<QJsonObject> item = call.world.row(QStringLiteral("work_items"), ref);
        std::optional<QJsonObject> project;
        if (!item) {
            const QRegularExpressionMatch m = keyText.match(ref);
            // References that resolve to nothing are left out without an error. The answer may
            // therefore be shorter than the request, and each entry repeats its "ref" to be
            // matched up.
            if (!m.hasMatch()) continue;
            // Each key is looked up by index: the project by its key, the item by its number.
            for (const QJsonObject &p : call.world.rowsHolding(QStringLiteral("projects"), QStringLiteral("key"), m.captured(1)).value_or(QList<QJsonObject>())) {
                // The index gives projects of any organisation with this key, so both organisation
                // and key are compared again. Only the present key counts here, not earlier ones.
                if (rowText(p, "org_id") == orgId && rowText(p, "key") == m.captured(1)) project = p;
            }
            if (!project) continue;
            for (const QString &id :
                 numberedIds(call.world, QStringLiteral("work_items"), rowText(*project, "id"), m.captured(2).toLongLong())) {
                if (const auto w = call.world.row(QStringLiteral("work_items"), id)) item = w;
            }
        }
        // Needed for items found by id, which may belong to another organisation.
        if (!item || rowText(*item, "org_id") != orgId || rowHeld(*item, "deleted_at")) continue;
        // An item found by its id has not had its project looked up yet.
        if (!project) project = call.world.row(QStringLiteral("projects"), rowText(*item, "project_id"));
        if (!project) continue;
        const auto channel = call.world.row(QStringLiteral("conversations"), rowText(*project, "channel_id"));
        // A missing, non-public or archived channel yields nothing, so the title of an item there
        // is not given away.
        if (!channel || channel->value(QLatin1String("visibility")).toString() != QLatin1String("public") ||
            channel->value(QLatin1String("is_archived")).toBool()) {
            continue;
        }
        const QJsonValue number = item->value(QLatin1String("number"));
        // The shown key is built from the stored values, "ENG-7", or only the project's key if the
        // item has no number.
        out.append(QJsonObject{{QStringLiteral("ref"), ref},
                               {QStringLiteral("key"), number.isDouble() ? rowText(*project, "key") + QLatin1Char('-') +
                                                                               QString::number(number.toInteger())
                                                                         : rowText(*project, "key")},
                               {QStringLiteral("title"), item->value(QLatin1String("title"))},
                               {QStringLiteral("channel_id"), rowText(*channel, "id")},
                               {QStringLiteral("channel_name"), channel->value(QLatin1String("name"))}});
    }
    return out;
}

// One page of the items a member may read that match a work filter, in the filter's sort, 200 at
// most (the largest page a client asks, an export's); the cursor is the offset of the next page. Conditions the stand-in does not evaluate
// (custom fields, dates, watching, sprint, release) are not applied.
QJsonValue queryItems(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const QString me = call.me();
    const QJsonObject filter = call.param(QStringLiteral("p_filter")).toObject();
    const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(100), 1, 200);
    int offset = 0;
    const QJsonValue cursor = call.param(QStringLiteral("p_cursor"));
    // The cursor is the decimal text of an offset, such as "100". Text that is not a number, or a
    // negative one, is refused; no cursor starts at 0.
    if (cursor.isString()) {
        bool ok = false;
        offset = cursor.toString().toInt(&ok);
        if (!ok || offset < 0) throw refusal(QStringLiteral("work_invalid_cursor"));
    }
    // A condition absent from the filter becomes an empty list, which the two tests below read as
    // no condition.
    const auto listOf = [&filter](const char *key) {
        QStringList out;
        for (const QJsonValue &v : filter.value(QLatin1String(key)).toArray()) out.append(v.toString());
        return out;
    };
    const auto within = [](const QStringList &allowed, const QString &value) {
        return allowed.isEmpty() || allowed.contains(value);
    };
    // Tests a person column. "none" matches an item with nobody in it, and "me" stands for the
    // caller, so one saved filter works for each member. The list is taken by value, because the
    // replacement changes it.
    const auto people = [&me](QStringList values, const QJsonValue &value) {
        if (values.isEmpty()) return true;
        if (value.isNull() || value.isUndefined()) return values.contains(QLatin1String("none"));
        values.replaceInStrings(QStringLiteral("me"), me);
        return values.contains(value.toString());
    };
    const QStringList projects = listOf("projects"), statuses = listOf("statuses"),
                      categories = listOf("status_categories"), types = listOf("types"),
                      priorities = listOf("priority"), assignees = listOf("assignees"),
                      reporters = listOf("reporters");
    const QJsonObject labels = filter.value(QLatin1String("labels")).toObject();
    const QStringList words = filter.value(QLatin1String("text")).toString().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<QJsonObject> found;
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
        if (rowText(w, "org_id") != orgId || rowHeld(w, "deleted_at") ||
            !call.world.canRead(call.me(), QStringLiteral("work_items"), w))
            continue;
        // Each list is met by any one of its values, but all the lists must be met together.
        if (!within(projects, rowText(w, "project_id")) || !within(statuses, rowText(w, "status_id")) ||
            !within(categories, rowText(w, "status_category")) || !within(types, rowText(w, "type_id")) ||
            !within(priorities, rowText(w, "priority")) || !people(assignees, w.value(QLatin1String("assignee_id"))) ||
            !people(reporters, w.value(QLatin1String("reporter_id"))))
            continue;
        QStringList itemLabels;
        for (const QJsonValue &v : w.value(QLatin1String("label_ids")).toArray()) itemLabels.append(v.toString());
        bool labelled = true;
        const QJsonArray any = labels.value(QLatin1String("any")).toArray();
        // An item labelled a and b passes "any" of [b, c] but fails "all" of [a, c]. When both are
        // given, both must hold.
        if (!any.isEmpty()) {
            labelled = false;
            for (const QJsonValue &v : any) labelled = labelled || itemLabels.contains(v.toString());
        }
        for (const QJsonValue &v : labels.value(QLatin1String("all")).toArray())
            labelled = labelled && itemLabels.contains(v.toString());
        if (!labelled) continue;
        const QString title = rowText(w, "title").toLower();
        // Starts true, so a filter without text matches every title, unlike the search above,
        // where a blank query finds nothing.
        bool all = true;
        for (const QString &word : words) all = all && title.contains(word);
        if (all) found.append(w);
    }
    // The filter's sort keys in turn (texts and numbers compare as such, a missing value last),
    // then the id, so that pages never overlap.
    QList<std::pair<QString, bool>> keys;
    for (const QJsonValue &k : call.param(QStringLiteral("p_sort")).toArray()) {
        const QJsonObject key = k.toObject();
        // Any direction other than "desc" counts as ascending.
        keys.append({key.value(QLatin1String("field")).toString(), key.value(QLatin1String("dir")).toString() == QLatin1String("desc")});
    }
    // Without a requested sort the items come in ascending rank.
    if (keys.isEmpty()) keys.append({QStringLiteral("rank"), false});
    // Priorities sort by their place in this list, not by their letters: ascending gives urgent
    // before high, while the alphabet would put high first.
    static const QStringList priorityOrder{QStringLiteral("urgent"), QStringLiteral("high"), QStringLiteral("medium"),
                                           QStringLiteral("low"), QStringLiteral("none")};
    std::stable_sort(found.begin(), found.end(), [&keys](const QJsonObject &a, const QJsonObject &b) {
        for (const auto &[field, descending] : keys) {
            QJsonValue x = a.value(field), y = b.value(field);
            if (field == QLatin1String("priority")) {
                x = priorityOrder.indexOf(x.toString());
                y = priorityOrder.indexOf(y.toString());
            }
            const bool xMissing = x.isNull() || x.isUndefined(), yMissing = y.isNull() || y.isUndefined();
            // Decided before the direction is looked at, so an item without the value comes last
            // in ascending and descending order alike.
            if (xMissing != yMissing) return yMissing;
            // Two missing values are equal in this key, and the next key decides.
            if (xMissing) continue;
            const int c = x.isDouble() ? (x.toDouble() < y.toDouble() ? -1 : x.toDouble() > y.toDouble() ? 1 : 0)
                                       : QString::compare(x.toString(), y.toString());
            if (c != 0) return descending ? c > 0 : c < 0;
        }
        // Ids ascend whatever the direction of the keys. This makes the order complete, which
        // paging by offset depends on.
        return rowText(a, "id") < rowText(b, "id");
    });
    QJsonArray items;
    // An offset beyond the end gives an empty page and no next cursor. With 250 matches and a
    // limit of 100 the next cursors are "100", "200" and then null.
    for (int i = offset; i < found.size() && items.size() < limit; ++i) items.append(found[i]);
    const int next = offset + int(items.size());
    return QJsonObject{{QStringLiteral("items"), items},
                       {QStringLiteral("next_cursor"), next < found.size() ? QJsonValue(QString::number(next)) : QJsonValue()}};
}

}  // namespace

// Judges a new row before it is written and throws the refusal, if any. The planning and project
// rules see rows of every table; what follows the table test is for work items alone.
void checkWorkInsert(const World &world, const QString &userId, const QString &table, const QJsonObject &row) {
    checkPlanningInsert(world, userId, table, row);
    // The empty optional says there is no earlier row, which marks this as an insert;
    // checkWorkPatch passes the current row in its place.
    checkProjectWrite(world, userId, table, std::nullopt, row);
    if (table != QLatin1String("work_items")) {
        return;
    }
    const auto project = world.row(QStringLiteral("projects"), rowText(row, "project_id"));
    if (!project) {
        return;  // the foreign key refuses it
    }
    if (rowHeld(*project, "archived_at")) {
        throw refusal(QStringLiteral("work_archived"));
    }
    checkLimits(row);
    const QString projectId = rowText(*project, "id");
    const QString typeId = rowText(row, "type_id");
    const QString workflowId = workflowOf(world, projectId, typeId);
    // An empty workflow is refused only where the project has types set up; a project without any
    // accepts the row.
    if (projectHasTypes(world, projectId) && workflowId.isEmpty()) {
        throw refusal(QStringLiteral("work_type_not_in_project"));
    }
    const auto initial = workflowId.isEmpty() ? std::nullopt : initialStatus(world, workflowId);
    // A guest may not fill any of these fields and may name no status but the initial one. Where
    // the type has no initial status, any named status is refused.
    if (isGuest(world, userId, *project)) {
        for (const char *k : {"assignee_id", "assignee_agent_app_id", "sprint_id", "fix_release_id", "estimate"}) {
            if (rowHeld(row, k)) {
                throw refusal(QStringLiteral("work_guest_field"));
            }
        }
        if (rowHeld(row, "status_id") && (!initial || rowText(*initial, "id") != rowText(row, "status_id"))) {
            throw refusal(QStringLiteral("work_guest_field"));
        }
    } else if (rowHeld(row, "status_id")) {
        // The new row itself is the item to check, so required fields may be filled in the same
        // insert. There is no status to come from, hence the empty text and the creating flag.
        checkTransition(world, userId, *project, row, QString(), rowText(row, "status_id"), true);
    }
    checkParent(world, userId, row);
    const QJsonObject custom = row.value(QLatin1String("custom")).toObject();
    for (const QJsonObject &f : setupRows(world, "custom_field_defs", "project_id", projectId)) {
        // A field is demanded only if it is required on creation, unarchived and meant for the
        // item's type; a value that is blank or false counts as missing.
        if (rowText(f, "project_id") == projectId && f.value(QLatin1String("required_on_create")).toBool() &&
            !rowHeld(f, "archived_at") && fieldLive(world, projectId, rowText(f, "id").toLower(), typeId) &&
            !filled(custom.value(rowText(f, "id")))) {
            throw refusal(QStringLiteral("work_custom_invalid"));
        }
    }
}

// Judges a change against the row as it stands and throws the refusal, if any. bulkUpdate calls it
// for each item before writing.
void checkWorkPatch(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                    const QJsonObject &patch) {
    checkPlanningPatch(world, userId, table, current, patch);
    {
        // The project rules compare two whole rows, so the patch is laid over the current row for
        // them, while the planning rules get the bare patch.
        QJsonObject merged = current;
        for (auto it = patch.begin(); it != patch.end(); ++it) merged.insert(it.key(), it.value());
        checkProjectWrite(world, userId, table, current, merged);
    }
    // An empty patch on a work item ends here, so it is not refused even when the project is
    // archived.
    if (table != QLatin1String("work_items") || patch.isEmpty()) {
        return;
    }
    // This is the project the item is in before the change.
    const auto project = world.row(QStringLiteral("projects"), rowText(current, "project_id"));
    if (!project) {
        return;
    }
    if (rowHeld(*project, "archived_at")) {
        throw refusal(QStringLiteral("work_archived"));
    }
    // The item as it will be. Transition and parent rules judge this one, so a patch that sets the
    // assignee and the status together satisfies a transition that requires an assignee.
    QJsonObject after = current;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        after.insert(it.key(), it.value());
    }
    // Only the patch is measured, so a title or label list already in the row does not block a
    // change to something else.
    checkLimits(patch);
    if (isGuest(world, userId, *project)) {
        // A guest may change just the title and description, and only of an item they reported.
        // Each key is tested, so one other field refuses the whole patch.
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            const bool own = rowText(current, "reporter_id") == userId;
            const bool allowed = it.key() == QLatin1String("title") || it.key() == QLatin1String("description");
            if (!own || !allowed) {
                throw refusal(QStringLiteral("work_guest_field"));
            }
        }
        // A status or parent in the patch has already been refused above, so the remaining checks
        // have nothing to judge for a guest.
        return;
    }
    // A status that is null or not a text is not judged as a transition.
    if (patch.contains(QLatin1String("status_id")) && patch.value(QLatin1String("status_id")).isString()) {
        checkTransition(world, userId, *project, after, rowText(current, "status_id"), rowText(patch, "status_id"),
                        false);
    }
    if (patch.contains(QLatin1String("parent_id"))) {
        checkParent(world, userId, after);
    }
}

// Adds to the shorter form the columns that follow from a new status. A patch that already carries
// status_category is left alone, since its derived columns were worked out by whoever made it.
QJsonObject workUpdate(const World &world, const QString &table, const QJsonObject &current, const QJsonObject &patch) {
    QJsonObject out = workUpdate(table, current, patch);
    if (table == QLatin1String("work_items") && patch.value(QLatin1String("status_id")).isString() &&
        !patch.contains(QLatin1String("status_category"))) {
        // Inserted after the patch has been applied, so the derived category and times replace any
        // values already in the result.
        const QJsonObject fields = statusFields(world, current, rowText(patch, "status_id"));
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

// The names given here are the ones clients call, and the handlers read their parameters by these
// same "p_" names, so renaming one means changing it in both places.
void registerWorkRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("move_work_item"),
                 {QStringLiteral("p_item_id"), QStringLiteral("p_target_project_id"), QStringLiteral("p_type_id"),
                  QStringLiteral("p_status_id")},
                 moveItem);
    registry.add(QStringLiteral("change_item_type"),
                 {QStringLiteral("p_item_id"), QStringLiteral("p_type_id"), QStringLiteral("p_status_id")}, changeType);
    registry.add(QStringLiteral("convert_work_item"),
                 {QStringLiteral("p_item_id"), QStringLiteral("p_type_id"), QStringLiteral("p_status_id"),
                  QStringLiteral("p_parent_id")},
                 convertItem);
    registry.add(QStringLiteral("delete_work_item"), {QStringLiteral("p_item_id")}, deleteItem);
    registry.add(QStringLiteral("bulk_update_work_items"), {QStringLiteral("p_ids"), QStringLiteral("p_patch")},
                 bulkUpdate);
    registry.add(QStringLiteral("work_item_backlinks"), {QStringLiteral("p_work_item_id")}, backlinks);
    registry.add(QStringLiteral("feedback_question_marks"), {QStringLiteral("p_work_item_id")}, feedbackMarks);
    registry.add(QStringLiteral("feedback_item_relays"), {QStringLiteral("p_work_item_id")}, feedbackRelays);
    registry.add(QStringLiteral("feedback_block_reporter"), {QStringLiteral("p_work_item_id")}, feedbackBlock);
    registry.add(QStringLiteral("work_item_git_refs"),
                 {QStringLiteral("p_item"), QStringLiteral("p_kind"), QStringLiteral("p_limit")}, itemGitRefs);
    registry.add(QStringLiteral("work_git_summaries"), {QStringLiteral("p_project")}, projectGitSummaries);
    registry.add(QStringLiteral("resolve_work_item_key"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_key"), QStringLiteral("p_number")}, resolveKey);
    registry.add(QStringLiteral("query_work_items"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_filter"), QStringLiteral("p_sort"),
                  QStringLiteral("p_cursor"), QStringLiteral("p_limit"), QStringLiteral("p_now"),
                  QStringLiteral("p_time_zone")},
                 queryItems);
    registry.add(QStringLiteral("search_work_items"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_query"), QStringLiteral("p_filter"),
                  QStringLiteral("p_limit"), QStringLiteral("p_project_id"), QStringLiteral("p_now"),
                  QStringLiteral("p_time_zone")},
                 search);
    registry.add(QStringLiteral("work_ref_peeks"), {QStringLiteral("p_org_id"), QStringLiteral("p_refs")}, refPeeks);
}

}  // namespace vantery::test
