/*
 * Serves schedules and holidays from the local database and queues changes to them for the server.
 * Reads are live queries that call back with a freshly mapped list whenever their tables change. A
 * change checks the user and the stored row, writes through the outbox, then reads the row back,
 * so the caller gets what was stored without waiting for the server. Failed writes can be queued
 * again or discarded, and a discard also tries to bring back the server's copy. Missing sign-in,
 * organisation, database or outbox ends a change with one "not allowed" error, while a live query
 * without a database reports an empty result.
 */
#include "vantery/features/schedule/data/schedule_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/schedule/data/schedule_rows_remote.h"
#include "vantery/features/schedule/data/schedule_writes.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::schedule {

using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;

// The row mappers read by position, so this order is fixed: schedulesFromRows takes id from 0,
// weekdays from 2 and note from 8. A column added in the middle shifts every later index there.
const char *const kScheduleColumns =
    "id, user_id, weekdays, start_time, end_time, time_zone, effective_from, effective_until, note";
// Read by position in holidaysFromRows, from id at 0 to ends_on at 4.
const char *const kHolidayColumns = "id, user_id, name, starts_on, ends_on";

namespace {

// A missing column, a NULL and a value that is not text all give an empty string. For a required
// date or time the parser then decides whether the row is readable.
QString textAt(const std::vector<SqlValue> &row, size_t i) {
    if (i >= row.size()) return {};
    const auto *text = std::get_if<QString>(&row[i]);
    return text ? *text : QString();
}

// Keeps NULL apart from an empty text. The difference matters for a holiday's user_id, where no
// value means the whole organisation, and for effective_until, where it means no end date is set.
std::optional<QString> optionalTextAt(const std::vector<SqlValue> &row, size_t i) {
    if (i >= row.size()) return std::nullopt;
    const auto *text = std::get_if<QString>(&row[i]);
    return text ? std::optional<QString>(*text) : std::nullopt;
}

// Reads a JSON list such as "[1,2,3]" into a set, so order and duplicates are lost: "[3,1,3]"
// gives 1 and 3. Text that is not a JSON list, the empty string included, throws, which makes the
// row mapper skip that row.
QSet<int> weekdaysOf(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        throw std::invalid_argument("weekdays are not a list");
    }
    QSet<int> days;
    for (const QJsonValue &day : doc.array()) {
        if (!day.isDouble()) throw std::invalid_argument("a weekday is not a number");
        days.insert(day.toInt());
    }
    return days;
}

// Call it only inside a catch block: it logs the exception being handled at that moment.
void logUnreadable() { logSafe(QStringLiteral("schedule: a stored row is unreadable"), std::current_exception()); }

QJsonObject jsonOf(const ScheduleRowValues &values) {
    QJsonObject out;
    for (const auto &[column, value] : values) {
        out.insert(column, value);
    }
    return out;
}

// Runs a query now and after each change to the given tables, mapping every result to T for
// onValue. The returned object owns the subscription: keep it for as long as values are wanted,
// and destroy it to stop them.
template <class T>
ScheduleWatch followQuery(const std::shared_ptr<local_db::OrgDatabase> &db, QString sql, SqlArgs args,
                          QSet<QString> tables, std::function<T(const SqlResultSet &)> map,
                          std::function<void(const T &)> onValue, WatchError onError) {
    if (!db) {
        // No database: one empty result, as for an empty table.
        auto holder = std::make_unique<QObject>();
        // Delivered from the event loop, after the caller has received the holder. The holder is
        // the timer's context, so destroying it first cancels the call.
        QTimer::singleShot(0, holder.get(), [onValue] { onValue(T{}); });
        return holder;
    }
    auto holder = std::make_unique<QObject>();
    auto *watch = new local_db::QueryWatch(*db, std::move(sql), std::move(args), std::move(tables));
    // The holder becomes the owner, so the raw pointer captured by the two lambdas below lives as
    // long as their connections.
    watch->setParent(holder.get());
    QObject::connect(watch, &local_db::QueryWatch::resultChanged, holder.get(),
                     [watch, map, onValue] { onValue(map(watch->result())); });
    // onError may be empty, and a failure is then ignored.
    QObject::connect(watch, &local_db::QueryWatch::failed, holder.get(),
                     [watch, onError] { if (onError) onError(watch->lastError()); });
    return holder;
}

// The table and column names come from fixed choices, and only the id is caller data, bound as ?1.
QCoro::Task<SqlResultSet> selectOne(local_db::OrgDatabase &db, ScheduleTable table, QString id) {
    const QString sql = QStringLiteral("SELECT ") +
                        QLatin1String(table == ScheduleTable::schedules ? kScheduleColumns : kHolidayColumns) +
                        QStringLiteral(" FROM ") + tableName(table) + QStringLiteral(" WHERE id = ?1");
    SqlArgs args{id};
    SqlResultSet rows = co_await db.customSelect(sql, std::move(args));
    co_return rows;
}

// The one stored schedule with that id; none when it is missing or unreadable.
QCoro::Task<std::optional<WorkSchedule>> storedSchedule(local_db::OrgDatabase &db, QString id) {
    const SqlResultSet rows = co_await selectOne(db, ScheduleTable::schedules, id);
    // The mapper skips unreadable rows, so a damaged row looks the same as a missing one to the
    // callers, which answer both with "not allowed".
    std::vector<WorkSchedule> found = schedulesFromRows(rows);
    if (found.empty()) co_return std::nullopt;
    std::optional<WorkSchedule> one = found.front();
    co_return one;
}

QCoro::Task<std::optional<Holiday>> storedHoliday(local_db::OrgDatabase &db, QString id) {
    const SqlResultSet rows = co_await selectOne(db, ScheduleTable::holidays, id);
    std::vector<Holiday> found = holidaysFromRows(rows);
    if (found.empty()) co_return std::nullopt;
    std::optional<Holiday> one = found.front();
    co_return one;
}

// A holiday without an owner belongs to the whole organisation and passes for any signed-in user
// here. The server has the last word: if it answers 42501, the replay handler drops the write and
// restores its copy.
bool mayChange(const Holiday &holiday, const QString &me) { return !holiday.userId || *holiday.userId == me; }

}  // namespace

// Returned as a pointer for the callers to rethrow. The text is a function, so it is looked up in
// the language in use when shown. 42501 is also the code the replay handlers treat as a refusal by
// the server.
std::exception_ptr scheduleNotAllowed() {
    LocalizedText text = [](const AppLocalizations &l) { return l.scheduleErrorNotAllowed(); };
    return std::make_exception_ptr(
        AppException(std::nullopt, std::move(text), false, QStringLiteral("42501")));
}

// One bad row must not empty the whole list: each row has its own try block, and a row that throws
// is logged and left out. The push comes last, so a half-filled schedule is never added.
std::vector<WorkSchedule> schedulesFromRows(const SqlResultSet &rows) {
    std::vector<WorkSchedule> out;
    out.reserve(rows.rows.size());
    for (const auto &row : rows.rows) {
        try {
            WorkSchedule s;
            s.id = textAt(row, 0);
            s.userId = textAt(row, 1);
            s.weekdays = weekdaysOf(textAt(row, 2));
            s.start = WallTime::parse(textAt(row, 3));
            s.end = WallTime::parse(textAt(row, 4));
            s.timeZone = textAt(row, 5);
            s.effectiveFrom = parseDate(textAt(row, 6));
            if (const auto until = optionalTextAt(row, 7)) s.effectiveUntil = parseDate(*until);
            s.note = optionalTextAt(row, 8);
            out.push_back(std::move(s));
        } catch (...) {
            logUnreadable();
        }
    }
    return out;
}

// Skips unreadable rows in the same way as schedulesFromRows. A NULL user_id is valid here and
// stays empty, since it stands for a holiday of the whole organisation.
std::vector<Holiday> holidaysFromRows(const SqlResultSet &rows) {
    std::vector<Holiday> out;
    out.reserve(rows.rows.size());
    for (const auto &row : rows.rows) {
        try {
            Holiday h;
            h.id = textAt(row, 0);
            h.userId = optionalTextAt(row, 1);
            h.name = MemberText(textAt(row, 2));
            h.startsOn = parseDate(textAt(row, 3));
            h.endsOn = parseDate(textAt(row, 4));
            out.push_back(std::move(h));
        } catch (...) {
            logUnreadable();
        }
    }
    return out;
}

LocalScheduleRepository::LocalScheduleRepository(LocalScheduleRepositoryDeps deps) : _deps(std::move(deps)) {
    // Without a generator from the caller, ids are random UUIDs without braces. createSchedule and
    // createHoliday call newId without a check, so it must be set from here on.
    if (!_deps.newId) {
        _deps.newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

// Changes by id alone take their organisation from here; the create methods get theirs as an
// argument.
QString LocalScheduleRepository::org() const {
    if (!_deps.orgId) std::rethrow_exception(scheduleNotAllowed());
    return *_deps.orgId;
}

// Asks each time, so a change of user is seen by the next call. A missing callback and a callback
// without a user end the same way.
QString LocalScheduleRepository::me() const {
    const std::optional<QString> id = _deps.userId ? _deps.userId() : std::nullopt;
    if (!id) std::rethrow_exception(scheduleNotAllowed());
    return *id;
}

// For changes, which cannot go on without a database. The watch methods call the dependency
// themselves, because for them a missing database means an empty list.
std::shared_ptr<local_db::OrgDatabase> LocalScheduleRepository::databaseOf(const QString &orgId) const {
    auto db = _deps.database ? _deps.database(orgId) : nullptr;
    if (!db) std::rethrow_exception(scheduleNotAllowed());
    return db;
}

std::shared_ptr<outbox::Outbox> LocalScheduleRepository::outboxOf(const QString &orgId) const {
    auto box = _deps.outbox ? _deps.outbox(orgId) : nullptr;
    if (!box) std::rethrow_exception(scheduleNotAllowed());
    return box;
}

QDateTime LocalScheduleRepository::now() const { return _deps.now ? _deps.now() : systemNow(); }

ScheduleWatch LocalScheduleRepository::watchSchedules(QString orgId,
                                                      std::function<void(const std::vector<WorkSchedule> &)> onValue,
                                                      WatchError onError) {
    auto db = _deps.database ? _deps.database(orgId) : nullptr;
    // The id as second sort key keeps schedules with the same start in a stable order from one
    // result to the next.
    const QString sql = QStringLiteral("SELECT ") + QLatin1String(kScheduleColumns) +
                        QStringLiteral(" FROM schedules WHERE org_id = ?1 ORDER BY start_time ASC, id ASC");
    return followQuery<std::vector<WorkSchedule>>(db, sql, SqlArgs{orgId}, {QStringLiteral("schedules")},
                                                  &schedulesFromRows, std::move(onValue), std::move(onError));
}

ScheduleWatch LocalScheduleRepository::watchHolidays(QString orgId, QDate from, QDate until,
                                                     std::function<void(const std::vector<Holiday> &)> onValue,
                                                     WatchError onError) {
    auto db = _deps.database ? _deps.database(orgId) : nullptr;
    // Selects holidays that overlap the range, both ends included. For 2027-01-01 to 2027-01-31, a
    // holiday from 2026-12-30 to 2027-01-02 is found: it starts by the 31st and ends on or after
    // the 1st.
    const QString sql = QStringLiteral("SELECT ") + QLatin1String(kHolidayColumns) +
                        QStringLiteral(" FROM holidays WHERE org_id = ?1 AND starts_on <= ?2 AND ends_on >= ?3 "
                                       "ORDER BY starts_on ASC, id ASC");
    // The end of the range is bound as ?2 and its start as ?3, the reverse of the parameter order.
    // Swapping them would find only holidays that span the whole range.
    return followQuery<std::vector<Holiday>>(db, sql, SqlArgs{orgId, formatDate(until), formatDate(from)},
                                             {QStringLiteral("holidays")}, &holidaysFromRows, std::move(onValue),
                                             std::move(onError));
}

ScheduleWatch LocalScheduleRepository::watchUnsynced(QString orgId, std::function<void(const UnsyncedRows &)> onValue,
                                                     WatchError onError) {
    auto db = _deps.database ? _deps.database(orgId) : nullptr;
    // ?1 stands in both halves but is bound once. Both tables are watched, so a state change in
    // either one runs the query again.
    const QString sql = QStringLiteral(
        "SELECT id, local_state FROM schedules WHERE org_id = ?1 AND local_state <> 'synced' UNION ALL "
        "SELECT id, local_state FROM holidays WHERE org_id = ?1 AND local_state <> 'synced'");
    auto map = [](const SqlResultSet &rows) {
        UnsyncedRows out;
        for (const auto &row : rows.rows) {
            // Any state other than "failed" counts as pending; synced rows were already left out
            // by the query.
            out.insert(textAt(row, 0),
                       textAt(row, 1) == QLatin1String("failed") ? ScheduleRowSync::failed : ScheduleRowSync::pending);
        }
        return out;
    };
    return followQuery<UnsyncedRows>(db, sql, SqlArgs{orgId}, {QStringLiteral("schedules"), QStringLiteral("holidays")},
                                     map, std::move(onValue), std::move(onError));
}

// User, database and outbox are all resolved before anything is written, so a missing one leaves
// no trace. The draft does not name the owner; it is passed separately.
QCoro::Task<WorkSchedule> LocalScheduleRepository::createSchedule(QString orgId, ScheduleDraft draft) {
    const QString user = me();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    const QString id = _deps.newId();
    auto write = enqueueScheduleUpsert(*db, *box, id, true, local_db::toMicros(now()), orgId, ScheduleTable::schedules,
                                       jsonOf(draft.toRow()), user);
    co_await std::move(write);
    // The row is read back so that the caller gets the schedule as stored and parsed, not the
    // draft.
    auto read = storedSchedule(*db, id);
    const std::optional<WorkSchedule> stored = co_await std::move(read);
    if (!stored) std::rethrow_exception(scheduleNotAllowed());
    WorkSchedule copy = *stored;
    co_return copy;
}

QCoro::Task<WorkSchedule> LocalScheduleRepository::updateSchedule(QString id, ScheduleDraft draft) {
    const QString orgId = org();
    const QString user = me();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = storedSchedule(*db, id);
    const std::optional<WorkSchedule> stored = co_await std::move(read);
    // Ownership is checked against the stored row before the write, so a schedule of somebody
    // else, or one that is missing, never reaches the outbox.
    if (!stored || stored->userId != user) std::rethrow_exception(scheduleNotAllowed());
    // The false says that this call does not create the row. An edit queued before the creation is
    // confirmed still works: once the insert lands, the replay handler turns the waiting entry
    // into an update.
    auto write = enqueueScheduleUpsert(*db, *box, id, false, local_db::toMicros(now()), orgId, ScheduleTable::schedules,
                                       jsonOf(draft.toRow()), stored->userId);
    co_await std::move(write);
    auto again = storedSchedule(*db, id);
    const std::optional<WorkSchedule> changed = co_await std::move(again);
    if (!changed) std::rethrow_exception(scheduleNotAllowed());
    WorkSchedule copy = *changed;
    co_return copy;
}

QCoro::Task<void> LocalScheduleRepository::deleteSchedule(QString id) {
    const QString orgId = org();
    const QString user = me();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = storedSchedule(*db, id);
    const std::optional<WorkSchedule> stored = co_await std::move(read);
    // Has to come before the enqueue, which removes the local row and with it the owner to
    // compare.
    if (!stored || stored->userId != user) std::rethrow_exception(scheduleNotAllowed());
    auto write = enqueueScheduleDelete(*db, *box, id, ScheduleTable::schedules);
    co_await std::move(write);
}

QCoro::Task<Holiday> LocalScheduleRepository::createHoliday(QString orgId, HolidayDraft draft, QString userId,
                                                            bool orgWide) {
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    const QString id = _deps.newId();
    QJsonObject values = jsonOf(draft.toRow());
    // Added after the draft's values so that it decides the owner. The key is written even for the
    // whole organisation, as an explicit null, which the insert then sends to the server.
    values.insert(QStringLiteral("user_id"), orgWide ? QJsonValue() : QJsonValue(userId));
    auto write = enqueueScheduleUpsert(*db, *box, id, true, local_db::toMicros(now()), orgId, ScheduleTable::holidays, values);
    co_await std::move(write);
    auto read = storedHoliday(*db, id);
    const std::optional<Holiday> stored = co_await std::move(read);
    if (!stored) std::rethrow_exception(scheduleNotAllowed());
    Holiday copy = *stored;
    co_return copy;
}

// Works like updateSchedule, except that mayChange also lets a holiday of the whole organisation
// through. No user_id is added to the values here, unlike in createHoliday.
QCoro::Task<Holiday> LocalScheduleRepository::updateHoliday(QString id, HolidayDraft draft) {
    const QString orgId = org();
    const QString user = me();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = storedHoliday(*db, id);
    const std::optional<Holiday> stored = co_await std::move(read);
    if (!stored || !mayChange(*stored, user)) std::rethrow_exception(scheduleNotAllowed());
    auto write =
        enqueueScheduleUpsert(*db, *box, id, false, local_db::toMicros(now()), orgId, ScheduleTable::holidays, jsonOf(draft.toRow()));
    co_await std::move(write);
    auto again = storedHoliday(*db, id);
    const std::optional<Holiday> changed = co_await std::move(again);
    if (!changed) std::rethrow_exception(scheduleNotAllowed());
    Holiday copy = *changed;
    co_return copy;
}

QCoro::Task<void> LocalScheduleRepository::deleteHoliday(QString id) {
    const QString orgId = org();
    const QString user = me();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = storedHoliday(*db, id);
    const std::optional<Holiday> stored = co_await std::move(read);
    // Checked on the stored row while it is still there, with the same rule as for an update.
    if (!stored || !mayChange(*stored, user)) std::rethrow_exception(scheduleNotAllowed());
    auto write = enqueueScheduleDelete(*db, *box, id, ScheduleTable::holidays);
    co_await std::move(write);
}

namespace {
// The caller knows only an id, not which table it belongs to, so both are searched. The entries
// are copied into a list first, because retrying or discarding them changes the outbox being read.
QCoro::Task<std::vector<outbox::OutboxEntry>> failedEntries(local_db::OrgDatabase &db, QString id) {
    std::vector<outbox::OutboxEntry> failed;
    for (ScheduleTable table : {ScheduleTable::schedules, ScheduleTable::holidays}) {
        auto read = outbox::outboxEntriesFor(db, tableName(table), id);
        const std::vector<outbox::OutboxEntry> entries = co_await std::move(read);
        for (const outbox::OutboxEntry &e : entries) {
            if (e.state == local_db::OutboxState::failed) failed.push_back(e);
        }
    }
    co_return failed;
}
}  // namespace

// Puts each failed entry of the row back in turn and leaves entries in other states alone. With
// nothing failed it does nothing.
QCoro::Task<void> LocalScheduleRepository::retryWrite(QString id) {
    const QString orgId = org();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = failedEntries(*db, id);
    const std::vector<outbox::OutboxEntry> failed = co_await std::move(read);
    for (const outbox::OutboxEntry &e : failed) {
        auto retry = box->retry(e.seq);
        co_await std::move(retry);
    }
}

// Discards the failed entries first, then fetches the server's copy for each table they touched
// and puts it in place of the local row. Without failed entries nothing is fetched and the row
// stays as it is.
QCoro::Task<void> LocalScheduleRepository::discardWrite(QString id) {
    // The repository may go while the discard waits (an organisation switch): after a wait only
    // what is taken here is read.
    const auto remoteOf = _deps.remote;
    const auto clock = _deps.now;
    const QString orgId = org();
    auto db = databaseOf(orgId);
    auto box = outboxOf(orgId);
    auto read = failedEntries(*db, id);
    const std::vector<outbox::OutboxEntry> failed = co_await std::move(read);
    QStringList tables;
    for (const outbox::OutboxEntry &e : failed) {
        auto discard = box->discard(e.seq);
        co_await std::move(discard);
        // Several failed entries of one row need only one fetch, so each table is noted once.
        if (!tables.contains(e.entityTable)) tables << e.entityTable;
    }
    for (const QString &name : tables) {
        const ScheduleTable table = name == QLatin1String("holidays") ? ScheduleTable::holidays : ScheduleTable::schedules;
        std::optional<QJsonObject> server;
        try {
            std::shared_ptr<ScheduleRowsRemote> remote = remoteOf ? remoteOf() : nullptr;
            // Without a remote there is no copy to store. The discard is already done, so this
            // moves on instead of failing.
            if (!remote) continue;
            auto fetch = remote->fetch(table, id);
            server = co_await std::move(fetch);
        } catch (...) {
            continue;  // the discard stands; the next pull brings the copy
        }
        // The local row is replaced only by a copy that carries the requested id. No answer for
        // the id leaves the row as the discard left it.
        if (!server || server->value(QLatin1String("id")).toString() != id) continue;
        // The user may have edited the row again while the fetch was waiting. Looking for queued
        // entries and replacing the row therefore share one transaction.
        auto tx = db->transaction();
        auto left = outbox::outboxEntriesFor(*tx, name, id);
        const std::vector<outbox::OutboxEntry> remaining = co_await std::move(left);
        // An entry still queued means a newer local value is waiting to be sent. For example, a
        // new edit to 10:00 stays, even though the fetched copy says 09:00.
        if (remaining.empty()) {
            QStringList ids{id};
            auto remove = local_db::deleteRows(*db, name, std::move(ids), true, tx.get());
            co_await std::move(remove);
            QList<local_db::ServerRow> rows{*server};
            // Uses the clock copied at the start, because the repository and its members may be
            // gone by now.
            auto put = local_db::upsertRows(*db, name, std::move(rows), clock ? clock() : systemNow(), tx.get());
            co_await std::move(put);
        }
        // Runs also when entries remained, so the transaction is closed before the next table is
        // handled.
        auto commit = tx->commit();
        co_await std::move(commit);
    }
}

}  // namespace vantery::schedule
