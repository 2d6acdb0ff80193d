#pragma once

// The two local-first calendar tables: working-hours schedules and holidays. One set of code
// serves both; the value says which table and which columns travel.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::local_db {
struct ServerRowMapping;
}

namespace vantery::schedule {

enum class ScheduleTable { schedules, holidays };

// "schedules" or "holidays": the local and the server table.
QString tableName(ScheduleTable table);
outbox::OutboxOp upsertOp(ScheduleTable table);
outbox::OutboxOp deleteOp(ScheduleTable table);
// The columns an update may change.
const QStringList &writableColumns(ScheduleTable table);
// Further columns sent only when the row is created on the server.
const QStringList &insertOnlyColumns(ScheduleTable table);
// "ScheduleTable.schedules".
QString toString(ScheduleTable table);
// The mapping of the table's server rows onto its local rows.
const local_db::ServerRowMapping &serverMapping(ScheduleTable table);

}  // namespace vantery::schedule
