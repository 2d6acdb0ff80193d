#include "vantery/core/local_db/lifecycle/carried_rows.h"

#include "vantery/core/local_db/schema/kept_ledger.h"

namespace vantery::local_db {

namespace {
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
}  // namespace

const QStringList &deviceOnlyTables() { return deviceOnlyTableNames(); }

bool CarriedRows::isEmpty() const {
    for (const auto &[table, rows] : tables) {
        if (!rows.rows.empty()) {
            return false;
        }
    }
    return true;
}

qsizetype CarriedRows::count(const QString &table) const {
    for (const auto &[name, rows] : tables) {
        if (name == table) {
            return qsizetype(rows.rows.size());
        }
    }
    return 0;
}

QCoro::Task<CarriedRows> readDeviceOnlyRows(QueryExecutor &executor) {
    CarriedRows out;
    const SqlResultSet present = co_await executor.runSelect(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), {});
    QStringList existing;
    for (const auto &row : present.rows) {
        if (const auto *name = std::get_if<QString>(&row.front())) {
            existing << *name;
        }
    }
    // await-safe: the list of device-only tables is a static that lives as long as the process
    for (const QString &table : deviceOnlyTables()) {
        if (!existing.contains(table)) {
            continue;
        }
        const QString order = table == QLatin1String("outbox") ? QStringLiteral(" ORDER BY seq") : QString();
        SqlResultSet rows = co_await executor.runSelect(QStringLiteral("SELECT * FROM ") + quoted(table) + order, {});
        out.tables.emplace_back(table, std::move(rows));
    }
    // The rows written here and not yet on the server (pending and failed messages, reactions,
    // uploads...): the queued writes and the timeline's "Not sent" rows refer to them, and the
    // next database gets nothing else of them until they are sent.
    const SqlResultSet mirrored = co_await executor.runSelect(
        QStringLiteral("SELECT m.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
                       "WHERE m.type = 'table' AND c.name = 'local_state' ORDER BY m.name"),
        {});
    // await-safe: `mirrored` is this frame's own result, which nothing else reaches
    for (const auto &row : mirrored.rows) {
        // await-safe: it points into `mirrored`, this frame's own
        const auto *table = std::get_if<QString>(&row.front());
        if (!table || deviceOnlyTables().contains(*table)) {
            continue;
        }
        SqlResultSet rows = co_await executor.runSelect(
            QStringLiteral("SELECT * FROM ") + quoted(*table) + QStringLiteral(" WHERE local_state <> 'synced'"), {});
        if (!rows.rows.empty()) {
            out.tables.emplace_back(*table, std::move(rows));
        }
    }
    co_return out;
}

QCoro::Task<void> writeDeviceOnlyRows(QueryExecutor &executor, const CarriedRows &rows) {
    BatchedStatements batch;
    for (const auto &[table, result] : rows.tables) {
        if (result.rows.empty() || result.columns.isEmpty()) {
            continue;
        }
        QStringList columns;
        QStringList marks;
        for (const QString &column : result.columns) {
            columns << quoted(column);
            marks << QStringLiteral("?");
        }
        batch.statements << QStringLiteral("INSERT OR IGNORE INTO ") + quoted(table) + QStringLiteral(" (") +
                                columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        const int index = int(batch.statements.size()) - 1;
        for (const auto &row : result.rows) {
            batch.runs.push_back({index, row});
        }
    }
    if (batch.runs.empty()) {
        co_return;
    }
    co_await executor.runBatched(batch);
}

QCoro::Task<bool> holdsDeviceOnlyRows(QueryExecutor &executor) {
    QStringList parts;
    for (const QString &table : deviceOnlyTables()) {
        parts << QStringLiteral("EXISTS (SELECT 1 FROM ") + quoted(table) + QLatin1Char(')');
    }
    const SqlResultSet rs = co_await executor.runSelect(QStringLiteral("SELECT ") + parts.join(QStringLiteral(" OR ")), {});
    const auto *value = rs.rows.empty() ? nullptr : std::get_if<qint64>(&rs.rows.front().front());
    co_return value && *value != 0;
}

}  // namespace vantery::local_db
