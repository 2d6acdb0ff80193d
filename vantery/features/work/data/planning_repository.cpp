/*
 * Serves planning data from the organisation database as watches and sends planning changes to the
 * work remote. A typical watch method pairs an SQL statement with the tables it reads and a
 * function that turns a row into a model; without a database it holds a fixed empty value. An
 * online method first passes a guard that obtains the remote or returns an already failed task,
 * then forwards the call. Changes run through writeThen, writeThenVoid or startThenPull, which
 * start a pull after the backend has succeeded, so changed rows reach the watches through the
 * local tables and not from the call's result.
 */
#include "vantery/features/work/data/planning_repository.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/local_work_item_repository.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

// Row reader for types whose fromRow takes the row as it is; Sprint and Release use it.
// SavedFilter and Initiative have readers of their own, because their queries can also return rows
// with a NULL org_id.
template <class T>
T readRow(const WorkRow &row) {
    return T::fromRow(row);
}

// A local row without an organisation reads as one of the empty organisation.
SavedFilter readSavedFilterRow(const WorkRow &row) {
    if (!rowValue(row, "org_id").is_null()) {
        return SavedFilter::fromRow(row);
    }
    // The row is const, so the replacement is made in a copy; rows that have an organisation
    // returned above without one.
    WorkRow copy = row;
    copy["org_id"] = "";
    return SavedFilter::fromRow(copy);
}

using PullFn = std::function<QCoro::Task<void>()>;

// Starts a pull without waiting for it. A QCoro task begins to run when it is called, and dropping
// the task object at the end of this function does not stop it, so the pull goes on by itself and
// its outcome is not seen here. With no function set there is nothing to start.
void startPull(const PullFn &pull) {
    if (!pull) return;
    auto pulling = pull();
    Q_UNUSED(pulling);
}

// Ends the pull's wait early: the gate's next timeout comes at once.
QCoro::Task<void> awaitPullInto(PullFn pull, QPointer<QTimer> gate) {
    // The exception ends here so that the code after the block runs for a failed pull too;
    // otherwise the waiting caller would sit out its full time limit.
    try {
        auto pulling = pull();
        co_await std::move(pulling);
    } catch (...) {
    }
    // The caller's frame owns the timer and is gone once the limit has passed, so a pull that ends
    // later finds a null QPointer. Interval 0 fires from the event loop and not inside this call,
    // so the signal is not lost when the pull ends before the caller has begun to wait for it.
    if (gate) gate->start(0);
}

// Writes ask for a pull once the backend call succeeded; a failed call asks for none.
template <class T>
QCoro::Task<T> writeThen(QCoro::Task<T> call, PullFn pull) {
    // Call and pull are held by value in the coroutine frame, so a write under way does not touch
    // the repository that began it. The result is handed back without waiting for the pull, so the
    // local tables may still hold the old rows when the caller gets it.
    T result = co_await std::move(call);
    startPull(pull);
    co_return result;
}

// The same sequence for calls without a result, since a void result cannot be kept in a variable
// while the pull is started.
QCoro::Task<void> writeThenVoid(QCoro::Task<void> call, PullFn pull) {
    co_await std::move(call);
    startPull(pull);
}

// Works in two stages: the backend call, whose failure leaves through the task before any pull,
// then a wait for the end of the pull or the timer, whichever comes first. A pull of 2 s ends the
// wait after about 2 s; with one of 30 s this returns after 10 s and the pull runs on by itself.
QCoro::Task<void> startThenPull(std::shared_ptr<WorkRemote> remote, QString sprintId, WorkDate startsOn,
                                WorkDate endsOn, QString goal, PullFn pull) {
    // The remote takes the end date before the goal and the start date last. Both dates are of the
    // same type, so the compiler would not notice a swap.
    auto call = remote->startSprint(sprintId, endsOn, std::optional<QString>(goal), startsOn);
    co_await std::move(call);
    if (!pull) co_return;
    auto gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    // The limit has to be set before the pull starts. A pull that finishes at once restarts the
    // timer with 0, and setting 10000 ms after that would bring back the full wait.
    gate->start(LocalPlanningRepository::kStartPullWaitMs);
    auto waiting = awaitPullInto(pull, QPointer<QTimer>(gate.get()));
    Q_UNUSED(waiting);
    co_await nextSignal(gate.get(), &QTimer::timeout);
}

// Gives back a task that has already failed, so a caller meets the error where it awaits the task
// and not where it calls the method. The co_return is never reached, but it makes this function a
// coroutine; without it the exception would be thrown straight at the caller. T must be default
// constructible for it.
template <class T>
QCoro::Task<T> failNow(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return T{};
}

// Here too the unreachable co_return is what turns the function into a coroutine.
QCoro::Task<void> failNowVoid(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

}  // namespace

// A missing offline function counts as online, while a missing remote function, or one that gives
// null, counts as no connection. Both are asked again on each call, so the next operation sees a
// change. The database is not used by the online calls; it is checked because its absence means
// that no organisation is current.
std::shared_ptr<WorkRemote> LocalPlanningRepository::online() const {
    if (!db_ || !deps_.remote || (deps_.offline && deps_.offline())) throw WorkNeedsConnection();
    std::shared_ptr<WorkRemote> remote = deps_.remote();
    if (!remote) throw WorkNeedsConnection();
    return remote;
}

void LocalPlanningRepository::requestPull() const { startPull(deps_.pull); }

// Opens each online method that has a result. It declares `remote` in the method's own scope and
// may return from the method, so it cannot be wrapped in a block or moved into a function. The
// catch turns the throw of online() into a failed task, which keeps all failures of these methods
// on the awaiting side.
#define PLANNING_GUARD(T)                                                                                            \
    std::shared_ptr<WorkRemote> remote;                                                                              \
    try {                                                                                                            \
        remote = online();                                                                                           \
    } catch (...) {                                                                                                  \
        return failNow<T>(std::current_exception());                                                                 \
    }

// The same guard for methods that return QCoro::Task<void>, which failNow cannot serve because
// there is no void value to return.
#define PLANNING_GUARD_VOID                                                                                          \
    std::shared_ptr<WorkRemote> remote;                                                                              \
    try {                                                                                                            \
        remote = online();                                                                                           \
    } catch (...) {                                                                                                  \
        return failNowVoid(std::current_exception());                                                                \
    }

// Changes nothing, so the remote's task is passed on as it is and no pull follows.
QCoro::Task<SprintStartPlan> LocalPlanningRepository::previewSprintStart(QString sprintId) const {
    PLANNING_GUARD(SprintStartPlan)
    return remote->previewSprintStart(std::move(sprintId));
}

// The one write that waits for its pull; the others finish as soon as the backend has answered.
QCoro::Task<void> LocalPlanningRepository::startSprint(QString sprintId, WorkDate startsOn, WorkDate endsOn,
                                                       QString goal) const {
    PLANNING_GUARD_VOID
    return startThenPull(remote, std::move(sprintId), startsOn, endsOn, std::move(goal), deps_.pull);
}

QCoro::Task<SprintCompletion> LocalPlanningRepository::completeSprint(QString sprintId, SprintCarryTo carryTo) const {
    PLANNING_GUARD(SprintCompletion)
    return writeThen(remote->completeSprint(std::move(sprintId), carryTo), deps_.pull);
}

QCoro::Task<Sprint> LocalPlanningRepository::createSprint(QString projectId) const {
    PLANNING_GUARD(Sprint)
    return writeThen(remote->createSprint(std::move(projectId)), deps_.pull);
}

// The remote expects the description before the name, the reverse of this method's parameters.
QCoro::Task<Release> LocalPlanningRepository::createRelease(QString projectId, QString name,
                                                            std::optional<QString> description,
                                                            std::optional<WorkDate> startDate,
                                                            std::optional<WorkDate> targetDate) const {
    PLANNING_GUARD(Release)
    return writeThen(remote->createRelease(std::move(projectId), std::move(description), std::move(name), startDate,
                                           targetDate),
                     deps_.pull);
}

QCoro::Task<void> LocalPlanningRepository::updateRelease(QString releaseId, QJsonObject changes) const {
    PLANNING_GUARD_VOID
    return writeThenVoid(remote->updateRelease(std::move(releaseId), std::move(changes)), deps_.pull);
}

QCoro::Task<void> LocalPlanningRepository::releaseVersion(QString releaseId, std::optional<QString> moveOpenTo,
                                                          WorkDate releasedOn) const {
    PLANNING_GUARD_VOID
    return writeThenVoid(remote->releaseVersion(std::move(releaseId), std::move(moveOpenTo), releasedOn), deps_.pull);
}

QCoro::Task<void> LocalPlanningRepository::reopenRelease(QString releaseId) const {
    PLANNING_GUARD_VOID
    return writeThenVoid(remote->reopenRelease(std::move(releaseId)), deps_.pull);
}

QCoro::Task<void> LocalPlanningRepository::archiveRelease(QString releaseId) const {
    PLANNING_GUARD_VOID
    return writeThenVoid(remote->archiveRelease(std::move(releaseId)), deps_.pull);
}

QCoro::Task<void> LocalPlanningRepository::restoreRelease(QString releaseId) const {
    PLANNING_GUARD_VOID
    return writeThenVoid(remote->restoreRelease(std::move(releaseId)), deps_.pull);
}

// This report, burnUp and velocity are computed from the remote's answer alone: they need a
// connection, bypass the local tables and start no pull.
QCoro::Task<SprintReport> LocalPlanningRepository::sprintReport(QString sprintId) const {
    PLANNING_GUARD(SprintReport)
    return remote->sprintReport(std::move(sprintId));
}

QCoro::Task<BurnUp> LocalPlanningRepository::burnUp(QString releaseId) const {
    PLANNING_GUARD(BurnUp)
    return remote->burnUp(std::move(releaseId));
}

QCoro::Task<Velocity> LocalPlanningRepository::velocity(QString projectId) const {
    PLANNING_GUARD(Velocity)
    return remote->velocity(std::move(projectId));
}

// Treated as a write although it returns a result to show: a pull follows, unlike after the reads
// above.
QCoro::Task<ReleaseNotesResult> LocalPlanningRepository::generateNotes(QString releaseId, QString locale,
                                                                       std::optional<qint64> pageVersion) const {
    PLANNING_GUARD(ReleaseNotesResult)
    return writeThen(remote->generateNotes(std::move(releaseId), std::move(locale), pageVersion), deps_.pull);
}

#undef PLANNING_GUARD
#undef PLANNING_GUARD_VOID

std::unique_ptr<WorkRowWatch<Sprint>> LocalPlanningRepository::watchSprint(const QString &sprintId) const {
    if (!db_) {
        return std::make_unique<WorkRowWatch<Sprint>>(std::nullopt);
    }
    auto query = std::make_unique<WorkQueryWatch>(*db_, QStringLiteral("SELECT * FROM sprints WHERE id = ?"),
                                                  SqlArgs{sprintId}, QSet<QString>{QStringLiteral("sprints")});
    return std::make_unique<WorkRowWatch<Sprint>>(std::move(query), readRow<Sprint>);
}

std::unique_ptr<WorkRowsWatch<Sprint>> LocalPlanningRepository::watchSprints(const QString &projectId) const {
    if (!db_) {
        return std::make_unique<WorkRowsWatch<Sprint>>(QList<Sprint>{});
    }
    // The second sort key changes sign for completed sprints, which turns their order round within
    // one ascending sort. Active 5, planned 6 and 7, completed 3 and 4 get the keys (0,5), (1,6),
    // (1,7), (2,-3), (2,-4) and come out as 5, 6, 7, 4, 3. A missing number counts as 0, which
    // puts it first among the planned and last among the completed ones.
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT * FROM sprints WHERE project_id = ? ORDER BY CASE state WHEN 'active' THEN 0 "
                       "WHEN 'planned' THEN 1 ELSE 2 END, CASE WHEN state = 'completed' THEN -COALESCE(number, 0) "
                       "ELSE COALESCE(number, 0) END, id"),
        SqlArgs{projectId}, QSet<QString>{QStringLiteral("sprints")});
    return std::make_unique<WorkRowsWatch<Sprint>>(std::move(query), readRow<Sprint>);
}

std::unique_ptr<WorkRowsWatch<Release>> LocalPlanningRepository::watchReleases(const QString &projectId) const {
    if (!db_) {
        return std::make_unique<WorkRowsWatch<Release>>(QList<Release>{});
    }
    // Each CASE applies to one status and gives the same value for the others, so it leaves their
    // order to the later keys. The `target_date IS NULL` flag is needed because NULL sorts before
    // any date: releases for March, May and without a date get the flags 0, 0 and 1, so the
    // undated one comes last. DESC belongs to released_at only; archived releases tie on all three
    // keys and fall through to name and id.
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT * FROM releases WHERE project_id = ? ORDER BY CASE status WHEN 'unreleased' THEN 0 "
                       "WHEN 'released' THEN 1 ELSE 2 END, "
                       "CASE WHEN status = 'unreleased' THEN target_date IS NULL ELSE 0 END, "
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
    // The arguments must stand in the order of the placeholders: user, organisation, then the
    // project if there is one. A filter of no project needs IS NULL with no argument, because
    // `project_id = NULL` matches no row.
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
    return std::make_unique<WorkRowsWatch<SavedFilter>>(std::move(query), readSavedFilterRow);
}

std::unique_ptr<WorkRowWatch<SavedFilter>> LocalSavedFilterRepository::watchFilter(const QString &id) const {
    if (!db_ || !userId_) {
        return std::make_unique<WorkRowWatch<SavedFilter>>(std::nullopt);
    }
    // Repeats the rule that a filter is owned or shared, so the id of another user's unshared
    // filter finds no row.
    auto query = std::make_unique<WorkQueryWatch>(
        *db_, QStringLiteral("SELECT * FROM saved_filters WHERE id = ? AND (owner_id = ? OR shared = 1)"),
        SqlArgs{id, *userId_}, QSet<QString>{QStringLiteral("saved_filters")});
    return std::make_unique<WorkRowWatch<SavedFilter>>(std::move(query), readSavedFilterRow);
}

namespace {
// Local rows without an organisation read as of the empty one.
Initiative readInitiativeRow(const WorkRow &row) {
    if (!rowValue(row, "org_id").is_null()) return Initiative::fromRow(row);
    WorkRow copy = row;
    copy["org_id"] = "";
    return Initiative::fromRow(copy);
}
}  // namespace

std::unique_ptr<WorkRowsWatch<Initiative>> LocalInitiativeRepository::watchInitiatives(const QString &orgId,
                                                                                       bool includeArchived) const {
    if (!db_) return std::make_unique<WorkRowsWatch<Initiative>>(QList<Initiative>{});
    // The brackets matter once the archive condition is appended: AND binds tighter than OR, so
    // without them the organisation's archived initiatives would still be listed.
    QString sql = QStringLiteral("SELECT * FROM initiatives WHERE (org_id = ? OR org_id IS NULL)");
    if (!includeArchived) sql += QStringLiteral(" AND archived_at IS NULL");
    sql += QStringLiteral(" ORDER BY rank, number, id");
    auto query = std::make_unique<WorkQueryWatch>(*db_, sql, SqlArgs{orgId}, QSet<QString>{QStringLiteral("initiatives")});
    return std::make_unique<WorkRowsWatch<Initiative>>(std::move(query), readInitiativeRow);
}

// Looks up by id alone, so an archived initiative is found as well, whatever the list above leaves
// out.
std::unique_ptr<WorkRowWatch<Initiative>> LocalInitiativeRepository::watchInitiative(const QString &id) const {
    if (!db_) return std::make_unique<WorkRowWatch<Initiative>>(std::nullopt);
    auto query = std::make_unique<WorkQueryWatch>(*db_, QStringLiteral("SELECT * FROM initiatives WHERE id = ?"),
                                                  SqlArgs{id}, QSet<QString>{QStringLiteral("initiatives")});
    return std::make_unique<WorkRowWatch<Initiative>>(std::move(query), readInitiativeRow);
}

// The statement comes from LocalWorkItemRepository, so a change to which epics are selected, or to
// their order, belongs there.
std::unique_ptr<WorkItemsWatch> LocalInitiativeRepository::watchEpics(const QString &initiativeId) const {
    if (!db_) return std::make_unique<WorkItemsWatch>();
    return std::make_unique<WorkItemsWatch>(*db_, LocalWorkItemRepository::initiativeEpicsStatement(initiativeId));
}

std::unique_ptr<WorkRowWatch<QString>> LocalInitiativeRepository::watchPrefix(const QString &orgId) const {
    if (!db_) return std::make_unique<WorkRowWatch<QString>>(std::nullopt);
    // Selects a single column, so the reader takes the plain key string and no model is built.
    // Former prefixes are left out by `is_current = 1`.
    auto query = std::make_unique<WorkQueryWatch>(
        *db_,
        QStringLiteral("SELECT key FROM project_keys WHERE (org_id = ? OR org_id IS NULL) AND kind = 'initiative' AND "
                       "is_current = 1 ORDER BY created_at DESC LIMIT 1"),
        SqlArgs{orgId}, QSet<QString>{QStringLiteral("project_keys")});
    return std::make_unique<WorkRowWatch<QString>>(std::move(query),
                                                   [](const WorkRow &row) { return rowString(row, "key"); });
}

}  // namespace vantery::work
