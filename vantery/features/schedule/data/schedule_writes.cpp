/*
 * Changes a local schedule or holiday row and queues the matching outbox entry, passing one
 * transaction through every step so that both are committed together. An upsert first reads the
 * stored row, whose owner and fetched time shape the write, then builds one map that feeds both
 * the local row and the payload. A delete needs no such lookup. Both return the seq of the queued
 * entry once the commit is done.
 */
#include "vantery/features/schedule/data/schedule_writes.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"

namespace vantery::schedule {

using local_db::SqlArgs;

namespace {

// The map's keys onto the local row: pending, with the server's times left as they are.
QCoro::Task<void> writeLocal(local_db::Transaction &tx, ScheduleTable table, QJsonObject map) {
    const local_db::MappedRow mapped = local_db::mapServerRow(serverMapping(table), map, 0);
    const local_db::TableSchema &schema = mapped.table();
    QStringList columns;
    QStringList updates;
    SqlArgs args;
    for (const auto &[index, value] : mapped.columns()) {
        const QString name = QLatin1String(schema.columns[index].name);
        // Left out of the insert and the update alike, so an existing row keeps its values and a
        // local edit never looks like a confirmation by the server.
        if (name == QLatin1String("fetched_at") || name == QLatin1String("server_updated_at")) {
            continue;
        }
        columns << name;
        args.push_back(value);
        // The id is the conflict key and stays as it is; any other column, such as note, yields
        // "note = excluded.note". Columns that are not listed keep their stored value on conflict.
        if (name != QLatin1String("id")) {
            updates << name + QStringLiteral(" = excluded.") + name;
        }
    }
    // Added to the names and the arguments together, since the two lists must match in length and
    // order for the placeholders to bind correctly.
    columns << QStringLiteral("local_state");
    args.emplace_back(QStringLiteral("pending"));
    updates << QStringLiteral("local_state = excluded.local_state");
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO ") + tableName(table) + QStringLiteral(" (") +
                        columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                        marks.join(QStringLiteral(", ")) + QStringLiteral(") ON CONFLICT (id) DO UPDATE SET ") +
                        updates.join(QStringLiteral(", "));
    co_await tx.customUpdate(sql, std::move(args));
}

}  // namespace

// Separates two kinds of nothing: an empty result means there is no local row, while an empty
// field means the row exists but that column holds no value of the expected type. The indexes
// below follow the order of the SELECT.
QCoro::Task<std::optional<StoredScheduleRow>> storedScheduleRow(local_db::Transaction &tx, ScheduleTable table,
                                                                QString id) {
    SqlArgs args{id};
    const local_db::SqlResultSet found = co_await tx.customSelect(
        QStringLiteral("SELECT fetched_at, user_id FROM ") + tableName(table) + QStringLiteral(" WHERE id = ?"),
        std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    const auto &row = found.rows.front();
    StoredScheduleRow stored;
    if (const auto *at = std::get_if<qint64>(&row[0])) {
        stored.fetchedAt = *at;
    }
    if (const auto *user = std::get_if<QString>(&row[1])) {
        stored.userId = *user;
    }
    co_return stored;
}

QCoro::Task<qint64> enqueueScheduleUpsert(local_db::OrgDatabase &db, outbox::Outbox &outbox, QString rowId,
                                          bool creates, qint64 nowMicros, QString orgId, ScheduleTable table,
                                          QJsonObject values, std::optional<QString> ownerUserId) {
    auto tx = db.transaction();
    const std::optional<StoredScheduleRow> stored = co_await storedScheduleRow(*tx, table, rowId);
    // A row made locally and edited before the server confirmed it still counts as new: with
    // creates false and a stored row without fetchedAt, this is true, so the entry still announces
    // a creation.
    const bool isNew = creates || !stored || !stored->fetchedAt;

    QJsonObject map{{QStringLiteral("id"), rowId}, {QStringLiteral("org_id"), orgId}};
    const QString userKey = QStringLiteral("user_id");
    const std::optional<QString> storedUser = stored ? stored->userId : std::nullopt;
    if (table == ScheduleTable::schedules) {
        // A passed owner wins over the stored one. With neither, the key stays out of the map and
        // therefore out of the payload too.
        if (const auto owner = ownerUserId ? ownerUserId : storedUser) {
            map.insert(userKey, *owner);
        }
    } else if (values.contains(userKey)) {
        map.insert(userKey, values.value(userKey));  // null: a holiday of the whole organisation
    } else {
        // An edit that does not mention the owner keeps it: renaming a holiday stored for user
        // "u1" writes and sends "u1" again. Without a stored owner an explicit null is written.
        map.insert(userKey, storedUser ? QJsonValue(*storedUser) : QJsonValue());
    }
    // Keys outside the writable list are dropped. A column missing from values is not put in the
    // map, whereas one present as null is copied as null.
    for (const QString &column : writableColumns(table)) {
        if (values.contains(column)) {
            map.insert(column, values.value(column));
        }
    }
    // Tests for a missing local row, not isNew, so editing a row that is still unsynced keeps its
    // first created_at. Neither time is in the column lists below, so they stay local.
    if (!stored) {
        map.insert(QStringLiteral("created_at"), nowMicros);
        map.insert(QStringLiteral("updated_at"), nowMicros);
    }
    co_await writeLocal(*tx, table, map);

    local_db::JsonMap sent = local_db::JsonMap::object();
    // Insert-only columns travel with updates as well, and "new" tells the two cases apart. A
    // holiday edit that changes only the name sends id, org_id, user_id and name.
    for (const QStringList *set : {&insertOnlyColumns(table), &writableColumns(table)}) {
        for (const QString &column : *set) {
            if (column == QLatin1String("id")) {
                sent["id"] = rowId.toStdString();
            } else if (column == QLatin1String("org_id")) {
                sent["org_id"] = orgId.toStdString();
            } else if (map.contains(column)) {
                sent[column.toStdString()] = local_db::toOrderedJson(map.value(column));
            }
        }
    }
    local_db::JsonMap payload = local_db::JsonMap::object();
    payload["new"] = isNew;
    payload["values"] = std::move(sent);
    // Queued on the same transaction and before the commit; passing tx is what ties the entry to
    // the row change.
    const qint64 seq = co_await outbox.enqueue(upsertOp(table), rowId, tableName(table), std::move(payload),
                                               std::nullopt, std::nullopt, std::nullopt, tx.get());
    co_await tx->commit();
    co_return seq;
}

// Queues the delete without checking whether the row is stored or was ever confirmed by the
// server.
QCoro::Task<qint64> enqueueScheduleDelete(local_db::OrgDatabase &db, outbox::Outbox &outbox, QString rowId,
                                          ScheduleTable table) {
    auto tx = db.transaction();
    QStringList ids{rowId};
    co_await local_db::deleteRows(db, tableName(table), std::move(ids), true, tx.get());
    const qint64 seq = co_await outbox.enqueue(deleteOp(table), rowId, tableName(table), local_db::JsonMap::object(),
                                               std::nullopt, std::nullopt, std::nullopt, tx.get());
    co_await tx->commit();
    co_return seq;
}

}  // namespace vantery::schedule
