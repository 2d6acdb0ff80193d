#pragma once

// Agent access as the backend lists it: the organisation's switch as the user sees it, the
// tokens (never their secrets, only a hint), the calls agents made with them, and what the
// create-token dialog asks for and gets back. Parsing is strict where a wrong answer would
// show a restricted token as unrestricted or lose calls: such answers fail the whole parse.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

#include "vantery/features/agents/domain/agent_scopes.h"

namespace vantery::agents {

// An answer of the agent access service that is not of the shape the client relies on.
struct AgentAccessAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Microseconds since the epoch of an ISO 8601 text; none for anything else.
std::optional<qint64> agentAccessTime(const QJsonValue &value);

struct AgentAccessStatus {
    bool enabled = false;
    bool projectsEnabled = false;
    bool canManage = false;
    bool canCreate = false;
    std::optional<qint64> updatedAt;
    std::optional<QString> updatedBy;
    bool sessionsEnabled = true;

    static AgentAccessStatus fromJson(const QJsonObject &json);
    friend bool operator==(const AgentAccessStatus &, const AgentAccessStatus &) = default;
};

enum class AgentTokenStatus { active, suspended, expired, revoked };
enum class AgentTokenKind { pat, session };
QString agentTokenStatusName(AgentTokenStatus status);

inline constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

struct AgentToken {
    QString id;
    QString userId;
    std::optional<QString> userName;
    QString name;
    std::optional<QString> tokenHint;
    QList<AgentScope> scopes;
    std::optional<QStringList> projectIds;  // none: no project limit; empty: a limit admitting none
    std::optional<QStringList> channelIds;
    std::optional<qint64> createdAt;
    std::optional<qint64> expiresAt;
    std::optional<qint64> lastUsedAt;
    std::optional<qint64> revokedAt;
    AgentTokenStatus status = AgentTokenStatus::revoked;
    AgentTokenKind kind = AgentTokenKind::pat;
    std::optional<QString> sessionId;
    std::optional<QString> appId;
    std::optional<QString> appName;

    // Whole days until expiry, rounded up; 0 at or after expiry; none without an expiry.
    std::optional<qint64> daysLeft(qint64 nowMicros) const;
    static AgentToken fromJson(const QJsonObject &json);
    friend bool operator==(const AgentToken &, const AgentToken &) = default;
};

struct AgentCall {
    QString id;
    qint64 at = 0;
    QString atText;  // exactly as received: half of the paging cursor
    std::optional<QString> userId;
    std::optional<QString> userName;
    std::optional<QString> tokenId;
    std::optional<QString> tokenName;
    std::optional<QString> endpoint;
    std::optional<QString> tool;
    QStringList targets;
    std::optional<qint64> status;
    std::optional<QString> errorCode;
    std::optional<qint64> durationMs;
    std::optional<QString> client;
    int repeats = 1;

    bool succeeded() const { return status && *status >= 200 && *status <= 399; }
    static AgentCall fromJson(const QJsonObject &json);
    friend bool operator==(const AgentCall &, const AgentCall &) = default;
};

// Where the next older page of calls starts: the oldest call shown, by time and then id, so
// that calls sharing a time are not lost between pages.
struct AgentCallCursor {
    QString at;
    QString id;
    friend bool operator==(const AgentCallCursor &, const AgentCallCursor &) = default;
};

struct AgentTokenDraft {
    QString name;
    QList<AgentScope> scopes;
    std::optional<QStringList> projectIds;
    std::optional<QStringList> channelIds;
    int expiresInDays = 90;
    friend bool operator==(const AgentTokenDraft &, const AgentTokenDraft &) = default;
};

// The answer to creating a token: the secret exists on the client only here. Its text form
// names the id alone, so logging the record never shows the secret.
struct CreatedAgentToken {
    std::optional<QString> id;
    QString token;

    QString toString() const;
    static CreatedAgentToken fromJson(const QJsonObject &json);
};

// The parse helpers, shared with the tests.
std::optional<QStringList> agentIdList(const QJsonValue &value);  // throws on a non-list that is not null
QList<AgentScope> agentScopeList(const QJsonValue &value);        // throws on a non-list
int agentRepeats(const QJsonValue &value);

}  // namespace vantery::agents
