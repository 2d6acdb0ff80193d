#pragma once

// The message store over the backend: used when no organisation is open, and by the local
// store for messages it does not hold, for its fallback reads and for the realtime room.

#include <QtCore/QJsonObject>
#include <functional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/messages/data/message_repository.h"

namespace vantery {
class RealtimeFeed;
class SupabaseClient;
}  // namespace vantery

namespace vantery::messages {

// The message columns every message read selects, with the reply count of live replies.
extern const QString kMessageSelect;
// The same without the reply count (the answer of an edit).
extern const QString kEditSelect;
extern const QString kReactionSelect;

// A backend refusal of a message write as the user reads it.
AppException mapMessageError(const std::exception_ptr &error, MessageWrite write);

// Two sets are equal when they have the same size and the first holds every element of the second.
bool sameSet(const QSet<QString> &a, const QSet<QString> &b);
bool sameStrings(const QStringList &a, const QStringList &b);

class SupabaseMessageRepository final : public MessageRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseMessageRepository(ClientReader client, std::shared_ptr<RealtimeFeed> feed);

    QCoro::Task<QList<Message>> fetchByIds(QStringList ids) override;
    QCoro::Task<QList<Message>> fetchPage(QString conversationId) override;
    std::unique_ptr<FeedStream> watch(QString conversationId) override;

    // The rows as the backend answers them (the store keeps every column they carry).
    QCoro::Task<QList<QJsonObject>> fetchRowsByIds(QStringList ids);
    QCoro::Task<QList<QJsonObject>> fetchPageRows(QString conversationId);

    QCoro::Task<Message> send(QString conversationId, MessageDraft draft, QString messageId) override;
    QCoro::Task<Message> edit(QString body, std::optional<QString> code, std::optional<QString> codeLanguage,
                              std::optional<QStringList> linkPreviews, QStringList mentionIds,
                              QString messageId) override;
    QCoro::Task<void> deleteMessage(QString messageId) override;
    QCoro::Task<Reaction> addReaction(std::optional<QString> customEmojiId, QString emoji, QString messageId) override;
    QCoro::Task<void> removeReaction(QString reactionId) override;
    QCoro::Task<void> sendTyping(QString conversationId, QString userId, bool typing = true) override;

    // The signed-in user's id, the empty text without a session.
    QString signedInUserId() const;

private:
    SupabaseClient &client() const;
    QCoro::Task<QList<QJsonObject>> rowsOf(QString conversationId, QStringList ids);

    ClientReader _client;
    std::shared_ptr<RealtimeFeed> _feed;
};

// The reaction record of a stored or backend reaction row.
Reaction reactionFromJson(const QJsonObject &row);

}  // namespace vantery::messages
