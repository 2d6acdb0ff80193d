/*
 * Keeps a numbered log of message ids in a TEMP table that triggers fill, so that a caller can
 * note a position and later ask whether the log still covers everything since. Callers get the log
 * through `of`, which keeps one shared creation task per database object in a process-wide
 * registry; `create` opens the database and then runs the table and trigger statements. After that
 * the triggers do the writing, and `position` and `reaches` only read. The log holds its database
 * weakly, so a registry entry does not keep the database alive.
 */
#include "vantery/features/messages/data/touch_log.h"

#include <QtCore/QHash>
#include <stdexcept>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::messages {

// The SQL texts below spell this name out; only the lookups in `sqlite_sequence` bind the
// constant. A rename has to change both, or `position` finds no row and answers 0.
const QString TouchLog::kTable = QStringLiteral("vty_message_touches");

namespace {

using local_db::SharedTask;
using local_db::SqlArgs;
using local_db::SqlValue;

// Counts attempts, not successes: it goes up before the database is opened, so a failed creation
// and its retry make two.
int gCreations = 0;

// One entry per database object; removed when the object goes or its creation fails.
QHash<const local_db::OrgDatabase *, SharedTask<std::shared_ptr<TouchLog>>> &registry() {
    static QHash<const local_db::OrgDatabase *, SharedTask<std::shared_ptr<TouchLog>>> logs;
    return logs;
}

// The table comes first because the triggers refer to it. Every statement says IF NOT EXISTS, so a
// retry after a creation that failed halfway passes over what is already there. The trim keeps
// 20000 rows, the value of `kKept`: inserting seq 20001 deletes seq 1 and leaves 2 to 20001.
// AUTOINCREMENT keeps numbers from being reused after such deletes.
QStringList creatingStatements() {
    QStringList out{
        QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS vty_message_touches (seq INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, message_id TEXT)"),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS vty_message_touches_trim AFTER INSERT ON "
                       "vty_message_touches BEGIN DELETE FROM vty_message_touches WHERE seq <= new.seq - 20000; END"),
    };
    // A deleted row has only `old` values, the other events use `new`. The four-argument `arg`
    // fills all places at once, so `%2` gives both the trigger's name and its event, as in
    // `vty_message_touches_messages_INSERT`. The insert target has no schema prefix because SQLite
    // refuses one inside a trigger body.
    const auto rowTrigger = [](const QString &table, const QString &event, const QString &idColumn) {
        const QString ref = event == QLatin1String("DELETE") ? QStringLiteral("old.") : QStringLiteral("new.");
        return QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS vty_message_touches_%1_%2 AFTER %2 ON main.%1 "
                              "BEGIN INSERT INTO vty_message_touches (message_id) VALUES (%3%4); END")
            .arg(table, event, ref, idColumn);
    };
    for (const QString &event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")}) {
        out.append(rowTrigger(QStringLiteral("messages"), event, QStringLiteral("id")));
    }
    for (const QString &table : {QStringLiteral("reactions"), QStringLiteral("app_reactions")}) {
        for (const QString &event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")}) {
            out.append(rowTrigger(table, event, QStringLiteral("message_id")));
        }
    }
    // The outbox has no message column, so the id is taken out of the JSON payload. The WHEN
    // clause keeps other queued operations out of the log.
    out.append(QStringLiteral(
        "CREATE TEMP TRIGGER IF NOT EXISTS vty_message_touches_outbox_INSERT AFTER INSERT ON main.outbox WHEN new.op "
        "IN ('addReaction', 'removeReaction') BEGIN INSERT INTO vty_message_touches (message_id) VALUES "
        "(json_extract(new.payload, '$.message_id')); END"));
    out.append(QStringLiteral(
        "CREATE TEMP TRIGGER IF NOT EXISTS vty_message_touches_outbox_DELETE AFTER DELETE ON main.outbox WHEN old.op "
        "IN ('addReaction', 'removeReaction') BEGIN INSERT INTO vty_message_touches (message_id) VALUES "
        "(json_extract(old.payload, '$.message_id')); END"));
    return out;
}

// SQL NULL holds no integer and gives nullopt, which lets `reaches` tell an empty table from a
// real lowest number.
std::optional<qint64> intOf(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) {
        return *i;
    }
    return std::nullopt;
}

}  // namespace

int TouchLog::creationsRun() { return gCreations; }

// Throws inside the calling coroutine, so whoever awaits `position` or `reaches` gets the error.
// The returned pointer keeps the database alive for the whole query.
std::shared_ptr<local_db::OrgDatabase> TouchLog::db() const {
    auto db = _db.lock();
    if (!db) {
        throw std::logic_error("touch log: the database is gone");
    }
    return db;
}

QCoro::Task<std::shared_ptr<TouchLog>> TouchLog::create(std::shared_ptr<local_db::OrgDatabase> db) {
    ++gCreations;
    co_await db->ensureOpen();
    for (const QString &sql : creatingStatements()) {
        auto run = db->customStatement(sql);
        co_await std::move(run);
    }
    co_return std::make_shared<TouchLog>(db);
}

QCoro::Task<std::shared_ptr<TouchLog>> TouchLog::of(std::shared_ptr<local_db::OrgDatabase> db) {
    const local_db::OrgDatabase *key = db.get();  // await-safe: a key into the registry; the frame holds `db`
    auto &logs = registry();
    auto found = logs.find(key);
    if (found == logs.end()) {
        // The handler captures the bare address alone; capturing the shared pointer would keep the
        // database alive and the signal would never come. Dropping the entry also stops a later
        // database at the same address from finding the old log.
        QObject::connect(db.get(), &QObject::destroyed, [key] { registry().remove(key); });
        // The task is stored before the first wait of this coroutine, so a second caller arriving
        // meanwhile finds it and waits for the same creation.
        found = logs.insert(key, SharedTask<std::shared_ptr<TouchLog>>::start(create(db)));
    }
    // A copy, because the registry may change during the wait and leave the iterator dangling.
    const SharedTask<std::shared_ptr<TouchLog>> pending = *found;
    try {
        std::shared_ptr<TouchLog> log = co_await pending.wait();
        co_return log;
    } catch (...) {
        auto again = registry().find(key);
        // Several callers can fail on one task. Only an entry that still holds that task is
        // erased, so a newer attempt started by another caller stays.
        if (again != registry().end() && *again == pending) {
            registry().erase(again);
        }
        throw;
    }
}

QCoro::Task<qint64> TouchLog::position() {
    auto database = db();
    SqlArgs args{kTable};
    // SQLite writes the `sqlite_sequence` row at the first insert, hence the 0 for a new log. The
    // number stays when the trim deletes rows.
    auto run = database->customSelect(
        QStringLiteral("SELECT coalesce((SELECT seq FROM temp.sqlite_sequence WHERE name = ?), 0) AS p"),
        std::move(args));
    const auto result = co_await std::move(run);
    co_return result.rows.empty() ? 0 : intOf(result.rows.front().front()).value_or(0);
}

QCoro::Task<bool> TouchLog::reaches(qint64 after) {
    auto database = db();
    SqlArgs args{kTable};
    auto run = database->customSelect(QStringLiteral("SELECT (SELECT min(seq) FROM temp.vty_message_touches) AS "
                                                     "lowest, (SELECT seq FROM temp.sqlite_sequence WHERE name = ?) "
                                                     "AS newest"),
                                      std::move(args));
    const auto result = co_await std::move(run);
    // A select of two subqueries without FROM gives exactly one row, so `front()` has something to
    // return even for an empty log.
    const auto lowest = intOf(result.rows.front().at(0));
    const qint64 newest = intOf(result.rows.front().at(1)).value_or(0);
    if (lowest) {
        // The rows must start no later than the first number after `after`. With rows 2 to 20001,
        // `reaches(1)` is true since 2 <= 2, while `reaches(0)` is false because touch 1 is gone.
        co_return *lowest <= after + 1;
    }
    // With no rows left, the log is complete only if nothing was numbered after `after`.
    co_return newest <= after;
}

}  // namespace vantery::messages
