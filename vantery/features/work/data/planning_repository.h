#pragma once

// Sprints, releases and saved filters as the device holds them: watches of the organisation
// database only (they change online and arrive through sync).

#include <memory>
#include <optional>

#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

class LocalPlanningRepository {
public:
    // Without a database (no organisation is current) every watch gives one empty list.
    explicit LocalPlanningRepository(std::shared_ptr<local_db::OrgDatabase> db) : db_(std::move(db)) {}

    // Active first, then planned (both by number ascending), then completed (newest number first); then id.
    std::unique_ptr<WorkRowsWatch<Sprint>> watchSprints(const QString &projectId) const;
    // Unreleased first (by target date, those without one last), then released (latest first),
    // then archived; then by name and id.
    std::unique_ptr<WorkRowsWatch<Release>> watchReleases(const QString &projectId) const;

private:
    std::shared_ptr<local_db::OrgDatabase> db_;
};

class LocalSavedFilterRepository {
public:
    // Without a database or a user every watch gives one empty value.
    LocalSavedFilterRepository(std::shared_ptr<local_db::OrgDatabase> db, std::optional<QString> userId)
        : db_(std::move(db)), userId_(std::move(userId)) {}

    // The filters the user owns or that are shared, of the organisation (or of none), of the
    // project (or, without one, of no project), by name then id. A row that cannot be read is
    // left out with a log line.
    std::unique_ptr<WorkRowsWatch<SavedFilter>> watchFilters(const QString &orgId,
                                                             const std::optional<QString> &projectId) const;
    // The usable filter with that id, or none.
    std::unique_ptr<WorkRowWatch<SavedFilter>> watchFilter(const QString &id) const;

private:
    std::shared_ptr<local_db::OrgDatabase> db_;
    std::optional<QString> userId_;
};

}  // namespace vantery::work
