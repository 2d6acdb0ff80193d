#pragma once

#include <QCoroTask>
#include <QtCore/QString>

#include "vantery/core/local_db/query_executor.h"

namespace vantery::local_db {

class UserDatabase;

// Stores outbox rows of organisation `orgId` that a rebuild could not keep in the user
// database's exported_outbox, stamped with `exportedAtMicros`, in the given order. Rows
// already stored by an earlier attempt of the same rebuild (same organisation, seq and
// creation time) are not stored twice.
QCoro::Task<void> exportOutboxRows(UserDatabase &userDb, QString orgId, SqlResultSet rows, qint64 exportedAtMicros);

}  // namespace vantery::local_db
