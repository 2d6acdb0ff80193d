#pragma once

// The user's state of threads and the threads inbox. LocalThreadRepository writes follows and
// read marks locally and queues them in the outbox in the same transaction; the inbox pages
// come from the backend, are stored, and every item shown is read back from the device.
// NoThreads stands in while no organisation or no user is selected.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

#include "vantery/features/threads/data/thread_stream.h"
#include "vantery/features/threads/domain/thread_records.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::local_db {
class OrgDatabase;
class DatabaseSession;
}  // namespace vantery::local_db

namespace vantery::outbox {
class Outbox;
}

namespace vantery::threads {

using FollowedStates = QHash<QString, ThreadState>;
using FollowedStream = ThreadStream<FollowedStates>;
using InboxItemsStream = ThreadStream<QList<ThreadInboxItem>>;

// The backend's `thread_inbox` procedure.
class ThreadInboxRemote {
public:
    static constexpr int kPageSize = 30;
    virtual ~ThreadInboxRemote() = default;
    // {"threads": [{"root", "state", "latest"}], "next": cursor}; an answer that is no object reads as {}.
    virtual QCoro::Task<QJsonObject> threadInbox(QString orgId, std::optional<QString> after) = 0;
};

class SupabaseThreadInboxRemote final : public ThreadInboxRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    explicit SupabaseThreadInboxRemote(ClientReader client) : _client(std::move(client)) {}
    QCoro::Task<QJsonObject> threadInbox(QString orgId, std::optional<QString> after) override;

private:
    ClientReader _client;
};

class ThreadRepository {
public:
    virtual ~ThreadRepository() = default;

    virtual QCoro::Task<void> follow(QString conversationId, QString rootId) = 0;
    virtual QCoro::Task<void> unfollow(QString conversationId, QString rootId) = 0;
    // Up to `messageId`, else the newest reply from someone else, else the root.
    virtual QCoro::Task<void> markRead(QString conversationId, QString rootId,
                                       std::optional<QString> messageId = std::nullopt) = 0;
    virtual QCoro::Task<void> markAllRead() = 0;
    // Followed threads by root id; a new map after every change of thread states.
    virtual std::shared_ptr<FollowedStream> watchFollowed() = 0;
    // The same map read once.
    virtual QCoro::Task<FollowedStates> readFollowed() = 0;

    virtual QCoro::Task<ThreadInboxPage> fetchInbox(std::optional<QString> after = std::nullopt) = 0;
    virtual QCoro::Task<QList<ThreadInboxItem>> readInboxItems(QStringList rootIds) = 0;
    // The items of `rootIds` in that order, read again after changes of thread states or messages.
    virtual std::shared_ptr<InboxItemsStream> watchInboxItems(QStringList rootIds) = 0;
};

class NoThreads final : public ThreadRepository {
public:
    QCoro::Task<void> follow(QString, QString) override { co_return; }
    QCoro::Task<void> unfollow(QString, QString) override { co_return; }
    QCoro::Task<void> markRead(QString, QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> markAllRead() override { co_return; }
    std::shared_ptr<FollowedStream> watchFollowed() override;
    QCoro::Task<FollowedStates> readFollowed() override { co_return FollowedStates{}; }
    QCoro::Task<ThreadInboxPage> fetchInbox(std::optional<QString>) override { co_return ThreadInboxPage{}; }
    QCoro::Task<QList<ThreadInboxItem>> readInboxItems(QStringList) override { co_return QList<ThreadInboxItem>{}; }
    std::shared_ptr<InboxItemsStream> watchInboxItems(QStringList) override;
};

struct LocalThreadRepositoryConfig {
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<outbox::Outbox> outbox;
    QString orgId;
    QString userId;
    std::shared_ptr<ThreadInboxRemote> remote;
    std::function<QDateTime()> now;  // the system clock when empty
};

class LocalThreadRepository final : public ThreadRepository {
public:
    static constexpr int kIdChunk = 500;

    explicit LocalThreadRepository(LocalThreadRepositoryConfig config);

    const QString &orgId() const { return _c.orgId; }
    const QString &userId() const { return _c.userId; }

    QCoro::Task<void> follow(QString conversationId, QString rootId) override;
    QCoro::Task<void> unfollow(QString conversationId, QString rootId) override;
    QCoro::Task<void> markRead(QString conversationId, QString rootId,
                               std::optional<QString> messageId = std::nullopt) override;
    QCoro::Task<void> markAllRead() override;
    std::shared_ptr<FollowedStream> watchFollowed() override;
    QCoro::Task<FollowedStates> readFollowed() override;

    QCoro::Task<ThreadInboxPage> fetchInbox(std::optional<QString> after = std::nullopt) override;
    QCoro::Task<QList<ThreadInboxItem>> readInboxItems(QStringList rootIds) override;
    std::shared_ptr<InboxItemsStream> watchInboxItems(QStringList rootIds) override;

    // How many reads watchInboxItems streams have started (tests and diagnostics).
    int inboxReads() const { return *_reads; }

private:
    QCoro::Task<void> setFollow(QString conversationId, QString rootId, bool following);
    QCoro::Task<std::optional<qint64>> newestActivity();
    QDateTime now() const;

    LocalThreadRepositoryConfig _c;
    std::shared_ptr<int> _reads = std::make_shared<int>(0);
};

// The sequence number of the newest queued send of any of `ids`; none without one.
QCoro::Task<std::optional<qint64>> latestSendSeq(local_db::DatabaseSession &db, QList<std::optional<QString>> ids);

// The SQL condition "the thread of root ?1 is hidden": its root is stored with a kind outside
// the chat kinds, or it is a work item's discussion.
QString hiddenThreadRootSql();
QCoro::Task<bool> threadRootHidden(local_db::DatabaseSession &db, QString rootId);
// The user replied in a thread: follow it as "replied" and clear an opt-out. Hidden threads
// are left alone; nothing is queued (the server follows repliers itself).
QCoro::Task<void> followOnReply(local_db::DatabaseSession &db, QString conversationId, QString orgId, QString rootId);

}  // namespace vantery::threads
