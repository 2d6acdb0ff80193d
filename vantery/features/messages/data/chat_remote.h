#pragma once

// The chat backend as the outbox handlers reach it: nine procedures and four tables, every
// request bounded by the request limits (30 s, and the next loss of connection).

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/messages/data/chat_payloads.h"

namespace vantery {
class PostgrestException;
class PostgrestQuery;
class SupabaseClient;
}  // namespace vantery

namespace vantery::messages {

class ChatRemote {
public:
    virtual ~ChatRemote() = default;

    // The signed-in user's id, none without a session.
    virtual std::optional<QString> currentUserId() const = 0;

    // The stored message row.
    virtual QCoro::Task<QJsonObject> sendMessage(QString conversationId, QString messageId,
                                                 SendMessagePayload payload) = 0;
    virtual QCoro::Task<QJsonObject> createPoll(std::optional<qint64> closesAt, QString conversationId,
                                                QString messageId, CreatePollPayload poll) = 0;
    virtual QCoro::Task<std::optional<QJsonObject>> fetchMessage(QString messageId) = 0;
    virtual QCoro::Task<void> deleteMessage(QString messageId) = 0;
    // The changed row, none when no row changed. With link previews through "edit_message".
    virtual QCoro::Task<std::optional<QJsonObject>> updateMessage(QString messageId, QString body,
                                                                  std::optional<QString> code,
                                                                  std::optional<QString> codeLanguage,
                                                                  std::optional<QStringList> linkPreviews) = 0;
    // Makes the message's mention rows equal `userIds`; the ids mentioned afterwards, sorted.
    virtual QCoro::Task<QStringList> setMentions(QString messageId, QStringList userIds) = 0;
    virtual QCoro::Task<QJsonObject> insertReaction(QString messageId, QString emoji,
                                                    std::optional<QString> customEmojiId) = 0;
    virtual QCoro::Task<std::optional<QJsonObject>> fetchOwnReaction(QString messageId, QString emoji,
                                                                     std::optional<QString> customEmojiId) = 0;
    virtual QCoro::Task<void> deleteOwnReaction(QString messageId, QString emoji,
                                                std::optional<QString> customEmojiId) = 0;
    // True when a row of the user's conversation state changed; none clears the draft.
    virtual QCoro::Task<bool> saveDraft(QString conversationId, std::optional<JsonMap> draft) = 0;
    // The stored read position in microseconds; none when the answer is not a time.
    virtual QCoro::Task<std::optional<qint64>> markRead(QString conversationId, std::optional<QString> messageId) = 0;
    virtual QCoro::Task<std::optional<qint64>> markThreadRead(QString rootId, std::optional<QString> messageId) = 0;
    virtual QCoro::Task<QJsonObject> setThreadFollow(QString rootId, bool following) = 0;
    virtual QCoro::Task<qint64> markAllThreadsRead(QString orgId, std::optional<qint64> upto) = 0;
    virtual QCoro::Task<QJsonObject> setConversationPin(QString conversationId, std::optional<QString> pinRank) = 0;
    virtual QCoro::Task<bool> setNotifyLevel(QString conversationId, QString level) = 0;
};

class SupabaseChatRemote final : public ChatRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseChatRemote(ClientReader client, RequestLimits limits);

    std::optional<QString> currentUserId() const override;
    QCoro::Task<QJsonObject> sendMessage(QString conversationId, QString messageId,
                                         SendMessagePayload payload) override;
    QCoro::Task<QJsonObject> createPoll(std::optional<qint64> closesAt, QString conversationId, QString messageId,
                                        CreatePollPayload poll) override;
    QCoro::Task<std::optional<QJsonObject>> fetchMessage(QString messageId) override;
    QCoro::Task<void> deleteMessage(QString messageId) override;
    QCoro::Task<std::optional<QJsonObject>> updateMessage(QString messageId, QString body, std::optional<QString> code,
                                                          std::optional<QString> codeLanguage,
                                                          std::optional<QStringList> linkPreviews) override;
    QCoro::Task<QStringList> setMentions(QString messageId, QStringList userIds) override;
    QCoro::Task<QJsonObject> insertReaction(QString messageId, QString emoji,
                                            std::optional<QString> customEmojiId) override;
    QCoro::Task<std::optional<QJsonObject>> fetchOwnReaction(QString messageId, QString emoji,
                                                             std::optional<QString> customEmojiId) override;
    QCoro::Task<void> deleteOwnReaction(QString messageId, QString emoji,
                                        std::optional<QString> customEmojiId) override;
    QCoro::Task<bool> saveDraft(QString conversationId, std::optional<JsonMap> draft) override;
    QCoro::Task<std::optional<qint64>> markRead(QString conversationId, std::optional<QString> messageId) override;
    QCoro::Task<std::optional<qint64>> markThreadRead(QString rootId, std::optional<QString> messageId) override;
    QCoro::Task<QJsonObject> setThreadFollow(QString rootId, bool following) override;
    QCoro::Task<qint64> markAllThreadsRead(QString orgId, std::optional<qint64> upto) override;
    QCoro::Task<QJsonObject> setConversationPin(QString conversationId, std::optional<QString> pinRank) override;
    QCoro::Task<bool> setNotifyLevel(QString conversationId, QString level) override;

private:
    SupabaseClient &client() const;
    QString me() const;
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params);
    // Updates the signed-in user's state row of the conversation; true when a row changed.
    QCoro::Task<bool> updateOwnState(QString conversationId, QJsonObject values);
    QCoro::Task<QJsonValue> table(QString table, std::function<void(PostgrestQuery &)> build);

    ClientReader client_;
    RequestLimits limits_;
};

// Whether the PostgREST error's message, or else its details as text, contains `text`.
bool errorMentions(const PostgrestException &error, const QString &text);
// A refusal about the mention rows rather than the message itself.
bool errorNamesTable(const PostgrestException &error);

// The chat backend of the app: the signed-in client, 30 s and the connection-loss registry.
extern const Provider<std::shared_ptr<ChatRemote>> chatRemoteProvider;

}  // namespace vantery::messages
