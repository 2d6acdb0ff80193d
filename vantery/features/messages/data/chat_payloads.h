#pragma once

// The payloads and bases of the chat's queued writes, as stored in the outbox, and the
// record that describes one write. `toJson` gives the stored form; `fromJson` reads it back and
// fails with ChatPayloadError naming the first key (in reading order) that is wrong.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <optional>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::messages {

using local_db::JsonMap;
using outbox::OutboxOp;

// A stored payload field that is missing or of the wrong type.
class ChatPayloadError : public std::exception {
public:
    explicit ChatPayloadError(QString field_) : field(std::move(field_)) {}
    const char *what() const noexcept override { return "chat payload error"; }
    QString toString() const { return QStringLiteral("ChatPayloadError(") + field + QLatin1Char(')'); }
    QString field;
};

struct CreatePollPayload {
    QString question;
    std::optional<qint64> closesAt;  // fixed closing time, microseconds
    std::optional<qint64> closesIn;  // relative closing time, whole seconds
    QStringList options;
    bool multiple = false;
    bool anonymous = false;
    bool resultsOnClose = false;
    bool guests = true;

    // The fixed closing time, else `nowMicros` plus the relative span, else none.
    std::optional<qint64> closesAtFrom(qint64 nowMicros) const;
    JsonMap toJson() const;
    static CreatePollPayload fromJson(const JsonMap &json);
    friend bool operator==(const CreatePollPayload &, const CreatePollPayload &) = default;
};

// The card document of a poll, its members in their fixed order.
JsonMap pollCard(const CreatePollPayload &payload, const QDateTime &now);
// "2030-05-05T09:03:07Z": UTC, no fraction.
QString pollTimeText(const QDateTime &time);

struct SendMessagePayload {
    QString body;
    std::optional<QString> parentId;
    std::optional<QString> replyToId;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    QStringList mentions;
    std::optional<QString> broadcastId;
    std::optional<QStringList> linkPreviews;
    std::optional<JsonMap> gif;
    std::optional<CreatePollPayload> poll;

    JsonMap toJson() const;
    static SendMessagePayload fromJson(const JsonMap &json);
    friend bool operator==(const SendMessagePayload &, const SendMessagePayload &) = default;
};

struct EditMessagePayload {
    QString body;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    std::optional<QStringList> mentions;      // none: the mentions stay as they are
    std::optional<QStringList> linkPreviews;  // none: the previews stay as they are

    JsonMap toJson() const;
    static EditMessagePayload fromJson(const JsonMap &json);
    friend bool operator==(const EditMessagePayload &, const EditMessagePayload &) = default;
};

// The message before an edit. Reading never fails: a wrong base reads as none.
struct EditMessageBase {
    QString body;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    std::optional<QStringList> mentionIds;
    std::optional<qint64> editedAt;

    JsonMap toJson() const;
    static std::optional<EditMessageBase> fromJson(const std::optional<JsonMap> &json);
    friend bool operator==(const EditMessageBase &, const EditMessageBase &) = default;
};

struct ReactionPayload {
    QString messageId;
    QString emoji;
    std::optional<QString> customEmojiId;

    JsonMap toJson() const;
    static ReactionPayload fromJson(const JsonMap &json);
    friend bool operator==(const ReactionPayload &, const ReactionPayload &) = default;
};

struct MarkReadPayload {
    std::optional<QString> messageId;
    std::optional<qint64> createdAt;

    JsonMap toJson() const;
    static MarkReadPayload fromJson(const JsonMap &json);
    friend bool operator==(const MarkReadPayload &, const MarkReadPayload &) = default;
};

struct DraftPayload {
    qint64 updatedAt = 0;
    QString rootId;  // empty for the conversation's own draft
    QString body;
    QStringList mentions;
    std::optional<QString> replyToId;

    bool isEmpty() const;
    // What the backend keeps as the conversation's draft; none for an empty draft.
    std::optional<JsonMap> toServerDraft() const;
    JsonMap toJson() const;
    static DraftPayload fromJson(const JsonMap &json);
    friend bool operator==(const DraftPayload &, const DraftPayload &) = default;
};

struct MarkThreadReadPayload {
    QString conversationId;
    QString rootId;
    std::optional<QString> messageId;
    std::optional<qint64> readAt;

    JsonMap toJson() const;
    static MarkThreadReadPayload fromJson(const JsonMap &json);
    friend bool operator==(const MarkThreadReadPayload &, const MarkThreadReadPayload &) = default;
};

struct ThreadFollowPayload {
    QString conversationId;
    QString rootId;
    bool following = false;

    JsonMap toJson() const;
    static ThreadFollowPayload fromJson(const JsonMap &json);
    friend bool operator==(const ThreadFollowPayload &, const ThreadFollowPayload &) = default;
};

// The thread state before a follow change. Reading never fails: a wrong base reads as none.
struct ThreadFollowBase {
    bool following = false;
    std::optional<QString> followSource;
    bool optedOut = false;

    JsonMap toJson() const;
    static std::optional<ThreadFollowBase> fromJson(const std::optional<JsonMap> &json);
    friend bool operator==(const ThreadFollowBase &, const ThreadFollowBase &) = default;
};

struct MarkAllThreadsReadPayload {
    QString orgId;
    std::optional<qint64> upto;

    JsonMap toJson() const;
    static MarkAllThreadsReadPayload fromJson(const JsonMap &json);
    friend bool operator==(const MarkAllThreadsReadPayload &, const MarkAllThreadsReadPayload &) = default;
};

// Payload and base of a pin change.
struct ConversationPinPayload {
    QString conversationId;
    std::optional<QString> pinRank;  // none: not pinned

    JsonMap toJson() const;
    static ConversationPinPayload fromJson(const JsonMap &json);
    friend bool operator==(const ConversationPinPayload &, const ConversationPinPayload &) = default;
};

// Payload and base of a notify-level change; the level is "all", "mentions" or "none".
struct NotifyLevelPayload {
    QString conversationId;
    QString notifyLevel;

    JsonMap toJson() const;
    static NotifyLevelPayload fromJson(const JsonMap &json);
    friend bool operator==(const NotifyLevelPayload &, const NotifyLevelPayload &) = default;
};

// One chat write as the outbox stores it. The writer passes the dependency beside it.
struct ChatWrite {
    OutboxOp op = OutboxOp::sendMessage;
    QString entityTable;
    QString entityId;
    std::optional<QString> conversationId;
    JsonMap payload;
    std::optional<JsonMap> base;

    static ChatWrite send(const QString &conversationId, const QString &messageId, const SendMessagePayload &payload);
    static ChatWrite edit(const QString &conversationId, const QString &messageId, const EditMessagePayload &payload,
                          const EditMessageBase &base);
    static ChatWrite deleteMessage(const QString &conversationId, const QString &messageId);
    static ChatWrite addReaction(const QString &conversationId, const QString &reactionId,
                                 const ReactionPayload &payload);
    static ChatWrite removeReaction(const QString &conversationId, const QString &reactionId,
                                    const ReactionPayload &payload);
    static ChatWrite markRead(const QString &conversationId, const MarkReadPayload &payload);
    static ChatWrite draft(const QString &conversationId, const DraftPayload &payload);
    static ChatWrite markThreadRead(const MarkThreadReadPayload &payload);
    static ChatWrite setThreadFollow(const ThreadFollowPayload &payload, const std::optional<ThreadFollowBase> &base);
    static ChatWrite markAllThreadsRead(const MarkAllThreadsReadPayload &payload);
    static ChatWrite setConversationPin(const ConversationPinPayload &pin, const ConversationPinPayload &before);
    static ChatWrite setNotifyLevel(const NotifyLevelPayload &level, const NotifyLevelPayload &before);
};

// Queues `write` on `outbox`, inside `outer` when the caller holds the transaction of its
// local change; the new entry's seq.
QCoro::Task<qint64> enqueueChatWrite(outbox::Outbox &outbox, ChatWrite write,
                                     std::optional<qint64> dependsOn = std::nullopt,
                                     local_db::Transaction *outer = nullptr);

}  // namespace vantery::messages
