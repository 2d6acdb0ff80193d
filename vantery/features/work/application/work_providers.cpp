/*
 * Builds the work area's repositories for the current organisation and holds the edits of each
 * view's state. The repository providers watch what decides which object to build, the
 * organisation first of all, and are built again when that changes. What may shift while a
 * repository lives, such as connectivity or the remote, goes in as a closure that reads the
 * container at the moment of the call. View edits copy the state, change one part and pass through
 * one comparison before readers hear of them. Key suggestions ask the server while online and fall
 * back to the device database.
 */
#include "vantery/features/work/application/work_providers.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/search/search_query.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/data/local_work_search.h"
#include "vantery/features/work/data/work_filter_compiler.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work {

// Each edit of the state ends here. An edit that leaves the state equal to the present one stops
// at the comparison, so readers aren't notified for nothing: a text set twice gives one change,
// not two.
void WorkViewController::replace(WorkViewState next) {
    if (next == state()) {
        return;
    }
    setState(std::move(next));
}

// Changes the filter in a copy and leaves savedViewId as it is, so a view opened from a saved one
// stays linked to it while its filter is edited. Dropping the link takes unlinkSavedView, apply or
// reset.
void WorkViewController::setFilter(WorkFilter filter) {
    WorkViewState next = state();
    next.filter = std::move(filter);
    replace(std::move(next));
}

void WorkViewController::setText(const QString &text) { replace(state().withText(text)); }

void WorkViewController::setSort(WorkSort sort) {
    WorkViewState next = state();
    next.layout.sort = std::move(sort);
    replace(std::move(next));
}

void WorkViewController::setGroupBy(std::optional<QString> groupBy) {
    WorkViewState next = state();
    next.layout.groupBy = std::move(groupBy);
    replace(std::move(next));
}

void WorkViewController::setSwimlane(std::optional<QString> swimlane) {
    WorkViewState next = state();
    next.layout.swimlane = std::move(swimlane);
    replace(std::move(next));
}

void WorkViewController::setColumns(QStringList columns) {
    WorkViewState next = state();
    next.layout.columns = std::move(columns);
    replace(std::move(next));
}

void WorkViewController::setKind(WorkViewKind kind) { replace(state().withKind(key_, kind)); }

// The typed text goes first, so whoever reacts to the new state already finds none and can't bring
// back the old search. It is also dropped when the saved view equals the present state and replace
// returns early.
void WorkViewController::apply(const SavedWorkView &saved) {
    typed_.reset();
    replace(state().applied(key_, saved));
}

// Sets the link alone: filter and layout stay as they are, since they are what was just saved
// under this id.
void WorkViewController::savedAs(const QString &id) {
    WorkViewState next = state();
    next.savedViewId = id;
    replace(std::move(next));
}

void WorkViewController::unlinkSavedView() {
    WorkViewState next = state();
    next.savedViewId.reset();
    replace(std::move(next));
}

// Clears the typed text before the state, in the same order as apply and for the same reason.
void WorkViewController::reset() {
    typed_.reset();
    replace(WorkViewState::initial(key_));
}

namespace {

// Reads rather than watches, so each call gets the connectivity of that moment and a change of it
// rebuilds no repository. Every state other than offline counts as online.
bool isOffline(ProviderContainer *container) {
    return container->read(connectivityProvider) == ConnectivityState::offline;
}

// Name and params are taken by value because the coroutine may suspend: they then live in its
// frame and not in the caller's. The client is looked up on each call, so a repository never keeps
// one of its own.
QCoro::Task<QJsonValue> callProcedure(ProviderContainer *container, QString name, QJsonObject params) {
    SupabaseClient *client = container->read(supabaseClientProvider);
    QJsonValue answer = co_await client->rpc(std::move(name), std::move(params));
    co_return answer;
}

// Completes when the pull has ended, which lets the repository await fresh feedback. Without a
// sync engine there is nothing to wait for and it completes at once.
QCoro::Task<void> pullFeedback(ProviderContainer *container) {
    if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
        auto pulling = engine->pullNow(QStringLiteral("feedback"));
        co_await std::move(pulling);
    }
}

}  // namespace

// Watched values are fixed for the life of one repository and a change of them builds a new one;
// the closures handed over in deps read the container each time they are called.
const Provider<std::shared_ptr<WorkItemRepository>> workItemRepositoryProvider(
    QStringLiteral("workItemRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<WorkItemRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // A repository object is returned even here, so readers of this provider needn't test for
        // an organisation first.
        if (!orgId) {
            return LocalWorkItemRepository::noWorkItems();
        }
        // The closures below keep this plain pointer, which doesn't extend the container's life:
        // they may run only while the container exists.
        ProviderContainer *container = &ref.container();
        WorkRepositoryDeps deps;
        deps.db = ref.watch(local_db::orgDbProvider(*orgId));
        deps.compiler = ref.watch(workFilterCompilerProvider);
        deps.clock = ref.watch(clockProvider);
        deps.diskFull = ref.watch(local_db::diskFullWritesProvider);
        // Built anew for each account: the owner of its writes is the one signed in now.
        ref.watch(currentUserIdProvider);
        // Without a disk-full guard there is no owner to take over, and the repository gets none.
        deps.owner = deps.diskFull ? deps.diskFull->owner() : std::nullopt;
        const QString org = *orgId;
        // Checks again on each call that the local data still belongs to this organisation and to
        // a signed-in user. A repository built for org-1 and still held after a switch to org-2
        // gets null here and doesn't open org-1's database again.
        deps.currentDb = [container, org]() -> std::shared_ptr<local_db::OrgDatabase> {
            if (container->read(local_db::localDataCurrentOrgIdProvider) != org ||
                !container->read(local_db::localDataUserIdProvider)) {
                return nullptr;
            }
            return container->read(local_db::orgDbProvider(org));
        };
        // Bound to the organisation the repository was built for, not to the current one, so a
        // repository held across a switch can't queue its writes in another organisation's outbox.
        deps.outbox = [container, org] { return container->read(outbox::outboxProvider(org)); };
        deps.remote = [container] { return container->read(workRemoteProvider); };
        deps.orgId = *orgId;
        // Worked out per call, so a changed role counts from the next operation on without a
        // rebuild. Owner and admin both give orgAdmin; a plain member gets neither flag. Without a
        // membership the flags keep the defaults of WorkActor.
        deps.actor = [container] {
            WorkActor actor;
            actor.userId = container->read(currentUserIdProvider);
            if (const auto membership = container->read(currentOrgProvider)) {
                actor.guest = membership->role == OrgRole::guest;
                actor.orgAdmin = membership->role == OrgRole::owner || membership->role == OrgRole::admin;
            }
            return actor;
        };
        deps.offline = [container] { return isOffline(container); };
        // Starts the pull and returns without awaiting it, so the caller learns neither its end
        // nor its outcome. The feedback repository's pull is handed over as a task that can be
        // awaited.
        deps.requestPull = [container] {
            if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
                auto pulling = engine->pullNow(QStringLiteral("work"));
                Q_UNUSED(pulling);
            }
        };
        return std::make_shared<LocalWorkItemRepository>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

// Joins device search and server search for one organisation. The database and the connectivity
// signals are watched, so a new one of either gives a new repository with its own device searches.
const Provider<std::shared_ptr<LocalWorkSearchRepository>> workSearchRepositoryProvider(
    QStringLiteral("workSearchRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<LocalWorkSearchRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) {
            return LocalWorkSearchRepository::noWorkSearch();
        }
        ProviderContainer *container = &ref.container();
        const auto db = ref.watch(local_db::orgDbProvider(*orgId));
        const auto signals_ = ref.watch(connectivitySignalsProvider);
        auto items = std::make_shared<const search::SqlLocalWorkSearch>(searchSelectOf(db));
        auto initiatives = std::make_shared<const LocalInitiativeSearch>(db);
        WorkSearchDeps deps;
        deps.orgId = *orgId;
        deps.terms = [](const QString &text) { return search::SearchQuery::parse(text).terms(); };
        // The closure shares ownership of both searches, which keeps them alive for as long as the
        // repository can still ask the device.
        deps.deviceHits = [items, initiatives](QString text) { return deviceWorkHits(items, initiatives, std::move(text)); };
        deps.remote = [container] { return container->read(workRemoteProvider); };
        deps.offline = [container] { return isOffline(container); };
        // Lets the outcome of a server search inform the connectivity state. Without signals both
        // hooks stay unset.
        if (signals_) {
            deps.requestSucceeded = [signals_] { signals_->requestSucceeded(); };
            deps.requestFailed = [signals_](std::exception_ptr error) { signals_->requestFailed(std::move(error)); };
        }
        return std::make_shared<LocalWorkSearchRepository>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<FeedbackHostRepository>> feedbackHostRepositoryProvider(
    QStringLiteral("feedbackHostRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<FeedbackHostRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider);
        // A membership that isn't known yet doesn't count as guest: org-1 without one gets the
        // local repository, and the watch swaps it as soon as the guest role arrives.
        if (!orgId || (membership && membership->role == OrgRole::guest)) {
            return std::make_shared<NoFeedbackHostRepository>();
        }
        ProviderContainer *container = &ref.container();
        FeedbackHostDeps deps;
        deps.db = ref.watch(local_db::orgDbProvider(*orgId));
        deps.rpc = [container](QString name, QJsonObject params) {
            return callProcedure(container, std::move(name), std::move(params));
        };
        deps.offline = [container] { return isOffline(container); };
        deps.pull = [container] { return pullFeedback(container); };
        return std::make_shared<LocalFeedbackHostRepository>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<GitRepository>> gitRepositoryProvider(
    QStringLiteral("gitRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<GitRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider);
        // Unlike the other repository providers here, this one answers with null, so its readers
        // must test for it.
        if (!orgId || (membership && membership->role == OrgRole::guest)) return nullptr;
        ProviderContainer *container = &ref.container();
        // Passes a way to get the client instead of the client itself, so the repository isn't
        // tied to the one present when it was built.
        GitRepositoryDeps deps = gitClientDeps([container] { return container->read(supabaseClientProvider); });
        deps.offline = [container] { return isOffline(container); };
        return std::make_shared<GitRepository>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

// Success and failure share one path: either makes the controller loaded, and error() tells them
// apart. loaded_ is set before setState, so a listener woken by the new state already sees it. A
// watch that has its value from the start is published at once, without waiting for a signal.
FeedbackItemController::FeedbackItemController(std::unique_ptr<FeedbackItemWatch> watch)
    : Controller(std::nullopt), watch_(std::move(watch)) {
    const auto publish = [this] {
        loaded_ = true;
        setState(watch_->item());
    };
    QObject::connect(watch_.get(), &FeedbackItemWatch::changed, this, publish);
    QObject::connect(watch_.get(), &FeedbackItemWatch::failed, this, publish);
    if (watch_->hasValue()) {
        publish();
    }
}

// Works as FeedbackItemController does. The state starts as false, so false means that there is no
// feedback only once loaded() is true.
FeedbackAnyController::FeedbackAnyController(std::unique_ptr<AnyFeedbackWatch> watch)
    : Controller(false), watch_(std::move(watch)) {
    const auto publish = [this] {
        loaded_ = true;
        setState(watch_->any());
    };
    QObject::connect(watch_.get(), &AnyFeedbackWatch::changed, this, publish);
    QObject::connect(watch_.get(), &AnyFeedbackWatch::failed, this, publish);
    if (watch_->hasValue()) {
        publish();
    }
}

// One controller per work item id. Watching the repository provider ties it to the current
// organisation and role: when the repository is replaced, the item is watched anew through the new
// one.
const ProviderFamily<std::shared_ptr<FeedbackItemController>, QString> feedbackItemProvider(
    QStringLiteral("feedbackItemProvider"), [](Ref &ref, const QString &workItemId) {
        return std::make_shared<FeedbackItemController>(ref.watch(feedbackHostRepositoryProvider)->watchItem(workItemId));
    });

const Provider<std::shared_ptr<FeedbackAnyController>> hasFeedbackItemsProvider(
    QStringLiteral("hasFeedbackItemsProvider"),
    [](Ref &ref) { return std::make_shared<FeedbackAnyController>(ref.watch(feedbackHostRepositoryProvider)->watchAny()); });

const ProviderFamily<std::shared_ptr<WorkViewController>, WorkViewKey> workViewStateProvider(
    QStringLiteral("workViewStateProvider"),
    [](Ref &ref, const WorkViewKey &key) -> std::shared_ptr<WorkViewController> {
        // The id itself isn't used; watching it is what replaces the controller when the user
        // changes. A controller still held from before is then no longer the shared one, so
        // readers must get it from the provider again.
        ref.watch(currentUserIdProvider);
        return std::make_shared<WorkViewController>(key);
    },
    ProviderLifetime::KeepAlive);

// Tries the server first and the device second.
QCoro::Task<WorkKeySuggestions> suggestWorkKeys(ProviderContainer *container, WorkKeyQuery query,
                                                std::optional<QString> projectId) {
    const std::optional<QString> orgId = container->read(currentOrgIdProvider);
    if (!orgId) co_return WorkKeySuggestions{};
    // Held as a shared pointer for the whole coroutine, because the searches below take the
    // database by reference and may suspend.
    const std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(*orgId));
    if (!db) co_return WorkKeySuggestions{};
    if (!isOffline(container)) {
        try {
            auto askingPrefix = initiativePrefixOnDevice(*db);
            const std::optional<QString> prefix = co_await std::move(askingPrefix);
            const std::shared_ptr<WorkRemote> remote = container->read(workRemoteProvider);
            auto asking = suggestWorkKeysFromServer(*remote, *orgId, query, prefix, projectId);
            WorkKeySuggestions found = co_await std::move(asking);
            co_return found;
        } catch (const WorkNeedsConnection &) {
            // Falls back to what the device knows.
        }
    }
    // Reached when offline or after WorkNeedsConnection. The device search stands after the try
    // block because C++ allows no co_await inside a catch handler. Query and project are passed to
    // the server search without being moved, so they are still whole here.
    auto asking = suggestWorkKeysFromDevice(*db, query, projectId);
    WorkKeySuggestions found = co_await std::move(asking);
    co_return found;
}

}  // namespace vantery::work
