#pragma once

// Taking shown notifications away once what they announce was read, wherever it was read:
// the unread ids of the current organisation (an id leaving them clears at once), read
// positions moved in other organisations, and a reconcile of everything still delivered
// against the local copy, the server's counts and, when asked, the server's read positions.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/desktop/domain/badges.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery {

class SupabaseClient;

// What is unread in the current organisation: conversations, thread roots and work items, by
// lower-case id in the order the query gave them.
struct UnreadIds {
    QStringList conversations;
    QStringList threads;
    QStringList workItems;

    static QString sql();  // ?1 = the user
    static UnreadIds fromRows(const local_db::SqlResultSet &rows);
    // The targets unread in `previous` and no longer here: conversations, threads, then work.
    QList<ClearTarget> readSince(const UnreadIds &previous) const;
    friend bool operator==(const UnreadIds &a, const UnreadIds &b);
};

// A realtime row change that moves the user's read position of a conversation or thread.
std::optional<std::pair<QDateTime, ClearTarget>> readPositionOf(const DbChange &change, const QString &userId);

// The sync finished at or after the front time.
bool pulledSince(const QDateTime &frontAt, const std::optional<QDateTime> &syncedAt);

enum class ReadVerdict { read, notRead, undecided };

// The organisation's copy is recent enough to say "read": its last successful sync is at or
// after the sent time plus 30 s, or, without one, the front time.
QCoro::Task<bool> localCaughtUp(local_db::OrgDatabase &db, QDateTime frontAt, std::optional<QDateTime> sentAt);
// The local verdict on one target.
QCoro::Task<ReadVerdict> readLocally(local_db::OrgDatabase &db, QString userId, ClearTarget target, QDateTime frontAt,
                                     std::optional<QDateTime> sentAt);

struct UndecidedTarget {
    std::optional<QDateTime> sentAt;
    ClearTarget target;
};

// The targets among `entries` the server reports read: conversations and threads whose read
// position reaches the latest sent time asked for, work items no longer unread in the inbox.
QCoro::Task<QList<ClearTarget>> readOnServer(SupabaseClient *client, QString userId, QList<UndecidedTarget> entries);

class NotificationReconciler {
public:
    struct Deps {
        std::function<std::optional<QString>()> userId;
        std::function<std::optional<QString>()> currentOrg;
        std::function<QList<DeliveredNotification>()> delivered;
        // Undecided when the current organisation has no database.
        std::function<QCoro::Task<ReadVerdict>(QString userId, ClearTarget target, QDateTime frontAt,
                                               std::optional<QDateTime> sentAt)>
            readLocally;
        std::function<QCoro::Task<QList<ClearTarget>>(QString userId, QList<UndecidedTarget> entries)> readOnServer;
        std::function<QCoro::Task<void>(ClearTarget target)> clearRead;
        std::function<QDateTime()> now;
    };
    explicit NotificationReconciler(Deps deps) : _d(std::move(deps)) {}
    ~NotificationReconciler() { *_alive = false; }

    // Clears every delivered notification whose target is read; answers how many targets. A
    // call while one runs is merged into one follow-up run and answers 0.
    QCoro::Task<int> reconcile(std::optional<BadgeSummary> summary, bool askServer = true);

    // Front periods: from the start and from each return to the front.
    void started();
    void cameToFront();
    QDateTime frontAt() const { return _frontAt; }
    // True once a front period, when the sync has caught up with its start.
    bool caughtUpAfterFront(const std::optional<QDateTime> &syncedAt);
    bool running() const { return _running; }

private:
    QCoro::Task<int> body(std::optional<BadgeSummary> summary, bool askServer);
    Deps _d;
    QDateTime _frontAt;
    bool _caughtUp = false;
    bool _running = false;
    struct Pending {
        bool askServer = false;
        std::optional<BadgeSummary> summary;
    };
    std::optional<Pending> _pending;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery
