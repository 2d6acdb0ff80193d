#pragma once

// The single path by which server rows enter an organisation database: each server table name
// has a mirror (its local table, keys, mapping and natural key), and a pending local edit wins
// until the server holds a strictly newer version.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/enums_tables.h"

namespace vantery::local_db {

class OrgDatabase;
class Transaction;
struct ServerRowMapping;

// One mirrored server table.
struct Mirror {
    const char *localTable;
    const char *localKey;   // the local primary key, which server rows are matched by
    const char *serverKey;  // the server's row id; deleteRows deletes by it
    const ServerRowMapping *mapping;
    std::vector<const char *> naturalKey;
    bool readState = false;  // conversation_state and thread_state: the read marker never moves back
    // A batch's rows are written grouped by this column's value (order kept within a group), so
    // the inserts into indexes that lead with it land side by side instead of across the tree.
    // Only for tables without a natural key: their rows never depend on each other's order.
    const char *clusterBy = nullptr;
};

// The mirror of a server table name; an invalid-argument error "not a mirrored table" naming
// "table" for any other name.
const Mirror &mirrorOf(const QString &serverTable);
// Every mirrored server table name.
QStringList mirroredTables();

// Every operation runs in a transaction of its own, or inside `outer` when the caller holds one;
// a failure leaves none of its writes behind.
QCoro::Task<void> upsertRows(OrgDatabase &db, QString table, QList<ServerRow> rows, QDateTime fetchedAt,
                             Transaction *outer = nullptr);
// The same with the fetch time in microseconds (callers that compare fetched_at afterwards).
QCoro::Task<void> upsertRowsAt(OrgDatabase &db, QString table, QList<ServerRow> rows, qint64 fetchedAtMicros,
                               Transaction *outer = nullptr);
// Rows of one server table being mapped on the thread pool, so the mapping overlaps the
// caller's other writes; upsertMappingAt writes them as upsertRowsAt writes the rows. A table
// that is not mirrored throws here; a row that cannot be mapped throws from upsertMappingAt.
struct MappingRows;
std::shared_ptr<MappingRows> startMapping(const QString &table, QList<ServerRow> rows, qint64 fetchedAtMicros);
// Inside `outer`, the reads such an upsert decides on can be made ahead, while earlier writes
// of the caller are still running: started only once those writes are queued (so the reads see
// them). Once it returns rows, the mapping's rows are in it: they are written through it (with
// forgetReads first when something else was written to the transaction since). None when the
// rows are written some other way (upsertMappingAt then does it all). A row that cannot be
// mapped throws here, and again from upsertMappingAt.
struct PreparedMapping;
QCoro::Task<std::shared_ptr<PreparedMapping>> prepareMappingAt(OrgDatabase &db, std::shared_ptr<MappingRows> mapping,
                                                               Transaction *outer);
void forgetReads(PreparedMapping &prepared);
// `queued`, when given, is called once the upsert's last write is on its way to the database
// thread, if it is written as one batch inside `outer` or writes nothing (never otherwise).
QCoro::Task<void> upsertMappingAt(OrgDatabase &db, std::shared_ptr<MappingRows> mapping,
                                  Transaction *outer = nullptr, std::shared_ptr<PreparedMapping> prepared = nullptr,
                                  std::function<void()> queued = {});
// Deletes by the server key; a row made on this device and never confirmed survives unless
// `includeUnconfirmed`.
QCoro::Task<void> deleteRows(OrgDatabase &db, QString table, QStringList ids, bool includeUnconfirmed = false,
                             Transaction *outer = nullptr);
QCoro::Task<void> setLocalState(OrgDatabase &db, QString table, QString key, LocalState state,
                                Transaction *outer = nullptr);
// Deletes other members' answers to cards of these messages that this device may not show.
QCoro::Task<void> dropHiddenCardAnswers(OrgDatabase &db, QSet<QString> messageIds, QDateTime now,
                                        Transaction *outer = nullptr);

}  // namespace vantery::local_db
