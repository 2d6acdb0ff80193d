/*
 * Supplies the member's personal agents as providers and answers questions about their sessions
 * with coroutines. The signed-in user and the app directory decide the agent list. A session
 * look-up reads that list once, sends one request per agent through the shared repository and
 * reduces the answers to tags or to a yes or no per agent. Request kinds take a separate path: a
 * controller per organisation fetches them when built and again after an offline spell, and a
 * boolean provider combines its state with membership and the agent list.
 */
#include "vantery/features/agents/application/agents_providers.h"

#include <QtCore/QPointer>
#include <chrono>
#include <vector>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/agents/domain/agent_capabilities.h"

namespace vantery::agents {

const Provider<std::shared_ptr<AgentsRepository>> agentsRepositoryProvider(
    QStringLiteral("agentsRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AgentsRepository> {
        ProviderContainer *c = &ref.container();
        // The lambda captures the container and not `ref`, because it runs after this build
        // function has returned. The client is therefore read when the getter runs, and the
        // container has to outlive the repository.
        return std::make_shared<SupabaseAgentsRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const Provider<QList<OrgApp>> myAgentsProvider(
    QStringLiteral("myAgentsProvider"),
    [](Ref &ref) -> QList<OrgApp> {
        const std::optional<QString> me = ref.watch(currentUserIdProvider);
        // Without a signed-in user the list is empty and appsProvider is not watched at all.
        if (!me) return {};
        return ref.watch(appsProvider).personalAgentsOf(me);
    },
    ProviderLifetime::KeepAlive);

void onBackOnline(Ref &ref, std::function<void()> again) {
    // The previous state sits behind a shared pointer because the listener's call operator is
    // const yet has to update it. Seeding it with the current state means that a provider built
    // while offline still reacts to the first return online.
    auto last = std::make_shared<ConnectivityState>(ref.read(connectivityProvider));
    ref.listen<ConnectivityState>(connectivityProvider, [last, again = std::move(again)](const ConnectivityState &now) {
        // Only a direct step from offline to online counts, so a repeated online report runs
        // nothing.
        const bool back = *last == ConnectivityState::offline && now == ConnectivityState::online;
        *last = now;
        if (back) again();
    });
}

AgentProjectKeysController::AgentProjectKeysController(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {
    // Without a database there is nothing to watch, and the state stays as the base class set it
    // up.
    if (!_db) return;
    _watch = _db->watch(QStringLiteral("SELECT id, key FROM projects"), {}, {QStringLiteral("projects")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        QHash<QString, QString> keys;
        // The map is rebuilt from the whole result each time, so deleted projects disappear. A row
        // whose id or key is not text, such as a NULL key, is skipped.
        for (const auto &row : _watch->result().rows)
            if (row.size() == 2 && std::holds_alternative<QString>(row[0]) && std::holds_alternative<QString>(row[1]))
                keys.insert(std::get<QString>(row[0]), std::get<QString>(row[1]));
        // The table can change without touching any key, and comparing first spares listeners an
        // update with equal contents.
        if (keys != state()) setState(std::move(keys));
    });
}

// Defined here because the header only forward-declares QueryWatch, and unique_ptr needs the full
// type to delete it. Members go in reverse order, so the watch is destroyed before this object's
// hold on the database.
AgentProjectKeysController::~AgentProjectKeysController() = default;

const Provider<std::shared_ptr<AgentProjectKeysController>> agentProjectKeysProvider(
    QStringLiteral("agentProjectKeysProvider"), [](Ref &ref) {
        // Both watches tie the controller to the current organisation: switching builds a new
        // controller on the other database instead of repointing the old one.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        return std::make_shared<AgentProjectKeysController>(std::move(db));
    });

QCoro::Task<QHash<QString, QList<AgentSession>>> myAgentSessions(ProviderContainer &container) {
    // The container is used only before the first co_await; after that the coroutine works on its
    // own copies.
    const QList<OrgApp> agents = container.read(myAgentsProvider);
    QHash<QString, QList<AgentSession>> out;
    if (agents.isEmpty()) co_return out;
    const std::shared_ptr<AgentsRepository> repository = container.read(agentsRepositoryProvider);
    const RequestLimits limits(nullptr, systemTimerFactory(), std::chrono::milliseconds(3000));
    // Tasks start at once: every agent is asked at the same time.
    std::vector<QCoro::Task<QList<AgentSession>>> calls;
    calls.reserve(agents.size());
    for (const OrgApp &agent : agents) {
        const QString appId = agent.id;
        // Captures are by value, so a request does not depend on the loop variable.
        std::function<QCoro::Task<QList<AgentSession>>(std::shared_ptr<AbortSignal>)> ask =
            [repository, appId](std::shared_ptr<AbortSignal>) { return repository->listSessions(appId); };
        calls.push_back(limits.run<QList<AgentSession>>(ask));
    }
    // Awaiting in order adds no delay per agent, since the calls already run side by side. Index i
    // links each call to its agent, so `calls` and `agents` must keep the same order and length.
    for (qsizetype i = 0; i < agents.size(); ++i) {
        // The try sits inside the loop so that one failure costs one agent. A failed agent has no
        // key in the result, while an agent that answered with no sessions has a key with an empty
        // list.
        try {
            QList<AgentSession> sessions = co_await std::move(calls[size_t(i)]);
            out.insert(agents[i].id, std::move(sessions));
        } catch (...) {
        }
    }
    co_return out;
}

// Looser than agentsCoveringNeeds, which accepts active sessions only. QHash has no fixed
// iteration order, so the order in which tags reach normalizeAgentCapabilities can vary.
QStringList agentSessionTagsOf(const QHash<QString, QList<AgentSession>> &sessions) {
    QStringList tags;
    for (const QList<AgentSession> &list : sessions)
        for (const AgentSession &s : list)
            if (s.status != AgentSessionStatus::revoked && s.status != AgentSessionStatus::expired) tags << s.capabilities;
    return normalizeAgentCapabilities(tags);
}

QCoro::Task<QStringList> myAgentSessionTags(ProviderContainer &container) {
    auto reading = myAgentSessions(container);
    const QHash<QString, QList<AgentSession>> sessions = co_await std::move(reading);
    co_return agentSessionTagsOf(sessions);
}

QHash<QString, bool> agentsCoveringNeeds(const QHash<QString, QList<AgentSession>> &sessions, const QStringList &needs) {
    QHash<QString, bool> out;
    if (needs.isEmpty()) return out;
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        bool covered = false;
        // Each session is tested against the full list of needs, and coverage is not added up
        // across sessions. An agent that answered but has no fitting session gets false; one that
        // did not answer has no key.
        for (const AgentSession &s : *it)
            covered = covered || (s.status == AgentSessionStatus::active && s.covers(needs));
        out.insert(it.key(), covered);
    }
    return out;
}

// `needs` is taken by value because it is read again after the co_await, when a caller's temporary
// could be gone.
QCoro::Task<QHash<QString, bool>> myAgentsCoveringNeeds(ProviderContainer &container, QStringList needs) {
    if (needs.isEmpty()) co_return QHash<QString, bool>{};
    auto reading = myAgentSessions(container);
    const QHash<QString, QList<AgentSession>> sessions = co_await std::move(reading);
    co_return agentsCoveringNeeds(sessions, needs);
}

AgentRequestKindsController::AgentRequestKindsController(std::shared_ptr<AgentsRepository> repository, QString orgId)
    : _repository(std::move(repository)), _orgId(std::move(orgId)) {}

// Raises the epoch so that answers to earlier fetches are ignored. The state is not reset, so the
// previous kinds stay in force until the new answer arrives. The coroutine carries on after its
// Task is dropped.
void AgentRequestKindsController::fetch() {
    auto task = run(QPointer<AgentRequestKindsController>(this), _repository, _orgId, ++_epoch);
    Q_UNUSED(task);
}

// Static, with everything it needs passed in, because the controller may be destroyed while the
// request is pending. The frame's own shared pointer keeps the repository alive until then.
QCoro::Task<void> AgentRequestKindsController::run(QPointer<AgentRequestKindsController> self,
                                                   std::shared_ptr<AgentsRepository> repository, QString orgId,
                                                   int epoch) {
    QList<AgentRequestKind> kinds;
    try {
        auto asking = repository->requestKinds(orgId);
        kinds = co_await std::move(asking);
    } catch (...) {
        kinds.clear();
    }
    // With two fetches under way `_epoch` is 2, so the first one's answer, carrying epoch 1, is
    // dropped even if it arrives last. A failure stores an empty list, which differs from the
    // unset state before any answer and also replaces kinds fetched earlier.
    if (self && self->_epoch == epoch) self->setState(kinds);
}

const ProviderFamily<std::shared_ptr<AgentRequestKindsController>, QString> agentRequestKindsProvider(
    QStringLiteral("agentRequestKindsProvider"),
    [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<AgentRequestKindsController>(ref.watch(agentsRepositoryProvider), orgId);
        // The listener holds a weak pointer so that it does not keep the controller alive by
        // itself.
        std::weak_ptr<AgentRequestKindsController> weak = controller;
        onBackOnline(ref, [weak] {
            if (auto c = weak.lock()) c->fetch();
        });
        controller->fetch();
        return controller;
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<bool, int> agentRequestKindOnProvider(
    QStringLiteral("agentRequestKindOnProvider"),
    [](Ref &ref, const int &kind) -> bool {
        const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
        // The cheap checks come first: for a guest or a member without agents this provider never
        // reaches agentRequestKindsProvider, so it causes no fetch.
        if (!org || org->role == OrgRole::guest) return false;
        if (ref.watch(myAgentsProvider).isEmpty()) return false;
        const std::shared_ptr<AgentRequestKindsController> kinds = ref.watch(agentRequestKindsProvider(org->orgId));
        return kinds->state() && kinds->state()->contains(AgentRequestKind(kind));
    });

}  // namespace vantery::agents
