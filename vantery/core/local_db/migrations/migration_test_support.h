#pragma once

// Opening the databases of one test directory with the store's migration, for the
// migration tests and their child process.
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/local_db/migrations/local_migration.h"

namespace vantery::local_db {
class OrgDatabase;
class UserDatabase;
class FilesDatabase;
}  // namespace vantery::local_db

namespace vantery::local_db::migration_test {

extern const QString kOrgId;
// An outbox of an older build: it lacks created_at, which the current one requires, so its
// rows cannot be copied into the current table.
extern const QString kOlderOutboxSql;
constexpr qint64 kExportAt = 1'760'000'000'000'000;

// Records rebuilds and exports rescued outbox rows into a user database (when one is set).
class RecordingHooks final : public LocalMigrationHooks {
public:
    void rebuilt(LocalDbRebuild cause) override { rebuilds.push_back(cause); }
    QCoro::Task<void> exportOutbox(SqlResultSet rows) override;

    std::vector<LocalDbRebuild> rebuilds;
    UserDatabase *userDb = nullptr;
    // Runs before each export; may throw to fail it.
    std::function<void(const SqlResultSet &)> beforeExport;
};

// An executor on the encrypted file `file` under the tests' fixed key.
std::shared_ptr<QueryExecutor> encryptedExecutor(const QString &file);

// The user and organisation databases of `dir` ("user.db", "org.db"), each with the store's
// migration; the organisation's rescued outbox rows go to the user database.
struct DatabasePair {
    std::shared_ptr<UserDatabase> user;
    std::shared_ptr<OrgDatabase> org;
    std::shared_ptr<RecordingHooks> userHooks;
    std::shared_ptr<RecordingHooks> orgHooks;
};
DatabasePair databasesIn(const QString &dir);
// Opens both (the user database first), which migrates them.
QCoro::Task<void> openBoth(DatabasePair &pair);
QCoro::Task<void> closeBoth(DatabasePair &pair);

}  // namespace vantery::local_db::migration_test
