#pragma once

// The "data" of a postgres_changes frame as the realtime service sends it: type, table,
// schema, commit time, the records and "columns" (name and type of each column). Clients
// convert every record through "columns", so one builder serves every sender.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

QJsonObject postgresChangeData(const QString &type, const QString &table, const QJsonObject &record,
                               const QJsonObject &oldRecord, const QString &commitTimestamp);

// The column type the database would declare for `column` holding `value` ("uuid",
// "timestamptz", "text", "bool", "int8", "float8", "jsonb").
QString columnType(const QString &column, const QJsonValue &value);

}  // namespace vantery::test
