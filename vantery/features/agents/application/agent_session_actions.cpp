/*
 * Keeps the agents' sessions, threads and settings held by the app in step with the repository.
 * Providers build loaders and controllers that start their first load on creation and publish the
 * result as state; feed events, bus signals or a return online make some of them load again. The
 * actions at the end write through the repository first and reload the affected providers only
 * after it has answered. A write that throws therefore skips the reloads, and the exception
 * reaches whoever awaits the action. Listeners hold their loader, controller or timer weakly, so a
 * late event finds nothing to act on once the owner is gone.
 */
#include "vantery/features/agents/application/agent_session_actions.h"

#include <QtCore/QTimer>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"

namespace vantery::agents {

// Kept alive because the direct message controllers connect to this one object and the actions
// signal through it; a second bus would not reach controllers connected to the first.
const Provider<std::shared_ptr<AgentsReloadBus>> agentsReloadBusProvider(
    QStringLiteral("agentsReloadBusProvider"), [](Ref &) { return std::make_shared<AgentsReloadBus>(); },
    ProviderLifetime::KeepAlive);

namespace {
// A burst of words reloads once, a moment after the last.
std::shared_ptr<QTimer> reloadSoon(std::function<void()> reload) {
    // Starting a running QTimer restarts its interval: events at 0, 60 and 120 ms give a single
    // reload at 220 ms. The caller must keep the returned pointer, since nothing here holds the
    // timer.
    auto soon = std::make_shared<QTimer>();
    soon->setSingleShot(true);
    soon->setInterval(100);
    // The timer is also the context object, so the connection and the stored reload go when the
    // timer does.
    QObject::connect(soon.get(), &QTimer::timeout, soon.get(), std::move(reload));
    return soon;
}

// Builds the feed listener. It copies the app id and holds the timer weakly, so an event that
// arrives after the timer is gone does nothing.
std::function<void(const FeedEvent &)> onSessionsSaid(const QString &appId, std::weak_ptr<QTimer> soon) {
    return [appId, soon](const FeedEvent &event) {
        const auto *said = std::get_if<FeedBroadcast>(&event);
        if (!said || said->event != QLatin1String("agent_sessions")) return;
        const QJsonValue app = said->payload.value(QLatin1String("app_id"));
        // An event is dropped only when both sides name an app and the names differ. With appId
        // "a1", a payload for "a2" is skipped, while one without a string app_id still reloads
        // because it can't be ruled out. An empty appId accepts every app.
        if (!appId.isEmpty() && app.isString() && app.toString() != appId) return;
        if (auto timer = soon.lock()) timer->start();
    };
}
}  // namespace

ProviderSubscription followAgentSessionChanges(ProviderContainer &container, const QString &orgId,
                                               std::function<void()> reload) {
    // The callback ignores its values; this listener is there to keep the org's event channel in
    // use until the returned subscription is closed.
    auto hold = std::make_shared<ProviderSubscription>(
        container.listen<std::shared_ptr<ChannelEvents>>(orgEventsProvider(orgId), [](const auto &) {}));
    std::shared_ptr<QTimer> soon = reloadSoon(std::move(reload));
    auto subscription = std::make_shared<ProviderSubscription>(
        container.read(orgEventsProvider(orgId))->listen(onSessionsSaid(QString(), soon)));
    // The order matters: closing the feed first means no event can restart the timer, stopping the
    // timer drops a reload still waiting, and the channel is let go last.
    return ProviderSubscription([hold, soon, subscription] {
        subscription->close();
        soon->stop();
        hold->close();
    });
}

// The variant for use inside a provider: it ties the listening to the provider's own disposal, so
// there is nothing to close by hand. Without a current org it follows nothing.
void followAgentSessionChanges(Ref &ref, const QString &appId, std::function<void()> reload) {
    const std::optional<QString> orgId = ref.read(currentOrgIdProvider);
    if (!orgId) return;
    std::shared_ptr<ChannelEvents> events = ref.watch(orgEventsProvider(*orgId));
    std::shared_ptr<QTimer> soon = reloadSoon(std::move(reload));
    auto subscription = std::make_shared<ProviderSubscription>(events->listen(onSessionsSaid(appId, soon)));
    // This callback also owns the timer. The feed listener has only a weak pointer, so without
    // this capture the timer would die at the end of the function and no reload would ever run.
    ref.onDispose([soon, subscription] {
        subscription->close();
        soon->stop();
    });
}

namespace {
// Shared recipe for the loaders below: `read` is called anew with the watched repository at each
// reload. The loader is returned while its first load may still be running, so readers must cope
// with a value that isn't there yet.
template <class T>
std::shared_ptr<AgentLoader<T>> loaderFor(Ref &ref, std::function<QCoro::Task<T>(std::shared_ptr<AgentsRepository>)> read) {
    std::shared_ptr<AgentsRepository> repository = ref.watch(agentsRepositoryProvider);
    auto loader = std::make_shared<AgentLoader<T>>([repository, read] { return read(repository); });
    // Weak, so that the callback for coming back online doesn't keep the loader alive by itself.
    std::weak_ptr<AgentLoader<T>> weak = loader;
    onBackOnline(ref, [weak] {
        if (auto l = weak.lock()) l->reload();
    });
    loader->reload();
    return loader;
}
}  // namespace

const ProviderFamily<std::shared_ptr<AgentSubscriptionsLoader>, QString> agentSubscriptionsProvider(
    QStringLiteral("agentSubscriptionsProvider"), [](Ref &ref, const QString &sessionId) {
        // The id is captured by value because the loader calls this again on later reloads, long
        // after the reference parameter has gone.
        return loaderFor<QList<AgentSubscription>>(
            ref, [sessionId](std::shared_ptr<AgentsRepository> r) { return r->listSubscriptions(sessionId); });
    });

const ProviderFamily<std::shared_ptr<AgentApprovalsLoader>, QString> agentApprovalsEnabledProvider(
    QStringLiteral("agentApprovalsEnabledProvider"), [](Ref &ref, const QString &appId) {
        return loaderFor<bool>(ref, [appId](std::shared_ptr<AgentsRepository> r) { return r->approvalsEnabled(appId); });
    });

const ProviderFamily<std::shared_ptr<AgentReporterLoader>, QString> agentReporterQuestionsProvider(
    QStringLiteral("agentReporterQuestionsProvider"), [](Ref &ref, const QString &appId) {
        return loaderFor<AgentReporterQuestionsSetting>(
            ref, [appId](std::shared_ptr<AgentsRepository> r) { return r->reporterQuestions(appId); });
    });

// --- direct messages ------------------------------------------------------------------------

namespace {
bool isEnded(AgentSessionStatus s) { return s == AgentSessionStatus::revoked || s == AgentSessionStatus::expired; }
}  // namespace

// Differs from live() in keeping each session that is neither revoked nor expired, whatever its
// other status. The order of `sessions` is kept.
QList<AgentSession> AgentDmState::current() const {
    QList<AgentSession> out;
    for (const AgentSession &s : sessions)
        if (!isEnded(s.status)) out << s;
    return out;
}

QList<AgentSession> AgentDmState::live() const {
    QList<AgentSession> out;
    for (const AgentSession &s : sessions)
        if (s.status == AgentSessionStatus::active) out << s;
    return out;
}

// The flag alone isn't enough: a session marked as target but no longer active gives nullopt, and
// no other session takes its place.
std::optional<AgentSession> AgentDmState::target() const {
    for (const AgentSession &s : sessions)
        if (s.isDmTarget && s.status == AgentSessionStatus::active) return s;
    return std::nullopt;
}

std::optional<AgentSession> AgentDmState::session(const QString &id) const {
    // threadSession() passes an empty id for a thread without a binding, which must not match
    // anything.
    if (id.isEmpty()) return std::nullopt;
    for (const AgentSession &s : sessions)
        if (s.id == id) return s;
    return std::nullopt;
}

// An unknown root yields an empty string from value(), and so nullopt. A bound session is returned
// even when it has ended, as no status is checked here.
std::optional<AgentSession> AgentDmState::threadSession(const QString &rootId) const {
    return session(threadSessions.value(rootId));
}

AgentDmController::AgentDmController(std::shared_ptr<AgentsRepository> repository, QString appId, QString conversationId)
    : _repository(std::move(repository)), _appId(std::move(appId)), _conversationId(std::move(conversationId)) {}

void AgentDmController::refresh() {
    // The task is started and dropped; QCoro lets it run on. That is why run() gets copies and a
    // QPointer instead of relying on `this`, which may be destroyed before the answers arrive.
    auto task = run(QPointer<AgentDmController>(this), _repository, _appId, _conversationId, ++_epoch);
    Q_UNUSED(task);
}

QCoro::Task<void> AgentDmController::run(QPointer<AgentDmController> self, std::shared_ptr<AgentsRepository> repository,
                                         QString appId, QString conversationId, int epoch) {
    std::optional<AgentDmState> state;
    std::exception_ptr error;
    try {
        // Both start at once; the state is set only when both answered.
        auto sessions = repository->listSessions(appId);
        auto threads = repository->listThreads(conversationId);
        // Filled locally and handed to `state` only at the end, so if the sessions arrive but the
        // threads fail, neither is shown.
        AgentDmState next;
        next.sessions = co_await std::move(sessions);
        const QList<AgentThreadBinding> bindings = co_await std::move(threads);
        for (const AgentThreadBinding &b : bindings) next.threadSessions.insert(b.rootMessageId, b.sessionId);
        state = std::move(next);
    } catch (...) {
        // Kept for the state, because refresh() drops the task and nobody else would see the
        // exception.
        error = std::current_exception();
    }
    // The controller may have been deleted during the waits, so it must not be touched before this
    // check.
    if (!self) co_return;
    Q_UNUSED(epoch);  // overlapping refreshes: the last to finish wins
    // Starts from the current state, so a failed refresh keeps the value already shown. The error
    // is stored only while there is no value: a failed first load shows it, a later success clears
    // it, and a failure after that leaves the old value without an error.
    AgentLoaded<AgentDmState> next = self->state();
    if (state) {
        next.value = std::move(state);
        next.error = nullptr;
    } else if (!next.value) {
        next.error = error;
    }
    self->setState(std::move(next));
}

// Refreshes only after the repository has accepted the change; if it throws, the state stays as it
// was and the caller gets the exception. The parameters are taken by value so that they live as
// long as the coroutine.
QCoro::Task<void> AgentDmController::handThread(QString rootId, QString sessionId) {
    QPointer<AgentDmController> self(this);
    auto handing = _repository->handThread(rootId, sessionId);
    co_await std::move(handing);
    if (self) self->refresh();
}

QCoro::Task<void> AgentDmController::setTarget(std::optional<QString> sessionId) {
    QPointer<AgentDmController> self(this);
    auto setting = _repository->setDmTarget(_conversationId, sessionId);
    co_await std::move(setting);
    if (self) self->refresh();
}

// The provider splits this key at the first bar: "app1|conv7" gives "app1" and "conv7". The app id
// must therefore contain no bar, while the conversation id could.
QString agentDmKey(const QString &appId, const QString &conversationId) { return appId + QLatin1Char('|') + conversationId; }

const ProviderFamily<std::shared_ptr<AgentDmController>, QString> agentDmProvider(
    QStringLiteral("agentDmProvider"), [](Ref &ref, const QString &key) {
        auto controller = std::make_shared<AgentDmController>(ref.watch(agentsRepositoryProvider), key.section(QLatin1Char('|'), 0, 0),
                                                              key.section(QLatin1Char('|'), 1));
        // The bus is kept alive for good, so a strong pointer in its connection could keep the
        // controller from ever being destroyed.
        std::weak_ptr<AgentDmController> weak = controller;
        QObject::connect(ref.read(agentsReloadBusProvider).get(), &AgentsReloadBus::dms, controller.get(), [weak] {
            if (auto c = weak.lock()) c->refresh();
        });
        followAgentSessionChanges(ref, key.section(QLatin1Char('|'), 0, 0), [weak] {
            if (auto c = weak.lock()) c->refresh();
        });
        // Comes after both hookups, so a change announced while the first load runs still causes
        // another refresh.
        controller->refresh();
        return controller;
    });

std::optional<QString> agentDmKeyFor(ProviderContainer &container, const QString &conversationId) {
    // Held in a local because `s` points into this list and must stay valid to the end of the
    // function.
    const conversations::ConversationListPtr data = container.read(conversations::conversationListProvider)->current();
    const conversations::ConversationSummary *s = data ? data->byId(conversationId) : nullptr;
    if (!s || !s->conversation.agentAppId || s->conversation.agentAppId->isEmpty()) return std::nullopt;
    return agentDmKey(*s->conversation.agentAppId, conversationId);
}

// --- work item threads ----------------------------------------------------------------------

QList<AgentSession> AgentItemState::handTargets(const QString &projectId, const QStringList &needs) const {
    // Sessions that could take over the thread: active, in the project, covering the needs, and
    // not the one that has it now. If s1 is bound and s1 and s2 both qualify, only s2 is offered.
    // A thread that isn't bound offers none.
    QList<AgentSession> out;
    if (!binding) return out;
    for (const AgentSession &s : sessions)
        if (s.status == AgentSessionStatus::active && s.projectIds.contains(projectId) && s.id != binding->sessionId &&
            s.covers(needs))
            out << s;
    return out;
}

AgentItemController::AgentItemController(std::shared_ptr<AgentsRepository> repository, QString agentId, QString itemId)
    : _repository(std::move(repository)), _agentId(std::move(agentId)), _itemId(std::move(itemId)) {}

void AgentItemController::refresh() {
    auto task = run(QPointer<AgentItemController>(this), _repository, _agentId, _itemId, ++_epoch);
    Q_UNUSED(task);
}

QCoro::Task<void> AgentItemController::run(QPointer<AgentItemController> self, std::shared_ptr<AgentsRepository> repository,
                                           QString agentId, QString itemId, int epoch) {
    std::optional<AgentItemState> state;
    std::exception_ptr error;
    try {
        AgentItemState next;
        // Unlike the direct message load, this runs in sequence, since the binding decides whose
        // sessions to list.
        auto listing = repository->listItemThreads(QStringList{itemId});
        const QList<AgentItemThread> threads = co_await std::move(listing);
        for (const AgentItemThread &t : threads)
            if (t.itemId == itemId) {
                next.binding = t;
                break;
            }
        // The bound thread's agent outranks the one from the key, which serves only when there is
        // no binding. If both are empty, the load still succeeds, with no sessions.
        const QString agent = next.binding ? next.binding->appId : agentId;
        if (!agent.isEmpty()) {
            auto sessions = repository->listSessions(agent);
            next.sessions = co_await std::move(sessions);
        }
        state = std::move(next);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    Q_UNUSED(epoch);
    AgentLoaded<AgentItemState> next = self->state();
    if (state) {
        next.value = std::move(state);
        next.error = nullptr;
    } else if (!next.value) {
        next.error = error;
    }
    self->setState(std::move(next));
}

// Uses the same repository call as a message thread, with the item id in place of the root message
// id.
QCoro::Task<void> AgentItemController::hand(QString sessionId) {
    QPointer<AgentItemController> self(this);
    auto handing = _repository->handThread(_itemId, sessionId);
    co_await std::move(handing);
    if (self) self->refresh();
}

// The agent id may be empty: "|item9" splits into an empty agent and "item9", and the agent then
// comes from the binding, if there is one.
QString agentItemKey(const QString &agentId, const QString &itemId) { return agentId + QLatin1Char('|') + itemId; }

const ProviderFamily<std::shared_ptr<AgentItemController>, QString> agentItemProvider(
    QStringLiteral("agentItemProvider"), [](Ref &ref, const QString &key) {
        auto controller = std::make_shared<AgentItemController>(ref.watch(agentsRepositoryProvider),
                                                                key.section(QLatin1Char('|'), 0, 0), key.section(QLatin1Char('|'), 1));
        controller->refresh();
        return controller;
    });

// --- changes --------------------------------------------------------------------------------

namespace actions {

void reloadAgentSessions(ProviderContainer *container, const QString &appId) {
    // Reading a provider that doesn't exist yet would create it and start a load nobody asked for;
    // one created later loads fresh data anyway.
    if (container->exists(agentSessionsProvider(appId))) container->read(agentSessionsProvider(appId))->reload();
}

QCoro::Task<void> pullForAgents(ProviderContainer *container, QString reason) {
    const std::shared_ptr<sync::SyncEngine> engine = container->read(sync::currentOrgSyncProvider);
    // Without a sync engine for the current org there is nothing to pull, and the caller carries
    // on as after a finished pull.
    if (!engine) co_return;
    auto pulling = engine->pullNow(std::move(reason));
    co_await std::move(pulling);
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<AgentSessionScopesChange> updateSessionScopes(ProviderContainer *container, AgentSession session,
                                                          QList<AgentScope> scopes) {
    auto run = container->read(agentsRepositoryProvider)->updateSessionScopes(session.id, scopes);
    AgentSessionScopesChange change = co_await std::move(run);
    reloadAgentSessions(container, session.appId);
    // The direct message controllers hold their own copy of the sessions, so reloading the session
    // list alone would leave them stale.
    container->read(agentsReloadBusProvider)->reloadDms();
    co_return change;
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> updateSessionCapabilities(ProviderContainer *container, AgentSession session, QStringList tags) {
    auto run = container->read(agentsRepositoryProvider)->updateSessionCapabilities(session.id, tags);
    co_await std::move(run);
    reloadAgentSessions(container, session.appId);
    container->read(agentsReloadBusProvider)->reloadDms();
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> setSessionsEnabled(ProviderContainer *container, QString orgId, bool enabled) {
    auto run = container->read(agentsRepositoryProvider)->setSessionsEnabled(orgId, enabled);
    co_await std::move(run);
    // The switch covers a whole org, so there is no single app id to reload by and the bus is used
    // instead.
    container->read(agentsReloadBusProvider)->reloadSessions();
    container->read(agentsReloadBusProvider)->reloadDms();  // the sessions' strips show them offline
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> setApprovalsEnabled(ProviderContainer *container, QString appId, bool enabled) {
    auto run = container->read(agentsRepositoryProvider)->setApprovalsEnabled(appId, enabled);
    co_await std::move(run);
    if (container->exists(agentApprovalsEnabledProvider(appId))) container->read(agentApprovalsEnabledProvider(appId))->reload();
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> setReporterQuestions(ProviderContainer *container, QString appId, bool enabled) {
    auto run = container->read(agentsRepositoryProvider)->setReporterQuestions(appId, enabled);
    co_await std::move(run);
    if (container->exists(agentReporterQuestionsProvider(appId))) container->read(agentReporterQuestionsProvider(appId))->reload();
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<QString> renameAgent(ProviderContainer *container, QString appId, QString name) {
    auto run = container->read(agentsRepositoryProvider)->renameAgent(appId, name);
    // The name the repository answers with is what the caller gets, not the one passed in. It is
    // returned only after the pull has ended.
    const QString kept = co_await std::move(run);
    auto pulling = pullForAgents(container, QStringLiteral("agent_renamed"));
    co_await std::move(pulling);
    co_return kept;
}

namespace {
void reloadSubscriptions(ProviderContainer *container, const QString &sessionId) {
    if (container->exists(agentSubscriptionsProvider(sessionId))) container->read(agentSubscriptionsProvider(sessionId))->reload();
}
}  // namespace

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<AgentSubscription> createSubscription(ProviderContainer *container, QString sessionId,
                                                  AgentSubscriptionKind kind, std::optional<QString> projectId) {
    auto run = container->read(agentsRepositoryProvider)->createSubscription(sessionId, kind, projectId);
    AgentSubscription made = co_await std::move(run);
    reloadSubscriptions(container, sessionId);
    co_return made;
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> setSubscriptionPaused(ProviderContainer *container, QString sessionId, QString subscriptionId,
                                        bool paused) {
    // Only the subscription id goes to the repository; the session id serves to find the list to
    // reload.
    auto run = container->read(agentsRepositoryProvider)->setSubscriptionPaused(subscriptionId, paused);
    co_await std::move(run);
    reloadSubscriptions(container, sessionId);
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> deleteSubscription(ProviderContainer *container, QString sessionId, QString subscriptionId) {
    auto run = container->read(agentsRepositoryProvider)->deleteSubscription(subscriptionId);
    co_await std::move(run);
    reloadSubscriptions(container, sessionId);
}

}  // namespace actions

}  // namespace vantery::agents
