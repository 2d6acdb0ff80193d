#pragma once

// What changes a session and what is read of it beside its listing: its permissions and
// capabilities, its subscriptions, an agent's two settings, the organisation's sessions switch,
// the state of an agent's direct message (its sessions and which session each thread belongs
// to) and which session works on a work item's thread. Each change is followed by reloading
// what it made stale; a failed change propagates and reloads nothing. A reload keeps the last
// value: only a failed first load is an error.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/data/agents_repository.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::agents {

template <class T>
struct AgentLoaded {
    std::optional<T> value;
    std::exception_ptr error;  // set only while nothing was loaded
    bool loading = false;
};

// One backend read, reloaded on demand; a reload that fails keeps the last value.
template <class T>
class AgentLoader final : public Controller<AgentLoaded<T>> {
public:
    explicit AgentLoader(std::function<QCoro::Task<T>()> fetch) : _fetch(std::move(fetch)) {}
    void reload() {
        AgentLoaded<T> next = this->state();
        next.loading = true;
        this->setState(std::move(next));
        auto task = run(QPointer<AgentLoader>(this), _fetch, ++_epoch);
        Q_UNUSED(task);
    }

private:
    static QCoro::Task<void> run(QPointer<AgentLoader> self, std::function<QCoro::Task<T>()> fetch, int epoch) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            auto fetching = fetch();
            value = co_await std::move(fetching);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || self->_epoch != epoch) co_return;
        AgentLoaded<T> next = self->state();
        next.loading = false;
        if (value) {
            next.value = std::move(value);
            next.error = nullptr;
        } else if (!next.value) {
            next.error = error;
        }
        self->setState(std::move(next));
    }
    std::function<QCoro::Task<T>()> _fetch;
    int _epoch = 0;
};

// Asks every loaded sessions list, direct-message state and item thread to load again: a change
// that may touch any agent's sessions (the sessions switch, a permissions change) uses it.
class AgentsReloadBus final : public ControllerBase {
    Q_OBJECT
public:
    void reloadSessions() { Q_EMIT sessions(); }
    void reloadDms() { Q_EMIT dms(); }
Q_SIGNALS:
    void sessions();
    void dms();
};
extern const Provider<std::shared_ptr<AgentsReloadBus>> agentsReloadBusProvider;

// Runs `reload` when the service says on the current organisation's channel that the sessions
// of agent `appId` changed (one started, ended or went on or offline, whoever changed it and
// wherever); a burst of such words reloads once. Follows for as long as `ref`'s provider lives.
void followAgentSessionChanges(Ref &ref, const QString &appId, std::function<void()> reload);
// The same for a screen of organisation `orgId`, for any agent: follows until the returned
// subscription is closed or destroyed.
ProviderSubscription followAgentSessionChanges(ProviderContainer &container, const QString &orgId,
                                               std::function<void()> reload);

using AgentSubscriptionsLoader = AgentLoader<QList<AgentSubscription>>;
extern const ProviderFamily<std::shared_ptr<AgentSubscriptionsLoader>, QString> agentSubscriptionsProvider;
using AgentApprovalsLoader = AgentLoader<bool>;
extern const ProviderFamily<std::shared_ptr<AgentApprovalsLoader>, QString> agentApprovalsEnabledProvider;
using AgentReporterLoader = AgentLoader<AgentReporterQuestionsSetting>;
extern const ProviderFamily<std::shared_ptr<AgentReporterLoader>, QString> agentReporterQuestionsProvider;

// One agent DM: the agent's sessions as listed and, per thread root, the session it belongs to.
struct AgentDmState {
    QList<AgentSession> sessions;
    QHash<QString, QString> threadSessions;
    // Neither revoked nor expired / active / the active DM target.
    QList<AgentSession> current() const;
    QList<AgentSession> live() const;
    std::optional<AgentSession> target() const;
    std::optional<AgentSession> session(const QString &id) const;
    std::optional<AgentSession> threadSession(const QString &rootId) const;
};

class AgentDmController final : public Controller<AgentLoaded<AgentDmState>> {
public:
    AgentDmController(std::shared_ptr<AgentsRepository> repository, QString appId, QString conversationId);
    void refresh();
    QCoro::Task<void> handThread(QString rootId, QString sessionId);
    // None: automatic.
    QCoro::Task<void> setTarget(std::optional<QString> sessionId);
    const QString &appId() const { return _appId; }
    const QString &conversationId() const { return _conversationId; }

private:
    static QCoro::Task<void> run(QPointer<AgentDmController> self, std::shared_ptr<AgentsRepository> repository,
                                 QString appId, QString conversationId, int epoch);
    std::shared_ptr<AgentsRepository> _repository;
    QString _appId;
    QString _conversationId;
    int _epoch = 0;
};
// Keyed by agentDmKey (the agent's app id and the conversation id).
QString agentDmKey(const QString &appId, const QString &conversationId);
extern const ProviderFamily<std::shared_ptr<AgentDmController>, QString> agentDmProvider;
// The DM key of a listed conversation that belongs to an agent; none otherwise.
std::optional<QString> agentDmKeyFor(ProviderContainer &container, const QString &conversationId);

// A work item's thread: its binding to a session (if any) and that agent's sessions.
struct AgentItemState {
    std::optional<AgentItemThread> binding;
    QList<AgentSession> sessions;
    // Active sessions reaching the project, not the bound one, covering the needs.
    QList<AgentSession> handTargets(const QString &projectId, const QStringList &needs) const;
};
class AgentItemController final : public Controller<AgentLoaded<AgentItemState>> {
public:
    AgentItemController(std::shared_ptr<AgentsRepository> repository, QString agentId, QString itemId);
    void refresh();
    QCoro::Task<void> hand(QString sessionId);

private:
    static QCoro::Task<void> run(QPointer<AgentItemController> self, std::shared_ptr<AgentsRepository> repository,
                                 QString agentId, QString itemId, int epoch);
    std::shared_ptr<AgentsRepository> _repository;
    QString _agentId;
    QString _itemId;
    int _epoch = 0;
};
// Keyed by agentItemKey (the agent id, maybe empty, and the item id).
QString agentItemKey(const QString &agentId, const QString &itemId);
extern const ProviderFamily<std::shared_ptr<AgentItemController>, QString> agentItemProvider;

namespace actions {
QCoro::Task<AgentSessionScopesChange> updateSessionScopes(ProviderContainer *container, AgentSession session,
                                                          QList<AgentScope> scopes);
QCoro::Task<void> updateSessionCapabilities(ProviderContainer *container, AgentSession session, QStringList tags);
QCoro::Task<void> setSessionsEnabled(ProviderContainer *container, QString orgId, bool enabled);
QCoro::Task<void> setApprovalsEnabled(ProviderContainer *container, QString appId, bool enabled);
QCoro::Task<void> setReporterQuestions(ProviderContainer *container, QString appId, bool enabled);
QCoro::Task<QString> renameAgent(ProviderContainer *container, QString appId, QString name);
QCoro::Task<AgentSubscription> createSubscription(ProviderContainer *container, QString sessionId,
                                                  AgentSubscriptionKind kind, std::optional<QString> projectId);
QCoro::Task<void> setSubscriptionPaused(ProviderContainer *container, QString sessionId, QString subscriptionId,
                                        bool paused);
QCoro::Task<void> deleteSubscription(ProviderContainer *container, QString sessionId, QString subscriptionId);
// Reloads one agent's sessions (when anyone holds them).
void reloadAgentSessions(ProviderContainer *container, const QString &appId);
// Asks the organisation's sync engine for a pull with `reason`; nothing without one.
QCoro::Task<void> pullForAgents(ProviderContainer *container, QString reason);
}  // namespace actions

}  // namespace vantery::agents
