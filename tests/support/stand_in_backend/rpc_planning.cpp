// Planning and the work hub on the stand-in: what the tables sprints, releases, initiatives and
// saved_filters fill in and refuse, the rank rule of work items, the project_directory view,
// and the planning procedures (sprint start and completion, releases, reports, velocity, release
// notes, initiative backlinks). Written on their own, not borrowed from the app.

#include <QtCore/QDate>
#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/page_rules.h"
#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"
#include "tests/support/stand_in_backend/world_backend.h"

namespace vantery::test {

namespace {

// Carries out the planning calls and supplies the hooks that fill in and check direct writes to
// the same tables. A call loads its row and project through plannedRow or the same checks in
// place, refuses by throwing a PgError, and then changes the shared world. Starting and completing
// a sprint leave figures in sprint_commitments, which velocity reads later; the nightly recording
// leaves points in planning_snapshots, which the sprint report and release burnup read. A sprint
// has to be active before it can be completed, and the admin rule for that holds for calls and
// direct writes alike.
PgError refusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire); }
PgError denied(const QString &table) {
    return PgError(403, QStringLiteral("42501"),
                   QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
}

bool isGuestIn(const World &world, const QString &userId, const QString &orgId) {
    return world.orgRole(userId, orgId) == QLatin1String("guest");
}

// The project's org; refuses a project that is archived.
QJsonObject liveProjectOf(const World &world, const QString &projectId) {
    const auto project = world.row(QStringLiteral("projects"), projectId);
    if (!project) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("project not found"));
    }
    if (rowHeld(*project, "archived_at")) {
        throw refusal(QStringLiteral("work_archived"));
    }
    // The whole row goes back, because callers hand it on to isPlanningAdmin, which reads both its
    // id and its org_id.
    return *project;
}

// The base-62 rank digits, with the integer-part length fixed by the head letter.
int rankDigit(QChar c) {
    // Digits run 0-9, A-Z, a-z, the order of their character codes, so ranks compared by code also
    // stand in digit order. '0' is 0, 'A' is 10, 'a' is 36 and 'z' is 61; other characters give
    // -1.
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'Z') return 10 + (u - 'A');
    if (u >= 'a' && u <= 'z') return 36 + (u - 'a');
    return -1;
}

bool rankIsCanonical(const QString &rank) {
    if (rank.isEmpty() || rank.size() > 64) {
        return false;
    }
    for (QChar c : rank) {
        if (rankDigit(c) < 0) {
            return false;
        }
    }
    const char16_t head = rank.at(0).unicode();
    int length = 0;
    // The head letter says how long the integer part is, itself included. 'a' and 'Z' mean 2
    // characters, 'b' and 'Y' 3, 'z' and 'A' 27. A head that is a digit leaves the length at 0 and
    // is refused below.
    if (head >= 'a' && head <= 'z') {
        length = 2 + (head - 'a');
    } else if (head >= 'A' && head <= 'Z') {
        length = 2 + ('Z' - head);
    }
    // "a" alone is refused, being shorter than the 2 characters its head demands. 'A' followed by
    // 26 zeros is the lowest integer part this form can express, and it is refused as a rank too.
    if (length == 0 || rank.size() < length || rank == QStringLiteral("A") + QString(26, QLatin1Char('0'))) {
        return false;
    }
    // What follows the integer part is a fraction, and a closing zero there would spell the same
    // place in two ways. "a0" and "a0V" pass, "a0V0" and "a00" do not.
    return rank.size() == length || !rank.endsWith(QLatin1Char('0'));
}

// exceptId is the release being renamed, so keeping its own name is no clash. An insert passes
// empty text, since its row is not yet in the table.
void checkReleaseName(const World &world, const QString &projectId, const QString &name, const QString &exceptId) {
    for (const QString &id : releasesNamed(world, projectId, name)) {
        if (id != exceptId) {
            throw refusal(QStringLiteral("work_release_name_taken"));
        }
    }
}

// The dates are compared as text, which matches the calendar for year-month-day values. A release
// with one date or none passes, and so does one that starts on its target day.
void checkReleaseDates(const QJsonObject &release) {
    const QString start = rowText(release, "start_date");
    const QString target = rowText(release, "target_date");
    if (!start.isEmpty() && !target.isEmpty() && start > target) {
        throw refusal(QStringLiteral("work_release_dates_order"));
    }
}

// The day is the date part of the world's own clock, so nights and reports follow that clock.
QString today(const World &world) {
    return World::timestampText(world.nowMicros()).left(10);
}

// --- procedures ------------------------------------------------------------------------------

// A row of a planning table the caller may read, with its live project; guests are refused.
struct Planned {
    QJsonObject row;
    QJsonObject project;
};

// The checks run in a fixed order: unreadable or missing row, missing project, guest, archived
// project. The archived test applies to writing alone, so previews and reports still answer for an
// archived project.
Planned plannedRow(RpcCall &call, const QString &table, const QString &id, bool writing) {
    const auto row = call.world.row(table, id);
    if (!row || !call.world.canRead(call.me(), table, *row)) {
        // Dropping the last letter of the table name makes the singular: "sprints" gives "sprint
        // not found". A table name whose singular is formed in another way would read wrongly
        // here.
        throw PgError(404, QStringLiteral("P0002"), table.chopped(1) + QStringLiteral(" not found"));
    }
    const auto project = call.world.row(QStringLiteral("projects"), rowText(*row, "project_id"));
    if (!project) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("project not found"));
    }
    if (isGuestIn(call.world, call.me(), rowText(*project, "org_id"))) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied for ") + table);
    }
    if (writing && rowHeld(*project, "archived_at")) {
        throw refusal(QStringLiteral("work_archived"));
    }
    return Planned{*row, *project};
}

QList<QJsonObject> sprintItems(const World &world, const QString &sprintId) {
    QList<QJsonObject> out;
    for (const QJsonObject &w : world.rowsHolding(QStringLiteral("work_items"), QStringLiteral("sprint_id"), sprintId).value_or(QList<QJsonObject>())) {
        // The sprint id is compared again on each row rather than relying on the lookup alone.
        // Deleted items are left out here, so the counts, moves and reports built on this list do
        // not see them.
        if (rowText(w, "sprint_id") == sprintId && !rowHeld(w, "deleted_at")) {
            out.append(w);
        }
    }
    return out;
}

bool isDone(const QJsonObject &item) { return rowText(item, "status_category") == QLatin1String("done"); }
// An item without a status category counts as open, since open means neither done nor canceled.
// Such an item is carried on when its sprint completes.
bool isOpen(const QJsonObject &item) {
    const QString c = rowText(item, "status_category");
    return c != QLatin1String("done") && c != QLatin1String("canceled");
}
// An item without a numeric estimate adds 0 points, yet it still adds one to the counts.
double points(const QJsonObject &item) { return item.value(QLatin1String("estimate")).toDouble(0); }

// Items of the sprint whose status shows on no board column move to the first status of their
// workflow that does, of the same category; the others cannot be placed.
QJsonObject startPlan(const World &world, const QString &sprintId) {
    QJsonArray moved;
    QJsonArray notMoved;
    for (const QJsonObject &item : sprintItems(world, sprintId)) {
        const auto status = world.row(QStringLiteral("workflow_statuses"), rowText(item, "status_id"));
        // Three kinds of item need no plan: those whose status row is missing, those whose status
        // already has a board column, and those that are done or canceled.
        if (!status || rowHeld(*status, "board_column_id") || !isOpen(item)) {
            continue;
        }
        std::optional<QJsonObject> target;
        // Among the statuses that fit, the lowest position wins. With positions 3 and 1 the one at
        // 1 is taken; on a tie the first one read stays, because the comparison is strict.
        for (const QJsonObject &s : world.rows(QStringLiteral("workflow_statuses"))) {
            if (rowText(s, "workflow_id") == rowText(*status, "workflow_id") && rowHeld(s, "board_column_id") &&
                !rowHeld(s, "archived_at") && rowText(s, "category") == rowText(*status, "category") &&
                (!target || s.value(QLatin1String("position")).toInteger() <
                                target->value(QLatin1String("position")).toInteger())) {
                target = s;
            }
        }
        // An item without a target goes to not_moved with empty text as its to_status_id.
        // startSprint applies the other list alone, so that empty id is not written to an item.
        const QJsonObject entry{{QStringLiteral("item_id"), rowText(item, "id")},
                                {QStringLiteral("from_status_id"), rowText(item, "status_id")},
                                {QStringLiteral("to_status_id"), target ? rowText(*target, "id") : QString()}};
        (target ? moved : notMoved).append(entry);
    }
    return QJsonObject{{QStringLiteral("moved_to_board"), moved}, {QStringLiteral("not_moved"), notMoved}};
}

// Runs the same plan as startSprint and applies nothing, so the two agree as long as items and
// statuses stay unchanged in between. Admin rights are not asked for here, though guests are
// refused in plannedRow.
QJsonValue sprintStartPreview(RpcCall &call) {
    const Planned sprint = plannedRow(call, QStringLiteral("sprints"), call.text(QStringLiteral("p_sprint_id")), false);
    return startPlan(call.world, rowText(sprint.row, "id"));
}

// Starting and completing a sprint are for the project's admins (and the organisation's), by
// the procedures or by writing the sprint's row.
bool isPlanningAdmin(const World &world, const QString &userId, const QJsonObject &project) {
    // Owners and admins of the organisation pass without a row in project_admins. For others such
    // a row decides, and an empty user id is turned down before the lookup.
    const QString role = world.orgRole(userId, rowText(project, "org_id"));
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) return true;
    return !userId.isEmpty() && world
                                    .findRow(QStringLiteral("project_admins"),
                                             QJsonObject{{QStringLiteral("project_id"), rowText(project, "id")},
                                                         {QStringLiteral("user_id"), userId}})
                                    .has_value();
}

void requirePlanningAdmin(RpcCall &call, const QJsonObject &project) {
    if (!isPlanningAdmin(call.world, call.me(), project)) throw refusal(QStringLiteral("work_admins_only"));
}

// The columns that start or complete a sprint when written directly.
bool touchesSprintState(const QJsonObject &row, bool inserting) {
    // On an insert a null in these columns says nothing about state, so it passes. On a patch the
    // key alone counts, even with null, because clearing completed_at changes the state as much as
    // setting it.
    for (const char *key : {"started_at", "completed_at", "completed_by"})
        if (row.contains(QLatin1String(key)) && !(inserting && row.value(QLatin1String(key)).isNull())) return true;
    // A new sprint may name its state as null or "planned" without admin rights, as that is what
    // it would be given anyway. A patch that names state needs them, whatever the value.
    return row.contains(QLatin1String("state")) &&
           !(inserting && (row.value(QLatin1String("state")).isNull() ||
                           row.value(QLatin1String("state")).toString() == QLatin1String("planned")));
}

// The recorded nights of one sprint or release, by day.
QJsonArray snapshotDays(const World &world, const QString &ownerId) {
    QList<QJsonObject> points;
    for (const QJsonObject &s : world.rows(QStringLiteral("planning_snapshots")))
        if (rowText(s, "owner_id") == ownerId) points.append(s);
    // Sorted by day as text, because rows come in table order. recordPlanningNight keeps one point
    // per owner and day, so equal days do not arise from it.
    std::sort(points.begin(), points.end(),
              [](const QJsonObject &a, const QJsonObject &b) { return rowText(a, "day") < rowText(b, "day"); });
    QJsonArray days;
    for (const QJsonObject &p : points)
        days.append(QJsonObject{{QStringLiteral("day"), p.value(QLatin1String("day"))},
                                {QStringLiteral("scope_points"), p.value(QLatin1String("scope_points"))},
                                {QStringLiteral("done_points"), p.value(QLatin1String("done_points"))},
                                {QStringLiteral("scope_count"), p.value(QLatin1String("scope_count"))},
                                {QStringLiteral("done_count"), p.value(QLatin1String("done_count"))}});
    return days;
}

// What a sprint held when it started, and what of it was done when it completed: the service
// keeps both, so carrying the open items on later leaves the sprint's figures as they were.
std::optional<QJsonObject> commitmentOf(const World &world, const QString &sprintId) {
    // The commitment row bears the sprint's own id, which gives a sprint at most one such row and
    // makes the lookup direct.
    return world.row(QStringLiteral("sprint_commitments"), sprintId);
}

// Starting writes the two committed figures; completing writes those and the two completed ones.
// An existing row receives just the figures, while a new one also needs the sprint's id,
// organisation and project. A sprint set active by a direct write gets its row at completion.
void recordCommitment(World &world, const QJsonObject &sprint, const QJsonObject &figures) {
    const QString id = rowText(sprint, "id");
    if (commitmentOf(world, id)) {
        world.update(QStringLiteral("sprint_commitments"), id, figures);
        return;
    }
    QJsonObject row = figures;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("org_id"), sprint.value(QLatin1String("org_id")));
    row.insert(QStringLiteral("project_id"), sprint.value(QLatin1String("project_id")));
    world.insert(QStringLiteral("sprint_commitments"), row);
}

// The refusals and the date check all come before the first write, so a refused start leaves the
// items and the sprint as they were.
QJsonValue startSprint(RpcCall &call) {
    const Planned sprint = plannedRow(call, QStringLiteral("sprints"), call.text(QStringLiteral("p_sprint_id")), true);
    requirePlanningAdmin(call, sprint.project);
    if (rowText(sprint.row, "state") == QLatin1String("completed")) {
        throw refusal(QStringLiteral("work_sprint_completed"));
    }
    // The sprint itself is among the rows looked at, so starting one that is already active is
    // refused here as well. This is what keeps a project at one active sprint through this call.
    for (const QJsonObject &s : call.world.rows(QStringLiteral("sprints"))) {
        if (rowText(s, "project_id") == rowText(sprint.row, "project_id") &&
            rowText(s, "state") == QLatin1String("active")) {
            throw refusal(QStringLiteral("work_sprint_active_exists"));
        }
    }
    const QString startsOn = call.text(QStringLiteral("p_starts_on"));
    const QString endsOn = call.text(QStringLiteral("p_ends_on"));
    // Both dates must parse before they are compared as text. Equal dates pass, which allows a
    // sprint of one day.
    if (!QDate::fromString(startsOn, Qt::ISODate).isValid() || !QDate::fromString(endsOn, Qt::ISODate).isValid() ||
        endsOn < startsOn) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid sprint dates"));
    }
    // The plan is complete before the first item is written, so the moves cannot influence which
    // statuses are chosen. Items in not_moved stay in the sprint with the status they had.
    const QJsonObject plan = startPlan(call.world, rowText(sprint.row, "id"));
    for (const QJsonValue &m : plan.value(QLatin1String("moved_to_board")).toArray()) {
        const QJsonObject move = m.toObject();
        call.world.update(QStringLiteral("work_items"), rowText(move, "item_id"),
                          QJsonObject{{QStringLiteral("status_id"), rowText(move, "to_status_id")}});
    }
    call.world.update(QStringLiteral("sprints"), rowText(sprint.row, "id"),
                      QJsonObject{{QStringLiteral("state"), QStringLiteral("active")},
                                  {QStringLiteral("starts_on"), startsOn},
                                  {QStringLiteral("ends_on"), endsOn},
                                  {QStringLiteral("goal"), call.param(QStringLiteral("p_goal"))},
                                  {QStringLiteral("started_at"), World::timestampText(call.world.nowMicros())}});
    // The commitment takes in what the sprint holds at this moment, items already done or canceled
    // included. Three items with estimates 5, 3 and none give 8 points and a count of 3.
    double heldPoints = 0;
    qint64 heldCount = 0;
    for (const QJsonObject &item : sprintItems(call.world, rowText(sprint.row, "id"))) {
        ++heldCount;
        heldPoints += points(item);
    }
    // sprint.row is the copy read before the update, which is enough here, as recordCommitment
    // takes just the id, organisation and project from it.
    recordCommitment(call.world, sprint.row,
                     QJsonObject{{QStringLiteral("committed_points"), heldPoints},
                                 {QStringLiteral("committed_count"), heldCount}});
    return QJsonValue::Null;
}

QJsonValue completeSprint(RpcCall &call) {
    const Planned sprint = plannedRow(call, QStringLiteral("sprints"), call.text(QStringLiteral("p_sprint_id")), true);
    requirePlanningAdmin(call, sprint.project);
    // A completed sprint gets its own refusal before the general test for active, so the caller
    // can tell it from a sprint that has not been started.
    if (rowText(sprint.row, "state") == QLatin1String("completed")) {
        throw refusal(QStringLiteral("work_sprint_completed"));
    }
    if (rowText(sprint.row, "state") != QLatin1String("active")) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("sprint is not active"));
    }
    const QString carry = call.text(QStringLiteral("p_carry_to"));
    if (carry != QLatin1String("next") && carry != QLatin1String("new") && carry != QLatin1String("backlog")) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid carry target"));
    }
    const QString projectId = rowText(sprint.row, "project_id");
    QJsonValue carriedTo = QJsonValue::Null;
    // The planned sprint with the lowest number is next: with 7 and 5 planned, 5 is taken. If none
    // is planned, carriedTo stays null and the open items leave for the backlog.
    if (carry == QLatin1String("next")) {
        std::optional<QJsonObject> next;
        for (const QJsonObject &s : call.world.rows(QStringLiteral("sprints"))) {
            if (rowText(s, "project_id") == projectId && rowText(s, "state") == QLatin1String("planned") &&
                (!next ||
                 s.value(QLatin1String("number")).toInteger() < next->value(QLatin1String("number")).toInteger())) {
                next = s;
            }
        }
        if (next) {
            carriedTo = rowText(*next, "id");
        }
    }
    // The items are read before the carrying below changes their sprint_id; read later, the open
    // ones would be missing from the count and from the list to carry.
    const QList<QJsonObject> items = sprintItems(call.world, rowText(sprint.row, "id"));
    qint64 committed = 0, completed = 0, carried = 0;
    double committedPoints = 0, completedPoints = 0;
    QList<QJsonObject> open;
    // A canceled item adds to the committed count but is neither completed nor carried, so it
    // stays with this sprint.
    for (const QJsonObject &item : items) {
        ++committed;
        committedPoints += points(item);
        if (isDone(item)) {
            ++completed;
            completedPoints += points(item);
        } else if (isOpen(item)) {
            open.append(item);
        }
    }
    // Figures kept at the start replace the count just made, so work added midway does not raise
    // the commitment. Started with 10 points and given 3 more, all done, the sprint reports 10
    // committed and 13 completed.
    if (const auto started = commitmentOf(call.world, rowText(sprint.row, "id"))) {
        committed = started->value(QLatin1String("committed_count")).toInteger();
        committedPoints = started->value(QLatin1String("committed_points")).toDouble();
    }
    recordCommitment(call.world, sprint.row,
                     QJsonObject{{QStringLiteral("committed_points"), committedPoints},
                                 {QStringLiteral("committed_count"), committed},
                                 {QStringLiteral("completed_points"), completedPoints},
                                 {QStringLiteral("completed_count"), completed}});
    // A new sprint is made just when there is something to carry; otherwise the target stays null.
    // The insert goes straight to the world, so completePlanningInsert has to be called first to
    // supply id, number, name and state.
    if (carry == QLatin1String("new") && !open.isEmpty()) {
        QJsonObject row{{QStringLiteral("project_id"), projectId}};
        completePlanningInsert(call.world, call.me(), QStringLiteral("sprints"), row);
        carriedTo = rowText(call.world.insert(QStringLiteral("sprints"), row), "id");
    }
    // A null carriedTo clears the item's sprint_id, and that is how an item returns to the
    // backlog.
    for (const QJsonObject &item : open) {
        ++carried;
        call.world.update(QStringLiteral("work_items"), rowText(item, "id"),
                          QJsonObject{{QStringLiteral("sprint_id"), carriedTo}});
    }
    call.world.update(QStringLiteral("sprints"), rowText(sprint.row, "id"),
                      QJsonObject{{QStringLiteral("state"), QStringLiteral("completed")},
                                  {QStringLiteral("completed_at"), World::timestampText(call.world.nowMicros())},
                                  {QStringLiteral("completed_by"), call.me()}});
    // The answer is an array with one row. For "next" it names the planned sprint found even when
    // no item was open, so carried_count is what tells whether something moved.
    return QJsonArray{QJsonObject{
        {QStringLiteral("sprint_id"), rowText(sprint.row, "id")},
        {QStringLiteral("committed_count"), committed},
        {QStringLiteral("completed_count"), completed},
        {QStringLiteral("committed_points"), committedPoints},
        {QStringLiteral("completed_points"), completedPoints},
        {QStringLiteral("carried_count"), carried},
        {QStringLiteral("carried_to_sprint_id"), carry == QLatin1String("backlog") ? QJsonValue() : carriedTo}}};
}

// Accepts a release of whatever status, because restoring has to work on archived ones. The
// callers that must refuse an archived release test for it themselves.
Planned writableRelease(RpcCall &call) {
    Planned release = plannedRow(call, QStringLiteral("releases"), call.text(QStringLiteral("p_release_id")), true);
    return release;
}

// A release that is already released may be released again, which replaces its date; an archived
// one has to be restored first.
QJsonValue releaseVersion(RpcCall &call) {
    const Planned release = writableRelease(call);
    if (rowText(release.row, "status") == QLatin1String("archived")) {
        throw refusal(QStringLiteral("work_release_archived"));
    }
    const QString on = call.text(QStringLiteral("p_released_on"));
    if (!QDate::fromString(on, Qt::ISODate).isValid()) {
        throw PgError(400, QStringLiteral("22007"), QStringLiteral("invalid input syntax for type date"));
    }
    const QJsonValue moveTo = call.param(QStringLiteral("p_move_open_to"));
    // The target must be another unreleased release of the same project, and this is settled
    // before an item moves. When no text is given, the open items stay where they are.
    if (moveTo.isString()) {
        const auto target = call.world.row(QStringLiteral("releases"), moveTo.toString());
        if (!target || rowText(*target, "project_id") != rowText(release.row, "project_id") ||
            rowText(*target, "status") != QLatin1String("unreleased") ||
            rowText(*target, "id") == rowText(release.row, "id")) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid target release"));
        }
    }
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
        // Done and canceled items keep this release, so its notes and burnup still count the work
        // that belonged to it.
        if (rowText(w, "fix_release_id") == rowText(release.row, "id") && !rowHeld(w, "deleted_at") && isOpen(w) &&
            moveTo.isString()) {
            call.world.update(QStringLiteral("work_items"), rowText(w, "id"),
                              QJsonObject{{QStringLiteral("fix_release_id"), moveTo}});
        }
    }
    // The day is stored as a full timestamp at midnight UTC, and restoreRelease later reads its
    // presence as the mark of a released version.
    call.world.update(QStringLiteral("releases"), rowText(release.row, "id"),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("released")},
                                  {QStringLiteral("released_at"), on + QStringLiteral("T00:00:00.000000+00:00")}});
    return QJsonValue::Null;
}

QJsonValue updateRelease(RpcCall &call) {
    const Planned release = writableRelease(call);
    if (rowText(release.row, "status") == QLatin1String("archived")) {
        throw refusal(QStringLiteral("work_release_archived"));
    }
    // Status and release date are not in this set, so changing them through this call is refused;
    // the release, reopen, archive and restore procedures set them instead.
    static const QSet<QString> allowed{QStringLiteral("name"), QStringLiteral("description"),
                                       QStringLiteral("start_date"), QStringLiteral("target_date")};
    const QJsonObject changes = call.param(QStringLiteral("p_changes")).toObject();
    // The changes are laid over a copy of the stored row so that the checks see the result. A
    // patch with a new start_date alone is thereby held against the target_date already stored.
    QJsonObject after = release.row;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (!allowed.contains(it.key())) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("unknown release field: ") + it.key());
        }
        after.insert(it.key(), it.value());
    }
    // The name is checked just when it is part of the changes. Spaces alone count as empty, but
    // the name is stored as given, without trimming.
    if (changes.contains(QLatin1String("name"))) {
        if (rowText(after, "name").trimmed().isEmpty()) {
            throw PgError(400, QStringLiteral("23514"), QStringLiteral("release name is empty"));
        }
        checkReleaseName(call.world, rowText(release.row, "project_id"), rowText(after, "name"),
                         rowText(release.row, "id"));
    }
    checkReleaseDates(after);
    // Just the changes are written, not the merged copy, so the other columns are not rewritten.
    // An empty change set, or a value that is not an object, ends without a write.
    if (!changes.isEmpty()) {
        call.world.update(QStringLiteral("releases"), rowText(release.row, "id"), changes);
    }
    return QJsonValue::Null;
}

QJsonValue reopenRelease(RpcCall &call) {
    const Planned release = writableRelease(call);
    if (rowText(release.row, "status") == QLatin1String("archived")) {
        throw refusal(QStringLiteral("work_release_archived"));
    }
    // released_at has to be cleared together with the status. Left in place, it would make a later
    // archive and restore bring the release back as released.
    call.world.update(QStringLiteral("releases"), rowText(release.row, "id"),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("unreleased")},
                                  {QStringLiteral("released_at"), QJsonValue()}});
    return QJsonValue::Null;
}

QJsonValue archiveRelease(RpcCall &call) {
    const Planned release = writableRelease(call);
    // released_at is kept on purpose of the way back: it is the one trace of whether the release
    // had been released. Archiving twice changes nothing further.
    call.world.update(QStringLiteral("releases"), rowText(release.row, "id"),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("archived")}});
    return QJsonValue::Null;
}

// The status before archiving is not stored but worked out: with a released_at the release comes
// back as released, without one as unreleased.
QJsonValue restoreRelease(RpcCall &call) {
    const Planned release = writableRelease(call);
    const QString status =
        rowHeld(release.row, "released_at") ? QStringLiteral("released") : QStringLiteral("unreleased");
    call.world.update(QStringLiteral("releases"), rowText(release.row, "id"),
                      QJsonObject{{QStringLiteral("status"), status}});
    return QJsonValue::Null;
}

// Today's scope and progress of some items, as one point of a history.
QJsonObject pointOf(const QString &day, const QList<QJsonObject> &items) {
    // Scope takes in the whole list and done is a part of it. Items of 5 done, 3 open and 2
    // canceled give 10 scope points, 5 done points, a scope count of 3 and a done count of 1.
    double scope = 0, done = 0;
    qint64 scopeCount = 0, doneCount = 0;
    for (const QJsonObject &item : items) {
        ++scopeCount;
        scope += points(item);
        if (isDone(item)) {
            ++doneCount;
            done += points(item);
        }
    }
    return QJsonObject{{QStringLiteral("day"), day},
                       {QStringLiteral("scope_points"), scope},
                       {QStringLiteral("done_points"), done},
                       {QStringLiteral("scope_count"), scopeCount},
                       {QStringLiteral("done_count"), doneCount}};
}

QJsonValue sprintReport(RpcCall &call) {
    const Planned sprint = plannedRow(call, QStringLiteral("sprints"), call.text(QStringLiteral("p_sprint_id")), false);
    const QList<QJsonObject> items = sprintItems(call.world, rowText(sprint.row, "id"));
    const QJsonObject now = pointOf(today(call.world), items);
    const QJsonArray days = snapshotDays(call.world, rowText(sprint.row, "id"));
    return QJsonArray{QJsonObject{{QStringLiteral("sprint_id"), rowText(sprint.row, "id")},
                                  {QStringLiteral("starts_on"), sprint.row.value(QLatin1String("starts_on"))},
                                  {QStringLiteral("ends_on"), sprint.row.value(QLatin1String("ends_on"))},
                                  {QStringLiteral("committed_points"), now.value(QLatin1String("scope_points"))},
                                  {QStringLiteral("committed_count"), now.value(QLatin1String("scope_count"))},
                                  {QStringLiteral("completed_points"), now.value(QLatin1String("done_points"))},
                                  {QStringLiteral("completed_count"), now.value(QLatin1String("done_count"))},
                                  {QStringLiteral("days"), days},
                                  {QStringLiteral("scope_changes"), QJsonArray()}}};
}

QJsonValue releaseBurnup(RpcCall &call) {
    const Planned release = plannedRow(call, QStringLiteral("releases"), call.text(QStringLiteral("p_release_id")), false);
    QList<QJsonObject> items;
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
        if (rowText(w, "fix_release_id") == rowText(release.row, "id") && !rowHeld(w, "deleted_at")) {
            items.append(w);
        }
    }
    // The days hold just the nights recorded for this release, so one without a recorded night has
    // an empty history.
    return QJsonArray{QJsonObject{{QStringLiteral("release_id"), rowText(release.row, "id")},
                                  {QStringLiteral("target_date"), release.row.value(QLatin1String("target_date"))},
                                  {QStringLiteral("days"), snapshotDays(call.world, rowText(release.row, "id"))}}};
}

// Repeats the checks of plannedRow, which cannot be used because the row asked for is the project
// itself. An archived project still answers, as nothing is written.
QJsonValue velocity(RpcCall &call) {
    const QString projectId = call.text(QStringLiteral("p_project_id"));
    const auto project = call.world.row(QStringLiteral("projects"), projectId);
    if (!project || !call.world.canRead(call.me(), QStringLiteral("projects"), *project)) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("project not found"));
    }
    if (isGuestIn(call.world, call.me(), rowText(*project, "org_id"))) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied for velocity"));
    }
    // Six sprints unless the caller gives a number. A negative number becomes 0 and gives an empty
    // list; passed on as -1 it would mean the whole rest to mid.
    const qint64 limit = std::max<qint64>(0, call.param(QStringLiteral("p_sprints")).toInteger(6));
    QList<QJsonObject> done;
    for (const QJsonObject &s : call.world.rows(QStringLiteral("sprints"))) {
        if (rowText(s, "project_id") == projectId && rowText(s, "state") == QLatin1String("completed")) {
            done.append(s);
        }
    }
    // Highest number first, so that the cut below keeps the latest sprints: of 3, 4 and 5 with a
    // limit of 2 it keeps 5 and 4.
    std::sort(done.begin(), done.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("number")).toInteger() > b.value(QLatin1String("number")).toInteger();
    });
    QJsonArray sprints;
    for (const QJsonObject &s : done.mid(0, limit)) {
        const QJsonObject now = pointOf(today(call.world), sprintItems(call.world, rowText(s, "id")));
        const QJsonObject held = commitmentOf(call.world, rowText(s, "id")).value_or(QJsonObject());
        // A sprint completed before figures were kept is read from its items as they are now.
        const auto figure = [&](const char *kept, const char *current) {
            // The choice is made figure by figure: a missing value is not a number and falls back
            // to today's count. A kept 0 is a number and is used as it stands.
            const QJsonValue v = held.value(QLatin1String(kept));
            return v.isDouble() ? v : now.value(QLatin1String(current));
        };
        sprints.append(QJsonObject{{QStringLiteral("sprint_id"), rowText(s, "id")},
                                   {QStringLiteral("number"), s.value(QLatin1String("number"))},
                                   {QStringLiteral("name"), s.value(QLatin1String("name"))},
                                   {QStringLiteral("committed_points"), figure("committed_points", "scope_points")},
                                   {QStringLiteral("completed_points"), figure("completed_points", "done_points")},
                                   {QStringLiteral("committed_count"), figure("committed_count", "scope_count")},
                                   {QStringLiteral("completed_count"), figure("completed_count", "done_count")}});
    }
    return QJsonArray{QJsonObject{{QStringLiteral("project_id"), projectId}, {QStringLiteral("sprints"), sprints}}};
}

// The notes page is written anew unless someone edited it since the last generation and the
// caller did not name the version it saw: then it asks for confirmation and writes nothing.
QJsonValue generateReleaseNotes(RpcCall &call) {
    // Needs a release that is not archived in a live project, and page rights in the channel
    // concerned. These are settled before the versions are compared, so a caller without rights
    // does not learn that the page was edited.
    const Planned release = writableRelease(call);
    if (rowText(release.row, "status") == QLatin1String("archived")) {
        throw refusal(QStringLiteral("work_release_archived"));
    }
    const QJsonValue seen = call.param(QStringLiteral("p_page_version"));
    std::optional<QJsonObject> page;
    // The release may name a page that has since been deleted. The lookup then finds nothing, and
    // the rest runs as for a first generation and makes a new page.
    if (rowHeld(release.row, "notes_page_id")) {
        page = call.world.row(QStringLiteral("pages"), rowText(release.row, "notes_page_id"));
    }
    // The notes page is written under the pages' rule for the caller, as their own edit would be.
    const QString channel = page ? rowText(*page, "conversation_id") : rowText(release.project, "channel_id");
    // An existing page is judged by the channel it is in now, and a page yet to be made by the
    // project's channel.
    if (!mayWritePages(call.world, call.me(), channel)) {
        throw denied(QStringLiteral("pages"));
    }
    const qint64 pageVersion = page ? page->value(QLatin1String("version")).toInteger(1) : 0;
    // notes_version is the page version left by the last generation, so a difference means someone
    // wrote in between. Generated at 4 and edited once, the page is at 5 and counts as edited.
    const bool edited = page && pageVersion != release.row.value(QLatin1String("notes_version")).toInteger(0);
    // Consent holds for one version. With the page at 5, a caller sending 5 goes on; one sending
    // 4, or nothing, gets needs_confirmation and the number 5 to send back.
    if (edited && !(seen.isDouble() && seen.toInteger() == pageVersion)) {
        return QJsonArray{QJsonObject{{QStringLiteral("page_id"), rowText(*page, "id")},
                                      {QStringLiteral("overwrote_edits"), false},
                                      {QStringLiteral("needs_confirmation"), true},
                                      {QStringLiteral("page_version"), pageVersion}}};
    }
    QStringList lines;
    for (const QJsonObject &w : call.world.rows(QStringLiteral("work_items"))) {
        // Just the done items of this release become lines, one title each, in the order the rows
        // are read.
        if (rowText(w, "fix_release_id") == rowText(release.row, "id") && !rowHeld(w, "deleted_at") && isDone(w)) {
            lines.append(QStringLiteral("- ") + rowText(w, "title"));
        }
    }
    const QString body =
        QStringLiteral("# ") + rowText(release.row, "name") + QStringLiteral("\n\n") +
        (lines.isEmpty() ? QStringLiteral("Nothing is done in this release yet.") : lines.join(QLatin1Char('\n')));
    QString pageId;
    qint64 version = 1;
    if (page) {
        pageId = rowText(*page, "id");
        version = pageVersion + 1;
        // The page version rises as it would with an edit. The same number goes to the release
        // below; if the two differed, the next generation would take its own text for someone's
        // edit.
        call.world.update(QStringLiteral("pages"), pageId,
                          QJsonObject{{QStringLiteral("body"), body},
                                      {QStringLiteral("version"), version},
                                      {QStringLiteral("updated_by"), call.me()},
                                      {QStringLiteral("updated_via_agent"), QJsonValue::Null}});
    } else {
        // The first version is 1, set above, and the page takes the release's name as its title. A
        // later generation replaces the body but leaves the title as it is.
        const QJsonObject made = call.world.insert(
            QStringLiteral("pages"),
            QJsonObject{{QStringLiteral("id"), World::newId()},
                        {QStringLiteral("org_id"), rowText(release.project, "org_id")},
                        // A page of the project channel's docs.
                        {QStringLiteral("conversation_id"), release.project.value(QLatin1String("channel_id"))},
                        {QStringLiteral("parent_id"), QJsonValue()},
                        {QStringLiteral("position"), 0},
                        {QStringLiteral("title"), rowText(release.row, "name")},
                        {QStringLiteral("body"), body},
                        {QStringLiteral("version"), version},
                        {QStringLiteral("created_by"), call.me()}});
        pageId = rowText(made, "id");
    }
    // Stored after the page is written, because a new page has its id just from then on. Both
    // values go in one update, since notes_version has meaning only for the page named beside it.
    call.world.update(
        QStringLiteral("releases"), rowText(release.row, "id"),
        QJsonObject{{QStringLiteral("notes_page_id"), pageId}, {QStringLiteral("notes_version"), version}});
    // overwrote_edits is true when the caller had confirmed the edited version, and false for a
    // new page or one untouched since the last generation.
    return QJsonArray{QJsonObject{{QStringLiteral("page_id"), pageId},
                                  {QStringLiteral("overwrote_edits"), edited},
                                  {QStringLiteral("needs_confirmation"), false},
                                  {QStringLiteral("page_version"), version}}};
}

// An initiative that is missing and one the caller may not read give the same 404. Guests are not
// refused as such here; what they may read decides.
QJsonValue initiativeBacklinks(RpcCall &call) {
    const QString id = call.text(QStringLiteral("p_initiative_id"));
    const auto initiative = call.world.row(QStringLiteral("initiatives"), id);
    if (!initiative || !call.world.canRead(call.me(), QStringLiteral("initiatives"), *initiative)) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("initiative not found"));
    }
    QJsonArray messages;
    for (const QJsonObject &m :
         call.world.rowsContaining(QStringLiteral("messages"), QStringLiteral("work_refs"), id, QStringLiteral("id"))) {
        // The ids in work_refs are compared again one by one, so a row counts just when one of its
        // references has this very id.
        bool refers = false;
        for (const QJsonValue &ref : m.value(QLatin1String("work_refs")).toArray()) {
            refers = refers || ref.toObject().value(QLatin1String("id")).toString() == id;
        }
        // Reading the initiative does not open the messages about it: each one is tested for the
        // caller, and deleted ones are dropped.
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
    return QJsonObject{{QStringLiteral("messages"), messages}, {QStringLiteral("pages"), QJsonArray()}};
}

}  // namespace

// Adds today's point for active sprints and unreleased releases. Sprints in other states and
// releases that are released or archived get no new points, so their history stops at the last
// night recorded before.
void recordPlanningNight(World &world) {
    const QString day = today(world);
    const auto record = [&world, &day](const QString &kind, const QString &ownerId, const QList<QJsonObject> &items) {
        QJsonObject point = pointOf(day, items);
        point.insert(QStringLiteral("owner_kind"), kind);
        point.insert(QStringLiteral("owner_id"), ownerId);
        // An earlier point of the same owner and day is removed first, so running the night twice
        // in a day leaves one point with the later figures.
        for (const QJsonObject &s : world.rows(QStringLiteral("planning_snapshots")))
            if (rowText(s, "owner_id") == ownerId && rowText(s, "day") == day)
                world.remove(QStringLiteral("planning_snapshots"), rowText(s, "id"));
        world.insert(QStringLiteral("planning_snapshots"), point);
    };
    for (const QJsonObject &s : world.rows(QStringLiteral("sprints")))
        if (rowText(s, "state") == QLatin1String("active"))
            record(QStringLiteral("sprint"), rowText(s, "id"), sprintItems(world, rowText(s, "id")));
    for (const QJsonObject &r : world.rows(QStringLiteral("releases"))) {
        if (rowText(r, "status") != QLatin1String("unreleased")) continue;
        // Items of the release count whatever their status, deleted ones aside; pointOf then
        // separates the done ones.
        QList<QJsonObject> items;
        for (const QJsonObject &w : world.rows(QStringLiteral("work_items")))
            if (rowText(w, "fix_release_id") == rowText(r, "id") && !rowHeld(w, "deleted_at")) items.append(w);
        record(QStringLiteral("release"), rowText(r, "id"), items);
    }
}

void installPlanningNight(WorldBackend &backend) {
    // The handler outlives this call and keeps this pointer, so the backend must exist for as long
    // as its transport may answer requests. The name is world, but it is the backend; the world
    // itself comes from its world() call.
    WorldBackend *world = &backend;
    backend.transport().on("POST", QStringLiteral("/stand-in/night"), [world](const StandInRequest &request) {
        // Without the service key the night is not recorded and the answer is 401. The key is
        // turned into UTF-8 bytes for the comparison with the header.
        if (request.header("apikey") != world->serviceKey().toUtf8()) {
            return StandInReply::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("service key needed")}});
        }
        recordPlanningNight(world->world());
        StandInReply done;
        // Success is answered with 204 and no body; a caller sees the result through the reports.
        done.status = 204;
        return done;
    });
}

void completePlanningInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row) {
    // A column that is absent or null takes the default, and a value already given is kept. Since
    // given values survive, the checks in checkPlanningInsert are still needed.
    const auto fill = [&row](const char *key, const QJsonValue &value) {
        if (!row.contains(QLatin1String(key)) || row.value(QLatin1String(key)).isNull()) {
            row.insert(QLatin1String(key), value);
        }
    };
    if (table == QLatin1String("sprints") || table == QLatin1String("releases")) {
        const QString projectId = rowText(row, "project_id");
        // With an unknown project the organisation stays unfilled and nothing is thrown here;
        // refusing such a row falls to liveProjectOf in checkPlanningInsert.
        if (const auto project = world.row(QStringLiteral("projects"), projectId)) {
            fill("org_id", project->value(QLatin1String("org_id")));
        }
        fill("id", World::newId());
        if (!userId.isEmpty()) {
            fill("created_by", userId);
        }
        if (table == QLatin1String("sprints")) {
            // Numbers are counted within the project, one above the largest: after 6 comes 7,
            // named "Sprint 7". The first sprint follows from what largestNumber gives for a
            // project without any.
            const qint64 number = largestNumber(world, table, projectId) + 1;
            fill("number", number);
            fill("name", QStringLiteral("Sprint %1").arg(number));
            fill("state", QStringLiteral("planned"));
        } else {
            fill("status", QStringLiteral("unreleased"));
        }
    } else if (table == QLatin1String("initiatives")) {
        fill("id", World::newId());
        // Initiatives are numbered within their organisation rather than a project, so org_id must
        // already be in the row when this runs.
        fill("number", largestNumber(world, table, rowText(row, "org_id")) + 1);
        fill("status", QStringLiteral("planned"));
        fill("version", 1);
        if (!userId.isEmpty()) {
            fill("created_by", userId);
        }
    } else if (table == QLatin1String("saved_filters")) {
        fill("id", World::newId());
        // Without a signed-in user both columns stay as they came. Otherwise they take the
        // caller's id, and owner_id is the one compared in the checks on insert and patch.
        if (!userId.isEmpty()) {
            fill("owner_id", userId);
            fill("user_id", userId);
        }
        fill("shared", false);
        fill("view", QJsonObject());
    }
}

void checkPlanningInsert(const World &world, const QString &userId, const QString &table, const QJsonObject &row) {
    if (table == QLatin1String("sprints") || table == QLatin1String("releases")) {
        // Sprints and releases need a project that exists and is not archived. The row is kept for
        // the admin question and the name check below.
        const QJsonObject project = liveProjectOf(world, rowText(row, "project_id"));
        if (table == QLatin1String("sprints") && touchesSprintState(row, true) && !isPlanningAdmin(world, userId, project)) {
            throw refusal(QStringLiteral("work_admins_only"));
        }
        if (table == QLatin1String("releases")) {
            if (rowText(row, "name").trimmed().isEmpty()) {
                throw PgError(400, QStringLiteral("23514"), QStringLiteral("release name is empty"));
            }
            // The empty id excludes no release, so an equal name found in the project refuses the
            // insert.
            checkReleaseName(world, rowText(project, "id"), rowText(row, "name"), QString());
            checkReleaseDates(row);
        }
    } else if (table == QLatin1String("saved_filters")) {
        // Views are their owner's; a guest keeps them private.
        if (rowText(row, "owner_id") != userId ||
            (isGuestIn(world, userId, rowText(row, "org_id")) && row.value(QLatin1String("shared")).toBool())) {
            throw denied(table);
        }
    }
}

void checkPlanningPatch(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                        const QJsonObject &patch) {
    // A rank that is null or not text reads as empty and is refused, so an item's rank cannot be
    // cleared by a patch.
    if (table == QLatin1String("work_items") && patch.contains(QLatin1String("rank")) &&
        !rankIsCanonical(patch.value(QLatin1String("rank")).toString())) {
        throw refusal(QStringLiteral("work_rank_invalid"));
    }
    if (table == QLatin1String("saved_filters")) {
        // The value after the patch is what counts. For a guest whose view is already shared, a
        // patch of the name alone is denied, while one that sets shared to false passes.
        const bool shared = patch.contains(QLatin1String("shared")) ? patch.value(QLatin1String("shared")).toBool()
                                                                     : current.value(QLatin1String("shared")).toBool();
        if (rowText(current, "owner_id") != userId ||
            (isGuestIn(world, userId, rowText(current, "org_id")) && shared)) {
            throw denied(table);
        }
    }
    if (table == QLatin1String("initiatives")) {
        // Edits and archiving are the owner's, or an admin's.
        const QString role = world.orgRole(userId, rowText(current, "org_id"));
        const bool admin = role == QLatin1String("owner") || role == QLatin1String("admin");
        // The test for an empty user id matters for an initiative without an owner: its owner_id
        // reads as empty text and would equal that of a caller who is not signed in.
        if (!admin && (userId.isEmpty() || rowText(current, "owner_id") != userId)) {
            throw denied(table);
        }
    }
    // An archived initiative takes no patch except one that sets archived_at to null. Other fields
    // may come along in that same patch. The right to edit was settled above, so others get the
    // denial first.
    if (table == QLatin1String("initiatives") && rowHeld(current, "archived_at") &&
        !(patch.contains(QLatin1String("archived_at")) && patch.value(QLatin1String("archived_at")).isNull())) {
        throw refusal(QStringLiteral("work_archived"));
    }
    if (table == QLatin1String("releases") || table == QLatin1String("sprints")) {
        // The project is taken from the stored row, not from the patch, so naming another project
        // in the patch does not get round an archived one.
        const QJsonObject project = liveProjectOf(world, rowText(current, "project_id"));
        if (table == QLatin1String("sprints") && touchesSprintState(patch, false) &&
            !isPlanningAdmin(world, userId, project)) {
            throw refusal(QStringLiteral("work_admins_only"));
        }
    }
}

QList<QJsonObject> projectDirectoryRows(const World &world) {
    QList<QJsonObject> out;
    for (const QJsonObject &p : world.rows(QStringLiteral("projects"))) {
        const auto channel = world.row(QStringLiteral("conversations"), rowText(p, "channel_id"));
        // A project whose channel is missing or private does not appear. The rest are listed
        // whoever asks, since no user is passed in.
        if (!channel || rowText(*channel, "visibility") == QLatin1String("private")) {
            continue;
        }
        // Archived projects are listed too, with archived_at beside them so the reader can tell
        // them apart.
        out.append(QJsonObject{{QStringLiteral("id"), rowText(p, "id")},
                               {QStringLiteral("org_id"), rowText(p, "org_id")},
                               {QStringLiteral("channel_id"), rowText(p, "channel_id")},
                               {QStringLiteral("channel_name"), rowText(*channel, "name")},
                               {QStringLiteral("key"), p.value(QLatin1String("key"))},
                               {QStringLiteral("archived_at"), p.value(QLatin1String("archived_at"))}});
    }
    return out;
}

// Ties the call names to their handlers. The handlers ask for their arguments by the names listed
// here, so a parameter has to be renamed in both places.
void registerPlanningRpcs(RpcRegistry &registry) {
    const QString sprint = QStringLiteral("p_sprint_id");
    const QString release = QStringLiteral("p_release_id");
    registry.add(QStringLiteral("sprint_start_preview"), {sprint}, sprintStartPreview);
    registry.add(QStringLiteral("start_sprint"),
                 {sprint, QStringLiteral("p_starts_on"), QStringLiteral("p_ends_on"), QStringLiteral("p_goal")},
                 startSprint);
    registry.add(QStringLiteral("complete_sprint"), {sprint, QStringLiteral("p_carry_to")}, completeSprint);
    registry.add(QStringLiteral("release_version"),
                 {release, QStringLiteral("p_released_on"), QStringLiteral("p_move_open_to")}, releaseVersion);
    registry.add(QStringLiteral("update_release"), {release, QStringLiteral("p_changes")}, updateRelease);
    registry.add(QStringLiteral("reopen_release"), {release}, reopenRelease);
    registry.add(QStringLiteral("archive_release"), {release}, archiveRelease);
    registry.add(QStringLiteral("restore_release"), {release}, restoreRelease);
    registry.add(QStringLiteral("sprint_report"), {sprint}, sprintReport);
    registry.add(QStringLiteral("release_burnup"), {release}, releaseBurnup);
    registry.add(QStringLiteral("velocity"), {QStringLiteral("p_project_id"), QStringLiteral("p_sprints")}, velocity);
    registry.add(QStringLiteral("generate_release_notes"),
                 {release, QStringLiteral("p_locale"), QStringLiteral("p_page_version")}, generateReleaseNotes);
    registry.add(QStringLiteral("initiative_backlinks"), {QStringLiteral("p_initiative_id")}, initiativeBacklinks);
}

}  // namespace vantery::test
