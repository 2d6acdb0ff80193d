/*
 * Builds the data object of a change frame from plain JSON rows. Those rows carry no declared
 * column types, so each type is inferred from the column's name together with the value it holds,
 * and the list of columns is made from one of the two records passed in.
 */
#include "tests/support/stand_in_backend/change_frames.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

QString columnType(const QString &column, const QJsonValue &value) {
    const bool timeName = column.endsWith(QLatin1String("_at")) || column.endsWith(QLatin1String("_until"));
    const bool idName = column == QLatin1String("id") || column.endsWith(QLatin1String("_id"));
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has a single number type, so the value decides: 3 gives int8 and 2.5 gives float8.
        return d == double(qint64(d)) ? QStringLiteral("int8") : QStringLiteral("float8");
    }
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QStringLiteral("jsonb");
    case QJsonValue::String: {
        const QString text = value.toString();
        // The name alone is not enough: "app-1" under app_id is no UUID and stays text, and a UUID
        // under a column not named as an id does too.
        if (idName && !QUuid::fromString(text).isNull()) {
            return QStringLiteral("uuid");
        }
        if (timeName && World::parseTimestamp(text)) {
            return QStringLiteral("timestamptz");
        }
        return QStringLiteral("text");
    }
    default:
        // A null has no content to inspect, so the name decides: a null deleted_at is timestamptz,
        // a null parent_id is uuid and a null body is text.
        return timeName ? QStringLiteral("timestamptz") : idName ? QStringLiteral("uuid") : QStringLiteral("text");
    }
}

QJsonObject postgresChangeData(const QString &type, const QString &table, const QJsonObject &record,
                               const QJsonObject &oldRecord, const QString &commitTimestamp) {
    // Columns from the fullest record: an update's new row, else the row that went.
    const QJsonObject &shape = record.isEmpty() ? oldRecord : record;
    QJsonArray columns;
    for (auto it = shape.begin(); it != shape.end(); ++it) {
        columns.append(QJsonObject{{QStringLiteral("name"), it.key()},
                                   {QStringLiteral("type"), columnType(it.key(), it.value())}});
    }
    QJsonObject data{{QStringLiteral("type"), type},
                     {QStringLiteral("table"), table},
                     {QStringLiteral("schema"), QStringLiteral("public")},
                     {QStringLiteral("commit_timestamp"), commitTimestamp},
                     {QStringLiteral("columns"), columns},
                     {QStringLiteral("errors"), QJsonValue::Null}};
    // An empty object means that this side of the change does not exist, so its key is left out
    // instead of being sent as {}.
    if (!record.isEmpty()) {
        data.insert(QStringLiteral("record"), record);
    }
    if (!oldRecord.isEmpty()) {
        data.insert(QStringLiteral("old_record"), oldRecord);
    }
    return data;
}

}  // namespace vantery::test
