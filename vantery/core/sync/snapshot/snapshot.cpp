/*
 * Supplies the steps for bringing server rows into the local database: reading tables the backend
 * may lack, merging repeated rows, writing them table by table, and choosing and deleting stored
 * rows that have vanished. The steps are tied together by time. writeSnapshot passes on a fetch
 * time in microseconds, and removableKeys compares the stored one with a cut-off in the same unit,
 * so rows fetched at or after the cut-off are not picked for removal.
 */
#include "vantery/core/sync/snapshot/snapshot.h"

#include <QCoroTimer>
#include <QtCore/QTimer>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/pull/pull_round.h"

namespace vantery::sync {

namespace {
constexpr int kKeyChunk = 400;

// An exception_ptr can only be inspected by rethrowing it, so it must not be null. Errors of any
// other type give no code.
std::optional<QString> postgrestCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code;
    } catch (...) {
    }
    return std::nullopt;
}
}  // namespace

// The pointer leads into the snapshot and is valid only while that is alive and unchanged. Null
// means the key is absent, which differs from a key with an empty list. If a key occurs twice, the
// first one wins.
const QList<ServerRow> *rowsOf(const Snapshot &snapshot, const QString &key) {
    for (const auto &[name, rows] : snapshot) {
        if (name == key) {
            return &rows;
        }
    }
    return nullptr;
}

// Example: a start 1234 ms after the epoch gives 1234000. A row stamped 1234567, in the same
// millisecond, is not below that and is kept.
qint64 storedBeforeMicros(const QDateTime &start) { return start.toMSecsSinceEpoch() * 1000; }

bool isMissingTableError(const std::exception_ptr &error) {
    const auto code = postgrestCode(error);
    // The first code is PostgREST's, the second PostgreSQL's own, as either layer can report the
    // missing table. An empty optional equals neither, so other errors answer false.
    return code == QLatin1String("PGRST205") || code == QLatin1String("42P01");
}

bool isMissingColumnError(const std::exception_ptr &error) {
    const auto code = postgrestCode(error);
    return code == QLatin1String("42703") || code == QLatin1String("PGRST204");
}

QCoro::Task<QList<ServerRow>> optionalTable(QCoro::Task<QList<ServerRow>> read, bool missingColumns) {
    try {
        // The read's error surfaces at this await, so it has to stand inside the try.
        QList<ServerRow> rows = co_await std::move(read);
        co_return rows;
    } catch (const PostgrestException &) {
        const std::exception_ptr error = std::current_exception();
        if (!isMissingTableError(error) && !(missingColumns && isMissingColumnError(error))) {
            // Rethrows the original exception, so callers still see its code.
            throw;
        }
    }
    co_return QList<ServerRow>{};
}

QueryFilter eqFilter(QString column, QString value) {
    // The strings are captured by value, so the filter may outlive the caller's arguments.
    return [column, value](PostgrestQuery &q) { q.eq(column, value); };
}

QueryFilter eqFilter(QString column, QString value, QString column2, QString value2) {
    return [=](PostgrestQuery &q) { q.eq(column, value).eq(column2, value2); };
}

QCoro::Task<QList<ServerRow>> selectRows(SupabaseClient *client, QString table, QString columns, QueryFilter filter) {
    PostgrestQuery query = client->from(table);
    query.select(columns);
    if (filter) {
        filter(query);
    }
    auto sending = query.execute();
    const QJsonValue answer = co_await std::move(sending);
    co_return serverRowsOf(answer);
}

QSet<QString> textsOf(const QList<ServerRow> &rows, const QString &field) {
    QSet<QString> out;
    for (const ServerRow &row : rows) {
        const QJsonValue v = row.value(field);
        // Null, missing and non-string values are skipped rather than turned into empty strings.
        if (v.isString()) {
            out.insert(v.toString());
        }
    }
    return out;
}

// One row per id: the first position, the last contents.
QList<ServerRow> uniqueById(const QList<ServerRow> &rows) {
    QList<ServerRow> out;
    // Id to index in the output. The output only grows, so the indexes stay right.
    QHash<QString, qsizetype> at;
    for (const ServerRow &row : rows) {
        const QJsonValue id = row.value(QLatin1String("id"));
        if (!id.isString()) {
            // Rows without a string id cannot be compared, so all of them are kept.
            out.append(row);
            continue;
        }
        const auto found = at.constFind(id.toString());
        if (found != at.cend()) {
            // For the rows a, b, a' (a' having the same id as a) the result is a', b.
            out[*found] = row;
        } else {
            at.insert(id.toString(), out.size());
            out.append(row);
        }
    }
    return out;
}

QCoro::Task<void> writeSnapshot(local_db::OrgDatabase &db, Snapshot snapshot, qint64 fetchedAtMicros,
                                local_db::Transaction *tx, int slice) {
    const QStringList mirrored = local_db::mirroredTables();
    // Shared by all tables, so the pause also falls between the last slice of one table and the
    // first of the next, but not before the very first write.
    bool first = true;
    for (auto &[table, rows] : snapshot) {
        if (!mirrored.contains(table)) {
            continue;
        }
        // Slice 200 splits 450 rows into 200, 200 and 50. Without a slice, all rows of a table go
        // in one call.
        const qsizetype step = slice > 0 ? slice : std::max<qsizetype>(rows.size(), 1);
        for (qsizetype start = 0; start < rows.size(); start += step) {
            if (slice > 0 && !first) {
                // Large scopes leave the event loop a turn between slices.
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(0);
                co_await timer;
            }
            first = false;
            // A row the store refuses is logged and left out, as a pull page does: thrown here,
            // it would roll back the whole load, whose next try meets the same row.
            auto writing = upsertSkippingBadRows(db, QString(), table, rows.mid(start, step), fetchedAtMicros, tx);
            co_await std::move(writing);
        }
    }
}

// Rows in any local state other than 'synced' are left alone, whatever their age. The table,
// column and condition become part of the SQL text; only the values are bound.
QCoro::Task<QStringList> removableKeys(local_db::Transaction &tx, QString table, QString keyColumn, QString condition,
                                       local_db::SqlArgs values, qint64 cutoffMicros) {
    // Bound last, because its placeholder follows those in the condition. The parentheses around
    // the condition keep an OR inside it from bypassing the state and age tests.
    values.push_back(cutoffMicros);
    auto reading = tx.customSelect(QStringLiteral("SELECT ") + keyColumn + QStringLiteral(" FROM ") + table +
                                       QStringLiteral(" WHERE (") + condition +
                                       QStringLiteral(") AND local_state = 'synced' AND (fetched_at IS NULL OR "
                                                      "fetched_at < ?)"),
                                   std::move(values));
    const local_db::SqlResultSet result = co_await std::move(reading);
    QStringList keys;
    for (const auto &row : result.rows) {
        if (const auto *text = std::get_if<QString>(&row.front())) {
            keys << *text;
        }
    }
    co_return keys;
}

// Tests nothing but the key, so state and age must already have been checked, as removableKeys
// does, within the same transaction. With no keys, no statement runs.
QCoro::Task<void> deleteKeys(local_db::Transaction &tx, QString table, QString keyColumn, QStringList keys) {
    for (qsizetype start = 0; start < keys.size(); start += kKeyChunk) {
        auto deleting = tx.customUpdate(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + keyColumn +
                                            QStringLiteral(" IN (SELECT value FROM json_each(?))"),
                                        {local_db::jsonListArg(keys.mid(start, kKeyChunk))});
        co_await std::move(deleting);
    }
}

}  // namespace vantery::sync
