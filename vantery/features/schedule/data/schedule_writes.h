#pragma once

// Local-first writes of schedules and holidays: each changes the local row and queues one
// outbox entry in the same transaction.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <optional>

#include "vantery/features/schedule/data/schedule_table.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::schedule {

// Writes the row (pending) and queues its upsert. `values` are column values in server form
// (dates and times of day as text, weekdays as a list of integers); `creates` says that the
// feature makes a new row; `ownerUserId` names the owner of a new schedule. The entry's seq.
QCoro::Task<qint64> enqueueScheduleUpsert(local_db::OrgDatabase &db, outbox::Outbox &outbox, QString rowId,
                                          bool creates, qint64 nowMicros, QString orgId, ScheduleTable table,
                                          QJsonObject values, std::optional<QString> ownerUserId = std::nullopt);
// Deletes the local row (also one the server never saw) and queues the delete. The entry's seq.
QCoro::Task<qint64> enqueueScheduleDelete(local_db::OrgDatabase &db, outbox::Outbox &outbox, QString rowId,
                                          ScheduleTable table);

// Facts of a stored row: when the server last confirmed it (none: never) and its owner.
struct StoredScheduleRow {
    std::optional<qint64> fetchedAt;
    std::optional<QString> userId;
};
QCoro::Task<std::optional<StoredScheduleRow>> storedScheduleRow(local_db::Transaction &tx, ScheduleTable table,
                                                                QString id);

}  // namespace vantery::schedule
