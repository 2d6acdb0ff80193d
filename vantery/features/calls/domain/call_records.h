#pragma once

// The rows of one call as the backend keeps them: its session, one participant row per invited
// user and one media session per device that runs the call's media. Made fresh from each read.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vantery::calls {

enum class CallStatus { Ringing, Active, Ended };
enum class CallEndReason { Completed, Missed, Declined };
// A user's place in one call (not the media engine's participant state).
enum class CallParticipantState { Ringing, Joined, Declined, Missed, Left };

// A backend time read leniently: any value as text, ISO 8601; none when absent or unreadable.
std::optional<QDateTime> lenientTime(const QJsonValue &value);

struct CallSession {
    QString id;
    QString orgId;
    QString conversationId;
    CallStatus status = CallStatus::Ringing;
    bool isMeeting = false;
    std::optional<QString> startedBy;
    bool withVideo = false;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> answeredAt;
    std::optional<CallEndReason> endReason;

    // None when a required text column is missing.
    static std::optional<CallSession> fromRow(const QJsonObject &row);
    bool operator==(const CallSession &) const = default;
};

struct CallParticipant {
    QString userId;
    CallParticipantState state = CallParticipantState::Ringing;

    static std::optional<CallParticipant> fromRow(const QJsonObject &row);
    bool operator==(const CallParticipant &) const = default;
};

struct CallSnapshot {
    CallSession session;
    QList<CallParticipant> participants;

    std::optional<CallParticipant> participant(const QString &userId) const;
    QList<CallParticipant> others(const QString &userId) const;
    bool operator==(const CallSnapshot &) const = default;
};

struct CallMediaSession {
    std::optional<QString> id;
    QString userId;
    QString deviceId;
    QString sfuSessionId;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> endedAt;
    std::optional<QString> remoteControlHost;

    static std::optional<CallMediaSession> fromRow(const QJsonObject &row);
    bool isLiveAt(const QDateTime &time) const;
    bool operator==(const CallMediaSession &) const = default;
};

// "^[0-9a-fA-F]{8}-...-[0-9a-fA-F]{12}$": a UUID in either case.
bool isUuid(const QString &text);

}  // namespace vantery::calls
