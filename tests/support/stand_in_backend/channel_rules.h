#pragma once

// Who may change a channel, its members and its pins. The channel procedures and the REST
// path's writes of the same rows both ask these, so a client that writes a table directly
// meets the same refusals as one that calls the procedure. A refusal is thrown as the
// PostgREST error the procedure answers with ("channel_not_allowed", "channel_archived", ...).

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "tests/support/stand_in_backend/world.h"
// Whether a name shows anything: the app's own rule (hasVisibleText).
#include "vantery/core/models/orgs/visible_name.h"

namespace vantery::test {

// Archived: read-only for everyone (either mark counts: the flag and its time).
inline bool conversationArchived(const QJsonObject &conversation) {
    return conversation.value(QLatin1String("is_archived")).toBool() ||
           conversation.value(QLatin1String("archived_at")).isString();
}

// A plain text message an app posts in `conversation` (in a thread when `parentId` is a text).
QJsonObject appTextMessage(const QJsonObject &conversation, const QString &appId, const QString &body, const QJsonValue &parentId,
                           const QString &createdAt);

// A user's standing in one conversation.
struct ChannelActor {
    QJsonObject conversation;
    QString id;
    QString orgId;
    QString me;
    QString orgRole;                        // empty: not an active member of the organisation
    std::optional<QJsonObject> membership;  // the user's member row

    bool admin() const { return orgRole == QLatin1String("owner") || orgRole == QLatin1String("admin"); }
    bool staff() const { return !orgRole.isEmpty() && orgRole != QLatin1String("guest"); }
    bool manager() const {
        return membership && membership->value(QLatin1String("role")).toString() == QLatin1String("manager");
    }
    bool archived() const { return conversationArchived(conversation); }
    bool orgWide() const { return conversation.value(QLatin1String("is_org_wide")).toBool(); }
    bool isPrivate() const {
        return conversation.value(QLatin1String("visibility")).toString() == QLatin1String("private");
    }
    bool isDm() const { return conversation.value(QLatin1String("kind")).toString() == QLatin1String("dm"); }
    QString name() const { return conversation.value(QLatin1String("name")).toString(); }
    bool canManage() const { return (staff() && manager()) || admin(); }
    bool canAdd() const { return !archived() && (canManage() || (staff() && membership.has_value())); }
    // A public or organisation-wide channel that a member of the organisation may join alone.
    bool openToJoin() const {
        return !isDm() && (!isPrivate() || orgWide()) && staff();
    }
};

ChannelActor channelActor(const World &world, const QJsonObject &conversation, const QString &userId);
std::optional<QJsonObject> channelMember(const World &world, const QString &conversationId, const QString &userId);
int channelManagerCount(const World &world, const QString &conversationId);

PgError channelReason(const QString &word);  // 400 P0001 with the reason word
PgError channelNotAllowed();                 // 403 42501 "channel_not_allowed"

void checkChannelRename(const World &world, const ChannelActor &c, const QString &trimmedName);
void checkChannelDescription(const ChannelActor &c);
void checkChannelVisibility(const ChannelActor &c, const QString &visibility);
void checkChannelOrgWide(const ChannelActor &c, bool on);
void checkChannelArchive(const ChannelActor &c);
void checkChannelDelete(const World &world, const ChannelActor &c);
void checkChannelPinPolicy(const ChannelActor &c, const QString &policy);
void checkChannelLeave(const World &world, const ChannelActor &c);
void checkChannelAdd(const World &world, const ChannelActor &c, const QStringList &userIds);
void checkChannelRemove(const World &world, const ChannelActor &c, const QJsonObject &member);
void checkChannelManager(const World &world, const ChannelActor &c, const QJsonObject &member, bool manager);
// Pinning or unpinning `message` (a row the user can read); a new pin also needs room
// (at most 100 a conversation).
void checkMessagePin(const World &world, const QString &userId, const QJsonObject &message);
inline constexpr int kMaxPins = 100;
// The pins the conversation holds; "message_pin_limit" when it is full.
int checkPinRoom(const World &world, const QString &conversationId);

// The REST path: a member's write of a conversations, conversation_members or message_pins
// row, `old` empty for an insert and `now` empty for a delete. Other tables pass.
void checkChannelTableWrite(const World &world, const QString &userId, const QString &table,
                            const QJsonObject &old, const QJsonObject &now);

}  // namespace vantery::test
