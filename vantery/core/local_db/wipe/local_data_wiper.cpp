#include "vantery/core/local_db/wipe/local_data_wiper.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <algorithm>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/carried_rows.h"
#include "vantery/core/local_db/lifecycle/database_quarantine.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/project_rows/project_rows.h"
#include "vantery/core/local_db/schema/kept_ledger.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

const QString kKeyPrefix = QStringLiteral("vantery.localdb.");

std::shared_ptr<const LocalDataCompanions> companionsOf(ProviderContainer &container) {
    return container.read(localDataCompanionsProvider);
}

bool isCurrentUser(ProviderContainer &container, const QString &userId) {
    return container.read(localDataUserIdProvider) == std::optional<QString>(userId);
}

QCoro::Task<void> untilSet(std::shared_ptr<OneShotEvent> event) { co_await event->wait(); }

// The user database when `userId` is the signed-in user and it has one.
std::shared_ptr<UserDatabase> userDbFor(ProviderContainer &container, const QString &userId) {
    if (!isCurrentUser(container, userId)) {
        return nullptr;
    }
    return container.read(userDbProvider);
}

QCoro::Task<void> cancelVideoCompressions(ProviderContainer &container, QString userId, std::optional<QString> orgId) {
    const auto companions = companionsOf(container);
    if (!companions->cancelVideoCompressions) {
        co_return;
    }
    try {
        auto cancelling = companions->cancelVideoCompressions(userId, orgId);
        co_await std::move(cancelling);
    } catch (...) {
        logSafe(QStringLiteral("local data: canceling video compressions failed"), std::current_exception());
    }
}

QCoro::Task<void> deleteTempCopies(ProviderContainer &container, QString userId, std::optional<QString> orgId) {
    const auto companions = companionsOf(container);
    if (!companions->deleteTempCopies) {
        co_return;
    }
    try {
        auto deleting = companions->deleteTempCopies(userId, orgId);
        co_await std::move(deleting);
    } catch (...) {
        // Temporary copies are best effort: the next wipe or start-up sweep takes the rest.
    }
}

QCoro::Task<void> deleteVideoTempLeftovers(ProviderContainer &container) {
    const auto companions = companionsOf(container);
    if (!companions->deleteVideoTempLeftovers) {
        co_return;
    }
    try {
        auto deleting = companions->deleteVideoTempLeftovers();
        co_await std::move(deleting);
    } catch (...) {
    }
}

// Opens nothing beyond the connection: the file is only read.
class ReadOnlyUse final : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &) override { co_return; }
};

// The device-only rows of an organisation database file that no provider has open.
QCoro::Task<CarriedRows> readDeviceOnlyRowsOfFile(QString file, QByteArray key) {
    std::shared_ptr<QueryExecutor> executor = openEncryptedExecutor(file, key);
    ReadOnlyUse use;
    CarriedRows rows;
    std::exception_ptr failure;
    try {
        co_await executor->ensureOpen(use);
        rows = co_await readDeviceOnlyRows(*executor);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await executor->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return rows;
}

// What the organisation's database file holds that exists only on this device; nothing when
// its key is missing or unusable (the file cannot be read then) or does not open it.
QCoro::Task<CarriedRows> deviceOnlyRowsOnDisk(std::shared_ptr<KeyStore> keys, QString orgFile, QString keyName) {
    if (!QFileInfo::exists(orgFile)) {
        co_return CarriedRows{};
    }
    std::optional<QByteArray> key;
    try {
        key = co_await keys->read(keyName);
    } catch (const LocalDbKeyUnreadable &) {
        logSafe(QStringLiteral("local data: an org's key is unreadable; its files are deleted unread"));
    }
    if (!key) {
        co_return CarriedRows{};
    }
    std::optional<CarriedRows> rows;
    try {
        auto reading = readDeviceOnlyRowsOfFile(orgFile, *key);
        rows = co_await std::move(reading);
    } catch (const LocalDbKeyMismatch &) {
        logSafe(QStringLiteral("local data: the unsent writes of an org could not be read"));
    }
    co_return rows.value_or(CarriedRows{});
}

// Deletes the organisation's databases, keys, set-aside copies with their keys and, unless
// `keepUploads`, its folder of queued upload files.
QCoro::Task<void> removeOrgFilesWhileClosed(std::shared_ptr<KeyStore> keys, std::shared_ptr<LocalDbLocation> location,
                                            QString userId, QString orgId, bool keepUploads) {
    const QString orgFile = co_await location->orgDb(userId, orgId);
    const QString filesFile = co_await location->filesDb(userId, orgId);
    const QString outboxDir = co_await location->outboxFilesDir(userId, orgId);
    const LocalDataPaths paths = co_await location->paths();
    co_await wipeQuarantine(paths.userDir(userId), *keys, std::nullopt, orgId);
    co_await keys->deleteKey(LocalDbKeyNames::org(userId, orgId));
    co_await keys->deleteKey(LocalDbKeyNames::files(userId, orgId));
    // Old keys of set-aside copies whose folder is gone already.
    const QString ownPrefix = LocalDbKeyNames::org(userId, orgId) + QLatin1Char('.');
    std::function<bool(const QString &)> setAside = [ownPrefix](const QString &name) {
        return name.startsWith(ownPrefix) && name.contains(QStringLiteral(".quarantine."));
    };
    co_await keys->deleteWhere(std::move(setAside));
    co_await deleteDatabaseFiles(orgFile);
    co_await deleteDatabaseFiles(filesFile);
    if (!keepUploads) {
        co_await deleteLocalDataDirectory(outboxDir);
    }
}

// Moving into memory keeps the queued writes, their blobs and the drafts: the registry hands
// them to the in-memory database that opens next. Upload files of queued sends stay too.
QCoro::Task<void> moveOrgFilesIntoMemoryWhileClosed(std::shared_ptr<LocalDatabases> registry,
                                                    std::shared_ptr<KeyStore> keys,
                                                    std::shared_ptr<LocalDbLocation> location, QString userId,
                                                    QString orgId) {
    const QString orgFile = co_await location->orgDb(userId, orgId);
    auto reading = deviceOnlyRowsOnDisk(keys, orgFile, LocalDbKeyNames::org(userId, orgId));
    const CarriedRows rows = co_await std::move(reading);
    if (!rows.isEmpty()) {
        registry->carryOver(userId, orgId, std::make_shared<const CarriedRows>(rows));
    }
    co_await removeOrgFilesWhileClosed(keys, location, userId, orgId, rows.count(QStringLiteral("outbox")) > 0);
}

QCoro::Task<void> removeUserWhileClosed(std::shared_ptr<KeyStore> keys, std::shared_ptr<LocalDbLocation> location,
                                        QString userId) {
    const LocalDataPaths paths = co_await location->paths();
    const QString userDir = paths.userDir(userId);
    // Set-aside copies keep their old keys under names of their own.
    co_await wipeQuarantine(userDir, *keys);
    const QString prefix = LocalDbKeyNames::userPrefix(userId);
    std::function<bool(const QString &)> ofUser = [prefix](const QString &name) { return name.startsWith(prefix); };
    co_await keys->deleteWhere(std::move(ofUser));
    co_await deleteLocalDataDirectory(userDir);
}

QCoro::Task<int> deleteFromTable(Transaction &tx, const char *table, const char *where, const QString &id) {
    const QString sql =
        QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE ") + QLatin1String(where);
    SqlArgs args{id};
    auto deleting = tx.customUpdate(sql, args);
    co_return co_await std::move(deleting);
}

}  // namespace

QCoro::Task<void> deleteOrgFiles(ProviderContainer &container, QString userId, QString orgId) {
    // The app may be quitting while the files go: the container is not touched once it is gone.
    const QPointer<ProviderContainer> alive(&container);
    co_await cancelVideoCompressions(container, userId, orgId);
    if (!alive) {
        co_return;
    }
    std::shared_ptr<LocalDatabases> registry = container.read(localDatabasesProvider);
    std::shared_ptr<KeyStore> keys = container.read(keyStoreProvider);
    std::shared_ptr<LocalDbLocation> location = container.read(localDbLocationProvider);
    std::shared_ptr<UserDatabase> userDb = userDbFor(container, userId);
    std::function<QCoro::Task<void>()> action = [keys, location, userId, orgId] {
        return removeOrgFilesWhileClosed(keys, location, userId, orgId, false);
    };
    auto closing = registry->closedWhile(userId, orgId, std::move(action));
    co_await std::move(closing);
    if (userDb) {
        auto deleting = userDb->customUpdate(QStringLiteral("DELETE FROM exported_outbox WHERE org_id = ?"), {orgId});
        co_await std::move(deleting);
    }
    if (!alive) {
        co_return;
    }
    co_await deleteTempCopies(container, userId, orgId);
    if (alive) {
        co_await deleteVideoTempLeftovers(container);
    }
}

// await-safe: `container` is used after a wait only once `alive` says it lives
QCoro::Task<void> moveOrgIntoMemory(ProviderContainer &container, QString userId, QString orgId) {
    const QPointer<ProviderContainer> alive(&container);
    co_await cancelVideoCompressions(container, userId, orgId);
    if (!alive) {
        co_return;
    }
    std::shared_ptr<LocalDatabases> registry = container.read(localDatabasesProvider);
    std::shared_ptr<KeyStore> keys = container.read(keyStoreProvider);
    std::shared_ptr<LocalDbLocation> location = container.read(localDbLocationProvider);
    std::function<QCoro::Task<void>()> action = [registry, keys, location, userId, orgId] {
        return moveOrgFilesIntoMemoryWhileClosed(registry, keys, location, userId, orgId);
    };
    auto closing = registry->closedWhile(userId, orgId, std::move(action));
    co_await std::move(closing);
    if (!alive) {
        co_return;
    }
    co_await deleteTempCopies(container, userId, orgId);
    if (alive) {
        co_await deleteVideoTempLeftovers(container);
    }
}

QCoro::Task<void> purgeConversationRows(OrgDatabase &db, QString conversationId, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    {
        auto reading =
            tx->customSelect(QStringLiteral("SELECT id FROM projects WHERE channel_id = ?"), {conversationId});
        const SqlResultSet projects = co_await std::move(reading);
        QStringList ids;
        for (const auto &row : projects.rows) {
            ids << std::get<QString>(row.front());
        }
        auto purging = sync::purgeProjectRows(db, ids, tx.get());
        co_await std::move(purging);
    }
    const QString &c = conversationId;  // await-safe: names this frame's own parameter
    // Rows that point at others go first.
    co_await deleteFromTable(
        *tx, "reactions", "conversation_id = ?1 OR message_id IN (SELECT id FROM messages WHERE conversation_id = ?1)",
        c);
    co_await deleteFromTable(*tx, "card_responses", "conversation_id = ?1", c);
    co_await deleteFromTable(
        *tx, "app_reactions",
        "conversation_id = ?1 OR message_id IN (SELECT id FROM messages WHERE conversation_id = ?1)", c);
    co_await deleteFromTable(*tx, "message_pins", "conversation_id = ?1", c);
    co_await deleteFromTable(*tx, "messages", "conversation_id = ?1", c);
    co_await deleteFromTable(*tx, "files", "conversation_id = ?1", c);
    co_await deleteFromTable(*tx, "page_drafts",
                             "conversation_id = ?1 OR page_id IN (SELECT id FROM pages WHERE conversation_id = ?1)", c);
    for (const char *table : {"pages", "conversation_members", "conversation_state", "thread_state", "scope_state",
                              "drafts", "edit_drafts", "app_channel_members"}) {
        co_await deleteFromTable(*tx, table, "conversation_id = ?1", c);
    }
    co_await tx->commit();
}

namespace {

// One wipe under way, from its start to its end.
class WipeUnderWay {
public:
    explicit WipeUnderWay(std::shared_ptr<WipeActivity> activity) : _activity(std::move(activity)) {
        _activity->begin();
    }
    WipeUnderWay(const WipeUnderWay &) = delete;
    WipeUnderWay &operator=(const WipeUnderWay &) = delete;
    ~WipeUnderWay() { _activity->end(); }

private:
    std::shared_ptr<WipeActivity> _activity;
};

}  // namespace

QCoro::Task<void> LocalDataWiper::whenIdle() { co_return; }

DeviceLocalDataWiper::DeviceLocalDataWiper(ProviderContainer &container) : _container(&container) {}

QCoro::Task<void> DeviceLocalDataWiper::whenIdle() {
    const std::shared_ptr<WipeActivity> activity = _activity;
    while (activity->running() > 0) {
        co_await nextSignal(activity.get(), &WipeActivity::idle);
    }
}

namespace {
// The organisation is gone for the account: what a full disk kept of it can never be stored.
// Leaving it asked first and let go of them already; otherwise they are named once.
void orgGone(ProviderContainer &container, const QString &userId, const QString &orgId) {
    container.read(localDatabasesProvider)->orgRemoved(userId, orgId);
    if (const std::shared_ptr<DiskFullWrites> kept = container.read(diskFullWritesProvider)) {
        kept->letGoOf(userId, orgId, false);
    }
}
}  // namespace

namespace {
// What the account wrote in the organisation's copy and the service never had (queued sends,
// edits and drafts, and the edits and replies kept only here), by UnstoredKind: the copy goes
// as the organisation is gone for the account, and that is said, not done in silence. None
// when the copy cannot be read (it is then no worse than before).
struct CopyLost {
    QList<int> kinds = QList<int>(kUnstoredKinds, 0);
    int other = 0;
    bool any() const { return other > 0 || std::any_of(kinds.begin(), kinds.end(), [](int n) { return n > 0; }); }
};
CopyLost copyLostOf(const KeptCounts &kept) {
    CopyLost lost;
    lost.kinds[int(UnstoredKind::message)] = kept.of(KeptKind::message);
    lost.kinds[int(UnstoredKind::messageEdit)] = kept.of(KeptKind::messageEdit);
    lost.kinds[int(UnstoredKind::draft)] = kept.of(KeptKind::draft);
    lost.kinds[int(UnstoredKind::reply)] = kept.of(KeptKind::reply);
    lost.kinds[int(UnstoredKind::page)] = kept.of(KeptKind::pageEdit);
    lost.kinds[int(UnstoredKind::description)] = kept.of(KeptKind::descriptionEdit);
    lost.other = kept.of(KeptKind::other) + kept.of(KeptKind::field);
    return lost;
}
QCoro::Task<CopyLost> ownUnsentOf(QPointer<ProviderContainer> container, QString orgId) {
    CopyLost lost;
    try {
        std::shared_ptr<OrgDatabase> db = container->read(orgDbProvider(orgId));
        if (!db) co_return lost;
        auto open = db->ensureOpen();
        co_await std::move(open);
        auto counting = countKeptRows(db->executor());
        const KeptCounts kept = co_await std::move(counting);
        lost = copyLostOf(kept);
    } catch (...) {
        logSafe(QStringLiteral("local data: what waited in an organisation's copy could not be counted"),
                std::current_exception());
    }
    co_return lost;
}
}  // namespace

QCoro::Task<void> DeviceLocalDataWiper::wipeOrg(QString userId, QString orgId) {
    const WipeUnderWay underWay(_activity);
    if (!_container) co_return;
    orgGone(*_container, userId, orgId);
    if (std::shared_ptr<UserDatabase> userDb = userDbFor(*_container, userId)) {
        auto deleting = userDb->customUpdate(QStringLiteral("DELETE FROM memberships WHERE org_id = ?"), {orgId});
        co_await std::move(deleting);
    }
    co_await wipeOrgFiles(userId, orgId);
}

// await-safe: every caller holds the wiper by a shared_ptr; _container is looked at after each wait before use
QCoro::Task<void> DeviceLocalDataWiper::wipeOrgFiles(QString userId, QString orgId) {
    const WipeUnderWay underWay(_activity);
    if (!_container) co_return;
    // Counted before the copy goes (a sign-out counting then finds nothing to ask about): the
    // account signed in hears once how many of what went with it.
    CopyLost lost;
    if (_container->read(localDataUserIdProvider) == std::optional<QString>(userId)) {
        const std::shared_ptr<const LocalDataCompanions> companions = _container->read(localDataCompanionsProvider);
        if (companions && companions->writeTyped) {
            try {
                auto writing = companions->writeTyped();
                co_await std::move(writing);
            } catch (...) {
                logSafe(QStringLiteral("local data: what was typed could not be written before a copy went"),
                        std::current_exception());
            }
            if (!_container) co_return;
        }
        auto counting = ownUnsentOf(_container, orgId);
        lost = co_await std::move(counting);
        if (!_container) co_return;
    }
    orgGone(*_container, userId, orgId);
    co_await deleteOrgFiles(*_container, userId, orgId);
    if (lost.any()) {
        logSafe(QStringLiteral("local data: what waited in the copy of an organisation the account left went with it"));
        Q_EMIT appUnstoredWrites().copyLost(userId, lost.kinds, lost.other);
    }
}

// await-safe: every caller holds the wiper by a shared_ptr; _container is looked at after each wait before use
QCoro::Task<void> DeviceLocalDataWiper::wipeUser(QString userId) {
    const WipeUnderWay underWay(_activity);
    if (!_container) co_return;
    co_await cancelVideoCompressions(*_container, userId, std::nullopt);
    if (!_container) co_return;
    ProviderContainer &container = *_container;
    std::shared_ptr<LocalDatabases> registry = container.read(localDatabasesProvider);
    std::shared_ptr<KeyStore> keys = container.read(keyStoreProvider);
    std::shared_ptr<LocalDbLocation> location = container.read(localDbLocationProvider);
    std::function<QCoro::Task<void>()> action = [keys, location, userId] {
        return removeUserWhileClosed(keys, location, userId);
    };
    const std::optional<QString> signedIn = container.read(localDataUserIdProvider);
    if (signedIn && *signedIn != userId) {
        // Only the signed-in user's databases are open, and they stay open: another user's copy
        // goes while that user's databases are held closed.
        auto ready = registry->openable(userId, std::nullopt);
        co_await std::move(ready);
        auto removed = std::make_shared<OneShotEvent>();
        registry->holdClosed(userId, untilSet(removed));
        std::exception_ptr failure;
        try {
            auto removing = action();
            co_await std::move(removing);
        } catch (...) {
            failure = std::current_exception();
        }
        removed->set();
        if (failure) std::rethrow_exception(failure);
    } else {
        auto closing = registry->closedWhile(userId, std::nullopt, std::move(action));
        co_await std::move(closing);
    }
    // What in-memory databases handed over as they closed goes with the user.
    registry->dropCarried(userId);
    if (!_container) co_return;
    co_await deleteTempCopies(*_container, userId, std::nullopt);
    if (!_container) co_return;
    co_await deleteVideoTempLeftovers(*_container);
}

// await-safe: every caller holds the wiper by a shared_ptr; _container is looked at after each wait before use
QCoro::Task<void> DeviceLocalDataWiper::wipeLeftovers(std::optional<QString> keep) {
    const WipeUnderWay underWay(_activity);
    if (!_container) co_return;
    std::shared_ptr<LocalDbLocation> location = _container->read(localDbLocationProvider);
    std::shared_ptr<KeyStore> keys = _container->read(keyStoreProvider);
    const QStringList users = co_await location->userIds();
    for (const QString &user : users) {
        if (!_container) co_return;
        if (user != keep) {
            co_await wipeUser(user);
        }
    }
    if (!keep) {
        const LocalDataPaths paths = co_await location->paths();
        co_await deleteLocalDataDirectory(paths.root());
    }
    const std::optional<QString> keptPrefix =
        keep ? std::optional<QString>(LocalDbKeyNames::userPrefix(*keep)) : std::nullopt;
    std::function<bool(const QString &)> unowned = [keptPrefix](const QString &name) {
        return name.startsWith(kKeyPrefix) && !(keptPrefix && name.startsWith(*keptPrefix));
    };
    co_await keys->deleteWhere(std::move(unowned));
    if (!_container) co_return;
    const auto companions = companionsOf(*_container);
    if (companions->deleteTempCopiesExcept) {
        try {
            auto deleting = companions->deleteTempCopiesExcept(keep);
            co_await std::move(deleting);
        } catch (...) {
        }
    }
    if (!_container) co_return;
    co_await deleteVideoTempLeftovers(*_container);
}

// await-safe: every caller holds the wiper by a shared_ptr; _container is looked at after each wait before use
QCoro::Task<void> DeviceLocalDataWiper::purgeConversation(OrgDatabase &db, QString conversationId) {
    const WipeUnderWay underWay(_activity);
    co_await purgeConversationRows(db, conversationId);
    auto reading = db.customSelect(QStringLiteral("SELECT id FROM org LIMIT 1"));
    const SqlResultSet org = co_await std::move(reading);
    if (org.rows.empty() || !_container) {
        co_return;
    }
    const QString orgId = std::get<QString>(org.rows.front().front());
    const auto companions = companionsOf(*_container);
    if (companions->pruneFileCache) {
        try {
            auto pruning = companions->pruneFileCache(orgId);
            co_await std::move(pruning);
        } catch (...) {
            logSafe(QStringLiteral("local data: pruning the file cache failed"), std::current_exception());
        }
    }
    if (!_container) co_return;
    if (const std::optional<QString> user = _container->read(localDataUserIdProvider)) {
        co_await deleteTempCopies(*_container, *user, orgId);
    }
}

const Provider<std::shared_ptr<const LocalDataCompanions>> localDataCompanionsProvider(
    QStringLiteral("localDataCompanionsProvider"),
    [](Ref &) { return std::shared_ptr<const LocalDataCompanions>(std::make_shared<LocalDataCompanions>()); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<LocalDataWiper>> localDataWiperProvider(
    QStringLiteral("localDataWiperProvider"),
    [](Ref &ref) { return std::shared_ptr<LocalDataWiper>(std::make_shared<DeviceLocalDataWiper>(ref.container())); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
