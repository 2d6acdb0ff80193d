#pragma once

// The single sync_state row (id 1) of an organisation database.

#include <QCoroTask>
#include <optional>

#include "vantery/core/local_db/schema/sync_state_tables.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

QCoro::Task<std::optional<local_db::SyncStateRow>> readSyncState(local_db::OrgDatabase &db,
                                                                 local_db::Transaction *outer = nullptr);
// Inserts the row with id 1, or updates the present columns of the existing one; absent columns
// keep their values.
QCoro::Task<void> writeSyncState(local_db::OrgDatabase &db, local_db::SyncStateCompanion companion,
                                 local_db::Transaction *outer = nullptr);

}  // namespace vantery::sync
