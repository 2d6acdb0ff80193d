#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <utility>
#include <vector>

#include "vantery/core/local_db/query_executor.h"

namespace vantery::local_db {

// The tables of an organisation database whose rows exist nowhere but on this device: queued
// writes, their bytes and drafts (the tables a schema rebuild keeps).
const QStringList &deviceOnlyTables();

// Their rows, read from one database to be written into the next one of the same organisation
// when it moves between memory and disk.
struct CarriedRows {
    std::vector<std::pair<QString, SqlResultSet>> tables;
    bool isEmpty() const;
    // Rows of `table`; 0 when it was not read.
    qsizetype count(const QString &table) const;
};

// The rows of the device-only tables that exist in the database (outbox rows in seq order),
// and the rows of every mirrored table that are not in step with the server yet.
QCoro::Task<CarriedRows> readDeviceOnlyRows(QueryExecutor &executor);
// Inserts `rows` in one batch; a row whose key is taken already keeps the stored one.
QCoro::Task<void> writeDeviceOnlyRows(QueryExecutor &executor, const CarriedRows &rows);
// Whether any device-only table holds a row.
QCoro::Task<bool> holdsDeviceOnlyRows(QueryExecutor &executor);

}  // namespace vantery::local_db
