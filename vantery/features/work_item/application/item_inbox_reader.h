#pragma once

// Marks the user's unread work inbox entries about an open item as read while the user looks
// at it: assignment and status notices once the item is seen, thread mentions and replies
// once the thread shows them, waiting agent cards once answered, some kinds never. One marking
// at a time; a burst of triggers leads to one check a second after the first.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/models/work/work_values.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::work {

class WorkQueryWatch;
class WorkRemote;

enum class ItemInboxReadRule { item, thread, untilAnswered, never };
std::optional<QString> inboxEntryMessageId(const InboxEntry &entry);
ItemInboxReadRule itemInboxReadRule(const InboxEntry &entry);

// What the item's thread shows: the newest shown comment of others and the shown ids.
struct ItemThreadShown {
    WorkTime newest = 0;
    QSet<QString> ids;
    bool shows(const InboxEntry &entry) const;
    friend bool operator==(const ItemThreadShown &, const ItemThreadShown &) = default;
};

// The signed-in user's work inbox: "mine in an organisation" is the user's rows of that
// organisation or of none. The base answers are those of no organisation or no user: empty
// lists, a count of 0, and marking refused as needing a connection.
class WorkInboxRepository {
public:
    using ListSink = std::function<void(const QList<InboxEntry> &)>;
    virtual ~WorkInboxRepository() = default;
    // Each change of the list calls `onList`; the returned object stops the watch when destroyed.
    virtual std::unique_ptr<QObject> watchItemUnread(const QString &itemId, ListSink onList) = 0;
    // Newest first, ties by id descending; no limit. `onError` hears a read that failed.
    virtual std::unique_ptr<QObject> watchInbox(const QString &orgId, bool unreadOnly, ListSink onList,
                                                std::function<void()> onError);
    virtual std::unique_ptr<QObject> watchEntry(const QString &id,
                                                std::function<void(const std::optional<InboxEntry> &)> onEntry);
    // Called only when the count changes.
    virtual std::unique_ptr<QObject> watchUnreadCount(const QString &orgId, std::function<void(int)> onCount);
    // The user's rows created at `since` (UTC microseconds) or later, oldest first.
    virtual std::unique_ptr<QObject> watchRecentInbox(WorkTime since, ListSink onList, std::function<void()> onError);
    // The unread ones among `ids`: on the backend first, then locally. Nothing unread: no call,
    // even offline. Offline with something to mark: WorkNeedsConnection.
    virtual QCoro::Task<void> markRead(QStringList ids) = 0;
    // Every unread row of the user in the organisation (or of none). Offline: WorkNeedsConnection.
    virtual QCoro::Task<void> markAllRead(QString orgId);
};

// Over the organisation database's work_inbox rows of the user, marked through the backend;
// the local read mark follows the backend's answer, then a "work_inbox" pull.
class LocalWorkInboxRepository final : public WorkInboxRepository {
public:
    struct Deps {
        std::shared_ptr<local_db::OrgDatabase> db;
        std::function<std::shared_ptr<WorkRemote>()> remote;
        QString userId;
        std::function<bool()> offline;
        std::function<WorkTime()> now;  // UTC microseconds
        std::function<QCoro::Task<void>()> pull;
    };
    explicit LocalWorkInboxRepository(Deps deps);
    std::unique_ptr<QObject> watchItemUnread(const QString &itemId, ListSink onList) override;
    std::unique_ptr<QObject> watchInbox(const QString &orgId, bool unreadOnly, ListSink onList,
                                        std::function<void()> onError) override;
    std::unique_ptr<QObject> watchEntry(const QString &id,
                                        std::function<void(const std::optional<InboxEntry> &)> onEntry) override;
    std::unique_ptr<QObject> watchUnreadCount(const QString &orgId, std::function<void(int)> onCount) override;
    std::unique_ptr<QObject> watchRecentInbox(WorkTime since, ListSink onList, std::function<void()> onError) override;
    QCoro::Task<void> markRead(QStringList ids) override;
    QCoro::Task<void> markAllRead(QString orgId) override;

private:
    QCoro::Task<QStringList> unread(QString condition, local_db::SqlArgs args);
    // Reads only `deps`: the repository may go while a marking waits (an organisation switch).
    static QCoro::Task<void> stored(Deps deps, QStringList ids);

    Deps _deps;
};

// The current organisation's inbox of the signed-in user; none without one.
extern const Provider<std::shared_ptr<WorkInboxRepository>> workInboxRepositoryProvider;

class ItemInboxReader final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<WorkInboxRepository> repository;
        std::function<bool()> offline;
        std::function<QSet<QString>()> waitingCards;  // message ids of agent cards that wait
        std::function<void()> cleanUp;                // after a successful marking
        std::shared_ptr<TimerFactory> timers;
    };
    ItemInboxReader(QString itemId, Deps deps, QObject *parent = nullptr);
    ~ItemInboxReader() override;

    void start();
    void setItemPresent(bool present);
    void threadShowing(const ItemThreadShown &shown);
    void threadAway();
    // A new list of the item's unread entries (the watch's, or a test's).
    void setEntries(const QList<InboxEntry> &entries);
    // A check within a second (the waiting cards changed, the app came back online).
    void schedule() { scheduleCheck(false); }
    void dispose();
    int checks() const { return _checks; }

private:
    void scheduleCheck(bool now);
    void check();
    QStringList due() const;
    static QCoro::Task<void> mark(QPointer<ItemInboxReader> self, std::shared_ptr<WorkInboxRepository> repository,
                                  QStringList ids, std::shared_ptr<bool> disposed, std::function<void()> cleanUp);

    QString _itemId;
    Deps _deps;
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    bool _inFlight = false;
    bool _askedDuringMarking = false;
    bool _present = false;
    std::optional<ItemThreadShown> _shown;
    std::optional<QList<InboxEntry>> _entries;
    std::unique_ptr<Timer> _timer;
    std::unique_ptr<QObject> _watch;
    QSet<QString> _marked;
    int _checks = 0;
};

}  // namespace vantery::work
