/*
 * Supplies project views with live data by wrapping database watches in controllers and handing
 * those out through providers. A controller owns its watch, takes a value that is already there,
 * and copies later ones into its state on each change signal. Repositories are built for the
 * current organisation, and the controllers are built from the repositories. The day reaches an
 * item query through its key, so a filter with dates gets a new controller after midnight while
 * other filters keep theirs.
 */
#include "vantery/features/work/application/work_view_data.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"

namespace vantery::work {

// Scope, filter JSON and day are joined with the control character U+001F. Without a day the last
// part is empty but its separator remains; with one, the same filter yields a different string
// each day.
QString providerKeyString(const WorkItemsQuery &query) {
    return query.scopeId + QChar(0x1f) + QString::fromStdString(query.filter.toJson().dump()) + QChar(0x1f) +
           (query.today ? query.today->toJson() : QString());
}

// At 23:59:30 local time this gives 30,000 + 1,000 = 31,000 ms. The target is the next calendar
// date at 00:00 rather than 24 hours on, so days of 23 or 25 hours come out right, and the extra
// second keeps a slightly early timer past midnight.
std::chrono::milliseconds workTodayDelay(const QDateTime &now) {
    const QDateTime local = now.toLocalTime();
    const QDateTime nextMidnight(local.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    return std::chrono::milliseconds(local.msecsTo(nextMidnight) + 1000);
}

// The base class is initialised before clock_, so the first date must come from the parameter,
// which is moved from only afterwards. An empty clock falls back to the system time.
WorkTodayController::WorkTodayController(NowFn clock, std::shared_ptr<TimerFactory> timers)
    : Controller(workToday((clock ? clock() : systemNow()).toLocalTime())),
      clock_(std::move(clock)),
      timers_(std::move(timers)) {
    const QDateTime now = clock_ ? clock_() : systemNow();
    timer_ = timers_->oneShot(workTodayDelay(now), [this] { tick(); });
}

void WorkTodayController::tick() {
    const QDateTime now = clock_ ? clock_() : systemNow();
    const WorkDate today = workToday(now.toLocalTime());
    // The date can be unchanged if the clock was set back; the state is then left alone and
    // listeners hear nothing.
    if (today != state()) {
        setState(today);
    }
    // The timer is one-shot, so it is armed again even when the date did not change, or the date
    // would stop moving. Measuring from the present time keeps delays from adding up.
    timer_ = timers_->oneShot(workTodayDelay(now), [this] { tick(); });
}

// Only scope and filter go to the repository. The day in the query acts through the provider key
// alone: a new day means a new controller and a new watch.
WorkViewItemsController::WorkViewItemsController(const WorkItemRepository &repository,
                                                 const WorkItemsQuery &query)
    : watch_(repository.watchItems(query.scopeId, query.filter)) {
    if (watch_->hasItems()) {
        loaded_ = true;
        setState(watch_->items());
    }
    // A good read clears an earlier error. The flags are set before the state, so a listener woken
    // by setState already sees them.
    QObject::connect(watch_.get(), &WorkItemsWatch::changed, this, [this] {
        loaded_ = true;
        error_ = nullptr;
        setState(watch_->items());
    });
    // The items read before the failure stay in the state beside the error. A first read that
    // fails also counts as loaded, with an empty list.
    QObject::connect(watch_.get(), &WorkItemsWatch::failed, this, [this] {
        loaded_ = true;
        error_ = watch_->error();
        setState(state());
    });
}

// There is no watch here, so even an empty list counts as loaded from the start.
WorkViewItemsController::WorkViewItemsController(QList<WorkItemSummary> items) : loaded_(true) {
    setState(std::move(items));
}

WorkProjectController::WorkProjectController(const ProjectRepository &repository, const QString &projectId)
    : watch_(repository.watchProject(projectId)) {
    // Without a watch no signal will ever come, so none is published at once and the view sees a
    // loaded, absent project instead of waiting.
    if (!watch_) {
        publish(std::nullopt);
        return;
    }
    QObject::connect(watch_->relay(), &WorkWatchBase::changed, this, [this] { publish(watch_->value()); });
    if (watch_->relay()->hasValue()) {
        publish(watch_->value());
    }
}

WorkProjectConfigController::WorkProjectConfigController(const ProjectRepository &repository,
                                                         const QString &projectId)
    : watch_(repository.watchConfig(projectId)) {
    if (!watch_) {
        publish(std::nullopt);
        return;
    }
    // The watched value is itself optional, so one dereference still leaves an optional: a project
    // without a configuration is published as none, and counts as loaded.
    QObject::connect(watch_.get(), &WorkWatchBase::changed, this, [this] { publish(*watch_->value()); });
    if (watch_->hasValue()) {
        publish(*watch_->value());
    }
}

WorkActivityController::WorkActivityController(std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watch)
    : watch_(std::move(watch)) {
    // Shared by the first value and later changes. The watch must not be null, as it is used
    // unchecked below.
    const auto publish = [this] {
        loaded_ = true;
        setState(*watch_->value());
    };
    if (watch_->hasValue()) {
        publish();
    }
    QObject::connect(watch_.get(), &WorkWatchBase::changed, this, publish);
}

// Organisation o1 with project p1 ends in "p:p1", without a project in "-". The prefix keeps a
// project whose id is "-" apart from no project.
QString providerKeyString(const WorkSavedViewsKey &key) {
    return key.orgId + QChar(0x1f) + (key.projectId ? QStringLiteral("p:") + *key.projectId : QStringLiteral("-"));
}

// Today is looked up only for filters with dates, so other queries keep an equal key across
// midnight and their controller is not replaced.
WorkItemsQuery workItemsQuery(Ref &ref, const QString &projectId, const WorkFilter &filter) {
    WorkItemsQuery query{projectId, filter, std::nullopt};
    if (workFilterUsesDates(filter)) {
        query.today = ref.watch(workTodayProvider)->state();
    }
    return query;
}

const Provider<std::shared_ptr<WorkTodayController>> workTodayProvider(
    QStringLiteral("workTodayProvider"), [](Ref &ref) {
        return std::make_shared<WorkTodayController>(ref.watch(clockProvider), ref.read(timerFactoryProvider));
    });

// The controller uses the repository only while it is constructed and keeps just the watch it got
// from it.
const ProviderFamily<std::shared_ptr<WorkViewItemsController>, WorkItemsQuery> workViewItemsProvider(
    QStringLiteral("workViewItemsProvider"), [](Ref &ref, const WorkItemsQuery &query) {
        return std::make_shared<WorkViewItemsController>(*ref.watch(workItemRepositoryProvider), query);
    });

const ProviderFamily<std::shared_ptr<WorkProjectController>, QString> workProjectProvider(
    QStringLiteral("workProjectProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<WorkProjectController>(*ref.watch(projectRepositoryProvider), projectId);
    });

const ProviderFamily<std::shared_ptr<WorkProjectConfigController>, QString> workProjectConfigProvider(
    QStringLiteral("workProjectConfigProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<WorkProjectConfigController>(*ref.watch(projectRepositoryProvider), projectId);
    });

}  // namespace vantery::work

namespace vantery::work {

const Provider<std::shared_ptr<LocalPlanningRepository>> planningRepositoryProvider(
    QStringLiteral("planningRepositoryProvider"),
    [](Ref &ref) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // The callbacks below run after this builder has returned, so they hold the container, not
        // ref, and look up the remote, connectivity and sync engine at each call. The container
        // must outlive the repository.
        ProviderContainer *container = &ref.container();
        PlanningDeps deps;
        deps.remote = [container] { return container->read(workRemoteProvider); };
        deps.offline = [container] { return container->read(connectivityProvider) == ConnectivityState::offline; };
        deps.pull = [container]() -> QCoro::Task<void> {
            // With no sync engine the caller still gets a task to await, one that finishes without
            // pulling. The inner lambda captures nothing, so its coroutine does not depend on the
            // temporary closure.
            if (const auto engine = container->read(sync::currentOrgSyncProvider))
                return engine->pullNow(QStringLiteral("work"));
            return []() -> QCoro::Task<void> { co_return; }();
        };
        return std::make_shared<LocalPlanningRepository>(orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr,
                                                         std::move(deps));
    },
    ProviderLifetime::KeepAlive);

// Depends on both organisation and user. Either may be missing: the database is then null, or the
// user id none, and the repository is still created.
const Provider<std::shared_ptr<LocalSavedFilterRepository>> savedFilterRepositoryProvider(
    QStringLiteral("savedFilterRepositoryProvider"),
    [](Ref &ref) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        return std::make_shared<LocalSavedFilterRepository>(
            orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr, userId);
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<WorkListController<Sprint>>, QString> workSprintsProvider(
    QStringLiteral("workSprintsProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<WorkListController<Sprint>>(ref.watch(planningRepositoryProvider)->watchSprints(projectId));
    });

// Keyed by sprint id, whereas the list of sprints above is keyed by project id; both are plain
// strings, so the compiler will not catch a mix-up.
const ProviderFamily<std::shared_ptr<WorkRecordController<Sprint>>, QString> planningSprintProvider(
    QStringLiteral("planningSprintProvider"), [](Ref &ref, const QString &sprintId) {
        return std::make_shared<WorkRecordController<Sprint>>(ref.watch(planningRepositoryProvider)->watchSprint(sprintId));
    });

const ProviderFamily<std::shared_ptr<WorkListController<Release>>, QString> workReleasesProvider(
    QStringLiteral("workReleasesProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<WorkListController<Release>>(
            ref.watch(planningRepositoryProvider)->watchReleases(projectId));
    });

const ProviderFamily<std::shared_ptr<WorkRecordController<SavedFilter>>, QString> workSavedViewProvider(
    QStringLiteral("workSavedViewProvider"), [](Ref &ref, const QString &id) {
        return std::make_shared<WorkRecordController<SavedFilter>>(ref.watch(savedFilterRepositoryProvider)->watchFilter(id));
    });

const ProviderFamily<std::shared_ptr<WorkListController<SavedFilter>>, WorkSavedViewsKey> workSavedViewsProvider(
    QStringLiteral("workSavedViewsProvider"), [](Ref &ref, const WorkSavedViewsKey &key) {
        return std::make_shared<WorkListController<SavedFilter>>(
            ref.watch(savedFilterRepositoryProvider)->watchFilters(key.orgId, key.projectId));
    });

// The key is a project id, not an item id: one controller holds the activity map for the whole
// project, and its items share that one watch.
const ProviderFamily<std::shared_ptr<WorkActivityController>, QString> workItemActivityProvider(
    QStringLiteral("workItemActivityProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<WorkActivityController>(ref.watch(workItemRepositoryProvider)->watchActivity(projectId));
    });

}  // namespace vantery::work
