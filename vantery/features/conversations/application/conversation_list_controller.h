#pragma once

// The one owner of the signed-in user's conversations in the current organisation: follows
// the list's watch query (with the thread totals and the outbox overlay) and is the entry
// point of every list operation.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/conversations/domain/conversation_exits.h"
#include "vantery/features/conversations/domain/row_rules.h"

namespace vantery {
class ProviderContainer;
namespace local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace local_db
namespace outbox {
class OutboxQueue;
}
}  // namespace vantery

namespace vantery::conversations {

using ConversationListState = AsyncValue<ConversationListPtr>;

struct UnreadTotals {
    int channels = 0;
    int dms = 0;
    friend bool operator==(const UnreadTotals &, const UnreadTotals &) = default;
};

struct PinMoved {
    int count = 0;
    int position = 0;
};

// The operations around the list that reach outside it (a pull, an open record).
struct ListHooks {
    std::function<QCoro::Task<void>(QString reason)> pull;        // none without a running engine
    std::function<QCoro::Task<void>(QString conversationId)> opened;
};

class ConversationListController final : public Controller<ConversationListState> {
    Q_OBJECT
public:
    // The empty list: no organisation or no user.
    ConversationListController();
    ConversationListController(QString orgId, QString userId, std::shared_ptr<local_db::OrgDatabase> db,
                               std::shared_ptr<sync::ThreadTotalsStream> totals,
                               std::shared_ptr<outbox::OutboxQueue> outbox,
                               std::shared_ptr<LocalConversationRepository> repository, ListHooks hooks);
    ~ConversationListController() override;

    // The loaded list, or the empty one while loading or failed.
    ConversationListPtr current() const;
    UnreadTotals unreadTotals() const { return _totals; }
    const std::optional<QString> &orgId() const { return _orgId; }
    const std::optional<QString> &userId() const { return _userId; }

    QCoro::Task<void> reload();
    QCoro::Task<void> opened(QString conversationId);
    QCoro::Task<void> join(QString channelId);
    QCoro::Task<QString> openDm(QStringList userIds);
    QCoro::Task<Conversation> createChannel(QString name, bool isPrivate, QString description);
    QCoro::Task<void> setNotifyLevel(QString conversationId, NotifyLevel level);
    QCoro::Task<void> setPin(QString conversationId, std::optional<QString> rank);
    QCoro::Task<void> pin(QString conversationId);
    QCoro::Task<std::optional<PinMoved>> movePin(QString conversationId, int target);

    // How many lists were built from rows (tests).
    int builds() const { return _builds; }

private:
    void rebuild();
    void overlay();
    void publish(ConversationListPtr list);
    std::shared_ptr<LocalConversationRepository> repository() const;

    std::optional<QString> _orgId;
    std::optional<QString> _userId;
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<sync::ThreadTotalsStream> _threadTotals;
    std::shared_ptr<outbox::OutboxQueue> _outbox;
    std::shared_ptr<LocalConversationRepository> _repo;
    ListHooks _hooks;
    std::unique_ptr<local_db::QueryWatch> _watch;
    std::unique_ptr<local_db::QueryWatch> _loaded;  // whether the first load has ended
    ConversationListPtr _base;  // the newest list from the rows, without outbox counts
    UnreadTotals _totals;
    int _builds = 0;
};

extern const Provider<std::shared_ptr<LocalConversationRepository>> conversationRepositoryProvider;
extern const Provider<std::shared_ptr<ConversationRemote>> remoteConversationRepositoryProvider;
extern const Provider<std::shared_ptr<ConversationListController>> conversationListProvider;
// Unread totals of channels (with followed threads' badge units) and DMs; muted ones add nothing.
extern const Provider<UnreadTotals> conversationUnreadTotalsProvider;
extern const Provider<bool> conversationActionsNeedConnectionProvider;
// Conversation id to the newest top-level message of each DM of the current organisation.
using DmLastMessagesStream = sync::QueryStream<DmLastMessages>;
extern const Provider<std::shared_ptr<DmLastMessagesStream>> dmLastMessagesProvider;
// Conversation id to kind of every row of an organisation's conversations table, whether or
// not the member belongs to the conversation.
using ConversationKinds = QHash<QString, ConversationKind>;
using ConversationKindsStream = sync::QueryStream<ConversationKinds>;
extern const ProviderFamily<std::shared_ptr<ConversationKindsStream>, QString> conversationKindsProvider;
// The kind of one conversation: from the organisation's kinds, else as the list knows it; none
// when unknown.
extern const ProviderFamily<std::optional<ConversationKind>, QString> conversationKindProvider;
extern const Provider<std::shared_ptr<ConversationExits>> conversationExitsProvider;
// The current organisation's member profiles by user id; empty while loading or without one.
extern const Provider<Members> conversationMembersProvider;
// Followed threads with unread replies in the current organisation.
extern const Provider<int> threadsUnreadCountProvider;

}  // namespace vantery::conversations
