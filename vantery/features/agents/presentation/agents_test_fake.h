/*
 * Stands in for the agents repository without a network, a wait or memory between calls. Each
 * method is a coroutine that reaches co_return without suspending, so its task is finished when
 * the caller receives it. Most answers are default values, while a few setters give back what they
 * were passed. A test derives from the class and overrides the calls it cares about, as a screen
 * test does to record approvals.
 */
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
    QCoro::Task<AgentRequestTargets> requestSessionsForRequest(QString) override { co_return AgentRequestTargets{}; }
    // The one handover reply that is not all defaults: its first field is true and the others stay
    // empty.
    QCoro::Task<AgentRequestHanded> handRequest(QString, QString) override { co_return AgentRequestHanded{true, {}, {}}; }
    QCoro::Task<AgentConnectRequest> lookup(QString) override { co_return AgentConnectRequest{}; }
    QCoro::Task<ApprovedAgentSession> approve(AgentApproval) override { co_return ApprovedAgentSession{}; }
    QCoro::Task<void> deny(QString, QString) override { co_return; }
    QCoro::Task<void> revokeSession(QString) override { co_return; }
    QCoro::Task<CreatedPersonalAgent> createAgent(QString, QString, QString) override { co_return CreatedPersonalAgent{}; }
    // Gives back the name as passed, without trimming or checking it.
    QCoro::Task<QString> renameAgent(QString, QString name) override { co_return name; }
    QCoro::Task<void> deleteAgent(QString) override { co_return; }
    QCoro::Task<QString> openDm(QString) override { co_return QString(); }
    QCoro::Task<AgentSessionScopesChange> updateSessionScopes(QString, QList<AgentScope>) override {
        co_return AgentSessionScopesChange{};
    }
    QCoro::Task<void> updateSessionCapabilities(QString, QStringList) override { co_return; }
    QCoro::Task<void> setSessionsEnabled(QString, bool) override { co_return; }
    // The answer is fixed, so it stays true even after setApprovalsEnabled was called with false.
    QCoro::Task<bool> approvalsEnabled(QString) override { co_return true; }
    QCoro::Task<bool> setApprovalsEnabled(QString, bool enabled) override { co_return enabled; }
    QCoro::Task<AgentReporterQuestionsSetting> reporterQuestions(QString) override {
        co_return AgentReporterQuestionsSetting{};
    }
    QCoro::Task<bool> setReporterQuestions(QString, bool enabled) override { co_return enabled; }
    QCoro::Task<QList<AgentSubscription>> listSubscriptions(QString) override { co_return QList<AgentSubscription>{}; }
    // Each subscription created gets the same id, "sub", and none is stored: listSubscriptions
    // stays empty afterwards. A test that needs two distinct ones has to override this.
    QCoro::Task<AgentSubscription> createSubscription(QString, AgentSubscriptionKind kind, std::optional<QString> project) override {
        AgentSubscription s;
        s.id = QStringLiteral("sub");
        s.kind = kind;
        s.projectId = project;
        co_return s;
    }
    // Only the id and the paused flag are filled in; the kind and project given at creation are
    // not remembered, so they come back as defaults.
    QCoro::Task<AgentSubscription> setSubscriptionPaused(QString id, bool paused) override {
        AgentSubscription s;
        s.id = id;
        s.paused = paused;
        co_return s;
    }
    QCoro::Task<void> deleteSubscription(QString) override { co_return; }
    QCoro::Task<QList<AgentThreadBinding>> listThreads(QString) override { co_return QList<AgentThreadBinding>{}; }
    QCoro::Task<void> handThread(QString, QString) override { co_return; }
    QCoro::Task<void> setDmTarget(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<QList<AgentItemThread>> listItemThreads(QStringList) override { co_return QList<AgentItemThread>{}; }
};

}  // namespace vantery::agents
