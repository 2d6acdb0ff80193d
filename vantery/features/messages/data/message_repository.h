#pragma once

// The one store every chat screen reads messages through, and the writes it offers. Two
// implementations: LocalMessageRepository over the organisation's database (writes land
// locally and are queued in the outbox), and SupabaseMessageRepository over the backend.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/reaction.h"

namespace vantery {
class FeedStream;
}

namespace vantery::messages {

// A one-shot read of a range: its messages, exactly their reactions, and the touch-log
// position read before the rows.
struct MessageRange {
    QList<Message> messages;
    QList<Reaction> reactions;
    qint64 position = 0;
};

struct MessageReads {
    QList<Message> messages;
    QList<Reaction> reactions;
};

// The ids of a range touched since a position, and the position the answer holds to.
struct TouchedIds {
    QSet<QString> ids;
    qint64 position = 0;
};

class MessageRepository {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kIdChunk = 500;

    virtual ~MessageRepository() = default;

    virtual QCoro::Task<QList<Message>> fetchByIds(QStringList ids) = 0;
    // The newest top-level page, newest first.
    virtual QCoro::Task<QList<Message>> fetchPage(QString conversationId) = 0;
    // The conversation's realtime room.
    virtual std::unique_ptr<FeedStream> watch(QString conversationId) = 0;

    virtual QCoro::Task<Message> send(QString conversationId, MessageDraft draft, QString messageId) = 0;
    virtual QCoro::Task<Message> edit(QString body, std::optional<QString> code, std::optional<QString> codeLanguage,
                                      std::optional<QStringList> linkPreviews, QStringList mentionIds,
                                      QString messageId) = 0;
    virtual QCoro::Task<void> deleteMessage(QString messageId) = 0;
    virtual QCoro::Task<Reaction> addReaction(std::optional<QString> customEmojiId, QString emoji,
                                              QString messageId) = 0;
    virtual QCoro::Task<void> removeReaction(QString reactionId) = 0;
    virtual QCoro::Task<void> sendTyping(QString conversationId, QString userId, bool typing = true) = 0;
};

// "room:" and the conversation id.
QString roomTopic(const QString &conversationId);

}  // namespace vantery::messages
