/*
 * Builds the typed results of sprint, release and project planning calls from JSON maps and rows.
 * Nested lists go through objectsOf, which hands each element to the reader of its type, so a
 * format error in one element fails the whole result. Missing decimals become zero, while the days
 * of progress points and scope changes are required. The averages are worked out from the parsed
 * sprints on each call and are not stored.
 */
#include "vantery/core/models/work/planning_results.h"

namespace vantery::work {

namespace {

// A null decimal becomes 0.0, so callers cannot tell missing points from zero points.
double decimalOf(const WorkRowRef &row, const char *key) { return rowDoubleOrNull(row, key).value_or(0.0); }

// For dates that an entry cannot do without, such as the day of a progress point. The key goes
// into the message to show which field was null.
WorkDate requiredDate(const WorkRowRef &row, const char *key) {
    const std::optional<WorkDate> date = rowDateOrNull(row, key);
    if (!date) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected a date, got null"));
    }
    return *date;
}

// A missing or null list is empty; anything else must be a list of objects.
template <class T, class Read>
QList<T> objectsOf(const Json &map, const char *key, Read read) {
    QList<T> out;
    const Json &value = rowValue(map, key);
    if (value.is_null()) {
        return out;
    }
    if (!value.is_array()) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected a list"));
    }
    for (const Json &element : value) {
        // Strict on purpose of the result as a whole: one element that is no object fails the
        // list, where SprintStartPlan::fromJson skips such elements.
        if (!element.is_object()) {
            throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected objects"));
        }
        out.push_back(read(element));
    }
    return out;
}

ScopeChange scopeChangeOf(const Json &map) {
    return ScopeChange{requiredDate(map, "day"), rowInt(map, "added"), rowInt(map, "removed")};
}

}  // namespace

// The last case leaves the switch for the shared return, so the function returns a word on every
// path. Note that newSprint is written as "new".
QString wireName(SprintCarryTo value) {
    switch (value) {
        case SprintCarryTo::next:
            return QStringLiteral("next");
        case SprintCarryTo::newSprint:
            return QStringLiteral("new");
        case SprintCarryTo::backlog:
            break;
    }
    return QStringLiteral("backlog");
}

QString wireName(InitiativeStatus value) {
    switch (value) {
        case InitiativeStatus::planned:
            return QStringLiteral("planned");
        case InitiativeStatus::active:
            return QStringLiteral("active");
        case InitiativeStatus::done:
            return QStringLiteral("done");
        case InitiativeStatus::canceled:
            break;
    }
    return QStringLiteral("canceled");
}

// Text of another kind, or no text at all, reads as planned, whereas wireName ends in "canceled".
// The type check protects get_ref, which throws on a value that is not a string.
InitiativeStatus parseInitiativeStatus(const Json &value) {
    if (!value.is_string()) return InitiativeStatus::planned;
    const std::string &text = value.get_ref<const std::string &>();
    if (text == "active") return InitiativeStatus::active;
    if (text == "done") return InitiativeStatus::done;
    if (text == "canceled") return InitiativeStatus::canceled;
    return InitiativeStatus::planned;
}

SprintStartPlan SprintStartPlan::fromJson(const Json &map) {
    SprintStartPlan plan;
    const Json &moved = rowValue(map, "moved_to_board");
    // Anything but a list means no moves, and elements that are no objects are passed over.
    if (moved.is_array()) {
        for (const Json &m : moved) {
            if (m.is_object()) {
                plan.moves.push_back(
                    SprintBoardMove{rowString(m, "item_id"), rowString(m, "from_status_id"), rowString(m, "to_status_id")});
            }
        }
    }
    const Json &notMoved = rowValue(map, "not_moved");
    // Only the number is kept and the elements are not examined, so a list of two nulls counts as
    // 2.
    plan.notMovedCount = notMoved.is_array() ? int(notMoved.size()) : 0;
    return plan;
}

SprintCompletion SprintCompletion::fromJson(const Json &map) {
    SprintCompletion c;
    c.sprintId = rowString(map, "sprint_id");
    c.committedCount = rowInt(map, "committed_count");
    c.completedCount = rowInt(map, "completed_count");
    c.committedPoints = decimalOf(map, "committed_points");
    c.completedPoints = decimalOf(map, "completed_points");
    c.carriedCount = rowInt(map, "carried_count");
    // Stays unset when the row holds null, so having no target sprint differs from an empty id.
    c.carriedToSprintId = rowStringOrNull(map, "carried_to_sprint_id");
    return c;
}

ProgressPoint ProgressPoint::fromRow(const Json &map) {
    // The values are matched by position. Swapping the two points or the two counts would still
    // compile, so keep this order in step with the struct.
    return ProgressPoint{requiredDate(map, "day"), decimalOf(map, "scope_points"), decimalOf(map, "done_points"),
                         rowInt(map, "scope_count"), rowInt(map, "done_count")};
}

SprintReport SprintReport::fromJson(const Json &map) {
    SprintReport r;
    r.sprintId = rowString(map, "sprint_id");
    // The sprint's own dates may be null, unlike the day of each entry in the two lists below.
    r.startsOn = rowDateOrNull(map, "starts_on");
    r.endsOn = rowDateOrNull(map, "ends_on");
    r.committedPoints = decimalOf(map, "committed_points");
    r.committedCount = rowInt(map, "committed_count");
    r.completedPoints = decimalOf(map, "completed_points");
    r.completedCount = rowInt(map, "completed_count");
    r.days = objectsOf<ProgressPoint>(map, "days", &ProgressPoint::fromRow);
    r.scopeChanges = objectsOf<ScopeChange>(map, "scope_changes", &scopeChangeOf);
    return r;
}

BurnUp BurnUp::fromJson(const Json &map) {
    BurnUp b;
    b.releaseId = rowString(map, "release_id");
    b.targetDate = rowDateOrNull(map, "target_date");
    b.days = objectsOf<ProgressPoint>(map, "days", &ProgressPoint::fromRow);
    return b;
}

VelocitySprint VelocitySprint::fromJson(const Json &map) {
    VelocitySprint s;
    s.sprintId = rowString(map, "sprint_id");
    s.number = rowInt(map, "number");
    // A sprint without a name gets empty text; its number is read separately.
    s.name = rowStringOrNull(map, "name").value_or(QString());
    s.committedPoints = decimalOf(map, "committed_points");
    s.completedPoints = decimalOf(map, "completed_points");
    s.committedCount = rowInt(map, "committed_count");
    s.completedCount = rowInt(map, "completed_count");
    return s;
}

Velocity Velocity::fromJson(const Json &map) {
    Velocity v;
    v.projectId = rowString(map, "project_id");
    v.sprints = objectsOf<VelocitySprint>(map, "sprints", &VelocitySprint::fromJson);
    return v;
}

double Velocity::averageCount() const {
    // Without this check an empty list would divide zero by zero and give NaN.
    if (sprints.isEmpty()) {
        return 0;
    }
    double sum = 0;
    for (const VelocitySprint &s : sprints) {
        // Summing as double keeps the fraction: counts of 3 and 4 average 3.5, where integer
        // division would give 3.
        sum += double(s.completedCount);
    }
    return sum / double(sprints.size());
}

// Same rule as averageCount, over points: 5 and 8 completed points give 6.5, and no sprints give
// 0.
double Velocity::averagePoints() const {
    if (sprints.isEmpty()) {
        return 0;
    }
    double sum = 0;
    for (const VelocitySprint &s : sprints) {
        sum += s.completedPoints;
    }
    return sum / double(sprints.size());
}

ReleaseNotesResult ReleaseNotesResult::fromJson(const Json &map) {
    ReleaseNotesResult r;
    r.pageId = rowString(map, "page_id");
    r.overwroteEdits = rowBool(map, "overwrote_edits");
    r.needsConfirmation = rowBool(map, "needs_confirmation");
    // The version is optional, so a result without one stays distinct from version 0.
    r.pageVersion = rowIntOrNull(map, "page_version");
    return r;
}

ProjectDirectoryEntry ProjectDirectoryEntry::fromRow(const WorkRowRef &row) {
    ProjectDirectoryEntry e;
    e.id = rowString(row, "id");
    e.orgId = rowString(row, "org_id");
    e.channelId = rowString(row, "channel_id");
    e.channelName = rowString(row, "channel_name");
    e.key = rowString(row, "key");
    // Null leaves archivedAt unset, which keeps a project without an archive time apart from one
    // that has it.
    e.archivedAt = rowTimeOrNull(row, "archived_at");
    return e;
}

}  // namespace vantery::work
