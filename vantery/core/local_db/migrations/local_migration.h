#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_reset_reason.h"
#include "vantery/core/local_db/query_executor.h"

namespace vantery::local_db {

// Why the migration started a database afresh.
enum class LocalDbRebuild {
    schemaChanged,  // same version, another schema hash
    missingStep,    // an older version with no upgrade step
    downgrade,      // written by a newer schema version
};

// "LocalDbRebuild." followed by the value's name.
QString toString(LocalDbRebuild cause);
LocalDbResetReason resetReasonOf(LocalDbRebuild cause);

// What a database object offers its migration.
class LocalMigrationHooks {
public:
    virtual ~LocalMigrationHooks() = default;
    // Announces a rebuild once it is committed.
    virtual void rebuilt(LocalDbRebuild cause) = 0;
    // Stores outbox rows that cannot stay in the database; completes once they are stored.
    // Does nothing when the database has nowhere to put them.
    virtual QCoro::Task<void> exportOutbox(SqlResultSet rows) = 0;
};

// The migration of the three local database classes. A new file is created; a file whose
// version or schema hash differs from the class's is emptied and created again, carrying
// the class's kept tables across. Every change of a file, together with its new hash and
// version, is one transaction: a crash leaves the old file or the new one. Outbox rows the
// new schema cannot take are handed to `hooks` before that transaction commits.
GeneratedDatabase::MigrationStrategy localMigrationStrategy(std::shared_ptr<LocalMigrationHooks> hooks);

// The schema hash stored in the file's header (0 when none was ever written).
QCoro::Task<quint32> readSchemaHash(QueryExecutor &executor);

}  // namespace vantery::local_db
