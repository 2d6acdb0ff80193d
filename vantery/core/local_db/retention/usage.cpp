/*
 * Measures the space in use in one organisation's local databases by asking SQLite, not the file
 * system. The provider starts one shared task per organisation id; the task holds the databases
 * while their page counts are read one after another, then adds a sum over the file cache's own
 * table. Without a user database, that share stays 0.
 */
#include "vantery/core/local_db/retention/usage.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

QCoro::Task<qint64> pragmaValue(GeneratedDatabase &db, QString name) {
    auto reading = db.customSelect(QStringLiteral("PRAGMA ") + name);
    const SqlResultSet rs = co_await std::move(reading);
    const int column = rs.columns.indexOf(name);
    co_return std::get<qint64>(rs.rows.at(0).at(column < 0 ? 0 : column));
}

// Takes the pointers by value so that the coroutine frame keeps the databases alive across
// suspensions; measureLocalDataUsage itself only gets references.
QCoro::Task<LocalDataUsage> measureHeld(std::shared_ptr<FilesDatabase> filesDb, std::shared_ptr<OrgDatabase> orgDb,
                                        std::shared_ptr<UserDatabase> userDb) {
    co_return co_await measureLocalDataUsage(*filesDb, *orgDb, userDb.get());
}

}  // namespace

QString toString(const LocalDataUsage &u) {
    return QStringLiteral("LocalDataUsage(org: %1, files: %2, user: %3, fullFiles: %4)")
        .arg(u.org)
        .arg(u.files)
        .arg(u.user)
        .arg(u.fullFiles);
}

QCoro::Task<qint64> databaseBytes(GeneratedDatabase &db) {
    const qint64 pages = co_await pragmaValue(db, QStringLiteral("page_count"));
    const qint64 free = co_await pragmaValue(db, QStringLiteral("freelist_count"));
    const qint64 size = co_await pragmaValue(db, QStringLiteral("page_size"));
    // With 100 pages, 20 of them free, and 4096 bytes a page: (100 - 20) * 4096 = 327680.
    co_return (pages - free) * size;
}

QCoro::Task<qint64> fullFilesBytes(FilesDatabase &filesDb) {
    // sum() over no rows is NULL; coalesce makes it 0, so an empty cache still yields an integer
    // for std::get.
    auto reading = filesDb.customSelect(
        QStringLiteral("SELECT coalesce(sum(size), 0) AS n FROM file_entries WHERE variant = 'full'"));
    const SqlResultSet rs = co_await std::move(reading);
    co_return std::get<qint64>(rs.rows.at(0).at(0));
}

QCoro::Task<LocalDataUsage> measureLocalDataUsage(FilesDatabase &filesDb, OrgDatabase &orgDb, UserDatabase *userDb) {
    LocalDataUsage usage;
    usage.org = co_await databaseBytes(orgDb);
    usage.files = co_await databaseBytes(filesDb);
    if (userDb) {
        usage.user = co_await databaseBytes(*userDb);
    }
    usage.fullFiles = co_await fullFilesBytes(filesDb);
    co_return usage;
}

const ProviderFamily<SharedTask<LocalDataUsage>, QString> localDataUsageProvider(
    QStringLiteral("localDataUsageProvider"),
    [](Ref &ref, const QString &orgId) {
        return SharedTask<LocalDataUsage>::start(
            measureHeld(ref.watch(filesDbProvider(orgId)), ref.watch(orgDbProvider(orgId)), ref.watch(userDbProvider)));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
