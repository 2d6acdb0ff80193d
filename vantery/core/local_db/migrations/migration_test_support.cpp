/*
 * Builds a user and an organisation database over encrypted files and opens and closes them in a
 * fixed order. Opening runs each migration, and outbox rows rescued from the organisation database
 * pass through its hooks into the user database, so that one has to be open first and closed last.
 */
#include "vantery/core/local_db/migrations/migration_test_support.h"

#include "vantery/core/local_db/lifecycle/outbox_export.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db::migration_test {

const QString kOrgId = QStringLiteral("11111111-2222-4333-8444-555555555555");

const QString kOlderOutboxSql = QStringLiteral(
    "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, op TEXT NOT NULL, entity_table TEXT NOT NULL, "
    "entity_id TEXT NOT NULL, conversation_id TEXT, depends_on INTEGER, payload TEXT NOT NULL, base TEXT, "
    "state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, error_code TEXT, progress TEXT)");

// `beforeExport` sees the rows before they are moved on; if it throws, the exception leaves here
// and nothing is exported.
QCoro::Task<void> RecordingHooks::exportOutbox(SqlResultSet rows) {
    if (beforeExport) {
        beforeExport(rows);
    }
    if (userDb) {
        auto exporting = exportOutboxRows(*userDb, kOrgId, std::move(rows), kExportAt);
        co_await std::move(exporting);
    }
}

std::shared_ptr<QueryExecutor> encryptedExecutor(const QString &file) {
    QByteArray key(32, Qt::Uninitialized);
    // Bytes run 1, 8, 15 up to 218 (31 * 7 + 1), the same in every process, so a file written by
    // one can be reopened by another.
    for (int i = 0; i < key.size(); ++i) {
        key[i] = char(i * 7 + 1);
    }
    return openEncryptedExecutor(file, key);
}

DatabasePair databasesIn(const QString &dir) {
    DatabasePair pair;
    pair.user = std::make_shared<UserDatabase>(encryptedExecutor(dir + QStringLiteral("/user.db")));
    pair.org = std::make_shared<OrgDatabase>(encryptedExecutor(dir + QStringLiteral("/org.db")), QStringLiteral("u"));
    pair.userHooks = std::make_shared<RecordingHooks>();
    pair.orgHooks = std::make_shared<RecordingHooks>();
    // Non-owning: `pair.user` must outlive any migration of the organisation database. The user
    // hooks keep a null `userDb`, so they export nothing.
    pair.orgHooks->userDb = pair.user.get();
    pair.user->setMigrationStrategy(localMigrationStrategy(pair.userHooks));
    pair.org->setMigrationStrategy(localMigrationStrategy(pair.orgHooks));
    return pair;
}

// await-safe: every caller blocks on it in test::await, holding `pair` as its local
QCoro::Task<void> openBoth(DatabasePair &pair) {
    co_await pair.user->ensureOpen();
    co_await pair.org->ensureOpen();
}

// await-safe: every caller blocks on it in test::await, holding `pair` as its local
QCoro::Task<void> closeBoth(DatabasePair &pair) {
    co_await pair.org->executor().close();
    co_await pair.user->executor().close();
}

}  // namespace vantery::local_db::migration_test
