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
#include "vantery/core/models/work/work_values.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::work {

class WorkQueryWatch;
class WorkRemote;

enum class InboxEvent {
    assigned, statusChanged, assigneeChanged, dueChanged, dueSoon, overdue, feedbackNew, agentNeedsWaiting,
    agentHandoff, mentioned, threadReply, agentWaiting, sprintEnding, memberLeft, channelAdded, channelRemoved,
    bulkChanged, tokenExpiring, appPaused, appTokenSuspended, appOutboxFull, agentRequestWaiting, unknown
};
// The event of a work_inbox row's "event" text ("assigned", "status_changed", ...).
InboxEvent parseInboxEvent(const QString &text);

struct InboxEntry {
    QString id;
    InboxEvent event = InboxEvent::unknown;
    Json detail = Json::object();
    WorkTime createdAt = 0;
    friend bool operator==(const InboxEntry &a, const InboxEntry &b) {
        return a.id == b.id && a.event == b.event && a.detail == b.detail && a.createdAt == b.createdAt;
    }
};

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

// The user's unread entries about one item, and marking them read.
class WorkInboxRepository {
public:
    virtual ~WorkInboxRepository() = default;
    // Each change of the list calls `onList`; the returned object stops the watch when destroyed.
    virtual std::unique_ptr<QObject> watchItemUnread(const QString &itemId,
                                                     std::function<void(const QList<InboxEntry> &)> onList) = 0;
    virtual QCoro::Task<void> markRead(QStringList ids) = 0;
};

// Over the organisation database's work_inbox rows of the user, marked through the backend;
// the next pull brings the read marks down.
class LocalWorkInboxRepository final : public WorkInboxRepository {
public:
    LocalWorkInboxRepository(std::shared_ptr<local_db::OrgDatabase> db, std::function<std::shared_ptr<WorkRemote>()> remote,
                             QString userId, std::function<void()> requestPull);
    std::unique_ptr<QObject> watchItemUnread(const QString &itemId,
                                             std::function<void(const QList<InboxEntry> &)> onList) override;
    QCoro::Task<void> markRead(QStringList ids) override;

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::function<std::shared_ptr<WorkRemote>()> _remote;
    QString _userId;
    std::function<void()> _requestPull;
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
