#pragma once

// The member's personal agents, their sessions and what the organisation lets them be asked.
// Session look-ups ask once per agent, all at once, each within 3 s; a failing or slow agent
// drops out of the answer silently.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/agents/data/agents_repository.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::agents {

extern const Provider<std::shared_ptr<AgentsRepository>> agentsRepositoryProvider;
// The member's live personal agents in the current organisation (disabled ones included), by name.
extern const Provider<QList<OrgApp>> myAgentsProvider;

// Runs `again` each time the link comes back from offline, while the provider lives.
void onBackOnline(Ref &ref, std::function<void()> again);

// The organisation's project keys by project id, as the device holds them.
class AgentProjectKeysController final : public Controller<QHash<QString, QString>> {
public:
    explicit AgentProjectKeysController(std::shared_ptr<local_db::OrgDatabase> db);
    ~AgentProjectKeysController() override;

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::unique_ptr<local_db::QueryWatch> _watch;
};
extern const Provider<std::shared_ptr<AgentProjectKeysController>> agentProjectKeysProvider;

// App id -> that agent's sessions, for each personal agent that answered in time.
QCoro::Task<QHash<QString, QList<AgentSession>>> myAgentSessions(ProviderContainer &container);
// The capability tags of the member's sessions that are neither revoked nor expired.
QStringList agentSessionTagsOf(const QHash<QString, QList<AgentSession>> &sessions);
QCoro::Task<QStringList> myAgentSessionTags(ProviderContainer &container);
// App id -> whether one of the agent's active sessions covers the needs; empty for no needs
// (and then nothing is asked).
QHash<QString, bool> agentsCoveringNeeds(const QHash<QString, QList<AgentSession>> &sessions, const QStringList &needs);
QCoro::Task<QHash<QString, bool>> myAgentsCoveringNeeds(ProviderContainer &container, QStringList needs);

// The request kinds one organisation offers: none until answered; a failed fetch leaves every
// kind off. Fetched again after the link comes back from offline.
class AgentRequestKindsController final : public Controller<std::optional<QList<AgentRequestKind>>> {
public:
    AgentRequestKindsController(std::shared_ptr<AgentsRepository> repository, QString orgId);
    void fetch();

private:
    static QCoro::Task<void> run(QPointer<AgentRequestKindsController> self, std::shared_ptr<AgentsRepository> repository,
                                 QString orgId, int epoch);
    std::shared_ptr<AgentsRepository> _repository;
    QString _orgId;
    int _epoch = 0;
};
extern const ProviderFamily<std::shared_ptr<AgentRequestKindsController>, QString> agentRequestKindsProvider;

// Off for a guest, without a membership or a personal agent, and while the kinds load or failed.
extern const ProviderFamily<bool, int> agentRequestKindOnProvider;
inline Provider<bool> agentRequestKindOn(AgentRequestKind kind) { return agentRequestKindOnProvider(int(kind)); }

}  // namespace vantery::agents
