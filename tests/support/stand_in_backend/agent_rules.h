#pragma once

// The agent service's side of the stand-in: device codes (single use, short-lived, tried a
// limited number of times), approving or denying them, one's own personal agents and their
// direct messages, and the scripted client that plays a connected session: it answers the
// requests sent to a session it collected, in the request's conversation.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

namespace vantery::test {

class RpcRegistry;
class FunctionRegistry;
class World;

struct AgentSettings {
    int codeLifetimeSeconds = 600;
    int lookupAttempts = 5;       // wrong codes per member before the rate limit
    int lockSeconds = 900;        // how long that limit holds
    int startsPerMinute = 20;     // codes handed out per minute to one client (a member, else an address)
    int sessionsPerAgent = 10;
    int writingMs = 2000;         // how long the scripted session "writes" before its reply
    // Sends a realtime broadcast on the app's topic (set by the backend).
    std::function<void(const QString &, const QString &, const QJsonObject &)> broadcast;

    struct Code {
        QString userCode;  // 8 letters, no dash
        QString deviceCode;
        QJsonObject request;  // label, machine, client, client_version, project keys, capabilities
        qint64 createdAt = 0;
        qint64 expiresAt = 0;
        QString state = QStringLiteral("pending");  // pending, approved, denied, collected
        QString sessionId;
    };
    QHash<QString, Code> codes;  // by user code
    QHash<QString, QPair<int, qint64>> failedLookups;  // user id -> (count, locked until)
    QHash<QString, QList<qint64>> starts;  // by client
    // Sessions whose tokens the scripted client collected: the ones it answers for.
    QStringList collected;
    // How long the scripted session takes before it posts a card or acts on an answer.
    int cardReplyMs = 400;
    // Told of what the scripted sessions leave undone and why (the server's request log).
    std::function<void(const QString &)> trace;
    // What the owner of an agent card may read of it, by card message id.
    QHash<QString, QJsonObject> cardDetails;
    // Ends the scripted answers still waiting when the backend goes.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

// The scopes a member may give an agent's session.
const QStringList &agentSessionScopeNames();

void registerAgentConnectCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AgentSettings &settings);
// A session ended: each request still queued for it waits, and its asker's work inbox says so.
void waitRequestsOf(World &world, const QJsonObject &session);
// Starts the scripted session's answer to every request queued for a session it collected.
void runScriptedAgent(World &world, AgentSettings &settings);
// The agent card procedures (details, closing a question) and the scripted session's cards: one
// card per member message to their agent naming a kind, and the answers applied.
void registerAgentCardCalls(RpcRegistry &rpcs, AgentSettings &settings);
// Closes every open card of the session, as the service does when a session stops (ended, or
// the organisation's sessions switched off): an approval and a hand-off end "closed", a plan
// "failed" with the session's end as its error, a question is closed; none takes an answer more.
void closeAgentSessionCards(World &world, const QString &sessionId, const QString &reason);
// Whether the organisation's agent sessions are on ("Agents in the app").
bool agentSessionsEnabled(const World &world, const QString &orgId);
void runScriptedAgentCards(World &world, AgentSettings &settings);
// An agent's card is answered only by the member whose agent posted it.
bool agentOwnedByOther(const World &world, const QJsonObject &message, const QString &me);
// Whether `answer` names one of the card's own buttons or fills its own inputs.
bool answerFitsCard(const QJsonObject &card, const QJsonObject &answer);

}  // namespace vantery::test
