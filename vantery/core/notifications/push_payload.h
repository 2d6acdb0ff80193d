#pragma once

// The one description of every notification the app raises: a flat text map (stored inside
// the system notification), read back as PushPayload; its in-app target (a "vantery://"
// address), its grouping tag and the numeric id derived from that tag.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/notifications/notification_clearer.h"

namespace vantery {

class AppLocalizations;

enum class PushKind {
    message,
    callIncoming,
    callCancel,
    callMissed,
    callDeclined,
    callNoAnswer,
    workItem,
    workDigest,
    meetingStarted,
    channelAdded,
};
std::optional<PushKind> parsePushKind(const QString &wire);
bool pushKindNeedsCallId(PushKind kind);
bool pushKindIsWork(PushKind kind);

enum class CallCancelReason { answered, declined, missed };

// Notification data in insertion order: the builders fix the order of their keys.
using PushData = std::vector<std::pair<QString, QString>>;

namespace NotificationTags {
QString conversation(const QString &id);
QString thread(const QString &rootId);
QString work(const QString &id);
}  // namespace NotificationTags

// FNV-1a 32-bit over the UTF-16 code units of `key`, masked to 31 bits.
quint32 notificationIdOf(const QString &key);

// The text without its bidi embedding, override, isolate and mark controls: a summary or body
// another person wrote is drawn in the order it was typed, never turned round by the renderer.
QString withoutDirectionControls(const QString &text);

// A person's name as every notification shows it: without direction controls or breaks, and in the
// member's form ("Ben (member)"), which none of the app's own notices takes, so no spelling of a
// name reads as the app's voice; a name that shows nothing is the fixed "Someone (member)".
QString personInNotification(const QString &name, const AppLocalizations &t);
// An app's name as every notification shows it, the same way, in the app's form ("Deploys (app)");
// a name that shows nothing is "Unknown app (app)".
QString appInNotification(const QString &name, const AppLocalizations &t);
// What the member's form puts after the name (" (member)"), which a line that elides the name keeps.
QString memberMarker(const AppLocalizations &t);

class PushLink {
public:
    enum class Kind { conversation, call, work };

    static PushLink conversation(const QString &conversationId, const QString &orgId, bool isDm = false);
    static PushLink call(const QString &callId, const QString &orgId);
    static std::optional<PushLink> work(const QString &orgId, const QString &path);
    static std::optional<PushLink> tryParse(const std::optional<QString> &text);
    static bool isWorkPath(const std::optional<QString> &text);
    static bool isUuid(const std::optional<QString> &text);

    PushLink withMessage(const std::optional<QString> &messageId, const std::optional<QString> &threadId) const;
    QString location() const;
    QString toString() const;

    Kind kind() const { return _kind; }
    const QString &orgId() const { return _orgId; }
    // The conversation's or call's id; empty for a work link.
    const QString &id() const { return _id; }
    bool isDm() const { return _isDm; }
    const std::optional<QString> &message() const { return _message; }
    const std::optional<QString> &thread() const { return _thread; }
    const std::optional<QString> &details() const { return _details; }
    const QString &workPath() const { return _workPath; }
    friend bool operator==(const PushLink &, const PushLink &) = default;

private:
    Kind _kind = Kind::conversation;
    QString _orgId;
    QString _id;
    bool _isDm = false;
    std::optional<QString> _message;
    std::optional<QString> _thread;
    std::optional<QString> _details;
    QString _workPath;
};

struct PushPayload {
    PushKind kind = PushKind::message;
    QString orgId;
    std::optional<QString> conversationId;
    std::optional<QString> callId;
    std::optional<QString> path;
    std::optional<QString> workItemId;
    bool isDm = false;
    std::optional<QString> actorName;
    std::optional<QString> messageId;
    std::optional<QString> threadId;
    bool broadcast = false;
    bool withVideo = false;
    std::optional<qint64> participantCount;
    std::optional<CallCancelReason> cancelReason;
    std::optional<qint64> badge;
    std::optional<QString> link;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    QString title;
    QString body;
    PushData data;

    static std::optional<PushPayload> tryParse(const PushData &data);
    // The same from a decoded JSON map (values that are not text are taken in their text form).
    static std::optional<PushPayload> tryParse(const QVariantMap &map, const QStringList &order = {});

    QString tag() const;
    std::optional<QString> threadRootId() const;
    std::optional<PushLink> target() const;
    std::optional<ClearTarget> clearTarget() const;
    bool isExpired(const QDateTime &now) const;
    // The key of the notification id: the tag, plus "#" and the message id when there is one.
    QString notificationKey() const;
    quint32 notificationId() const { return notificationIdOf(notificationKey()); }
    // The data as one JSON object text, keys in their order.
    QString dataJson() const;
    static std::optional<PushPayload> fromJson(const QString &text);
};

}  // namespace vantery
