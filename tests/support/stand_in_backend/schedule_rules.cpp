#include "tests/support/stand_in_backend/schedule_rules.h"

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

PgError scheduleRefusal(const QString &table) {
    return PgError(403, QStringLiteral("42501"),
                   QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
}

PgError scheduleCheckViolation(const QString &table, const QString &constraint) {
    return PgError(400, QStringLiteral("23514"),
                   QStringLiteral("new row for relation \"%1\" violates check constraint \"%2\"").arg(table, constraint));
}

QString scheduleText(const QJsonObject &row, const char *column) { return row.value(QLatin1String(column)).toString(); }

}  // namespace

bool isScheduleTable(const QString &table) {
    return table == QLatin1String("schedules") || table == QLatin1String("holidays");
}

void checkScheduleOwner(const World &world, const QString &userId, const QString &table, const QJsonObject &row) {
    const QString role = world.orgRole(userId, scheduleText(row, "org_id"));
    if (role.isEmpty()) throw scheduleRefusal(table);
    const QJsonValue owner = row.value(QLatin1String("user_id"));
    if (table == QLatin1String("schedules") || owner.isString()) {
        if (owner.toString() != userId) throw scheduleRefusal(table);
        return;
    }
    if (role != QLatin1String("owner") && role != QLatin1String("admin")) throw scheduleRefusal(table);
}

void checkScheduleWrite(const World &world, const QString &userId, const QString &table, const QJsonObject &row) {
    checkScheduleOwner(world, userId, table, row);
    // The stored texts are zero-padded (HH:MM, yyyy-mm-dd), so they compare as text.
    if (table == QLatin1String("schedules")) {
        if (scheduleText(row, "end_time") <= scheduleText(row, "start_time")) throw scheduleCheckViolation(table, "schedules_end_after_start");
        const QJsonValue until = row.value(QLatin1String("effective_until"));
        if (until.isString() && until.toString() < scheduleText(row, "effective_from")) {
            throw scheduleCheckViolation(table, "schedules_until_after_from");
        }
    } else if (scheduleText(row, "ends_on") < scheduleText(row, "starts_on")) {
        throw scheduleCheckViolation(table, "holidays_ends_after_starts");
    }
}

}  // namespace vantery::test
