/*
 * Carries a pull round from the stored sync marks to its end: runPullRound asks the server for one
 * page at a time, has applyPullPage write it, and commits the rows together with the marks that
 * say how far the round has come. Within a page the deletes run first, then the upserts table by
 * table, with the next table's reads queued ahead. Rows refused for their content are logged and
 * skipped, while other write errors end the round. The cursor is replaced only with the last page,
 * so an interrupted round goes on from its stored marks.
 */
#include "vantery/core/sync/pull/pull_round.h"

#include <sqlite3.h>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/sync/pull/sync_state_store.h"

namespace vantery::sync {

using local_db::OrgDatabase;
using local_db::SyncStateCompanion;
using local_db::Transaction;
using local_db::Value;

namespace {

// Every mirrored server table of the single write path may be written by a page.
const QSet<QString> &appliedTables() {
    // Built once on first use and shared from then on, since isAppliedTable is asked for each row
    // list and each change of a page.
    static const QSet<QString> names = [] {
        const QStringList tables = local_db::mirroredTables();
        return QSet<QString>(tables.begin(), tables.end());
    }();
    return names;
}

// The name under which a row list's ids are filed.
QString groupName(const QString &mapped) {
    // Profile rows and member rows answer for the same changes: a row that came under
    // org_member_profiles keeps an org_members change from being taken for a deletion.
    if (mapped == QLatin1String("org_member_profiles")) {
        return QStringLiteral("org_members");
    }
    if (mapped == QLatin1String("unread_counts")) {
        return QStringLiteral("conversation_user_state");
    }
    return mapped;
}

qint64 nowMicros() { return local_db::toMicros(QDateTime::currentDateTimeUtc()); }

// A value that is set and holds null, which is how runPullRound clears a round mark.
Value<std::optional<QString>> nullText() { return Value<std::optional<QString>>(std::optional<QString>()); }

// Rethrows the error to sort it by type, so `error` must not be null. An error of neither type has
// no code.
std::optional<QString> codeOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code;
    } catch (const AppException &e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// A free coroutine taking its arguments by value: the wiper, the database and the ids live in its
// own frame across the awaits, whatever becomes of the caller's copies. The conversations are
// purged one after another.
QCoro::Task<void> purgeThroughWiper(std::shared_ptr<local_db::LocalDataWiper> wiper,
                                    std::shared_ptr<local_db::OrgDatabase> db, QStringList ids) {
    for (const QString &id : ids) {
        auto purging = wiper->purgeConversation(*db, id);
        co_await std::move(purging);
    }
}

}  // namespace

namespace {
// The store refused a row for what it holds (a failed check, a bad time or JSON text), as
// opposed to the database failing.
bool isRowContentError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const local_db::ServerValueFormatException &) {
        return true;
    } catch (const local_db::TimeRangeException &) {
        return true;
    } catch (const local_db::ColumnFormatException &) {
        return true;
    } catch (const local_db::InvalidDataException &) {
        return true;
    } catch (const local_db::SqliteException &e) {
        // The primary code covers its extended forms: a failed CHECK and a failed NOT NULL both
        // come down to SQLITE_CONSTRAINT. Codes such as SQLITE_FULL or SQLITE_BUSY give false, so
        // a database in trouble stops the page instead of having its rows skipped one by one.
        const int code = e.primaryCode();
        return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG;
    } catch (...) {
        return false;
    }
}
}  // namespace

// Tries all rows at once and falls back to single rows only when the batch was refused for its
// content. With 500 rows of which one is bad, the batch fails, 500 single upserts follow, 499 rows
// are stored and the bad one is added to `skipped` as "table/id". `rows` is needed even when
// `mapping` is given, because the retry works from it.
QCoro::Task<void> upsertSkippingBadRows(OrgDatabase &db, QString orgId, QString table, QList<ServerRow> rows,
                                        qint64 fetchedAt, Transaction *tx, QStringList *skipped,
                                        std::shared_ptr<local_db::MappingRows> mapping,
                                        std::shared_ptr<local_db::PreparedMapping> prepared,
                                        std::function<void()> queued, bool *whole) {
    if (whole) {
        *whole = true;
    }
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the retry below has to await.
    std::exception_ptr failure;
    try {
        if (mapping) {
            auto upserting =
                local_db::upsertMappingAt(db, std::move(mapping), tx, std::move(prepared), std::move(queued));
            co_await std::move(upserting);
        } else {
            auto upserting = local_db::upsertRowsAt(db, table, rows, fetchedAt, tx);
            co_await std::move(upserting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // Retrying row by row helps only when a row is at fault; any other error goes to the caller,
    // who must not commit.
    if (!isRowContentError(failure)) {
        std::rethrow_exception(failure);
    }
    // Tells applyPullPage that rows were written after the batch, so reads queued behind that
    // batch no longer match the tables.
    if (whole) {
        *whole = false;
    }
    for (const ServerRow &row : rows) {
        std::exception_ptr rowFailure;
        try {
            const QList<ServerRow> one{row};
            auto upserting = local_db::upsertRowsAt(db, table, one, fetchedAt, tx);
            co_await std::move(upserting);
        } catch (...) {
            rowFailure = std::current_exception();
        }
        if (!rowFailure) {
            continue;
        }
        // A database failure during the retry still ends the page; only content errors are
        // skipped.
        if (!isRowContentError(rowFailure)) {
            std::rethrow_exception(rowFailure);
        }
        // A refused row may lack a usable id, and "?" then stands in the log and in `skipped`.
        // Only the table and the id are named, not the row's contents.
        const QString id = changeIdOf(table, row).value_or(QStringLiteral("?"));
        const QString who = orgId.isEmpty() ? QString() : orgId + QLatin1Char(' ');
        logSafe(QStringLiteral("sync: ") + who + QStringLiteral("row not stored (") + table + QLatin1Char(' ') + id +
                    QLatin1Char(')'),
                rowFailure);
        if (skipped) {
            skipped->append(table + QLatin1Char('/') + id);
        }
    }
}

AfterPurge pruneFilesAfterPurge(std::shared_ptr<local_db::LocalDataWiper> wiper,
                                std::shared_ptr<local_db::OrgDatabase> db) {
    // Without a wiper or a database the result is an empty function, which runPullRound tests for
    // before calling.
    if (!wiper || !db) {
        return {};
    }
    // The lambda is not a coroutine itself: it passes its captures by value to one, so the running
    // task does not depend on the lambda staying alive.
    return [wiper, db](QStringList ids) { return purgeThroughWiper(wiper, db, std::move(ids)); };
}

// Turns the name of a row list or a change into the local table it is written to; a name without
// an entry stays as it is. Rows under "moved_messages" are thus stored in messages and also count
// as present for a messages change.
QString mappedTableName(const QString &name) {
    static const QHash<QString, QString> renamed{
        {QStringLiteral("left_directory"), QStringLiteral("conversations")},
        {QStringLiteral("moved_work_items"), QStringLiteral("work_items")},
        {QStringLiteral("moved_messages"), QStringLiteral("messages")},
        {QStringLiteral("moved_reactions"), QStringLiteral("reactions")},
        {QStringLiteral("moved_app_reactions"), QStringLiteral("app_reactions")},
        {QStringLiteral("moved_files"), QStringLiteral("files")},
    };
    return renamed.value(name, name);
}

bool isAppliedTable(const QString &mappedName) { return appliedTables().contains(mappedName); }

// The id by which a row answers for a change in the page. None means the row is not filed as
// present, so it cannot keep an upsert change for that id from being handled as a delete.
std::optional<QString> changeIdOf(const QString &table, const ServerRow &row) {
    const QString group = groupName(table);
    const QJsonValue id = row.value(QLatin1String("id"));
    if (group == QLatin1String("org_members")) {
        const QJsonValue memberId = row.value(QLatin1String("member_id"));
        if (memberId.isString()) {
            return memberId.toString();
        }
        // A member row without member_id is known by its id only if it has neither email nor
        // time_zone: {"id": "a"} gives "a", while {"id": "a", "email": "x"} gives none. With
        // member_id "b" present the answer is "b", whatever id says.
        if (!row.contains(QLatin1String("email")) && !row.contains(QLatin1String("time_zone")) && id.isString()) {
            return id.toString();
        }
        return std::nullopt;
    }
    if (group == QLatin1String("conversation_user_state")) {
        return id.isString() && row.contains(QLatin1String("user_id")) ? std::optional<QString>(id.toString())
                                                                       : std::nullopt;
    }
    return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
}

bool isMalformedToken(const std::exception_ptr &error) {
    // Compared as optionals, so an error that has no code never matches.
    return codeOf(error) == std::optional<QString>(QStringLiteral("22023"));
}

bool isAccessRevoked(const std::exception_ptr &error) {
    // The access error may come as its own type or only as a code; the type is tried first, and
    // whatever else was thrown falls through to the code.
    try {
        std::rethrow_exception(error);
    } catch (const SyncAccessRevoked &) {
        return true;
    } catch (...) {
    }
    return codeOf(error) == std::optional<QString>(QStringLiteral("42501"));
}

namespace {
using ReadAhead = QCoro::Task<std::shared_ptr<local_db::PreparedMapping>>;

// The reads queued ahead, awaited and taken (none when none were queued or they failed: a
// mapping error is met again the usual way).
QCoro::Task<std::shared_ptr<local_db::PreparedMapping>> takeReadAhead(std::optional<ReadAhead> &ahead) {
    if (!ahead) {
        co_return std::shared_ptr<local_db::PreparedMapping>();
    }
    // Moved out and the slot emptied before the await, so `ahead` is free for the next table's
    // reads and the same task is never awaited twice.
    ReadAhead reading = std::move(*ahead);
    ahead.reset();
    std::shared_ptr<local_db::PreparedMapping> prepared;
    try {
        prepared = co_await std::move(reading);
    } catch (...) {
        prepared = nullptr;
    }
    co_return prepared;
}
}  // namespace

// Applies a page in one transaction, inside `outer` when given; the caller then still has to
// commit its own. Returns orgGone, with nothing deleted or upserted, when the page removes this
// organisation itself.
QCoro::Task<AppliedPage> applyPullPage(OrgDatabase &db, const SyncPullPage &page, qint64 fetchedAtMicros, QString orgId,
                                       PurgeConversation purge, Transaction *outer) {
    AppliedPage applied;
    // Every table's rows are mapped on the thread pool from the start, while the rest of the
    // page is sorted out here and the deletes and the writes of the tables before them run.
    std::vector<std::shared_ptr<local_db::MappingRows>> mappings;
    // One entry per row list, null for a table that is not applied, so that indexes into
    // `mappings` and `page.rows` agree in the loops below.
    for (const auto &[name, rows] : page.rows) {
        const QString mapped = mappedTableName(name);
        mappings.push_back(isAppliedTable(mapped) ? local_db::startMapping(mapped, rows, fetchedAtMicros) : nullptr);
    }
    auto tx = transactionWithin(db, outer);
    // The first table's reads are queued at once, while its rows are mapped and the rest of
    // the page is sorted out here; they stand only if the page deletes nothing before it. Each
    // later table's reads are queued behind the batch of the table before it, and its rows
    // sorted out here while that batch runs; those reads stand only if that table's rows went
    // in as one batch (a refused row is retried on its own after them).
    std::optional<ReadAhead> ahead;
    // An index past the end means that no reads are queued for any table.
    size_t aheadFor = page.rows.size();
    size_t firstRead = 0;
    while (firstRead < mappings.size() && !mappings[firstRead]) {
        ++firstRead;
    }
    if (firstRead < mappings.size()) {
        ahead.emplace(local_db::prepareMappingAt(db, mappings[firstRead], tx.get()));
        aheadFor = firstRead;
    }
    // The ids whose rows came with the page, by group. They have to be complete before the changes
    // are walked, since a missing row decides a deletion.
    QHash<QString, QSet<QString>> present;
    for (const auto &[name, rows] : page.rows) {
        const QString mapped = mappedTableName(name);
        if (!isAppliedTable(mapped)) {
            continue;
        }
        QSet<QString> &filed = present[groupName(mapped)];
        for (const ServerRow &row : rows) {
            if (const std::optional<QString> id = changeIdOf(mapped, row)) {
                filed.insert(*id);
            }
        }
    }

    QStringList tableOrder;
    QHash<QString, QStringList> deletions;
    QHash<QString, QSet<QString>> deletionSets;
    for (const SyncChange &change : page.changes) {
        const QString mapped = mappedTableName(change.t);
        if (!isAppliedTable(mapped)) {
            continue;
        }
        // An upsert change whose row did not come along counts as a deletion: for the change
        // {messages, m1, upsert} with no row m1 in the page, m1 is removed locally.
        const bool gone = change.op == SyncOp::delete_ || !present.value(mapped).contains(change.id);
        if (!gone) {
            continue;
        }
        // The set drops repeated ids while the lists keep the page's order: deletes of messages a,
        // reactions b and messages a again give the tables messages, reactions and the single
        // message id a.
        QSet<QString> &set = deletionSets[mapped];
        if (set.contains(change.id)) {
            continue;
        }
        if (!deletions.contains(mapped)) {
            tableOrder.append(mapped);
        }
        set.insert(change.id);
        deletions[mapped].append(change.id);
    }
    // Settled before the first delete, because in that case the page must change nothing here.
    const bool orgGone = deletionSets.value(QStringLiteral("orgs")).contains(orgId);
    std::exception_ptr failure;
    if (!orgGone) {
        try {
            for (const QString &table : tableOrder) {
                if (table == QLatin1String("orgs")) {
                    continue;  // other organisations' rows are never deleted this way
                }
                const QStringList ids = deletions.value(table);
                if (table == QLatin1String("conversations")) {
                    // A conversation takes its dependent rows with it through `purge`, before its
                    // own row is deleted below. The ids are noted so the caller can do its work
                    // after the commit.
                    for (const QString &id : ids) {
                        auto purging = purge(db, id, tx.get());
                        co_await std::move(purging);
                        applied.purgedConversations.append(id);
                    }
                }
                auto deleting = local_db::deleteRows(db, table, ids, false, tx.get());
                co_await std::move(deleting);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The reads queued first were made before the deletes (a purge reaches other tables too).
    const bool firstReadsStale = !tableOrder.isEmpty();
    // Queued reads are awaited even on the way out, since they were given this frame's transaction
    // and must not be left running when it ends.
    if (orgGone || failure) {
        auto reading = takeReadAhead(ahead);
        co_await std::move(reading);
        if (failure) {
            std::rethrow_exception(failure);
        }
        applied.orgGone = true;
        co_return applied;
    }
    std::shared_ptr<local_db::PreparedMapping> readAhead;
    for (size_t i = 0; i < page.rows.size() && !failure; ++i) {
        const auto &[name, rows] = page.rows[i];
        if (!mappings[i]) {
            continue;
        }
        // Reads carried over from a refused batch are used up here. This comes after the check for
        // skipped lists, so a list in between does not lose them.
        std::shared_ptr<local_db::PreparedMapping> prepared = std::exchange(readAhead, nullptr);
        if (ahead && aheadFor == i) {
            auto reading = takeReadAhead(ahead);
            prepared = co_await std::move(reading);
            if (prepared && firstReadsStale && i == firstRead) {
                local_db::forgetReads(*prepared);
            }
        }
        // Finds the next list that is applied: with mappings A, null, C the callback made for A
        // prepares C and sets aheadFor to 2, and index 1 is passed over.
        size_t next = i + 1;
        while (next < page.rows.size() && !mappings[next]) {
            ++next;
        }
        std::function<void()> queued;
        if (next < page.rows.size()) {
            // await-safe: called only inside the upsert below, which this frame awaits at once
            queued = [&db, &ahead, &aheadFor, &mappings, &tx, next] {
                // Replaces the slot's task, which is empty by now: the reads for table `i` were
                // taken before this callback was made.
                ahead.emplace(local_db::prepareMappingAt(db, mappings[next], tx.get()));
                aheadFor = next;
            };
        }
        bool whole = true;
        const QString mapped = mappedTableName(name);
        try {
            auto upserting = upsertSkippingBadRows(db, orgId, mapped, rows, fetchedAtMicros, tx.get(),
                                                   &applied.skippedRows, mappings[i], std::move(prepared),
                                                   std::move(queued), &whole);
            co_await std::move(upserting);
        } catch (...) {
            failure = std::current_exception();
        }
        // After a failure this only waits for the queued reads to end; after a partly refused
        // batch the prepared mapping is kept for the next table with its reads forgotten.
        if (ahead && (failure || !whole)) {
            // Its reads were made before the rows retried one by one: read again.
            auto reading = takeReadAhead(ahead);
            readAhead = co_await std::move(reading);
            if (readAhead) {
                local_db::forgetReads(*readAhead);
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only when no error is pending; a failed page leaves by the throw above with nothing
    // committed here.
    co_await tx->commit();
    co_return applied;
}

// Pulls pages until the server says there are no more, asks for a reset, or the organisation is
// gone. Each page is committed on its own, so a later error costs only the page it struck.
QCoro::Task<RoundOutcome> runPullRound(SyncApi &api, OrgDatabase &db, PullRoundOptions options, QString orgId,
                                       PurgeConversation purge, local_db::UserDatabase *userDb, QString userId) {
    auto reading = readSyncState(db);
    const std::optional<local_db::SyncStateRow> state = co_await std::move(reading);
    if (!state || !state->cursor) {
        throw StateError(QStringLiteral("runPullRound needs a cursor: run the initial load"));
    }
    // Stays the same for the whole round; `upto` and `after` alone move from page to page. Both
    // are empty when a new round starts and filled when an unfinished one is resumed.
    const QString cursor = *state->cursor;
    std::optional<QString> upto = state->roundUpto;
    std::optional<QString> after = state->roundAfter;
    for (int pages = 0;; ++pages) {
        // With maxPages 3, three pages are pulled and committed, and the throw comes before a
        // fourth request.
        if (pages >= options.maxPages) {
            // A server that never ends a round must not hold the only drain forever; the next
            // trigger goes on from the stored marks.
            throw StateError(QStringLiteral("sync_pull: round not finished after %1 pages").arg(pages));
        }
        // Taken before the request goes out, so it shows the read states as they were before the
        // server answered. It is passed on to applyMembership or returned with the reset.
        auto snapshot = readStatesNow(db);
        SeenReadStates seen = co_await std::move(snapshot);
        auto pulling = api.pull(orgId, cursor, upto, after, options.delta);
        const SyncPullPage page = co_await std::move(pulling);
        // The unfinished round is dropped by clearing its marks. The stored cursor is left alone;
        // the new one goes to the caller in RoundReset.
        if (page.reset) {
            SyncStateCompanion marks;
            marks.roundUpto = nullText();
            marks.roundAfter = nullText();
            auto writing = writeSyncState(db, marks);
            co_await std::move(writing);
            co_return RoundReset{page.cursor, page.membership, std::move(seen)};
        }
        // The same marks would fetch the same page again. The check runs before the transaction is
        // opened, so nothing of such a page is stored.
        if (page.more && page.upto == upto && page.after == after) {
            throw StateError(QStringLiteral("sync_pull returned more without moving: ") + after.value_or(QString()));
        }
        const qint64 fetchedAt = options.nowMicros ? options.nowMicros() : nowMicros();
        // Rows and marks share this transaction: marks stored without their rows would make the
        // next round skip those rows for good.
        auto tx = db.transaction();
        auto applying = applyPullPage(db, page, fetchedAt, orgId, purge, tx.get());
        const AppliedPage applied = co_await std::move(applying);
        // Leaves before any mark is written or this transaction is committed.
        if (applied.orgGone) {
            co_return RoundOrgGone{};
        }
        if (page.more) {
            SyncStateCompanion marks;
            marks.roundUpto = Value<std::optional<QString>>(page.upto);
            marks.roundAfter = Value<std::optional<QString>>(page.after);
            marks.lastPullAt = Value<std::optional<qint64>>(fetchedAt);
            auto writing = writeSyncState(db, marks, tx.get());
            co_await std::move(writing);
            co_await tx->commit();
            // Runs only once the commit has gone through, so a page that failed to commit has
            // nothing pruned for it.
            if (options.afterPurge && !applied.purgedConversations.isEmpty()) {
                auto after_ = options.afterPurge(applied.purgedConversations);
                co_await std::move(after_);
            }
            upto = page.upto;
            after = page.after;
            continue;
        }
        // The last page moves the cursor and clears the round marks in one write, so the next
        // round starts afresh from the new cursor. lastSuccessAt is set here only, while
        // lastPullAt is set by each stored page.
        SyncStateCompanion done;
        done.cursor = Value<std::optional<QString>>(page.cursor);
        done.roundUpto = nullText();
        done.roundAfter = nullText();
        done.lastPullAt = Value<std::optional<qint64>>(fetchedAt);
        done.lastSuccessAt = Value<std::optional<qint64>>(fetchedAt);
        if (page.membership) {
            done.membershipConfirmedAt = Value<std::optional<qint64>>(fetchedAt);
        }
        done.schemaVersion = Value<std::optional<qint64>>(qint64(1));
        auto writing = writeSyncState(db, done, tx.get());
        co_await std::move(writing);
        RoundDone outcome;
        // Collects the conversations purged by the page and by the membership, so afterPurge gets
        // both in one call.
        QStringList purged = applied.purgedConversations;
        if (page.membership) {
            auto applyingMembership =
                applyMembership(db, *page.membership, fetchedAt, orgId, purge, seen, userDb, userId, tx.get());
            outcome.diff = co_await std::move(applyingMembership);
            outcome.fullMembership = !page.membership->delta;
            purged.append(outcome.diff->purged);
        }
        // Page rows, final marks and membership changes become visible together; if the membership
        // step throws, the new cursor is not committed either.
        co_await tx->commit();
        if (options.afterPurge && !purged.isEmpty()) {
            auto after_ = options.afterPurge(purged);
            co_await std::move(after_);
        }
        co_return outcome;
    }
}

}  // namespace vantery::sync
