#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/local_db/lifecycle/local_db_reset_reason.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::local_db {

struct CarriedRows;

// Which of a user's three databases an event is about.
enum class LocalDbKind { user, org, files };
// "LocalDbKind." followed by the value's name.
QString toString(LocalDbKind kind);

// A database of the signed-in user was started afresh.
struct LocalDbReset {
    LocalDbKind kind = LocalDbKind::user;
    LocalDbResetReason reason = LocalDbResetReason::keyMissing;
    friend bool operator==(const LocalDbReset &, const LocalDbReset &) = default;
};
// "LocalDbReset(" + kind name + ", " + reason name + ")".
QString toString(const LocalDbReset &reset);

// Decides when the signed-in user's databases may open and closes them. It does not hold
// the database objects: it closes a database by invalidating its provider, and the
// providers report when one was built and when it is closing. Databases of an organisation
// that is not the current one close after a delay; a wipe keeps databases closed while it
// deletes their files. UI thread only.
class LocalDatabases final : public QObject, public std::enable_shared_from_this<LocalDatabases> {
    Q_OBJECT

public:
    // How the registry reaches the database providers.
    struct Invalidation {
        std::function<void(const QString &orgId)> org;  // the organisation and file cache databases
        std::function<void()> user;
        // Whether the organisation's open database holds rows that exist only on this device
        // (queued writes, their blobs, drafts); closing an in-memory one would lose them.
        std::function<QCoro::Task<bool>(QString orgId)> holdsDeviceOnlyRows;
    };
    // Deletes an organisation's files for a user (closing its databases while it does).
    using DeleteOrgFiles = std::function<QCoro::Task<void>(QString userId, QString orgId)>;

    static constexpr std::chrono::milliseconds kCloseDelay{30'000};

    LocalDatabases(Invalidation invalidation, std::shared_ptr<TimerFactory> timers,
                   std::chrono::milliseconds closeDelay = kCloseDelay);
    ~LocalDatabases() override;

    void setDeleteOrgFiles(DeleteOrgFiles deleteOrgFiles) { _deleteOrgFiles = std::move(deleteOrgFiles); }

    // A database provider under `key` (an organisation id, or "" for the user database)
    // was built.
    void built(const QString &key);
    // A database provider under `key` was disposed; `close` closes its database.
    void closing(const QString &key, QCoro::Task<void> close);
    // Completes when a database of this user and organisation (none: the user database) may
    // open: no close of it is running and no suspension covers it.
    QCoro::Task<void> openable(QString userId, std::optional<QString> orgId);

    // Closes the organisation's databases (without one, every database), keeps that user's
    // matching databases closed while `action` runs, and passes its failure on.
    QCoro::Task<void> closedWhile(QString userId, std::optional<QString> orgId,
                                  std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> closeOrg(QString orgId);
    QCoro::Task<void> closeAll();
    // Keeps every database of the user from opening until `until` ends, either way.
    void holdClosed(const QString &userId, QCoro::Task<void> until);
    // Whether every database of `userId` is held closed now (a sign-out's wipe, a user wipe).
    bool isUserSuspended(const QString &userId) const;

    void orgRemoved(const QString &userId, const QString &orgId);
    void rejoined(const QString &userId, const QString &orgId);
    bool isRemoved(const QString &userId, const QString &orgId) const;

    // Keeps the organisation's databases from the close timer while the returned token lives:
    // a consumer that runs in the background (the outbox queue) would reopen them at once.
    std::shared_ptr<void> keepOpen(const QString &orgId);

    // Rows that exist only on this device, handed from a database that closes to the next open
    // of the same organisation (a switch between memory and disk). A wipe drops them.
    void carryOver(const QString &userId, const QString &orgId, std::shared_ptr<const CarriedRows> rows);
    std::shared_ptr<const CarriedRows> takeCarried(const QString &userId, const QString &orgId);
    // Drops every carried row of the user (a wipe of the user).
    void dropCarried(const QString &userId);

    bool isInMemory(const QString &orgId) const { return _inMemory.contains(orgId); }
    void setInMemory(const QString &orgId, bool inMemory, std::optional<QString> userId = std::nullopt);

    void currentOrgChanged(std::optional<QString> orgId);
    const std::optional<QString> &currentOrg() const { return _currentOrg; }
    // Organisations whose databases are in use (never the user database).
    QSet<QString> openOrgIds() const;
    // Every organisation of `userId` whose queued writes may live outside its file right now:
    // open, closing, or with rows carried to its next open. A count of what waits asks each.
    QSet<QString> heldOrgIds(const QString &userId) const;

    void reportReset(const LocalDbReset &reset);
    void dispose();
    bool alive() const { return !_disposed; }

Q_SIGNALS:
    // Each reported reset; a listener sees only those reported after it connected.
    void resets(const vantery::local_db::LocalDbReset &reset);

private:
    struct Suspension {
        QString userId;
        std::optional<QString> orgId;
        OneShotEvent released;
    };
    struct PendingClose {
        quint64 id = 0;
        SharedTask<bool> task;
    };

    void scheduleClose(const QString &orgId);
    void closeTimerFired(const QString &orgId);
    static QCoro::Task<void> closeUnlessDeviceOnly(std::weak_ptr<LocalDatabases> weak, QString orgId);
    void releaseKeepOpen(const QString &orgId);
    void cancelTimer(const QString &orgId);
    void invalidateOrg(const QString &orgId);
    std::shared_ptr<Suspension> addSuspension(const QString &userId, std::optional<QString> orgId);
    void release(const std::shared_ptr<Suspension> &suspension);
    QCoro::Task<void> waitForCloses(QString key);
    static QCoro::Task<bool> closeQuietly(QCoro::Task<void> close);
    static QCoro::Task<void> forgetWhenDone(std::weak_ptr<LocalDatabases> weak, QString key, PendingClose pending);
    static QCoro::Task<void> releaseWhenDone(std::weak_ptr<LocalDatabases> weak, std::shared_ptr<Suspension> suspension,
                                             QCoro::Task<void> until);
    static QCoro::Task<void> deleteFilesQuietly(std::weak_ptr<LocalDatabases> weak, QString userId, QString orgId);

    Invalidation _invalidation;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _closeDelay;
    DeleteOrgFiles _deleteOrgFiles;
    bool _disposed = false;
    std::optional<QString> _currentOrg;
    QHash<QString, int> _useCounts;
    std::map<QString, std::unique_ptr<Timer>> _closeTimers;
    QSet<QString> _inMemory;
    std::map<QString, std::vector<PendingClose>> _pendingCloses;
    quint64 _nextCloseId = 1;
    std::vector<std::shared_ptr<Suspension>> _suspensions;
    QSet<QString> _removed;
    QHash<QString, int> _keptOpen;
    QHash<QString, std::shared_ptr<const CarriedRows>> _carried;
};

// The one registry; it lives as long as the container.
extern const Provider<std::shared_ptr<LocalDatabases>> localDatabasesProvider;

}  // namespace vantery::local_db
