#pragma once

// The writes of the conversation list. Pins and notify levels are the user's own state and go
// local-first (the state row at once, an outbox entry replays it); joining, direct
// conversations and new channels change shared membership and need the backend.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery {
class AppException;
class SupabaseClient;
namespace local_db {
class OrgDatabase;
}
namespace outbox {
class Outbox;
}
namespace messages {
class ChatRemote;
}
}  // namespace vantery

namespace vantery::conversations {

inline constexpr int kPinLimit = 10;

// The backend calls of the list.
class ConversationRemote {
public:
    virtual ~ConversationRemote() = default;
    virtual QCoro::Task<void> setConversationPin(QString conversationId, std::optional<QString> rank) = 0;
    virtual QCoro::Task<void> setNotifyLevel(QString conversationId, NotifyLevel level) = 0;
    virtual QCoro::Task<void> joinChannel(QString conversationId) = 0;
    virtual QCoro::Task<QString> getOrCreateDm(QString orgId, QStringList userIds) = 0;
    virtual QCoro::Task<Conversation> createChannel(QString orgId, QString name, bool isPrivate,
                                                    QString description) = 0;
};

class SupabaseConversationRemote final : public ConversationRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    using ChatReader = std::function<std::shared_ptr<messages::ChatRemote>()>;
    // Both are read at each call, so a missing backend client fails the call, not the build.
    SupabaseConversationRemote(ClientReader client, ChatReader chat);
    QCoro::Task<void> setConversationPin(QString conversationId, std::optional<QString> rank) override;
    QCoro::Task<void> setNotifyLevel(QString conversationId, NotifyLevel level) override;
    QCoro::Task<void> joinChannel(QString conversationId) override;
    QCoro::Task<QString> getOrCreateDm(QString orgId, QStringList userIds) override;
    QCoro::Task<Conversation> createChannel(QString orgId, QString name, bool isPrivate, QString description) override;
    // The whole list from the backend: unread counts, conversations, pins and DM members;
    // any failure fails the whole list.
    QCoro::Task<ConversationListData> fetchList(QString orgId, QString userId);

private:
    ClientReader _client;
    ChatReader _chat;
};

AppException pinLimitError(std::exception_ptr cause = nullptr);
AppException needsConnectionError();
// The user text of a failed get_or_create_dm.
AppException mapDmError(std::exception_ptr error);

struct RepositoryServices {
    std::shared_ptr<ConversationRemote> remote;
    std::function<std::shared_ptr<local_db::OrgDatabase>(const QString &orgId)> database;
    std::function<std::shared_ptr<outbox::Outbox>(const QString &orgId)> outbox;
    std::function<ConnectivityState()> connectivity;
    std::function<std::optional<QString>()> currentOrgId;
    std::function<std::optional<QString>()> currentUserId;
    // Pull and load the conversation after a membership change; failures are logged by the caller.
    std::function<QCoro::Task<void>(QString orgId, QString conversationId)> membershipChanged;
};

class LocalConversationRepository {
public:
    explicit LocalConversationRepository(RepositoryServices services) : _s(std::move(services)) {}

    QCoro::Task<void> setConversationPin(QString conversationId, QString userId, std::optional<QString> rank);
    QCoro::Task<void> setNotifyLevel(QString conversationId, NotifyLevel level, QString userId);
    QCoro::Task<void> joinChannel(QString conversationId);
    QCoro::Task<QString> getOrCreateDm(QString orgId, QStringList userIds);
    QCoro::Task<Conversation> createChannel(QString orgId, QString name, bool isPrivate, QString description);

private:
    void requireConnection() const;
    QCoro::Task<void> afterMembershipChange(QString orgId, QString conversationId);
    RepositoryServices _s;
};

}  // namespace vantery::conversations
