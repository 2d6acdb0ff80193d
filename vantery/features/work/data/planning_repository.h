#pragma once

// Sprints, releases and saved filters as the device holds them: watches of the organisation
// database only (they change online and arrive through sync).

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

class WorkRemote;

// What the planning repository reads at the moment of each call: the current work remote, the
// app-wide offline flag and the organisation's pull (a task that ends with the pull; none
// without a sync engine).
struct PlanningDeps {
    std::function<std::shared_ptr<WorkRemote>()> remote;
    std::function<bool()> offline;
    std::function<QCoro::Task<void>()> pull;
};

// Every planning screen reads and changes sprints and releases through this. Reads are local
// watches; every other operation is online only (refused at once with WorkNeedsConnection while
// offline or without an organisation), and a successful write asks for a "work" pull so the
// local tables catch up.
class LocalPlanningRepository {
public:
    // Without a database (no organisation is current) every watch gives one empty list and
    // every other operation fails with WorkNeedsConnection.
    explicit LocalPlanningRepository(std::shared_ptr<local_db::OrgDatabase> db, PlanningDeps deps = {})
        : db_(std::move(db)), deps_(std::move(deps)) {}

    // Active first, then planned (both by number ascending), then completed (newest number first); then id.
    std::unique_ptr<WorkRowsWatch<Sprint>> watchSprints(const QString &projectId) const;
    // Unreleased first (by target date, those without one last), then released (latest first),
    // then archived; then by name and id.
    std::unique_ptr<WorkRowsWatch<Release>> watchReleases(const QString &projectId) const;
    std::unique_ptr<WorkRowWatch<Sprint>> watchSprint(const QString &sprintId) const;

    QCoro::Task<SprintStartPlan> previewSprintStart(QString sprintId) const;
    // Waits for the pull that follows (at most 10 s; its failure is swallowed), so the sprint
    // normally shows as active when this ends.
    QCoro::Task<void> startSprint(QString sprintId, WorkDate startsOn, WorkDate endsOn, QString goal) const;
    QCoro::Task<SprintCompletion> completeSprint(QString sprintId, SprintCarryTo carryTo) const;
    QCoro::Task<Sprint> createSprint(QString projectId) const;
    QCoro::Task<Release> createRelease(QString projectId, QString name, std::optional<QString> description,
                                       std::optional<WorkDate> startDate, std::optional<WorkDate> targetDate) const;
    QCoro::Task<void> updateRelease(QString releaseId, QJsonObject changes) const;
    QCoro::Task<void> releaseVersion(QString releaseId, std::optional<QString> moveOpenTo, WorkDate releasedOn) const;
    QCoro::Task<void> reopenRelease(QString releaseId) const;
    QCoro::Task<void> archiveRelease(QString releaseId) const;
    QCoro::Task<void> restoreRelease(QString releaseId) const;
    QCoro::Task<SprintReport> sprintReport(QString sprintId) const;
    QCoro::Task<BurnUp> burnUp(QString releaseId) const;
    QCoro::Task<Velocity> velocity(QString projectId) const;
    QCoro::Task<ReleaseNotesResult> generateNotes(QString releaseId, QString locale,
                                                  std::optional<qint64> pageVersion) const;

    // How long startSprint waits for its pull.
    static constexpr int kStartPullWaitMs = 10000;

private:
    // The remote for one online call; throws WorkNeedsConnection while offline or without an
    // organisation.
    std::shared_ptr<WorkRemote> online() const;
    // Starts the pull and forgets it.
    void requestPull() const;

    std::shared_ptr<local_db::OrgDatabase> db_;
    PlanningDeps deps_;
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

class WorkItemsWatch;

// The organisation's initiatives, their epics and the current initiative key prefix, as the
// device holds them. Without a database every watch gives one empty value.
class LocalInitiativeRepository {
public:
    explicit LocalInitiativeRepository(std::shared_ptr<local_db::OrgDatabase> db) : db_(std::move(db)) {}
    // Of the organisation (or of none), archived ones only when asked; by rank (none first),
    // number, id.
    std::unique_ptr<WorkRowsWatch<Initiative>> watchInitiatives(const QString &orgId, bool includeArchived) const;
    std::unique_ptr<WorkRowWatch<Initiative>> watchInitiative(const QString &id) const;
    std::unique_ptr<WorkItemsWatch> watchEpics(const QString &initiativeId) const;
    // The newest current "initiative" key of the organisation (or of none); none without one.
    std::unique_ptr<WorkRowWatch<QString>> watchPrefix(const QString &orgId) const;

private:
    std::shared_ptr<local_db::OrgDatabase> db_;
};

}  // namespace vantery::work
