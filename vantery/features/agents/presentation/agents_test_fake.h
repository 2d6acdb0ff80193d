#pragma once

// A repository of agents for tests: every call answers empty; a test overrides what it asks.

#include "vantery/features/agents/data/agents_repository.h"

namespace vantery::agents {

class QuietAgents : public AgentsRepository {
public:
    QCoro::Task<QList<AgentSession>> listSessions(QString) override { co_return QList<AgentSession>{}; }
    QCoro::Task<QList<AgentRequestKind>> requestKinds(QString) override { co_return QList<AgentRequestKind>{}; }
    QCoro::Task<AgentRequestTargets> requestSessions(QString, AgentRequestKind, QJsonObject) override {
        co_return AgentRequestTargets{};
    }
    QCoro::Task<AgentRequestSent> sendRequest(QJsonObject, AgentRequestKind, QString, QString, QString) override {
        co_return AgentRequestSent{};
    }
    QCoro::Task<AgentConnectRequest> lookup(QString) override { co_return AgentConnectRequest{}; }
    QCoro::Task<ApprovedAgentSession> approve(AgentApproval) override { co_return ApprovedAgentSession{}; }
    QCoro::Task<void> deny(QString, QString) override { co_return; }
    QCoro::Task<void> revokeSession(QString) override { co_return; }
    QCoro::Task<CreatedPersonalAgent> createAgent(QString, QString, QString) override { co_return CreatedPersonalAgent{}; }
    QCoro::Task<QString> renameAgent(QString, QString name) override { co_return name; }
    QCoro::Task<void> deleteAgent(QString) override { co_return; }
    QCoro::Task<QString> openDm(QString) override { co_return QString(); }
};

}  // namespace vantery::agents
