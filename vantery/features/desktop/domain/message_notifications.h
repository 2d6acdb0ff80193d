#pragma once

// Which new messages notify the user on the desktop, and how the notification reads: the
// screening of a realtime insert, the decision table, the snippet and the payloads.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/notifications/push_payload.h"

namespace vantery {

class AppLocalizations;

enum class MessageNotifyLevel { all, mentions, none };

// One new message with what deciding and wording its notification need.
struct IncomingMessage {
    QString id;
    QString orgId;
    QString conversationId;
    std::optional<QString> senderId;
    std::optional<QString> appId;
    QString kind;  // "text", "thread_broadcast", "meeting", ...
    std::optional<QString> callSessionId;
    bool isDm = false;
    std::optional<QString> conversationName;
    std::optional<QString> senderName;
    QString body;
    bool hasFile = false;
    int photoCount = 0;
    int videoCount = 0;
    bool hasCode = false;
    std::optional<QString> parentId;
    std::optional<QString> broadcastRootId;
    bool hasChannelCopy = false;
    bool deleted = false;
    std::optional<QDateTime> createdAt;
    MessageNotifyLevel notifyLevel = MessageNotifyLevel::all;
    bool mentionsMe = false;
    bool followsThread = false;
    std::optional<QString> repliedToSenderId;
    std::optional<qint64> meetingParticipants;

    bool broadcastFlag() const { return kind == QLatin1String("thread_broadcast") || hasChannelCopy; }
    bool inMeetingThread() const { return callSessionId && (parentId || broadcastRootId); }
};

struct MessageNotifyDecision {
    bool notify = false;
    bool mentioned = false;
    bool reply = false;
    friend bool operator==(const MessageNotifyDecision &, const MessageNotifyDecision &) = default;
};

bool isNotificationCandidate(const QJsonObject &record, const QString &userId);
MessageNotifyDecision decideMessageNotification(const IncomingMessage &m, const QSet<QString> &callIds,
                                                const QString &userId);
bool decideMeetingNotification(const IncomingMessage &m, const QSet<QString> &callIds, const QString &userId);
// Plain text, whitespace folded, at most 140 code points (139 and "…" when cut).
QString messageSnippet(const QString &body);
std::optional<PushPayload> messageNotificationPayload(const IncomingMessage &m, const MessageNotifyDecision &d,
                                                      PushPreview preview, const AppLocalizations &t);
std::optional<PushPayload> meetingNotificationPayload(const IncomingMessage &m, PushPreview preview,
                                                      const AppLocalizations &t);

// What the user is looking at when a notification arrives.
struct ViewingState {
    std::optional<QString> path;
    bool looking = false;
    // The window is on screen (neither hidden nor minimised), focused or not.
    bool shown = false;
    QSet<QString> openWorkItemIds;
    QSet<QString> openThreadIds;
    QSet<QString> callIds;
    QSet<QString> meetingThreadIds;
};
// True: do not present.
bool shouldSuppress(const PushPayload &payload, const ViewingState &viewing);
// The in-window banner: what the shown window has in front needs none, focused or not.
bool shouldSuppressBanner(const PushPayload &payload, ViewingState viewing);

}  // namespace vantery
