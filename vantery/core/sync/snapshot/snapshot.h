#pragma once

// What the snapshot loaders (organisation, conversation windows, work scopes) share: the
// snapshot itself, the cut-off that keeps rows written after a request started, the optional
// tables of the backend, and waiting for a group of parallel reads.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <exception>
#include <utility>
#include <vector>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/sync/api/sync_api.h"

namespace vantery {
class SupabaseClient;
}
namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

// Server table name to rows, written in this order.
using Snapshot = std::vector<std::pair<QString, QList<ServerRow>>>;

// The rows under `key`, or none when the snapshot lacks the key.
const QList<ServerRow> *rowsOf(const Snapshot &snapshot, const QString &key);

// The start of a request as a cut-off: whole milliseconds, in microseconds. Rows fetched at or
// after it were written while the request ran and are never taken as vanished.
qint64 storedBeforeMicros(const QDateTime &start);

// The backend has no such table ("PGRST205", "42P01") or column ("42703", "PGRST204").
bool isMissingTableError(const std::exception_ptr &error);
bool isMissingColumnError(const std::exception_ptr &error);

// The read's rows; an empty list when the table (or, with `missingColumns`, a column) does not
// exist on the backend. Every other error propagates.
QCoro::Task<QList<ServerRow>> optionalTable(QCoro::Task<QList<ServerRow>> read, bool missingColumns = false);

// The filter `column` = `value`; with a second pair, both.
QueryFilter eqFilter(QString column, QString value);
QueryFilter eqFilter(QString column, QString value, QString column2, QString value2);

// One request without paging.
QCoro::Task<QList<ServerRow>> selectRows(SupabaseClient *client, QString table, QString columns, QueryFilter filter);

// The string values of `field` over the rows.
QSet<QString> textsOf(const QList<ServerRow> &rows, const QString &field);

// One row per id: the first position, the last contents.
QList<ServerRow> uniqueById(const QList<ServerRow> &rows);

// Writes each mirrored key's rows through the single write path with the fetch time, in key
// order; `slice` rows per call with a turn of the event loop between calls when given. Rows the
// store refuses for what they hold are logged and left out.
QCoro::Task<void> writeSnapshot(local_db::OrgDatabase &db, Snapshot snapshot, qint64 fetchedAtMicros,
                                local_db::Transaction *tx, int slice = 0);

// Ids of the stored rows of `table` that a snapshot may remove: synced, and fetched before the
// cut-off (or never). `condition` narrows them (bound with `values`).
QCoro::Task<QStringList> removableKeys(local_db::Transaction &tx, QString table, QString keyColumn, QString condition,
                                       local_db::SqlArgs values, qint64 cutoffMicros);

// Deletes rows of `table` whose `keyColumn` is one of `keys`, 400 keys per statement.
QCoro::Task<void> deleteKeys(local_db::Transaction &tx, QString table, QString keyColumn, QStringList keys);

}  // namespace vantery::sync
