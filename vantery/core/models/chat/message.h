#pragma once

// The chat message and reaction records.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/models/chat/message_photo.h"

namespace vantery {

enum class MessageKind { text, system, call, meeting, threadBroadcast, workItem, unknown };

// None or "text" gives text; "system", "call", "meeting", "thread_broadcast", "work_item" their
// kinds; anything else unknown.
MessageKind parseMessageKind(const std::optional<QString> &value);
// The stored text of a kind ("thread_broadcast", ...; "unknown" for unknown).
QString messageKindText(MessageKind kind);

struct Message {
    QString id;
    QString conversationId;
    std::optional<QString> senderId;
    MessageKind kind = MessageKind::text;
    QString body;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    std::optional<QString> parentId;
    std::optional<QString> replyToId;
    std::optional<QString> fileId;
    std::optional<QString> callSessionId;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedAt;
    QDateTime createdAt;  // UTC
    qint64 createdAtMicros = 0;
    std::optional<QStringList> mentionedUserIds;
    std::optional<qint64> replyCount;
    QStringList replyUserIds;
    std::optional<QDateTime> lastReplyAt;
    std::optional<QString> broadcastOfId;
    std::optional<QString> broadcastRootId;
    QList<MessagePhoto> photos;
    std::optional<QString> appId;
    MessageCard card;
    std::optional<CardState> cardState;
};

struct Reaction {
    QString id;
    QString messageId;
    QString userId;  // empty for an app's reaction
    std::optional<QString> appId;
    QString emoji;
    std::optional<QString> customEmojiId;
    std::optional<QDateTime> createdAt;

    friend bool operator==(const Reaction &, const Reaction &) = default;
};

}  // namespace vantery
