#pragma once

// The agent procedures the app calls: one member's agent's sessions, the request kinds the
// organisation offers, who can take a request and sending it. A refusal whose message begins
// with an agents code comes out as an AgentsException; every other failure as AppException.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/agents/domain/agent_records.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::agents {

class AgentsException : public AppException {
public:
    AgentsException(QString wire, LocalizedText text, std::exception_ptr cause);
    // The code's wire name ("not_allowed", "session_not_live", ...).
    const QString &wire() const { return _wire; }

private:
    QString _wire;
};

// The agents error of a failure, or the failure as an AppException.
std::exception_ptr agentsErrorOf(const std::exception_ptr &error);

class AgentsRepository {
public:
    virtual ~AgentsRepository() = default;
    virtual QCoro::Task<QList<AgentSession>> listSessions(QString appId) = 0;
    virtual QCoro::Task<QList<AgentRequestKind>> requestKinds(QString orgId) = 0;
    virtual QCoro::Task<AgentRequestTargets> requestSessions(QString orgId, AgentRequestKind kind, QJsonObject context) = 0;
    virtual QCoro::Task<AgentRequestSent> sendRequest(QJsonObject context, AgentRequestKind kind, QString orgId,
                                                      QString requestId, QString sessionId) = 0;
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

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    ClientReader _client;
};

}  // namespace vantery::agents
