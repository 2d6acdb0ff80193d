#pragma once

// What an agent card loads besides its document: the approval details (what the tool call would
// run, for the agent's owner only) and the preview of a plan, each fetched once per message and
// kept while a card shows it; closing a question card; and the pull after a card turned out closed.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

class AgentCardRemote {
public:
    virtual ~AgentCardRemote() = default;
    // "agent_approval_details" and "agent_plan_card_details" with {"p_message"}; an object, else a
    // type error. Refusals come out as agents errors.
    virtual QCoro::Task<QJsonObject> approvalDetails(QString messageId) = 0;
    virtual QCoro::Task<QJsonObject> planCardDetails(QString messageId) = 0;
    // "close_agent_card": whether the card was still open.
    virtual QCoro::Task<bool> closeAgentCard(QString messageId) = 0;
};
extern const Provider<std::shared_ptr<AgentCardRemote>> agentCardRemoteProvider;

enum class AgentCardDetailsKind { approval, plan };

// One message's details: loading, a value, or the error of the last load (an earlier value kept).
class AgentCardDetails final : public QObject {
    Q_OBJECT
public:
    AgentCardDetails(std::shared_ptr<AgentCardRemote> remote, AgentCardDetailsKind kind, QString messageId);
    bool loading() const { return _loading; }
    const std::optional<QJsonObject> &value() const { return _value; }
    std::exception_ptr error() const { return _error; }
    // Loads again; completes when the new state is there. Errors stay in the state.
    QCoro::Task<void> reload();
Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<AgentCardDetails> self, int epoch);
    std::shared_ptr<AgentCardRemote> _remote;
    AgentCardDetailsKind _kind;
    QString _messageId;
    bool _loading = false;
    std::optional<QJsonObject> _value;
    std::exception_ptr _error;
    int _epoch = 0;
};

// The details being shown, by message; an entry lives while a card holds it.
class AgentCardDetailsStore final {
public:
    explicit AgentCardDetailsStore(std::shared_ptr<AgentCardRemote> remote) : _remote(std::move(remote)) {}
    // The shared entry, loading at once when new.
    std::shared_ptr<AgentCardDetails> watch(AgentCardDetailsKind kind, const QString &messageId);
    // Loads the held entry afresh (the card's outcome changed, or it turned out closed).
    void drop(AgentCardDetailsKind kind, const QString &messageId);

private:
    std::shared_ptr<AgentCardRemote> _remote;
    QHash<QString, std::weak_ptr<AgentCardDetails>> _entries;
};
extern const Provider<std::shared_ptr<AgentCardDetailsStore>> agentCardDetailsStoreProvider;

// Asks the current organisation's sync engine for a pull (reason "agent_approval_closed");
// nothing without one.
void pullAgentCards(ProviderContainer &container, const QString &reason = QStringLiteral("agent_approval_closed"));

}  // namespace vantery
