#pragma once

// The user's choice of list order for channels and DMs: kept on the device at once and on the
// backend's user settings; a change that did not reach the backend stays marked pending and is
// pushed at the next build.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery {
class PrefsStore;
class SupabaseClient;
}  // namespace vantery

namespace vantery::conversations {

class ListOrderSettingsRepository {
public:
    virtual ~ListOrderSettingsRepository() = default;
    virtual QCoro::Task<ConversationListOrder> fetch(QString userId) = 0;
    // True when the user's settings row took the order; false when there is no such row (the
    // update creates none), so the change is still to be sent.
    virtual QCoro::Task<bool> save(QString userId, ConversationListOrder order) = 0;
};

class SupabaseListOrderSettingsRepository final : public ListOrderSettingsRepository {
public:
    // The client is read at each call, so a missing one fails the call, not the build.
    explicit SupabaseListOrderSettingsRepository(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}
    QCoro::Task<ConversationListOrder> fetch(QString userId) override;
    QCoro::Task<bool> save(QString userId, ConversationListOrder order) override;

private:
    std::function<SupabaseClient *()> _client;
};

class ConversationListOrderController final : public Controller<ConversationListOrder> {
    Q_OBJECT
public:
    // Starts from the cached order of `userId` (the default without a user) and syncs it.
    ConversationListOrderController(std::optional<QString> userId, std::shared_ptr<PrefsStore> prefs,
                                    std::shared_ptr<ListOrderSettingsRepository> remote);

    QCoro::Task<void> set(ConversationListOrder order);
    // Completes when the start-up sync is done (tests).
    bool syncing() const { return _syncing; }

private:
    static QCoro::Task<void> refresh(QPointer<ConversationListOrderController> self, QString userId,
                                     ConversationListOrder order, std::shared_ptr<PrefsStore> prefs,
                                     std::shared_ptr<ListOrderSettingsRepository> remote);
    // Sends the newest order; saves run one at a time and a save asked for meanwhile sends the
    // order in force when it starts, so the newest wins.
    static QCoro::Task<void> send(QPointer<ConversationListOrderController> self, QString userId,
                                  std::shared_ptr<PrefsStore> prefs, std::shared_ptr<ListOrderSettingsRepository> remote);
    std::optional<QString> _userId;
    bool _sending = false;
    bool _sendAgain = false;
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<ListOrderSettingsRepository> _remote;
    bool _syncing = false;
};

extern const Provider<std::shared_ptr<ListOrderSettingsRepository>> listOrderSettingsRepositoryProvider;
extern const Provider<std::shared_ptr<ConversationListOrderController>> conversationListOrderProvider;
// Sets the sort of one section, leaving the other as it is.
void setConversationSort(const std::shared_ptr<ConversationListOrderController> &controller, bool dms,
                         ConversationSort sort);

}  // namespace vantery::conversations
