#pragma once

// What the app reads of a member's agent sessions and of asking an agent for a job: the
// sessions as the service lists them, the request kinds, the items context of a request, the
// answer to "who can take it" and the answer of sending it. Readers reject an answer whose
// required fields are missing or of another type (AgentAnswerError).

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

namespace vantery::agents {

struct AgentAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class AgentSessionStatus { active, pending, expired, suspended, revoked };

struct AgentSession {
    QString id;
    QString appId;
    QString label;
    QString machine;
    QString client;
    std::optional<QDateTime> lastSeenAt;
    AgentSessionStatus status = AgentSessionStatus::revoked;
    bool online = false;
    QStringList capabilities;          // confirmed by the member
    QStringList capabilitiesDetected;  // reported by the client

    static AgentSession fromJson(const QJsonObject &row);
    // Every needed tag is confirmed; no needs are always covered.
    bool covers(const QStringList &needs) const;
};

enum class AgentRequestKind {
    catchUp,
    threadToItems,
    triage,
    itemHelperSpec,
    itemHelperSubtasks,
    itemHelperEstimate,
    itemHelperRelated,
    itemHelperStalled,
    meetingNotes,
};
QString agentRequestKindWire(AgentRequestKind kind);
QString agentRequestKindMinClient(AgentRequestKind kind);
// The kinds named in a list, in its order, once each; anything but a list gives none.
QList<AgentRequestKind> agentRequestKindsFrom(const QJsonValue &value);

// A request about work items, in selection order.
struct AgentRequestItemsContext {
    QStringList itemIds;
    QJsonObject toJson() const;
    friend bool operator==(const AgentRequestItemsContext &, const AgentRequestItemsContext &) = default;
};

enum class AgentRequestNone { noAgent, noSession, noReach };

struct AgentRequestProject {
    QString id;
    QString key;
    std::optional<QString> name;
};

struct AgentRequestSession {
    QString sessionId;
    QString agentName;
    QString label;
    bool online = false;
    std::optional<QDateTime> lastSeenAt;
    bool isDefault = false;
    bool needsUpdate = false;
    std::optional<QString> needsVersion;
};

struct AgentRequestTargets {
    std::optional<AgentRequestProject> project;
    QList<AgentRequestSession> sessions;
    std::optional<AgentRequestNone> none;

    static AgentRequestTargets fromJson(const QJsonObject &object);
    // Sessions that need no update, offline ones included (their request waits).
    QList<AgentRequestSession> pickable() const;
    std::optional<AgentRequestSession> preselected() const;
    bool needsConnect() const;
};

struct AgentRequestSent {
    QString label;
    bool online = false;
    QString agentName;
    static AgentRequestSent fromJson(const QJsonObject &object);
};

// Digits, dot, digits, dot, digits; else none.
std::optional<QString> agentClientVersionFrom(const QJsonValue &value);

}  // namespace vantery::agents
