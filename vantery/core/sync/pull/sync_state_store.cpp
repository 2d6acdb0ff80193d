/*
 * Reads and upserts the sync_state row through the session the caller picks: with `outer`, the
 * statement belongs to that transaction and stands or falls with it; without it, it goes straight
 * to the database.
 */
#include "vantery/core/sync/pull/sync_state_store.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::sync {

using local_db::OrgDatabase;
using local_db::Transaction;

QCoro::Task<std::optional<local_db::SyncStateRow>> readSyncState(OrgDatabase &db, Transaction *outer) {
    local_db::DatabaseSession &session = outer ? static_cast<local_db::DatabaseSession &>(*outer) : db;
    auto reading = session.select(db.syncState(), QStringLiteral("id = 1"));
    const std::vector<local_db::SyncStateRow> rows = co_await std::move(reading);
    // No row yet is a normal result, not an error.
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return rows.front();
}

QCoro::Task<void> writeSyncState(OrgDatabase &db, local_db::SyncStateCompanion companion, Transaction *outer) {
    // Replaces any id the caller set, so a second write meets the same row.
    companion.id = qint64(1);
    local_db::DatabaseSession &session = outer ? static_cast<local_db::DatabaseSession &>(*outer) : db;
    auto writing = session.upsert(db.syncState(), companion);
    co_await std::move(writing);
}

}  // namespace vantery::sync
