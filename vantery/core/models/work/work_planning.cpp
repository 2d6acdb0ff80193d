/*
 * Turns database rows into sprints, releases and initiatives, and maps sprint states and release
 * statuses to and from their wire names. Each row reader fills a fresh record column by column,
 * using the plain row readers for what a record cannot do without and the `OrNull` ones for the
 * rest. Unknown states and statuses fall back to a default instead of failing, so a row with a new
 * value can still be read.
 */
#include "vantery/core/models/work/work_planning.h"

namespace vantery::work {

QString wireName(SprintState value) {
    // There is no default label, so a compiler that checks enum switches can point out a state
    // added later. The planned case leaves the switch and shares the final return.
    switch (value) {
    case SprintState::active: return QStringLiteral("active");
    case SprintState::completed: return QStringLiteral("completed");
    case SprintState::planned: break;
    }
    return QStringLiteral("planned");
}

QString wireName(ReleaseStatus value) {
    switch (value) {
    case ReleaseStatus::released: return QStringLiteral("released");
    case ReleaseStatus::archived: return QStringLiteral("archived");
    case ReleaseStatus::unreleased: break;
    }
    return QStringLiteral("unreleased");
}

SprintState parseSprintState(const Json &value) {
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        // Comparing against `wireName` keeps the spelling in one place for both directions. The
        // list is written by hand: a state missing from it would read as planned even if it had a
        // wire name.
        for (SprintState s : {SprintState::planned, SprintState::active, SprintState::completed})
            if (wireName(s) == text) return s;
    }
    return SprintState::planned;
}

ReleaseStatus parseReleaseStatus(const Json &value) {
    // A value that is no text, null included, skips the comparison and reads as unreleased.
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        for (ReleaseStatus s : {ReleaseStatus::unreleased, ReleaseStatus::released, ReleaseStatus::archived})
            if (wireName(s) == text) return s;
    }
    return ReleaseStatus::unreleased;
}

Sprint Sprint::fromRow(const WorkRowRef &row) {
    Sprint s;
    s.id = rowString(row, "id");
    // A null organisation or name becomes empty text here, while an optional column such as the
    // goal stays absent, so only the latter can tell null from empty.
    s.orgId = rowStringOrNull(row, "org_id").value_or(QString());
    s.projectId = rowString(row, "project_id");
    s.number = rowInt(row, "number");
    s.name = rowStringOrNull(row, "name").value_or(QString());
    s.goal = rowStringOrNull(row, "goal");
    s.startsOn = rowDateOrNull(row, "starts_on");
    s.endsOn = rowDateOrNull(row, "ends_on");
    s.state = parseSprintState(rowValue(row, "state"));
    s.startedAt = rowTimeOrNull(row, "started_at");
    s.completedAt = rowTimeOrNull(row, "completed_at");
    s.completedBy = rowStringOrNull(row, "completed_by");
    s.createdBy = rowStringOrNull(row, "created_by");
    s.createdAt = rowTimeOrNull(row, "created_at");
    s.updatedAt = rowTimeOrNull(row, "updated_at");
    return s;
}

Release Release::fromRow(const WorkRowRef &row) {
    Release r;
    r.id = rowString(row, "id");
    r.orgId = rowStringOrNull(row, "org_id").value_or(QString());
    r.projectId = rowString(row, "project_id");
    r.name = rowStringOrNull(row, "name").value_or(QString());
    r.description = rowStringOrNull(row, "description");
    r.startDate = rowDateOrNull(row, "start_date");
    r.targetDate = rowDateOrNull(row, "target_date");
    r.status = parseReleaseStatus(rowValue(row, "status"));
    r.releasedAt = rowTimeOrNull(row, "released_at");
    r.notesPageId = rowStringOrNull(row, "notes_page_id");
    // Stays absent when null, unlike an initiative's version, which falls back to 1.
    r.notesVersion = rowIntOrNull(row, "notes_version");
    r.createdBy = rowStringOrNull(row, "created_by");
    r.createdAt = rowTimeOrNull(row, "created_at");
    r.updatedAt = rowTimeOrNull(row, "updated_at");
    return r;
}

Initiative Initiative::fromRow(const WorkRowRef &row) {
    Initiative i;
    i.id = rowString(row, "id");
    i.orgId = rowStringOrNull(row, "org_id").value_or(QString());
    i.number = rowInt(row, "number");
    i.name = MemberText(rowStringOrNull(row, "name").value_or(QString()));
    // Anything but the four names reads as planned.
    i.status = wireName(parseInitiativeStatus(rowValue(row, "status")));
    i.archivedAt = rowTimeOrNull(row, "archived_at");
    i.description = rowStringOrNull(row, "description");
    i.ownerId = rowStringOrNull(row, "owner_id");
    i.startDate = rowDateOrNull(row, "start_date");
    i.targetDate = rowDateOrNull(row, "target_date");
    i.color = rowStringOrNull(row, "color");
    i.rank = rowStringOrNull(row, "rank");
    i.version = rowIntOrNull(row, "version").value_or(1);
    // Tests whether the column is in the row, not whether it has a value: a null description still
    // counts as a full record, and only a row read without that column is marked limited.
    i.limited = !row.has("description");
    i.createdBy = rowStringOrNull(row, "created_by");
    i.createdAt = rowTimeOrNull(row, "created_at");
    i.updatedAt = rowTimeOrNull(row, "updated_at");
    return i;
}

}  // namespace vantery::work
