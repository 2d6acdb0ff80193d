#include "vantery/features/work/data/planning_repository.h"

#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

template <class T>
T readRow(const WorkRow &row) {
    return T::fromRow(row);
}

// A local row without an organisation reads as one of the empty organisation.
SavedFilter readSavedFilterRow(const WorkRow &row) {
    if (!rowValue(row, "org_id").is_null()) {
        return SavedFilter::fromRow(row);
    }
    WorkRow copy = row;
    copy["org_id"] = "";
    return SavedFilter::fromRow(copy);
}

}  // namespace

std::unique_ptr<WorkRowsWatch<Sprint>> LocalPlanningRepository::watchSprints(const QString &projectId) const {
    if (!db_) {
        return std::make_unique<WorkRowsWatch<Sprint>>(QList<Sprint>{});
    }
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT * FROM sprints WHERE project_id = ? ORDER BY CASE state WHEN 'active' THEN 0 "
                       "WHEN 'planned' THEN 1 ELSE 2 END, CASE WHEN state IN ('active', 'planned') THEN "
                       "COALESCE(number, 0) ELSE -COALESCE(number, 0) END, id"),
        SqlArgs{projectId}, QSet<QString>{QStringLiteral("sprints")});
    return std::make_unique<WorkRowsWatch<Sprint>>(std::move(query), readRow<Sprint>);
}

std::unique_ptr<WorkRowsWatch<Release>> LocalPlanningRepository::watchReleases(const QString &projectId) const {
    if (!db_) {
        return std::make_unique<WorkRowsWatch<Release>>(QList<Release>{});
    }
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT * FROM releases WHERE project_id = ? ORDER BY CASE status WHEN 'unreleased' THEN 0 "
                       "WHEN 'released' THEN 1 ELSE 2 END, "
                       "CASE WHEN status = 'unreleased' THEN target_date IS NULL END, "
                       "CASE WHEN status = 'unreleased' THEN target_date END, "
                       "CASE WHEN status = 'released' THEN released_at END DESC, name, id"),
        SqlArgs{projectId}, QSet<QString>{QStringLiteral("releases")});
    return std::make_unique<WorkRowsWatch<Release>>(std::move(query), readRow<Release>);
}

std::unique_ptr<WorkRowsWatch<SavedFilter>> LocalSavedFilterRepository::watchFilters(
    const QString &orgId, const std::optional<QString> &projectId) const {
    if (!db_ || !userId_) {
        return std::make_unique<WorkRowsWatch<SavedFilter>>(QList<SavedFilter>{});
    }
    SqlArgs args{*userId_, orgId};
    QString project = QStringLiteral("project_id IS NULL");
    if (projectId) {
        project = QStringLiteral("project_id = ?");
        args.emplace_back(*projectId);
    }
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT * FROM saved_filters WHERE (owner_id = ? OR shared = 1) AND (org_id = ? OR org_id IS "
                       "NULL) AND ") +
            project + QStringLiteral(" ORDER BY name, id"),
        std::move(args), QSet<QString>{QStringLiteral("saved_filters")});
    return std::make_unique<WorkRowsWatch<SavedFilter>>(std::move(query), readSavedFilterRow, true);
}

std::unique_ptr<WorkRowWatch<SavedFilter>> LocalSavedFilterRepository::watchFilter(const QString &id) const {
    if (!db_ || !userId_) {
        return std::make_unique<WorkRowWatch<SavedFilter>>(std::nullopt);
    }
    auto query = std::make_unique<WorkQueryWatch>(
        *db_, QStringLiteral("SELECT * FROM saved_filters WHERE id = ? AND (owner_id = ? OR shared = 1)"),
        SqlArgs{id, *userId_}, QSet<QString>{QStringLiteral("saved_filters")});
    return std::make_unique<WorkRowWatch<SavedFilter>>(std::move(query), readSavedFilterRow);
}

}  // namespace vantery::work
