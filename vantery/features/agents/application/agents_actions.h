#pragma once

// Changes to the member's agents, each followed by what brings the app up to date: the sessions
// of the agent reloaded, or a pull of the organisation's sync engine with a reason. Failures of
// the backend call propagate and nothing after it runs. Also: one agent's sessions (a reload
// keeps the last list, only a first failure is shown) and the requests being sent (one per key).

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/agents/data/agents_repository.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::agents {

struct AgentSessionsState {
    std::optional<QList<AgentSession>> sessions;
    std::exception_ptr error;  // set only while nothing was loaded
    bool loading = false;
};

class AgentSessionsController final : public Controller<AgentSessionsState> {
public:
    AgentSessionsController(std::shared_ptr<AgentsRepository> repository, QString appId);
    void reload();

private:
    static QCoro::Task<void> run(QPointer<AgentSessionsController> self, std::shared_ptr<AgentsRepository> repository,
                                 QString appId, int epoch);
    std::shared_ptr<AgentsRepository> _repository;
    QString _appId;
    int _epoch = 0;
};
// One agent's sessions; loaded again when the link comes back from offline.
extern const ProviderFamily<std::shared_ptr<AgentSessionsController>, QString> agentSessionsProvider;

// The keys of the requests being sent; a second press of the same key sends nothing.
class AgentRequestsInFlight final : public Controller<QSet<QString>> {
public:
    // False when the key is already in flight.
    bool begin(const QString &key);
    void end(const QString &key);
    bool contains(const QString &key) const { return state().contains(key); }
};
extern const Provider<std::shared_ptr<AgentRequestsInFlight>> agentRequestsInFlightProvider;

// The request targets of the current organisation by request key, each with the time taken just
// before its lookup started. Entries are never evicted: a stale one is looked up again and replaced.
struct AgentRequestTargetsEntry {
    QDateTime fetchedAt;
    AgentRequestTargets targets;
};
class AgentRequestTargetsCache final : public Controller<QHash<QString, AgentRequestTargetsEntry>> {
public:
    static constexpr qint64 kFreshMs = 30'000;
    // The entry while it is younger than 30 s, else none.
    std::optional<AgentRequestTargets> fresh(const QString &key, const QDateTime &now) const;
    void put(const QString &key, const QDateTime &fetchedAt, AgentRequestTargets targets);
    void forget(const QString &key);
};
// A new, empty cache whenever the current organisation changes.
extern const Provider<std::shared_ptr<AgentRequestTargetsCache>> agentRequestTargetsCacheProvider;

// The targets of a request key: the fresh cached ones, else one lookup whose answer is cached.
// With no current organisation, empty targets and no call.
QCoro::Task<AgentRequestTargets> agentRequestTargets(ProviderContainer *container, AgentRequestKind kind,
                                                     AgentRequestContext context);
// The same lookup made whatever the cache holds (the answer replaces the entry): a request is
// never sent on targets older than the click.
QCoro::Task<AgentRequestTargets> refreshAgentRequestTargets(ProviderContainer *container, AgentRequestKind kind,
                                                            AgentRequestContext context);
// Drops the key's entry, so whoever shows it looks again.
void forgetAgentRequestTargets(ProviderContainer *container, const QString &key);

// The codes the member typed in the app itself (the code dialog or entry), each taken once by
// the connect screen: any other arrival (a link) has to be confirmed from the member's terminal.
class AgentTypedCodes final : public Controller<QSet<QString>> {
public:
    void add(const QString &code);
    // True once for a typed code.
    bool take(const QString &code);
};
extern const Provider<std::shared_ptr<AgentTypedCodes>> agentTypedCodesProvider;

namespace actions {
QCoro::Task<ApprovedAgentSession> approve(ProviderContainer *container, AgentApproval approval);
QCoro::Task<void> deny(ProviderContainer *container, QString userCode, QString orgId);
QCoro::Task<void> revokeSession(ProviderContainer *container, AgentSession session);
QCoro::Task<CreatedPersonalAgent> createAgent(ProviderContainer *container, QString orgId, QString name,
                                              QString description);
QCoro::Task<void> deleteAgent(ProviderContainer *container, QString appId);
// The conversation id, once the sync engine was asked to bring the conversation in.
QCoro::Task<QString> openDm(ProviderContainer *container, QString appId);
}  // namespace actions

}  // namespace vantery::agents
