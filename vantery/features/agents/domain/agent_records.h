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

#include "vantery/features/agents/domain/agent_scopes.h"

namespace vantery::agents {

struct AgentAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class AgentSessionStatus { active, pending, expired, suspended, revoked };
QString agentSessionStatusWire(AgentSessionStatus status);
// Active, pending and suspended sessions can be revoked.
bool isRevocable(AgentSessionStatus status);

enum class AgentSessionEndReason { revoked, selfRevoked, agentDisabled, agentDeleted, notCollected, memberLeft,
                                   accountDeleted, other };
QString agentSessionEndReasonWire(AgentSessionEndReason reason);
// Null gives none; an unknown text (and "other") gives other.
std::optional<AgentSessionEndReason> agentSessionEndReasonFrom(const QJsonValue &value);

struct AgentSession {
    QString id;
    QString appId;
    QString label;
    QString machine;
    QString client;
    QList<AgentScope> scopes;
    QStringList projectIds;
    std::optional<QDateTime> lastSeenAt;
    std::optional<AgentSessionEndReason> endReason;
    AgentSessionStatus status = AgentSessionStatus::revoked;
    bool online = false;
    bool isDmTarget = false;
    // Its owner has no verified factor where the organisation requires two-factor sign-in: it
    // acts as its owner and reaches nothing until they have one.
    bool needsTwoFactor = false;
    QStringList capabilities;          // confirmed by the member
    QStringList capabilitiesDetected;  // reported by the client
    std::optional<QString> clientVersion;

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

// What a request is about: work items (in selection order), a thread (its root message), a
// channel (its whole history: "from" and "to" are always sent, always null) or a call.
struct AgentRequestContext {
    enum class Type { items, thread, channel, call };
    Type type = Type::items;
    QStringList itemIds;
    QString conversationId;
    QString rootMessageId;
    QString callId;

    static AgentRequestContext items(QStringList ids);
    static AgentRequestContext thread(QString conversationId, QString rootMessageId);
    static AgentRequestContext channel(QString conversationId);
    QJsonObject toJson() const;
    friend bool operator==(const AgentRequestContext &, const AgentRequestContext &) = default;
};
// A request key: the kind and its context (item ids in their order).
QString agentRequestKey(AgentRequestKind kind, const AgentRequestContext &context);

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

// The answer of handing a waiting request to another session: only that it succeeded matters.
struct AgentRequestHanded {
    bool handed = false;
    std::optional<QString> fromSessionId;
    std::optional<QString> toSessionId;
    static AgentRequestHanded fromJson(const QJsonObject &object);
};

// Digits, dot, digits, dot, digits; else none.
std::optional<QString> agentClientVersionFrom(const QJsonValue &value);

// A device user code as shown: 8 letters of BCDFGHJKLMNPQRSTVWXZ as "XXXX-XXXX", typed in any
// case with spaces or dashes; none for anything else.
std::optional<QString> normalizeAgentUserCode(const QString &text);

struct AgentConnectProject {
    QString orgId;
    QString projectId;
    QString key;
    std::optional<QString> name;
};

// A pending device-code request as the look-up answers it.
struct AgentConnectRequest {
    QString userCode;
    QString label;
    QString machine;
    QString client;
    QStringList requestedProjects;
    QList<AgentConnectProject> projects;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    QStringList capabilities;

    static AgentConnectRequest fromJson(const QJsonObject &object);
    QList<AgentConnectProject> projectsIn(const QString &orgId) const;
    // The organisations whose projects hold every requested key, in order of appearance.
    QStringList coveringOrgIds() const;
    QStringList unreachableIn(const QString &orgId) const;
};

// What the member approves for a code.
struct AgentApproval {
    QString userCode;
    QString orgId;
    QString appId;
    QString label;
    QList<AgentScope> scopes;
    QStringList projectIds;
    QStringList capabilities;
};

struct ApprovedAgentSession {
    QString appId;
    QString label;
    static ApprovedAgentSession fromJson(const QJsonObject &object);
};

struct CreatedPersonalAgent {
    QString id;
    QString name;
    static CreatedPersonalAgent fromJson(const QJsonObject &object);
};

}  // namespace vantery::agents
