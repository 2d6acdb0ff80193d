/*
 * Maps a ScheduleTable value to its table name, outbox operations, column lists and server
 * mapping, so the write code can follow one path for both tables. Where the tables differ, the
 * test is for holidays and anything else counts as schedules, so a new enum value needs its own
 * case in those functions.
 */
#include "vantery/features/schedule/data/schedule_table.h"

#include "vantery/core/local_db/mappers/org_mappers.h"

namespace vantery::schedule {

QString tableName(ScheduleTable table) {
    return table == ScheduleTable::holidays ? QStringLiteral("holidays") : QStringLiteral("schedules");
}

outbox::OutboxOp upsertOp(ScheduleTable table) {
    return table == ScheduleTable::holidays ? outbox::OutboxOp::upsertHoliday : outbox::OutboxOp::upsertSchedule;
}

outbox::OutboxOp deleteOp(ScheduleTable table) {
    return table == ScheduleTable::holidays ? outbox::OutboxOp::deleteHoliday : outbox::OutboxOp::deleteSchedule;
}

// Apart from user_id, enqueueScheduleUpsert takes from its values only the columns listed here, so
// a new editable column must be added to reach the local row and the payload.
const QStringList &writableColumns(ScheduleTable table) {
    static const QStringList schedules{
        QStringLiteral("weekdays"),  QStringLiteral("start_time"),     QStringLiteral("end_time"),
        QStringLiteral("time_zone"), QStringLiteral("effective_from"), QStringLiteral("effective_until"),
        QStringLiteral("note")};
    static const QStringList holidays{QStringLiteral("name"), QStringLiteral("starts_on"), QStringLiteral("ends_on")};
    return table == ScheduleTable::holidays ? holidays : schedules;
}

// Both tables share this list. It is static, as callers keep a reference or pointer to it.
const QStringList &insertOnlyColumns(ScheduleTable) {
    // The owner is fixed when the row is made; the server stamps the times itself.
    static const QStringList columns{QStringLiteral("id"), QStringLiteral("org_id"), QStringLiteral("user_id")};
    return columns;
}

QString toString(ScheduleTable table) { return QStringLiteral("ScheduleTable.") + tableName(table); }

const local_db::ServerRowMapping &serverMapping(ScheduleTable table) {
    return table == ScheduleTable::holidays ? local_db::holidayFromServer : local_db::scheduleFromServer;
}

}  // namespace vantery::schedule
