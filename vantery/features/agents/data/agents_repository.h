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
#include "vantery/features/agents/domain/agent_session_records.h"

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
    // A request that waits because its session ended: who can take it now, and handing it on.
    virtual QCoro::Task<AgentRequestTargets> requestSessionsForRequest(QString requestId) = 0;
    virtual QCoro::Task<AgentRequestHanded> handRequest(QString requestId, QString sessionId) = 0;
    virtual QCoro::Task<AgentConnectRequest> lookup(QString userCode) = 0;
    virtual QCoro::Task<ApprovedAgentSession> approve(AgentApproval approval) = 0;
    virtual QCoro::Task<void> deny(QString userCode, QString orgId) = 0;
    virtual QCoro::Task<void> revokeSession(QString sessionId) = 0;
    virtual QCoro::Task<CreatedPersonalAgent> createAgent(QString orgId, QString name, QString description) = 0;
    virtual QCoro::Task<QString> renameAgent(QString appId, QString name) = 0;
    virtual QCoro::Task<void> deleteAgent(QString appId) = 0;
    virtual QCoro::Task<QString> openDm(QString appId) = 0;
    // A session's permissions and capabilities, the organisation's sessions switch, an agent's
    // two settings, a session's subscriptions, and where threads of an agent's DM and of work
    // items go. A `sessionId` none for the DM target means "automatic".
    virtual QCoro::Task<AgentSessionScopesChange> updateSessionScopes(QString sessionId, QList<AgentScope> scopes) = 0;
    virtual QCoro::Task<void> updateSessionCapabilities(QString sessionId, QStringList tags) = 0;
    virtual QCoro::Task<void> setSessionsEnabled(QString orgId, bool enabled) = 0;
    virtual QCoro::Task<bool> approvalsEnabled(QString appId) = 0;
    virtual QCoro::Task<bool> setApprovalsEnabled(QString appId, bool enabled) = 0;
    virtual QCoro::Task<AgentReporterQuestionsSetting> reporterQuestions(QString appId) = 0;
    virtual QCoro::Task<bool> setReporterQuestions(QString appId, bool enabled) = 0;
    virtual QCoro::Task<QList<AgentSubscription>> listSubscriptions(QString sessionId) = 0;
    virtual QCoro::Task<AgentSubscription> createSubscription(QString sessionId, AgentSubscriptionKind kind,
                                                              std::optional<QString> projectId) = 0;
    virtual QCoro::Task<AgentSubscription> setSubscriptionPaused(QString subscriptionId, bool paused) = 0;
    virtual QCoro::Task<void> deleteSubscription(QString subscriptionId) = 0;
    virtual QCoro::Task<QList<AgentThreadBinding>> listThreads(QString conversationId) = 0;
    virtual QCoro::Task<void> handThread(QString rootMessageId, QString sessionId) = 0;
    virtual QCoro::Task<void> setDmTarget(QString conversationId, std::optional<QString> sessionId) = 0;
    virtual QCoro::Task<QList<AgentItemThread>> listItemThreads(QStringList itemIds) = 0;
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
    QCoro::Task<AgentRequestTargets> requestSessionsForRequest(QString requestId) override;
    QCoro::Task<AgentRequestHanded> handRequest(QString requestId, QString sessionId) override;
    QCoro::Task<AgentConnectRequest> lookup(QString userCode) override;
    QCoro::Task<ApprovedAgentSession> approve(AgentApproval approval) override;
    QCoro::Task<void> deny(QString userCode, QString orgId) override;
    QCoro::Task<void> revokeSession(QString sessionId) override;
    QCoro::Task<CreatedPersonalAgent> createAgent(QString orgId, QString name, QString description) override;
    QCoro::Task<QString> renameAgent(QString appId, QString name) override;
    QCoro::Task<void> deleteAgent(QString appId) override;
    QCoro::Task<QString> openDm(QString appId) override;
    QCoro::Task<AgentSessionScopesChange> updateSessionScopes(QString sessionId, QList<AgentScope> scopes) override;
    QCoro::Task<void> updateSessionCapabilities(QString sessionId, QStringList tags) override;
    QCoro::Task<void> setSessionsEnabled(QString orgId, bool enabled) override;
    QCoro::Task<bool> approvalsEnabled(QString appId) override;
    QCoro::Task<bool> setApprovalsEnabled(QString appId, bool enabled) override;
    QCoro::Task<AgentReporterQuestionsSetting> reporterQuestions(QString appId) override;
    QCoro::Task<bool> setReporterQuestions(QString appId, bool enabled) override;
    QCoro::Task<QList<AgentSubscription>> listSubscriptions(QString sessionId) override;
    QCoro::Task<AgentSubscription> createSubscription(QString sessionId, AgentSubscriptionKind kind,
                                                      std::optional<QString> projectId) override;
    QCoro::Task<AgentSubscription> setSubscriptionPaused(QString subscriptionId, bool paused) override;
    QCoro::Task<void> deleteSubscription(QString subscriptionId) override;
    QCoro::Task<QList<AgentThreadBinding>> listThreads(QString conversationId) override;
    QCoro::Task<void> handThread(QString rootMessageId, QString sessionId) override;
    QCoro::Task<void> setDmTarget(QString conversationId, std::optional<QString> sessionId) override;
    QCoro::Task<QList<AgentItemThread>> listItemThreads(QStringList itemIds) override;

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    // The call, failing as a refusal when it answers {"error": text}.
    QCoro::Task<QJsonValue> connectCall(QString procedure, QJsonObject params);
    // The answer as a subscription: its "subscription" object when it has one; an unknown kind
    // fails as invalid_params.
    QCoro::Task<AgentSubscription> subscriptionCall(QString procedure, QJsonObject params);
    ClientReader _client;
};

}  // namespace vantery::agents
