#pragma once

// The agent procedures the app calls: one member's agents and their sessions, device codes,
// the request kinds the organisation offers, who can take a request and sending it. A refusal
// whose message begins with an agents code comes out as an AgentsException; every other failure
// as AppException. A connect call answering {"error": text} fails as that refusal.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>

#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/domain/agent_records.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::agents {

class AgentsRepository {
public:
    virtual ~AgentsRepository() = default;
    virtual QCoro::Task<QList<AgentSession>> listSessions(QString appId) = 0;
    virtual QCoro::Task<QList<AgentRequestKind>> requestKinds(QString orgId) = 0;
    virtual QCoro::Task<AgentRequestTargets> requestSessions(QString orgId, AgentRequestKind kind, QJsonObject context) = 0;
    virtual QCoro::Task<AgentRequestSent> sendRequest(QJsonObject context, AgentRequestKind kind, QString orgId,
                                                      QString requestId, QString sessionId) = 0;
    virtual QCoro::Task<AgentConnectRequest> lookup(QString userCode) = 0;
    virtual QCoro::Task<ApprovedAgentSession> approve(AgentApproval approval) = 0;
    virtual QCoro::Task<void> deny(QString userCode, QString orgId) = 0;
    virtual QCoro::Task<void> revokeSession(QString sessionId) = 0;
    virtual QCoro::Task<CreatedPersonalAgent> createAgent(QString orgId, QString name, QString description) = 0;
    virtual QCoro::Task<QString> renameAgent(QString appId, QString name) = 0;
    virtual QCoro::Task<void> deleteAgent(QString appId) = 0;
    virtual QCoro::Task<QString> openDm(QString appId) = 0;
};

class SupabaseAgentsRepository final : public AgentsRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    explicit SupabaseAgentsRepository(ClientReader client) : _client(std::move(client)) {}

    QCoro::Task<QList<AgentSession>> listSessions(QString appId) override;
    QCoro::Task<QList<AgentRequestKind>> requestKinds(QString orgId) override;
    QCoro::Task<AgentRequestTargets> requestSessions(QString orgId, AgentRequestKind kind, QJsonObject context) override;
    QCoro::Task<AgentRequestSent> sendRequest(QJsonObject context, AgentRequestKind kind, QString orgId,
                                              QString requestId, QString sessionId) override;
    QCoro::Task<AgentConnectRequest> lookup(QString userCode) override;
    QCoro::Task<ApprovedAgentSession> approve(AgentApproval approval) override;
    QCoro::Task<void> deny(QString userCode, QString orgId) override;
    QCoro::Task<void> revokeSession(QString sessionId) override;
    QCoro::Task<CreatedPersonalAgent> createAgent(QString orgId, QString name, QString description) override;
    QCoro::Task<QString> renameAgent(QString appId, QString name) override;
    QCoro::Task<void> deleteAgent(QString appId) override;
    QCoro::Task<QString> openDm(QString appId) override;

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    // The call, failing as a refusal when it answers {"error": text}.
    QCoro::Task<QJsonValue> connectCall(QString procedure, QJsonObject params);
    ClientReader _client;
};

}  // namespace vantery::agents
