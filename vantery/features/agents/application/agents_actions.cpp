/*
 * Carries out the member's agent requests against the repository and keeps the shared states
 * around them: session lists, keys in flight, cached request targets and typed codes. The
 * controllers change their state by copying it, editing the copy and setting it whole, and several
 * skip the set when nothing would change. The actions at the end await the backend call first and
 * only then start reloads or pulls, so an exception from that call skips the later steps.
 */
#include "vantery/features/agents/application/agents_actions.h"

#include <QtCore/QPointer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_providers.h"

namespace vantery::agents {

AgentSessionsController::AgentSessionsController(std::shared_ptr<AgentsRepository> repository, QString appId)
    : _repository(std::move(repository)), _appId(std::move(appId)) {}

// Reloads may overlap, and only the newest may publish. Two calls in a row start runs with epochs
// 1 and 2; when run 1 answers it finds the epoch at 2 and is dropped, even if it answers last.
// Loading stays true until run 2 ends.
void AgentSessionsController::reload() {
    AgentSessionsState next = state();
    next.loading = true;
    setState(std::move(next));
    auto task = run(QPointer<AgentSessionsController>(this), _repository, _appId, ++_epoch);
    Q_UNUSED(task);
}

// Static, with its own copies of the repository and the id, because the controller may be
// destroyed while the listing is awaited. The controller is touched only after the check that it
// still exists and that this run is the newest.
QCoro::Task<void> AgentSessionsController::run(QPointer<AgentSessionsController> self,
                                               std::shared_ptr<AgentsRepository> repository, QString appId, int epoch) {
    std::optional<QList<AgentSession>> sessions;
    std::exception_ptr error;
    try {
        auto listing = repository->listSessions(appId);
        sessions = co_await std::move(listing);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || self->_epoch != epoch) co_return;
    AgentSessionsState next = self->state();
    next.loading = false;
    // An empty list counts as loaded too, so after it a failed reload sets no error.
    if (sessions) {
        next.sessions = std::move(sessions);
        next.error = nullptr;
    } else if (!next.sessions) {
        next.error = error;
    }
    self->setState(std::move(next));
}

const ProviderFamily<std::shared_ptr<AgentSessionsController>, QString> agentSessionsProvider(
    QStringLiteral("agentSessionsProvider"), [](Ref &ref, const QString &appId) {
        auto controller = std::make_shared<AgentSessionsController>(ref.watch(agentsRepositoryProvider), appId);
        // The callbacks hold the controller weakly, so being registered for a reload does not keep
        // it alive.
        std::weak_ptr<AgentSessionsController> weak = controller;
        onBackOnline(ref, [weak] {
            if (auto c = weak.lock()) c->reload();
        });
        // The controller is the connection's context object, so Qt removes the connection when it
        // is destroyed.
        QObject::connect(ref.read(agentsReloadBusProvider).get(), &AgentsReloadBus::sessions, controller.get(), [weak] {
            if (auto c = weak.lock()) c->reload();
        });
        followAgentSessionChanges(ref, appId, [weak] {
            if (auto c = weak.lock()) c->reload();
        });
        // The first load starts once the listeners are in place, so a change announced while it
        // runs starts a newer load instead of being missed.
        controller->reload();
        return controller;
    });

// Whoever gets true must call end with the same key, also when the request fails. Otherwise the
// key stays in this kept-alive state and later calls for it return false.
bool AgentRequestsInFlight::begin(const QString &key) {
    if (state().contains(key)) return false;
    QSet<QString> next = state();
    next.insert(key);
    setState(std::move(next));
    return true;
}

void AgentRequestsInFlight::end(const QString &key) {
    if (!state().contains(key)) return;
    QSet<QString> next = state();
    next.remove(key);
    setState(std::move(next));
}

const Provider<std::shared_ptr<AgentRequestsInFlight>> agentRequestsInFlightProvider(
    QStringLiteral("agentRequestsInFlightProvider"), [](Ref &) { return std::make_shared<AgentRequestsInFlight>(); },
    ProviderLifetime::KeepAlive);

std::optional<AgentRequestTargets> AgentRequestTargetsCache::fresh(const QString &key, const QDateTime &now) const {
    const auto it = state().constFind(key);
    // The limit itself is already stale: an entry aged 29,999 ms is returned, one aged 30,000 ms
    // is not. The stale entry stays in place until a put or forget.
    if (it == state().cend() || it->fetchedAt.msecsTo(now) >= kFreshMs) return std::nullopt;
    return it->targets;
}

void AgentRequestTargetsCache::put(const QString &key, const QDateTime &fetchedAt, AgentRequestTargets targets) {
    QHash<QString, AgentRequestTargetsEntry> next = state();
    next.insert(key, AgentRequestTargetsEntry{fetchedAt, std::move(targets)});
    setState(std::move(next));
}

void AgentRequestTargetsCache::forget(const QString &key) {
    if (!state().contains(key)) return;
    QHash<QString, AgentRequestTargetsEntry> next = state();
    next.remove(key);
    setState(std::move(next));
}

const Provider<std::shared_ptr<AgentRequestTargetsCache>> agentRequestTargetsCacheProvider(
    QStringLiteral("agentRequestTargetsCacheProvider"),
    [](Ref &ref) {
        // Watched only so that a change of organisation rebuilds the cache; the value is not used.
        // The organisation is not passed to the function that makes the keys, so the entries must
        // not outlive it.
        ref.watch(currentOrgIdProvider);
        return std::make_shared<AgentRequestTargetsCache>();
    },
    ProviderLifetime::KeepAlive);

namespace {
// With anyAge true the cached entry is ignored whatever its age and the backend is asked; with
// false a fresh entry answers without a call. An exception from the lookup reaches the caller and
// caches nothing.
QCoro::Task<AgentRequestTargets> lookUpTargets(ProviderContainer *container, AgentRequestKind kind, AgentRequestContext context,
                                              bool anyAge) {
    const std::optional<QString> orgId = container->read(currentOrgIdProvider);
    if (!orgId) co_return AgentRequestTargets{};
    const std::shared_ptr<AgentRequestTargetsCache> cache = container->read(agentRequestTargetsCacheProvider);
    const QString key = agentRequestKey(kind, context);
    // Taken before the call, so the waiting counts towards the age: after a lookup of 4 s the
    // entry is fresh for only 26 s more.
    const QDateTime now = container->read(clockProvider)();
    if (!anyAge)
        if (std::optional<AgentRequestTargets> cached = cache->fresh(key, now)) co_return *cached;
    // Dropped before the await, so the old targets are not served to others meanwhile and do not
    // come back if the lookup fails.
    if (anyAge) cache->forget(key);
    auto looking = container->read(agentsRepositoryProvider)->requestSessions(*orgId, kind, context.toJson());
    AgentRequestTargets targets = co_await std::move(looking);
    // An answer for an organisation left meanwhile goes nowhere: that cache was replaced.
    if (container->read(currentOrgIdProvider) == orgId) cache->put(key, now, targets);
    co_return targets;
}
}  // namespace

QCoro::Task<AgentRequestTargets> agentRequestTargets(ProviderContainer *container, AgentRequestKind kind,
                                                     AgentRequestContext context) {
    auto looking = lookUpTargets(container, kind, std::move(context), false);
    AgentRequestTargets targets = co_await std::move(looking);
    co_return targets;
}

QCoro::Task<AgentRequestTargets> refreshAgentRequestTargets(ProviderContainer *container, AgentRequestKind kind,
                                                            AgentRequestContext context) {
    auto looking = lookUpTargets(container, kind, std::move(context), true);
    AgentRequestTargets targets = co_await std::move(looking);
    co_return targets;
}

void forgetAgentRequestTargets(ProviderContainer *container, const QString &key) {
    container->read(agentRequestTargetsCacheProvider)->forget(key);
}

void AgentTypedCodes::add(const QString &code) {
    QSet<QString> next = state();
    next.insert(code);
    setState(std::move(next));
}

// The code is removed as it is reported, so a second take returns false until the code is added
// again. Adding a code twice still allows one take, since the state is a set.
bool AgentTypedCodes::take(const QString &code) {
    if (!state().contains(code)) return false;
    QSet<QString> next = state();
    next.remove(code);
    setState(std::move(next));
    return true;
}

const Provider<std::shared_ptr<AgentTypedCodes>> agentTypedCodesProvider(
    QStringLiteral("agentTypedCodesProvider"), [](Ref &) { return std::make_shared<AgentTypedCodes>(); },
    ProviderLifetime::KeepAlive);

namespace actions {
namespace {
// Reading the provider would create it, and its creation already starts a load, so an agent whose
// sessions nobody holds is left alone.
void reloadSessions(ProviderContainer *container, const QString &appId) {
    if (container->exists(agentSessionsProvider(appId))) container->read(agentSessionsProvider(appId))->reload();
}

QCoro::Task<void> pull(ProviderContainer *container, QString reason) {
    const std::shared_ptr<sync::SyncEngine> engine = container->read(sync::currentOrgSyncProvider);
    // Without an engine this finishes normally, and the calling action still succeeds.
    if (!engine) co_return;
    auto pulling = engine->pullNow(std::move(reason));
    co_await std::move(pulling);
}
}  // namespace

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<ApprovedAgentSession> approve(ProviderContainer *container, AgentApproval approval) {
    auto run = container->read(agentsRepositoryProvider)->approve(approval);
    ApprovedAgentSession approved = co_await std::move(run);
    // Only started here, not awaited: the caller gets its result while the list may still be
    // loading, and a failed listing ends up in the controller's state instead of being thrown.
    reloadSessions(container, approval.appId);
    co_return approved;
}

QCoro::Task<void> deny(ProviderContainer *container, QString userCode, QString orgId) {
    // Nothing is reloaded afterwards; the task ends with the backend's answer or its exception.
    auto run = container->read(agentsRepositoryProvider)->deny(userCode, orgId);
    co_await std::move(run);
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> revokeSession(ProviderContainer *container, AgentSession session) {
    auto run = container->read(agentsRepositoryProvider)->revokeSession(session.id);
    co_await std::move(run);
    reloadSessions(container, session.appId);
    // The strip above the agent's direct message shows the session gone too.
    container->read(agentsReloadBusProvider)->reloadDms();
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<CreatedPersonalAgent> createAgent(ProviderContainer *container, QString orgId, QString name,
                                              QString description) {
    auto run = container->read(agentsRepositoryProvider)->createAgent(orgId, name, description);
    CreatedPersonalAgent created = co_await std::move(run);
    // Awaited before returning, so the caller receives the created agent only once the pull has
    // ended.
    auto pulling = pull(container, QStringLiteral("agent_created"));
    co_await std::move(pulling);
    co_return created;
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> deleteAgent(ProviderContainer *container, QString appId) {
    auto run = container->read(agentsRepositoryProvider)->deleteAgent(appId);
    co_await std::move(run);
    // Started before the pull is awaited, so the session list does not wait for the pull or depend
    // on its success.
    reloadSessions(container, appId);
    auto pulling = pull(container, QStringLiteral("agent_deleted"));
    co_await std::move(pulling);
}

QCoro::Task<QString> openDm(ProviderContainer *container, QString appId) {
    // The organisation's engine as it opens: after a switch meanwhile the current one is another's.
    const std::shared_ptr<sync::SyncEngine> engine = container->read(sync::currentOrgSyncProvider);
    auto run = container->read(agentsRepositoryProvider)->openDm(appId);
    const QString id = co_await std::move(run);
    // From here on nothing can fail the opening: the id is known, and a missing engine or a failed
    // fetch still returns it. An exception from the backend call above does propagate.
    if (engine) {
        try {
            auto ensuring = engine->ensureConversation(id);
            co_await std::move(ensuring);
        } catch (...) {
            // The engine logs its own failures; the conversation still opens.
        }
    }
    co_return id;
}
}  // namespace actions

}  // namespace vantery::agents
