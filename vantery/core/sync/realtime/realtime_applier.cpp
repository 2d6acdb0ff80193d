/*
 * Turns the realtime events of one organisation into writes of its local database and into the
 * hook calls that follow from them. Apply queues an event and starts a drain unless one is
 * running; drain takes runs off the front in arrival order, handles a lone event by itself and a
 * longer run in one transaction, then wakes each caller with its own error or none. An upsert is
 * written with a fresh stamp and counts as accepted if the stored row then carries that stamp;
 * counters and follow-ups rest on this test. Follow-ups are collected during the write and started
 * after the commit.
 */
#include "vantery/core/sync/realtime/realtime_applier.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <deque>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/core/sync/counters/unread_counts.h"
#include "vantery/core/sync/pull/membership.h"
#include "vantery/core/sync/realtime/card_note_fetcher.h"
#include "vantery/core/sync/realtime/message_files.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"

namespace vantery::sync {

using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;
using local_db::Transaction;

// Drops the event and finishes at once; the provider below hands this applier out while there is
// no local user id.
QCoro::Task<void> NoopRealtimeApplier::apply(FeedEvent) { co_return; }

// Looks up how a server table is stored here, or gives null for a table that is not applied. The
// hash is built once and not changed afterwards, so the returned pointer stays valid and callers
// may keep it across a co_await.
const AppliedTable *appliedTable(const QString &serverTable) {
    static const QHash<QString, AppliedTable> tables = [] {
        QHash<QString, AppliedTable> t;
        // The key column has the same name in the server record and in the local table, hence the
        // key given twice; the table names may differ, as with conversation_user_state and
        // conversation_state.
        const auto add = [&t](const char *server, const char *key, const char *local) {
            t.insert(QLatin1String(server), {QLatin1String(key), QLatin1String(key), QLatin1String(local)});
        };
        add("orgs", "id", "org");
        // Members are keyed by user, not by the id of the membership row. A delete carries just
        // that row id, so deletePath has to find the user through member_id.
        add("org_members", "user_id", "members");
        add("conversations", "id", "conversations");
        add("conversation_members", "id", "conversation_members");
        add("conversation_user_state", "conversation_id", "conversation_state");
        add("messages", "id", "messages");
        add("reactions", "id", "reactions");
        add("app_reactions", "id", "app_reactions");
        add("message_pins", "id", "message_pins");
        add("card_responses", "id", "card_responses");
        add("files", "id", "files");
        add("pages", "id", "pages");
        add("schedules", "id", "schedules");
        add("holidays", "id", "holidays");
        add("custom_emoji", "id", "custom_emoji");
        add("thread_user_state", "root_id", "thread_state");
        // The organisation's apps: the directory follows an app made, added to a channel or turned off.
        add("apps", "id", "apps");
        add("app_installations", "id", "app_installations");
        add("app_channel_members", "id", "app_channel_members");
        return t;
    }();
    const auto found = tables.constFind(serverTable);
    return found == tables.constEnd() ? nullptr : &*found;
}

// Shared by the applier and its running coroutines: each holds a shared pointer, so work already
// queued can finish after the applier itself is gone.
struct DatabaseRealtimeApplier::State {
    std::shared_ptr<OrgDatabase> db;
    QString orgId;
    QString userId;
    RealtimeApplierHooks hooks;
    std::deque<std::shared_ptr<Pending>> queue;
    // True from the moment apply starts a drain until that drain has emptied the queue. It keeps a
    // second drain from starting, which would let events overtake each other.
    bool draining = false;
    qint64 lastFetchedAt = 0;

    // Gives a strictly rising stamp in microseconds, in steps of whole milliseconds. If the clock
    // gives 5000 and the last stamp was 5000 or the clock has gone back, the result is 6000. Two
    // writes therefore do not share a stamp, which is what lets a write recognise its own rows
    // afterwards.
    qint64 nextStamp() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
        lastFetchedAt = now > lastFetchedAt ? now : lastFetchedAt + 1000;
        return lastFetchedAt;
    }
};

namespace {

// The sync columns of one local row.
struct SyncColumns {
    // None when the column holds no integer. A row that is missing altogether shows as no
    // SyncColumns at all, so the two cases stay apart.
    std::optional<qint64> fetchedAt;
    QString state;
};

// What an applied row asks to fetch afterwards.
struct FollowUp {
    QSet<QString> files;
    // Set when the stored message has no file list. Missing files are then fetched by refreshing
    // the message, not as single file rows.
    bool message = false;
    // Pairs of server table name and row id, passed to fetchRows as they are.
    QList<std::pair<QString, QString>> rows;
};

// A missing field, a null and a non-string all give none. Comparing the result with an id is
// therefore false for such a field, and no check for its presence is needed first.
std::optional<QString> textOf(const QJsonObject &record, const char *field) {
    const QJsonValue v = record.value(QLatin1String(field));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// SQL NULL and values of another type give none, so a row without a stamp cannot equal a fresh
// one.
std::optional<qint64> micros(const SqlValue &value) {
    if (const auto *i = std::get_if<qint64>(&value)) {
        return *i;
    }
    return std::nullopt;
}

QString eventName(DbEvent event) {
    switch (event) {
        case DbEvent::Insert:
            return QStringLiteral("insert");
        case DbEvent::Update:
            return QStringLiteral("update");
        case DbEvent::Delete:
            break;
    }
    return QStringLiteral("delete");
}

// Text for the log: a row change is named by its table and operation, without its record, and
// other events by their kind alone.
QString describe(const FeedEvent &event) {
    if (const auto *change = std::get_if<FeedChange>(&event)) {
        return change->change.table + QLatin1Char(' ') + eventName(change->change.event);
    }
    if (std::holds_alternative<FeedReady>(event)) {
        return QStringLiteral("FeedReady");
    }
    if (std::holds_alternative<FeedBroadcast>(event)) {
        return QStringLiteral("FeedBroadcast");
    }
    if (std::holds_alternative<FeedPresence>(event)) {
        return QStringLiteral("FeedPresence");
    }
    return QStringLiteral("FeedFailed");
}

QCoro::Task<std::optional<SyncColumns>> readSync(Transaction &tx, const AppliedTable &entry, QString key) {
    // Table and column names come from the fixed table of applied tables.
    auto reading = tx.customSelect(QStringLiteral("SELECT fetched_at, local_state FROM ") + entry.table +
                                       QStringLiteral(" WHERE ") + entry.key + QStringLiteral(" = ?"),
                                   {key});
    const SqlResultSet result = co_await std::move(reading);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    const auto &row = result.rows.front();
    SyncColumns columns;
    columns.fetchedAt = micros(row[0]);
    if (const auto *s = std::get_if<QString>(&row[1])) {
        columns.state = *s;
    }
    co_return columns;
}

// Reads the first row matching a condition with one bound key, or none. Callers pass a condition
// on an identifying column, so a single row is expected.
template <class Table>
QCoro::Task<std::optional<typename Table::Row>> readOne(Transaction &tx, const Table &table, QString where,
                                                        QString key) {
    auto reading = tx.select(table, std::move(where), {key});
    auto rows = co_await std::move(reading);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    auto first = std::move(rows.front());
    co_return first;
}

// Whether a queued, failed or blocked outbox entry still names the row; one in flight does not.
QCoro::Task<bool> outboxHolds(Transaction &tx, QString serverTable, QString localTable, QString key,
                              std::optional<QString> recordId) {
    // An outbox entry may name the table by its server or local name, and the row by its local key
    // or its record id, so both pairs are tried. For a member the local key is the user id while
    // the record id is the membership's. Without a record id the key fills both places.
    SqlArgs args{serverTable, localTable, key, recordId ? SqlValue(*recordId) : SqlValue(key)};
    auto reading = tx.customSelect(QStringLiteral("SELECT 1 FROM outbox WHERE state <> 'inflight' AND "
                                                  "entity_table IN (?1, ?2) AND entity_id IN (?3, ?4) LIMIT 1"),
                                   std::move(args));
    const SqlResultSet result = co_await std::move(reading);
    co_return !result.rows.empty();
}

QCoro::Task<bool> messageStored(Transaction &tx, QString id) {
    auto reading = tx.customSelect(QStringLiteral("SELECT 1 FROM messages WHERE id = ?"), {id});
    const SqlResultSet result = co_await std::move(reading);
    co_return !result.rows.empty();
}

// The ids of `ids` that a local row of `table` holds (`table` is a fixed name).
QCoro::Task<QSet<QString>> storedIds(Transaction &tx, QString table, QStringList ids, bool readyFilesOnly) {
    QSet<QString> found;
    // An empty list needs no statement. Callers pass their lists unchecked and rely on this.
    if (ids.isEmpty()) {
        co_return found;
    }
    QString sql =
        QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" WHERE id IN (SELECT value FROM json_each(?))");
    if (readyFilesOnly) {
        // A synced file whose status is not ready counts as missing, so it is fetched again. A
        // file with local changes counts as present whatever its status, since the device's own
        // row is then in use.
        sql += QStringLiteral(" AND (status = 'ready' OR local_state <> 'synced')");
    }
    auto reading = tx.customSelect(sql, {local_db::jsonListArg(ids)});
    const SqlResultSet result = co_await std::move(reading);
    for (const auto &row : result.rows) {
        found.insert(std::get<QString>(row.front()));
    }
    co_return found;
}

// What the counters need to know of a message's thread, read before the transaction: the
// counter helpers read through the database, which waits while a transaction holds it.
struct ThreadFacts {
    // Both facts are about the parent's thread. A hidden thread leaves the conversation's counters
    // alone; an item thread still moves its thread counters when hidden, but without mentions.
    bool hidden = false;
    bool itemThread = false;
};

QCoro::Task<ThreadFacts> threadFacts(OrgDatabase &db, std::optional<QString> parentId) {
    ThreadFacts facts;
    // A message without a parent is in no thread, so both facts stay false and nothing is read.
    if (!parentId) {
        co_return facts;
    }
    // The check takes a whole message row, so a row with just the parent filled in is passed.
    local_db::MessageRow probe;
    probe.parentId = parentId;
    auto hiddenCheck = inHiddenThread(db, probe);
    facts.hidden = co_await std::move(hiddenCheck);
    auto itemCheck = isItemThread(db, *parentId);
    facts.itemThread = co_await std::move(itemCheck);
    co_return facts;
}

// The change one message makes to a counter: 1 when it starts to count, -1 when it stops, 0 when
// nothing changed. Editing a message that was unread and stays unread gives 1 - 1 = 0.
qint64 delta(bool now, bool before) { return (now ? 1 : 0) - (before ? 1 : 0); }

// What an applied change leaves to do once its transaction has committed.
struct AfterCommit {
    // Stays empty, like the other members, when the change was skipped. Running such an entry does
    // nothing, so callers need not tell skipped changes from applied ones.
    QString key;
    FollowUp follow;
    bool newlyRejected = false;
    // The conversation of the user's own membership row when that row was not stored before; it is
    // then loaded through the engine.
    std::optional<QString> addedToConversation;
};

// A message upsert that passed the scope checks, to be written with its neighbours.
struct MessageWrite {
    QJsonObject record;  // without its search field
    QString key;
    // True for an insert event. It lets a message with no earlier row move the unread counters,
    // while an update for a message unknown here does not.
    bool insert = false;
    ThreadFacts facts;
    // Not owned. It points to the caller's entry, which must stay in place until the write has
    // finished.
    AfterCommit *after = nullptr;
};

// The app ids a stored message names: its own app, then the app of its event line.
QStringList appIdsOf(const local_db::MessageRow &message) {
    QStringList apps;
    if (message.appId) {
        apps << *message.appId;
    }
    // The event is free-form JSON, so its shape is checked first; reading a string out of another
    // type would throw and fail the whole write.
    if (message.event && message.event->is_object() && message.event->contains("app") &&
        (*message.event)["app"].is_string()) {
        const QString app = QString::fromStdString((*message.event)["app"].get<std::string>());
        if (!apps.contains(app)) {
            apps << app;
        }
    }
    return apps;
}

QStringList fileIdsOf(const local_db::MessageRow &message) {
    // Rebuilds the two file fields of a server record from the stored row, so that messageFileIds
    // can be used for both forms.
    QJsonObject fileRefs;
    if (message.fileId) {
        fileRefs.insert(QStringLiteral("file_id"), *message.fileId);
    }
    if (message.files) {
        fileRefs.insert(QStringLiteral("files"), local_db::toQtJson(*message.files));
    }
    return messageFileIds(fileRefs);
}

template <class Row, class KeyOf>
QHash<QString, Row> keyed(std::vector<Row> rows, KeyOf keyOf) {
    QHash<QString, Row> out;
    out.reserve(qsizetype(rows.size()));
    for (Row &row : rows) {
        // The key is taken before the row is moved away, since keyOf reads it from the row. Of two
        // rows with the same key the later one stays.
        const QString key = keyOf(row);
        out.insert(key, std::move(row));
    }
    return out;
}

// Adds `id` to `list` once.
void addOnce(QStringList &list, QSet<QString> &seen, const QString &id) {
    if (!seen.contains(id)) {
        seen.insert(id);
        list << id;
    }
}

// A counter row's two counts under a series of moves.
struct Counts {
    qint64 unread = 0;
    qint64 mentions = 0;
    // Tells a counter that took part in a move from one that was merely looked up; the latter is
    // not written.
    bool moved = false;

    void move(qint64 unreadDelta, qint64 mentionDelta) {
        if (unreadDelta == 0 && mentionDelta == 0) {
            return;  // the helpers write nothing then
        }
        // Clamping each move matters, not just the sum. From 0, a move of -1 and then +1 gives 0
        // and then 1, while adding the moves first would give 0.
        unread = std::max<qint64>(0, unread + unreadDelta);
        mentions = std::max<qint64>(0, mentions + mentionDelta);
        moved = true;
    }
};

// One statement setting the counts of every moved row of `table` (a fixed name) by `key`.
void addCountWrites(local_db::Batch &batch, const QString &table, const QString &key,
                    const QHash<QString, Counts> &counts) {
    // One entry per moved row, as [key, unread, mentions], for example ["c1",3,1]. The whole list
    // travels as a single JSON argument, so the statement has the same text for one row or many.
    QJsonArray moved;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it->moved) {
            moved.append(QJsonArray{it.key(), it->unread, it->mentions});
        }
    }
    if (moved.isEmpty()) {
        return;
    }
    // Each array element is matched to its row by position 0 and supplies the counts from
    // positions 1 and 2. These are final values and not differences, so they must have been folded
    // from counts read in the same transaction.
    batch.customStatement(QStringLiteral("UPDATE ") + table +
                              QStringLiteral(" SET unread_count = json_extract(c.value, '$[1]'), mention_count = "
                                             "json_extract(c.value, '$[2]') FROM json_each(?) AS c WHERE ") +
                              table + QLatin1Char('.') + key + QStringLiteral(" = json_extract(c.value, '$[0]')"),
                          {QString::fromUtf8(QJsonDocument(moved).toJson(QJsonDocument::Compact))});
}

// Takes the ids as one JSON list, so one bound argument serves any number of them.
const QString kById = QStringLiteral("id IN (SELECT value FROM json_each(?))");

// Message upserts of distinct ids through one mirror write, then each accepted message's
// bookkeeping in arrival order. Every look-up (earlier rows, outbox, read states, stored
// parents, apps, files) is one statement for all of them, and each moved counter row is
// written once. False when a row the mirror rule refused carries a card: the write may have
// dropped other members' answers for that message, which only a savepoint of the message's
// own can take back.
// await-safe: `tx` is what each caller holds as it awaits this at once
QCoro::Task<bool> writeMessages(std::shared_ptr<DatabaseRealtimeApplier::State> state, Transaction &tx,
                                std::vector<MessageWrite> writes) {
    using local_db::MessageRow;
    // await-safe: the frame holds `state`, and the state its database
    OrgDatabase &db = *state->db;
    // await-safe: the frame holds `state`
    const QString &user = state->userId;
    // Keys, records, writes and the later vectors share one index, so position i means the same
    // message throughout.
    QStringList keys;
    QList<local_db::ServerRow> records;
    for (const MessageWrite &write : writes) {
        keys << write.key;
        records << write.record;
        // A root's replies are counted from the replies as they arrive (below): a counter on a
        // live version of a row is a writer's claim (an older service let members write them).
        for (const char *claim : {"reply_count", "replies", "reply_user_ids", "last_reply_at"}) {
            records.last().remove(QLatin1String(claim));
        }
        if (write.insert) {
            // A message just written has no edit yet.
            records.last().remove(QLatin1String("edited_at"));
        }
    }
    const SqlValue keyList = local_db::jsonListArg(keys);
    const auto byId = [](const MessageRow &row) { return row.id; };

    // The rows as they were before the write. They show what was already counted, and they cannot
    // be read later because the upsert replaces them.
    auto readingBefore = tx.select(db.messages(), kById, {keyList});
    const QHash<QString, MessageRow> before = keyed(co_await std::move(readingBefore), byId);
    qint64 stamp = state->nextStamp();
    const auto stampSeen = [&before](qint64 s) {
        return std::any_of(before.cbegin(), before.cend(), [s](const MessageRow &row) { return row.fetchedAt == s; });
    };
    // The stamp must differ from those of the stored rows. If a row the mirror rule refused
    // already carried this stamp, it would look as if the write had accepted it.
    while (stampSeen(stamp)) {
        stamp = state->nextStamp();
    }
    auto writing = local_db::upsertRowsAt(db, QStringLiteral("messages"), records, stamp, &tx);
    co_await std::move(writing);
    // Reads back what was really stored, since a record may have been refused or merged. The
    // bookkeeping below works on these rows and not on the incoming records.
    auto readingAfter = tx.select(db.messages(), kById, {keyList});
    const QHash<QString, MessageRow> after = keyed(co_await std::move(readingAfter), byId);

    // A row is accepted when the write stamped it: the mirror rule kept a local edit otherwise.
    std::vector<const MessageRow *> stored(writes.size(), nullptr);
    // Both vectors point into the two hashes, which are const and stay alive to the end of the
    // function. A null in stored means refused, and the loops below skip that message; a null in
    // earlier means the message was new.
    std::vector<const MessageRow *> earlier(writes.size(), nullptr);
    QStringList wasPending;
    for (size_t i = 0; i < writes.size(); ++i) {
        const MessageWrite &write = writes[i];
        const auto now = after.constFind(write.key);
        // A refused message without a card is just passed over: its stored entry stays null, so it
        // moves no counter and asks for no follow-up.
        if (now == after.constEnd() || now->fetchedAt != stamp) {
            if (write.record.contains(QLatin1String("card")) || write.record.contains(QLatin1String("card_state"))) {
                co_return false;
            }
            continue;
        }
        stored[i] = &*now;
        if (const auto then = before.constFind(write.key); then != before.constEnd()) {
            earlier[i] = &*then;
            if (then->localState == local_db::LocalState::pending) {
                wasPending << write.key;
            }
        }
    }

    // An echo of a pending row becomes synced unless a waiting outbox entry still names it.
    if (!wasPending.isEmpty()) {
        // The batch form of outboxHolds, with one query for all messages that were pending.
        // Entries in flight are left out, so the echo of a send can clear the pending mark while
        // that send is still being finished.
        auto reading = tx.customSelect(QStringLiteral("SELECT entity_id FROM outbox WHERE state <> 'inflight' AND "
                                                      "entity_table = 'messages' AND entity_id IN "
                                                      "(SELECT value FROM json_each(?))"),
                                       {local_db::jsonListArg(wasPending)});
        const local_db::SqlResultSet waiting = co_await std::move(reading);
        QSet<QString> held;
        for (const auto &row : waiting.rows) {
            held.insert(std::get<QString>(row.front()));
        }
        for (const QString &key : wasPending) {
            if (!held.contains(key)) {
                auto marking =
                    local_db::setLocalState(db, QStringLiteral("messages"), key, local_db::LocalState::synced, &tx);
                co_await std::move(marking);
            }
        }
    }

    // What the bookkeeping compares against, read once for the whole run.
    QStringList conversations, roots, referenced, apps, files;
    QSet<QString> seenConversations, seenRoots, seenReferenced, seenApps, seenFiles;
    for (size_t i = 0; i < writes.size(); ++i) {
        const MessageRow *s = stored[i];
        if (!s) {
            continue;
        }
        const ThreadFacts &facts = writes[i].facts;
        // Counters move for a message known before or just inserted. An update for a message not
        // stored here could be about an old one, so it is stored without being counted.
        if (earlier[i] || writes[i].insert) {
            if (!facts.hidden) {
                addOnce(conversations, seenConversations, s->conversationId);
            }
            // The thread's state is needed in more cases than the conversation's: an item thread
            // keeps its own counters even if it is hidden from the conversation.
            if (s->parentId && (facts.itemThread || !facts.hidden)) {
                addOnce(roots, seenRoots, *s->parentId);
            }
        }
        // The parent is looked up for deleted replies too, because a deletion moves the parent's
        // reply count. The broadcast root below only matters while the message is live.
        if (s->parentId) {
            addOnce(referenced, seenReferenced, *s->parentId);
        }
        if (s->broadcastRootId && !s->deletedAt) {
            addOnce(referenced, seenReferenced, *s->broadcastRootId);
        }
        for (const QString &app : appIdsOf(*s)) {
            addOnce(apps, seenApps, app);
        }
        if (!s->deletedAt) {
            for (const QString &file : fileIdsOf(*s)) {
                addOnce(files, seenFiles, file);
            }
        }
    }
    QHash<QString, local_db::ConversationStateRow> convStates;
    // With nothing to look up, the map stays empty and the find below simply fails.
    if (!conversations.isEmpty()) {
        auto reading =
            tx.select(db.conversationState(), QStringLiteral("conversation_id IN (SELECT value FROM json_each(?))"),
                      {local_db::jsonListArg(conversations)});
        convStates = keyed(co_await std::move(reading),
                           [](const local_db::ConversationStateRow &row) { return row.conversationId; });
    }
    QHash<QString, local_db::ThreadStateRow> threadStates;
    if (!roots.isEmpty()) {
        auto reading = tx.select(db.threadStates(), QStringLiteral("root_id IN (SELECT value FROM json_each(?))"),
                                 {local_db::jsonListArg(roots)});
        threadStates =
            keyed(co_await std::move(reading), [](const local_db::ThreadStateRow &row) { return row.rootId; });
    }
    // Read after the upsert, so a root that came later in the same run than its reply already
    // counts as stored: the reply is counted on it and no fetch is asked for.
    auto messagesReading = storedIds(tx, QStringLiteral("messages"), referenced, false);
    const QSet<QString> storedMessages = co_await std::move(messagesReading);
    auto appsReading = storedIds(tx, QStringLiteral("apps"), apps, false);
    const QSet<QString> knownApps = co_await std::move(appsReading);
    auto filesReading = storedIds(tx, QStringLiteral("files"), files, true);
    const QSet<QString> presentFiles = co_await std::move(filesReading);

    // Each counter row's moves are folded here in arrival order, each clamped at zero as the
    // counter helpers clamp one move, and every moved row is written once.
    QHash<QString, Counts> conversationCounts;
    QHash<QString, Counts> threadCounts;
    local_db::Batch replies;
    for (size_t i = 0; i < writes.size(); ++i) {
        const MessageRow *s = stored[i];
        if (!s) {
            continue;
        }
        const MessageRow *b = earlier[i];
        const ThreadFacts &facts = writes[i].facts;
        // Without the root stored there is no row to count on; a fetch of the root is asked for
        // below instead.
        if (s->parentId && storedMessages.contains(*s->parentId)) {
            // A reply this device had not counted, or one now deleted, moves its root's count
            // (this device's own sends counted theirs when written).
            const qint64 move = (s->deletedAt ? 0 : 1) - (b && !b->deletedAt ? 1 : 0);
            // A new live reply gives 1 - 0 = 1, the deletion of a known live one 0 - 1 = -1, an
            // edit 1 - 1 = 0. A reply first seen as deleted gives 0 - 0 = 0, so it does not lower
            // a count it was never part of.
            if (move != 0) {
                // The replier is passed for an added reply with a known sender; a null leaves the
                // list of repliers alone. A removed reply therefore lowers the count but keeps its
                // sender in the list, who may have written other replies, and keeps the last reply
                // time.
                const SqlValue replier = move > 0 && s->senderId ? SqlValue(*s->senderId) : SqlValue(nullptr);
                replies.customStatement(
                    QStringLiteral("UPDATE messages SET reply_count = max(reply_count + ?1, 0), last_reply_at = CASE "
                                   "WHEN ?1 > 0 THEN max(coalesce(last_reply_at, 0), ?2) ELSE last_reply_at END, "
                                   "reply_user_ids = CASE WHEN ?3 IS NULL OR EXISTS (SELECT 1 FROM "
                                   "json_each(messages.reply_user_ids) WHERE value = ?3) THEN reply_user_ids ELSE "
                                   "json_insert(reply_user_ids, '$[#]', ?3) END WHERE id = ?4"),
                    {move, s->createdAt, replier, *s->parentId});
            }
        }
        if (b || writes[i].insert) {
            const auto conversation = convStates.constFind(s->conversationId);
            // Without a state row there are no counters to move, and none is created here.
            if (!facts.hidden && conversation != convStates.constEnd()) {
                const auto readAt = conversation->lastReadAt;
                // Old and new version are judged against the same read position, so the difference
                // comes from the message alone, for example from its deletion.
                const qint64 unread = delta(countsAsUnread(*s, user, readAt), b && countsAsUnread(*b, user, readAt));
                const qint64 mentions =
                    delta(countsAsMention(*s, user, readAt), b && countsAsMention(*b, user, readAt));
                // The first move of a conversation starts from the stored counts and later ones
                // continue from the folded result. With 2 unread, two new messages give 3 and then
                // 4, and 4 is written once.
                auto counts = conversationCounts.find(s->conversationId);
                if (counts == conversationCounts.end()) {
                    counts = conversationCounts.insert(s->conversationId,
                                                       {conversation->unreadCount, conversation->mentionCount});
                }
                counts->move(unread, mentions);
            }
            const auto thread = s->parentId ? threadStates.constFind(*s->parentId) : threadStates.constEnd();
            if (thread != threadStates.constEnd() && (facts.itemThread || !facts.hidden)) {
                const auto readAt = thread->lastReadAt;
                const qint64 unread =
                    delta(countsAsThreadUnread(*s, user, readAt), b && countsAsThreadUnread(*b, user, readAt));
                // Mentions are not counted per thread for item threads, so their move is zero and
                // the stored mention count stays as it is.
                const qint64 mentions = facts.itemThread ? 0
                                                         : delta(countsAsThreadMention(*s, user, readAt),
                                                                 b && countsAsThreadMention(*b, user, readAt));
                auto counts = threadCounts.find(*s->parentId);
                if (counts == threadCounts.end()) {
                    counts = threadCounts.insert(*s->parentId, {thread->unreadCount, thread->mentionCount});
                }
                counts->move(unread, mentions);
            }
        }
    }
    // Conversation and thread counters live in different tables, so each gets its own statement in
    // the batch; a table with no moved row adds none.
    local_db::Batch counting;
    addCountWrites(counting, QStringLiteral("conversation_state"), QStringLiteral("conversation_id"),
                   conversationCounts);
    addCountWrites(counting, QStringLiteral("thread_state"), QStringLiteral("root_id"), threadCounts);
    for (size_t i = 0; i < writes.size(); ++i) {
        const MessageRow *s = stored[i];
        if (!s) {
            continue;
        }
        AfterCommit &after = *writes[i].after;
        // Filled for accepted messages. The caller must run it after the commit, since the fetches
        // it leads to should see the stored message.
        after.key = writes[i].key;
        FollowUp &follow = after.follow;
        // A root that is not stored is asked for by id, so that the reply gets its context.
        if (s->parentId && !storedMessages.contains(*s->parentId)) {
            follow.rows.append({QStringLiteral("messages"), *s->parentId});
        }
        if (s->broadcastRootId && !s->deletedAt && !storedMessages.contains(*s->broadcastRootId)) {
            follow.rows.append({QStringLiteral("messages"), *s->broadcastRootId});
        }
        for (const QString &app : appIdsOf(*s)) {
            // An app unknown to the local directory is fetched; otherwise the message would name
            // an app with no local row.
            if (!knownApps.contains(app)) {
                follow.rows.append({QStringLiteral("apps"), app});
            }
        }
        // A deleted message needs no files, though its parent and apps were still asked for above.
        if (s->deletedAt) {
            continue;
        }
        for (const QString &file : fileIdsOf(*s)) {
            if (!presentFiles.contains(file)) {
                follow.files.insert(file);
            }
        }
        follow.message = !s->files.has_value();
    }
    // Both batches run in the caller's transaction. They become visible with its commit, together
    // with the messages they count.
    auto writingCounts = tx.runBatch(std::move(counting));
    co_await std::move(writingCounts);
    auto writingReplies = tx.runBatch(std::move(replies));
    co_await std::move(writingReplies);
    co_return true;
}

// Runs an optional hook and keeps its failure away from the caller: an unset hook does nothing,
// and an exception is logged with the label and argument. A failed hook thus does not turn an
// applied change into a failed one.
QCoro::Task<void> guarded(const std::function<QCoro::Task<void>(QString)> &hook, QString label, QString argument) {
    if (!hook) {
        co_return;
    }
    try {
        auto running = hook(argument);
        co_await std::move(running);
    } catch (...) {
        logSafe(QStringLiteral("realtime apply: ") + label + QLatin1Char('(') + argument + QStringLiteral(") failed"),
                std::current_exception());
    }
}

QCoro::Task<void> applyRole(std::shared_ptr<DatabaseRealtimeApplier::State> state, Transaction &tx, QJsonValue role) {
    // A record without a role, or with one that is not text, says nothing about the role and
    // leaves the stored one as it is.
    if (!role.isString()) {
        co_return;
    }
    // The hook gets the open transaction, so the removal of the hidden rows and the new role are
    // committed together or not at all.
    if (role.toString() == QLatin1String("guest") && state->hooks.dropRowsHiddenFromGuests) {
        auto dropping = state->hooks.dropRowsHiddenFromGuests(&tx);
        co_await std::move(dropping);
    }
    auto reading = tx.customSelect(QStringLiteral("SELECT 1 FROM org WHERE id = ?"), {state->orgId});
    const SqlResultSet org = co_await std::move(reading);
    // The record below has just an id and a role, so it is written over a stored organisation and
    // not used to make a new one.
    if (org.rows.empty()) {
        co_return;
    }
    // The role arrives on the member's row but is kept on the organisation's row as my_role.
    const QJsonObject record{{QStringLiteral("id"), state->orgId}, {QStringLiteral("my_role"), role}};
    auto writing = local_db::upsertRowsAt(*state->db, QStringLiteral("orgs"), {record}, state->nextStamp(), &tx);
    co_await std::move(writing);
}

// The record of an upsert with its key, when the applier writes it: none for a key that is not
// a string, a row of another organisation, another user's read state, or the user's own
// membership ending (which goes to the engine to confirm instead).
std::optional<std::pair<QString, QJsonObject>> scopedRecord(DatabaseRealtimeApplier::State &state,
                                                            const DbChange &change, const AppliedTable &entry) {
    // Works on a copy, so the event itself keeps its record. The search field is taken out and is
    // not stored.
    QJsonObject record = change.newRecord;
    record.remove(QStringLiteral("search"));
    const QJsonValue keyValue = record.value(entry.recordKey);
    if (!keyValue.isString()) {
        return std::nullopt;
    }
    QString key = keyValue.toString();
    // await-safe: into `change`, this frame's own
    const QString &table = change.table;
    // An organisation's row is checked by its own id. Other rows are checked by org_id when they
    // have one; a row without it passes.
    if (table == QLatin1String("orgs")) {
        if (key != state.orgId) {
            return std::nullopt;
        }
    } else if (const auto org = textOf(record, "org_id"); org && *org != state.orgId) {
        return std::nullopt;
    }
    // False when the record has no user_id, so a read state that does not name its user is
    // skipped.
    const bool own = textOf(record, "user_id") == state.userId;
    if (!own && (table == QLatin1String("conversation_user_state") || table == QLatin1String("thread_user_state"))) {
        return std::nullopt;
    }
    // The status must be present and different from active. A record that leaves it out does not
    // count as an ended membership and is written as usual.
    if (own && table == QLatin1String("org_members") && record.contains(QLatin1String("status")) &&
        record.value(QLatin1String("status")) != QJsonValue(QStringLiteral("active"))) {
        // Not proof by itself: the engine confirms with the server before anything is wiped.
        if (state.hooks.membershipEnded) {
            state.hooks.membershipEnded(QStringLiteral("membership_status"));
        }
        return std::nullopt;
    }
    return std::make_pair(std::move(key), std::move(record));
}

// Applies one upsert: in a transaction of its own when outer is null, else within the given one.
// Results for later go into after, which the caller runs once the outermost commit is through. A
// row outside the scope returns without touching after.
QCoro::Task<void> upsertPath(std::shared_ptr<DatabaseRealtimeApplier::State> state, DbChange change,
                             const AppliedTable *entry, Transaction *outer, std::optional<ThreadFacts> knownFacts,
                             AfterCommit *after) {
    auto scoped = scopedRecord(*state, change, *entry);
    if (!scoped) {
        co_return;
    }
    const QString key = scoped->first;
    const QJsonObject record = std::move(scoped->second);
    // await-safe: into `change`, this frame's own
    const QString &table = change.table;
    const bool own = textOf(record, "user_id") == state->userId;

    // await-safe: the frame holds `state`, and the state its database
    OrgDatabase &db = *state->db;
    if (table == QLatin1String("messages")) {
        ThreadFacts facts;
        if (knownFacts) {
            // The facts must be read before the transaction opens just below, because these
            // helpers go through the database and would wait for it.
            facts = *knownFacts;
        } else {
            auto reading = threadFacts(db, textOf(record, "parent_id"));
            facts = co_await std::move(reading);
        }
        auto tx = local_db::transactionWithin(db, outer);
        std::vector<MessageWrite> writes{{record, key, change.event == DbEvent::Insert, facts, after}};
        auto writing = writeMessages(state, *tx, std::move(writes));
        // On false the function leaves without a commit, so the refused message and any change to
        // its card answers are not kept.
        if (co_await std::move(writing)) {
            co_await tx->commit();
        }
        co_return;
    }

    // await-safe: into `after`, which the caller holds while it awaits this
    FollowUp &follow = after->follow;
    // await-safe: into `after`, which the caller holds while it awaits this
    bool &newlyRejected = after->newlyRejected;
    // await-safe: into `after`, held by the caller
    std::optional<QString> &addedToConversation = after->addedToConversation;
    // Set before it is known whether the write is accepted. A refused write leaves the other
    // members empty, so the key alone starts nothing.
    after->key = key;
    {
        auto tx = local_db::transactionWithin(db, outer);
        std::optional<SyncColumns> before;
        std::optional<local_db::CardResponseRow> cardBefore;
        std::optional<local_db::ConversationStateRow> convBefore;
        std::optional<local_db::ThreadStateRow> threadBefore;
        const bool ownCard = own && table == QLatin1String("card_responses");
        // The earlier answer is needed to tell a fresh rejection from the echo of a known one;
        // after the upsert it would be gone.
        if (ownCard) {
            auto reading = readOne(*tx, db.cardResponses(), QStringLiteral("id = ?"), key);
            cardBefore = co_await std::move(reading);
        }
        auto readingBefore = readSync(*tx, *entry, key);
        before = co_await std::move(readingBefore);
        // The old read position has to be taken before the upsert replaces it, since the counters
        // are moved from the old position to the new one.
        if (table == QLatin1String("conversation_user_state")) {
            auto reading = readOne(*tx, db.conversationState(), QStringLiteral("conversation_id = ?"), key);
            convBefore = co_await std::move(reading);
        } else if (table == QLatin1String("thread_user_state")) {
            auto reading = readOne(*tx, db.threadStates(), QStringLiteral("root_id = ?"), key);
            threadBefore = co_await std::move(reading);
        }

        qint64 stamp = state->nextStamp();
        // One more stamp is enough: stamps rise strictly, so the second cannot equal the stored
        // value as well.
        if (before && before->fetchedAt == stamp) {
            stamp = state->nextStamp();
        }
        auto writing = local_db::upsertRowsAt(db, table, {record}, stamp, tx.get());
        co_await std::move(writing);
        // The upsert may refuse the record without an error, so the stored stamp is read back to
        // learn what happened.
        auto readingAfter = readSync(*tx, *entry, key);
        const std::optional<SyncColumns> written = co_await std::move(readingAfter);
        const bool accepted = written && written->fetchedAt == stamp && !(before && before->fetchedAt == stamp);
        if (!accepted) {
            co_return;  // the mirror rule kept the local edit: nothing to commit
        }

        // The server's version has replaced the local edit. The pending mark goes unless an outbox
        // entry not yet in flight still names the row, because that entry has changes left to
        // send.
        if (before && before->state == QLatin1String("pending")) {
            auto checking = outboxHolds(*tx, table, entry->table, key, textOf(record, "id"));
            if (!co_await std::move(checking)) {
                auto marking = local_db::setLocalState(db, table, key, local_db::LocalState::synced, tx.get());
                co_await std::move(marking);
            }
        }

        if (table == QLatin1String("conversation_user_state")) {
            const auto readAt = local_db::asMicros(record.value(QLatin1String("last_read_at")));
            // Without an earlier row or a new position there is no move to compute, and the counts
            // stay as stored.
            if (convBefore && readAt) {
                auto moving = applyReadPositionMove(db, key, convBefore->lastReadAt, state->userId, *readAt, tx.get());
                co_await std::move(moving);
            }
        } else if (table == QLatin1String("thread_user_state")) {
            const auto readAt = local_db::asMicros(record.value(QLatin1String("last_read_at")));
            if (readAt) {
                // With no earlier position there is no starting point for a move, so the thread is
                // counted afresh. Otherwise just the messages between the two positions should
                // matter, and the old position is handed over.
                if (!threadBefore || !threadBefore->lastReadAt) {
                    auto counting = recountThread(db, key, state->userId, tx.get());
                    co_await std::move(counting);
                } else {
                    auto moving = applyThreadReadPositionMove(db, key, *threadBefore->lastReadAt, state->userId,
                                                              *readAt, tx.get());
                    co_await std::move(moving);
                }
            }
        } else if (table == QLatin1String("message_pins")) {
            // A pin may arrive for a message that is not stored here. The message is then fetched
            // after the commit so that the pin has something to show.
            if (const auto messageId = textOf(record, "message_id")) {
                auto checking = messageStored(*tx, *messageId);
                if (!co_await std::move(checking)) {
                    follow.rows.append({QStringLiteral("messages"), *messageId});
                }
            }
        } else if (ownCard) {
            auto reading = readOne(*tx, db.cardResponses(), QStringLiteral("id = ?"), key);
            const auto now = co_await std::move(reading);
            // True when an answer turns rejected, or when a rejected answer comes back with
            // another revision or update time. The same rejection delivered twice gives false the
            // second time, so the note is requested once for it.
            newlyRejected = now && now->status == QLatin1String("rejected") &&
                            (!cardBefore || cardBefore->status != QLatin1String("rejected") ||
                             cardBefore->revision != now->revision || cardBefore->updatedAt != now->updatedAt);
        } else if (own && table == QLatin1String("conversation_members") && !before) {
            // Happens on the first sight of the user's own membership; a later update of the same
            // row finds it stored and does not load the conversation again.
            addedToConversation = textOf(record, "conversation_id");
        } else if (own && table == QLatin1String("org_members")) {
            // The user's own member row also carries the role, which is applied in this
            // transaction so that role and membership do not disagree.
            auto applying = applyRole(state, *tx, record.value(QLatin1String("role")));
            co_await std::move(applying);
        }
        // Within an outer transaction this closes the inner part alone; the change becomes
        // visible, and after may be run, at the outer commit.
        co_await tx->commit();
    }
}

// Starts the follow-ups of a committed change. It does not wait for any of them, and a hook that
// is not set is skipped.
void runAfterCommit(const RealtimeApplierHooks &hooks, const AfterCommit &after) {
    const QString &key = after.key;
    const FollowUp &follow = after.follow;
    if (after.newlyRejected && hooks.requestCardNote) {
        hooks.requestCardNote(key);
    }
    if (after.addedToConversation) {
        // The loading runs on by itself. Its errors are caught and logged in guarded, since nobody
        // waits for the result here.
        auto loading =
            guarded(hooks.ensureConversation, QStringLiteral("ensureConversation"), *after.addedToConversation);
        Q_UNUSED(loading);  // not awaited
    }
    if (hooks.fetchRows) {
        for (const auto &[rowTable, id] : follow.rows) {
            hooks.fetchRows(rowTable, id);
        }
    }
    if (!follow.files.isEmpty()) {
        // With no file list in the stored message, the message itself is refreshed along with its
        // file ids. With a list, the ids are known to be complete enough to fetch the file rows
        // directly.
        if (follow.message) {
            if (hooks.refreshMessage) {
                hooks.refreshMessage(key, follow.files);
            }
        } else if (hooks.fetchRows) {
            for (const QString &fileId : follow.files) {
                hooks.fetchRows(QStringLiteral("files"), fileId);
            }
        }
    }
}

// Applies a deletion that arrives by itself. The old record is used for its id and nothing else,
// so whatever else is needed comes from the local row; without a text id the event is ignored.
QCoro::Task<void> deletePath(std::shared_ptr<DatabaseRealtimeApplier::State> state, DbChange change) {
    const auto id = textOf(change.oldRecord, "id");
    if (!id) {
        co_return;
    }
    // await-safe: the frame holds `state`, and the state its database
    OrgDatabase &db = *state->db;
    // await-safe: into `change`, this frame's own
    const QString &table = change.table;
    if (table == QLatin1String("org_members")) {
        auto reading = db.customSelect(QStringLiteral("SELECT user_id FROM members WHERE member_id = ?"), {*id});
        const SqlResultSet found = co_await std::move(reading);
        // The user's own membership row is not deleted here. The hook reports it and the row stays
        // until the engine has decided; rows of other members go on to the plain delete at the
        // end.
        if (!found.rows.empty() && found.rows.front().front() == SqlValue(state->userId)) {
            if (state->hooks.membershipEnded) {
                state->hooks.membershipEnded(QStringLiteral("membership_deleted"));
            }
            co_return;
        }
    } else if (table == QLatin1String("conversation_members")) {
        auto reading = db.select(db.conversationMembers(), QStringLiteral("id = ?"), {*id});
        const auto rows = co_await std::move(reading);
        // The user has left or been removed: the membership row goes first, then the
        // conversation's local data. A membership of someone else goes on to the plain delete.
        if (!rows.empty() && rows.front().userId == state->userId) {
            const QString conversationId = rows.front().conversationId;
            auto deleting = local_db::deleteRows(db, table, {*id});
            co_await std::move(deleting);
            // The purge is awaited, so later events of this conversation are applied after it. A
            // failure is logged and does not bring back the deleted membership.
            auto purging = guarded(state->hooks.purgeConversation, QStringLiteral("purgeConversation"), conversationId);
            co_await std::move(purging);
            co_return;
        }
    } else if (table == QLatin1String("messages")) {
        auto earlierReading = db.select(db.messages(), QStringLiteral("id = ?"), {*id});
        const auto earlierRows = co_await std::move(earlierReading);
        ThreadFacts facts;
        // This first read is only for the parent, whose thread facts must be known before the
        // transaction holds the database.
        if (!earlierRows.empty()) {
            auto reading = threadFacts(db, earlierRows.front().parentId);
            facts = co_await std::move(reading);
        }
        auto tx = db.transaction();
        // The message is read again inside the transaction, so the version whose counts are taken
        // back is the one that is deleted.
        auto readingMessage = readOne(*tx, db.messages(), QStringLiteral("id = ?"), *id);
        const auto earlier = co_await std::move(readingMessage);
        auto deleting = local_db::deleteRows(db, table, {*id}, false, tx.get());
        co_await std::move(deleting);
        if (earlier) {
            // The delete may leave a row in place. The counters go down only when the message is
            // really gone, otherwise they would be too low for what is still stored.
            auto checking = messageStored(*tx, *id);
            const bool kept = co_await std::move(checking);
            if (!kept) {
                // await-safe: the frame holds `state`
                const QString &user = state->userId;
                auto convReading = readOne(*tx, db.conversationState(), QStringLiteral("conversation_id = ?"),
                                           earlier->conversationId);
                const auto conversation = co_await std::move(convReading);
                if (conversation) {
                    // A message counts as unread or a mention by the position stored now. One that
                    // was already read takes away 0, an unread one 1, so deleting read messages
                    // leaves the counters as they are.
                    const auto readAt = conversation->lastReadAt;
                    auto adjusting = adjustUnreadCounts(db, earlier->conversationId,
                                                        -(countsAsUnread(*earlier, user, readAt) ? 1 : 0),
                                                        -(countsAsMention(*earlier, user, readAt) ? 1 : 0), tx.get());
                    co_await std::move(adjusting);
                }
                if (earlier->parentId) {
                    auto threadReading =
                        readOne(*tx, db.threadStates(), QStringLiteral("root_id = ?"), *earlier->parentId);
                    const auto thread = co_await std::move(threadReading);
                    if (thread) {
                        const auto readAt = thread->lastReadAt;
                        // The thread is judged by its own read position, which may differ from the
                        // conversation's; the same message can be read in one and unread in the
                        // other.
                        const qint64 unread = countsAsThreadUnread(*earlier, user, readAt) ? -1 : 0;
                        const qint64 mentions =
                            !facts.itemThread && countsAsThreadMention(*earlier, user, readAt) ? -1 : 0;
                        auto adjusting = adjustThreadCounts(db, *earlier->parentId, unread, mentions, tx.get());
                        co_await std::move(adjusting);
                    }
                }
            }
        }
        co_await tx->commit();
        co_return;
    }
    // The tables with no path of their own, and other users' memberships, need nothing beyond
    // removing the row.
    auto deleting = local_db::deleteRows(db, table, {*id});
    co_await std::move(deleting);
}

// The server's counts of the user's conversations, pushed on the user channel ("badge"):
// written as they are, also for a conversation never read on this device (whose local counts
// cannot move: with no read position nothing counts here). Conversations the user is not a
// member of get no state row.
QCoro::Task<void> applyPushedCounts(std::shared_ptr<DatabaseRealtimeApplier::State> state, QJsonObject payload) {
    // A payload without a list gives an empty array here, and no transaction is opened for it.
    const QJsonArray counts = payload.value(QLatin1String("counts")).toArray();
    if (counts.isEmpty()) {
        co_return;
    }
    auto tx = state->db->transaction();
    for (const QJsonValue &value : counts) {
        const QJsonObject entry = value.toObject();
        const QString conversationId = entry.value(QLatin1String("conversation_id")).toString();
        if (conversationId.isEmpty()) {
            continue;
        }
        // A missing count reads as 0 and a negative one is raised to 0, so the stored counters do
        // not go below zero.
        const qint64 unread = std::max<qint64>(0, entry.value(QLatin1String("unread_count")).toInteger());
        const qint64 mentions = std::max<qint64>(0, entry.value(QLatin1String("mention_count")).toInteger());
        // The select yields no row unless the user is a stored member, which is how the insert is
        // skipped. On an existing row just the two counts are replaced; the read position and the
        // other columns stay.
        auto writing = tx->customStatement(
            QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id, unread_count, mention_count) "
                           "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM conversation_members "
                           "WHERE conversation_id = ?1 AND user_id = ?3) "
                           "ON CONFLICT (conversation_id) DO UPDATE SET unread_count = excluded.unread_count, "
                           "mention_count = excluded.mention_count"),
            {conversationId, state->orgId, state->userId, unread, mentions});
        co_await std::move(writing);
    }
    // The conversations of one push are committed together, so a watcher does not see a mixture of
    // old and new counts.
    co_await tx->commit();
}

// One event on its own, in a transaction of its own.
QCoro::Task<void> applyOne(std::shared_ptr<DatabaseRealtimeApplier::State> state, FeedEvent event) {
    // The feed reports that it is connected; nothing is written for this, the hook just passes it
    // on.
    if (std::holds_alternative<FeedReady>(event)) {
        if (state->hooks.realtimeUp) {
            state->hooks.realtimeUp();
        }
        co_return;
    }
    if (const auto *broadcast = std::get_if<FeedBroadcast>(&event)) {
        // Of the broadcasts only the pushed counts are applied here; others end without effect and
        // without an error.
        if (broadcast->event == QLatin1String("badge")) {
            auto writing = applyPushedCounts(state, broadcast->payload);
            co_await std::move(writing);
        }
        co_return;
    }
    const auto *feedChange = std::get_if<FeedChange>(&event);
    // Presence and failure events carry no row change, so they end here.
    if (!feedChange) {
        co_return;
    }
    // await-safe: into `event`, this frame's own
    const DbChange &change = feedChange->change;
    // await-safe: an entry of the static table of applied tables
    const AppliedTable *entry = appliedTable(change.table);
    if (!entry) {
        co_return;
    }
    if (change.event == DbEvent::Delete) {
        auto deleting = deletePath(state, change);
        co_await std::move(deleting);
    } else {
        AfterCommit after;
        auto upserting = upsertPath(state, change, entry, nullptr, std::nullopt, &after);
        co_await std::move(upserting);
        // Reached when the upsert returned without an exception, so its transaction is finished.
        // For a skipped change after is still empty and nothing starts.
        runAfterCommit(state->hooks, after);
    }
}

// Changes that can share one transaction with their neighbours, each in a savepoint of its
// own: upserts of applied tables, and deletes that need nothing but the delete itself.
bool groupable(const FeedEvent &event) {
    const auto *feedChange = std::get_if<FeedChange>(&event);
    if (!feedChange || !appliedTable(feedChange->change.table)) {
        return false;
    }
    // await-safe: into `event`, this frame's own
    const DbChange &change = feedChange->change;
    if (change.event != DbEvent::Delete) {
        return true;
    }
    // Deletions in these tables may call hooks, purge a conversation or move counters. They are
    // applied alone through deletePath and end the run before them.
    static const QSet<QString> ownPaths = {QStringLiteral("org_members"), QStringLiteral("conversation_members"),
                                           QStringLiteral("messages")};
    return !ownPaths.contains(change.table);
}

}  // namespace

// One queued event together with the outcome its caller waits for. The queue, the run and the
// waiting apply share it, so it outlives whichever of them ends first.
struct DatabaseRealtimeApplier::Pending {
    FeedEvent event;
    // Null on success. It must be set before done, because the waiting caller looks at it as soon
    // as it wakes.
    std::exception_ptr error;
    local_db::OneShotEvent done;
};

namespace {

using PendingPtr = std::shared_ptr<DatabaseRealtimeApplier::Pending>;

// Wakes the caller of one event after success and failure alike; without this, its apply would
// wait forever. An error is logged here and also thrown to the caller by apply.
void finish(const PendingPtr &pending) {
    if (pending->error) {
        logSafe(QStringLiteral("realtime apply: ") + describe(pending->event) + QStringLiteral(" failed"),
                pending->error);
    }
    local_db::OneShotEvent done = pending->done;
    done.set();
}

bool isMessageUpsert(const FeedEvent &event) {
    const auto *feedChange = std::get_if<FeedChange>(&event);
    return feedChange && feedChange->change.table == QLatin1String("messages") &&
           feedChange->change.event != DbEvent::Delete;
}

// Consecutive message upserts of a run, written together in one savepoint. When that fails,
// each message is written again in a savepoint of its own, so a bad one fails alone.
QCoro::Task<void> writeMessageRun(std::shared_ptr<DatabaseRealtimeApplier::State> state, Transaction &tx,
                                  std::vector<PendingPtr> pending, std::vector<MessageWrite> writes) {
    // Happens when the messages collected by the caller were skipped by the scope check.
    if (writes.empty()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto savepoint = tx.nested();
        // The writes are passed as a copy, because they are needed again below if this attempt is
        // not kept.
        auto writing = writeMessages(state, *savepoint, writes);
        if (co_await std::move(writing)) {
            co_await savepoint->commit();
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A single message already had a savepoint of its own, so trying again would change nothing.
    // The error may be null here: a refused card message is dropped without counting as a failure.
    if (writes.size() == 1) {
        pending.front()->error = failure;
        *writes.front().after = AfterCommit{};
        co_return;
    }
    // Each result is emptied before the new attempt, since the shared one may have filled it
    // before it failed, and follow-ups of an undone write must not start. Afterwards a failing
    // message gets its own error and the others keep their result.
    for (size_t k = 0; k < writes.size(); ++k) {
        *writes[k].after = AfterCommit{};
        try {
            auto savepoint = tx.nested();
            auto writing = writeMessages(state, *savepoint, {writes[k]});
            if (co_await std::move(writing)) {
                co_await savepoint->commit();
            }
        } catch (...) {
            pending[k]->error = std::current_exception();
            *writes[k].after = AfterCommit{};
        }
    }
}

// A run of queued changes in one transaction. Consecutive message upserts of distinct ids
// are written together (see writeMessages); every other change goes in a savepoint of its
// own, so a failing change is undone alone. Watchers see the run at its commit, and
// follow-ups start after it.
QCoro::Task<void> applyGroup(std::shared_ptr<DatabaseRealtimeApplier::State> state, std::vector<PendingPtr> group) {
    // await-safe: the frame holds `state`, and the state its database
    OrgDatabase &db = *state->db;
    // Read before the transaction, for every parent at once: the thread checks go through the
    // database, which waits while a transaction holds the connection.
    std::vector<ThreadFacts> facts(group.size());
    // Parents by position in the group; none for top-level messages and for other changes.
    std::vector<std::optional<QString>> parents(group.size());
    QStringList roots;
    QSet<QString> seenRoots;
    for (size_t i = 0; i < group.size(); ++i) {
        if (isMessageUpsert(group[i]->event)) {
            parents[i] = textOf(std::get<FeedChange>(group[i]->event).change.newRecord, "parent_id");
            if (parents[i]) {
                addOnce(roots, seenRoots, *parents[i]);
            }
        }
    }
    // When the thread facts cannot be read, the replies fail with that error and are skipped
    // below. The remaining changes do not depend on the facts and are still applied.
    if (!roots.isEmpty()) {
        try {
            auto hiddenReading = hiddenThreadRoots(db, roots);
            const QSet<QString> hidden = co_await std::move(hiddenReading);
            auto itemReading = itemThreadRoots(db, roots);
            const QSet<QString> items = co_await std::move(itemReading);
            for (size_t i = 0; i < group.size(); ++i) {
                if (parents[i]) {
                    facts[i] = ThreadFacts{hidden.contains(*parents[i]), items.contains(*parents[i])};
                }
            }
        } catch (...) {
            for (size_t i = 0; i < group.size(); ++i) {
                if (parents[i]) {
                    group[i]->error = std::current_exception();
                }
            }
        }
    }
    // Sized once and not resized, because the writes keep pointers to its entries across the whole
    // transaction.
    std::vector<AfterCommit> afters(group.size());
    std::exception_ptr groupError;
    try {
        auto tx = db.transaction();
        size_t i = 0;
        while (i < group.size()) {
            // Failed before the transaction began, when the thread facts were read.
            if (group[i]->error) {
                ++i;
                continue;
            }
            // await-safe: the pending entry is held by a shared pointer this frame keeps
            const DbChange &change = std::get<FeedChange>(group[i]->event).change;
            if (isMessageUpsert(group[i]->event)) {
                std::vector<PendingPtr> pending;
                std::vector<MessageWrite> writes;
                QSet<QString> ids;
                // Collects neighbours and moves i itself. Failed and out-of-scope messages are
                // passed over without ending the stretch.
                for (; i < group.size() && isMessageUpsert(group[i]->event); ++i) {
                    if (group[i]->error) {
                        continue;
                    }
                    const DbChange &message = std::get<FeedChange>(group[i]->event).change;
                    auto scoped = scopedRecord(*state, message, *appliedTable(message.table));
                    if (!scoped) {
                        continue;  // skipped: nothing to write
                    }
                    // For m1, m2, m1 the first write takes m1 and m2, and the second m1 starts the
                    // next one. The look-ups are keyed by id, so both versions in one write could
                    // not be told apart. Since the id set starts empty, each round takes at least
                    // one event and the outer loop advances.
                    if (ids.contains(scoped->first)) {
                        break;  // the same message again: it follows once the first is written
                    }
                    ids.insert(scoped->first);
                    pending.push_back(group[i]);
                    writes.push_back({std::move(scoped->second), scoped->first, message.event == DbEvent::Insert,
                                      facts[i], &afters[i]});
                }
                auto writing = writeMessageRun(state, *tx, std::move(pending), std::move(writes));
                co_await std::move(writing);
                continue;
            }
            try {
                if (change.event == DbEvent::Delete) {
                    // The plain delete is enough, because groupable lets no deletion into a run
                    // that needs more. One without a text id is passed over.
                    if (const auto id = textOf(change.oldRecord, "id")) {
                        auto deleting = local_db::deleteRows(db, change.table, {*id}, false, tx.get());
                        co_await std::move(deleting);
                    }
                } else {
                    auto upserting =
                        upsertPath(state, change, appliedTable(change.table), tx.get(), std::nullopt, &afters[i]);
                    co_await std::move(upserting);
                }
            } catch (...) {
                // The error is kept with its event and the loop goes on, so neighbours are still
                // written and committed.
                group[i]->error = std::current_exception();
            }
            ++i;
        }
        // The one commit for the whole run. If it fails nothing was stored, and the error goes to
        // each event that had none of its own.
        co_await tx->commit();
    } catch (...) {
        groupError = std::current_exception();
    }
    for (size_t i = 0; i < group.size(); ++i) {
        // An event's own error is kept, since it says more than the failure of the group.
        if (!group[i]->error && groupError) {
            group[i]->error = groupError;
        }
        if (!group[i]->error) {
            runAfterCommit(state->hooks, afters[i]);
        }
    }
    // Callers wake last, after the commit and after the follow-ups of the whole run have been
    // started.
    for (const PendingPtr &pending : group) {
        finish(pending);
    }
}

// The next run of queued events to apply together: one event, or consecutive groupable
// changes. A message whose parent arrives earlier in the run ends the run before it, since
// its thread checks read the parent before the run's transaction.
std::vector<PendingPtr> takeRun(std::deque<PendingPtr> &queue) {
    std::vector<PendingPtr> run;
    QSet<QString> messageIds;
    while (!queue.empty() && int(run.size()) < DatabaseRealtimeApplier::kMaxRun) {
        const PendingPtr &next = queue.front();
        // An event that cannot be grouped is taken alone when it is first. Otherwise it stays at
        // the head of the queue and becomes the next run, so the order is kept.
        if (!groupable(next->event)) {
            if (run.empty()) {
                run.push_back(next);
                queue.pop_front();
            }
            break;
        }
        // await-safe: the pending entry is held by a shared pointer this frame keeps
        const DbChange &change = std::get<FeedChange>(next->event).change;
        if (change.table == QLatin1String("messages")) {
            const auto parent = textOf(change.newRecord, "parent_id");
            // With m1 followed by a reply to m1, this run ends at m1 and the reply opens the next
            // one, where its parent is already committed. The run is not empty here, since the
            // parent is in it.
            if (parent && messageIds.contains(*parent)) {
                break;
            }
            if (const auto id = textOf(change.newRecord, "id")) {
                messageIds.insert(*id);
            }
        }
        // Copied into the run before the pop, because next refers to the queue's front element and
        // is invalid after it.
        run.push_back(next);
        queue.pop_front();
    }
    return run;
}

QCoro::Task<void> drain(std::shared_ptr<DatabaseRealtimeApplier::State> state) {
    // The queue is looked at again after each run, so events that arrive while a run is being
    // written are picked up by this same drain.
    while (!state->queue.empty()) {
        std::vector<PendingPtr> run = takeRun(state->queue);
        // Grouping pays with two or more events; a lone one, which may also be of a kind that
        // cannot be grouped, goes through applyOne.
        if (run.size() > 1) {
            auto applying = applyGroup(state, std::move(run));
            co_await std::move(applying);
            continue;
        }
        // await-safe: into `run`, this frame's own
        const PendingPtr &pending = run.front();
        try {
            auto applying = applyOne(state, pending->event);
            co_await std::move(applying);
        } catch (...) {
            pending->error = std::current_exception();
        }
        finish(pending);
    }
    // Nothing is awaited between the last look at the queue and this line, so no event can slip in
    // that this drain misses and for which apply starts no new one.
    state->draining = false;
}

QCoro::Task<void> purgeWithWiper(ProviderContainer *container, std::weak_ptr<OrgDatabase> weakDb,
                                 QString conversationId) {
    // Locking gives this frame its own hold on the database for as long as the purge runs. If it
    // has already been closed and released, there is nothing to purge.
    auto database = weakDb.lock();
    if (!database) {
        co_return;
    }
    auto wiper = container->read(local_db::localDataWiperProvider);
    auto purging = wiper->purgeConversation(*database, std::move(conversationId));
    co_await std::move(purging);
}

QCoro::Task<void> ensureThroughEngine(std::weak_ptr<RealtimeEngineLink> weakLink, QString conversationId) {
    // The link is held while its function runs. Without a link, or before the engine has set the
    // function, the request is dropped.
    auto link = weakLink.lock();
    if (!link || !link->ensureConversation) {
        co_return;
    }
    auto ensuring = link->ensureConversation(std::move(conversationId));
    co_await std::move(ensuring);
}

// A detached fetch holds its fetcher: the provider may drop it (an organisation closing) while
// the fetch still waits on the backend, and the fetch would then resume on a freed object.
QCoro::Task<void> ensureDetached(std::shared_ptr<TargetedFetcher> fetcher, QString table, QString id) {
    try {
        auto fetching = fetcher->ensure(std::move(table), {std::move(id)});
        co_await std::move(fetching);
    } catch (...) {
        // Its result and errors are dropped, as before.
    }
}

// Takes the message and file ids by value because its caller does not wait, and drops errors
// because nobody would receive them.
QCoro::Task<void> refreshDetached(std::shared_ptr<TargetedFetcher> fetcher, QString messageId, QStringList fileIds) {
    try {
        auto fetching = fetcher->refreshMessage(std::move(messageId), std::move(fileIds));
        co_await std::move(fetching);
    } catch (...) {
    }
}

// Passes on the caller's transaction, so the rows disappear in the same commit as the role change
// that hides them.
QCoro::Task<void> dropHiddenFromGuests(std::weak_ptr<OrgDatabase> weakDb, QString userId, Transaction *tx) {
    auto database = weakDb.lock();
    if (!database) {
        co_return;
    }
    auto dropping = dropRowsHiddenFromGuests(*database, std::move(userId), tx);
    co_await std::move(dropping);
}

}  // namespace

// One link per organisation, made empty and filled in by whoever has the functions. Both sides get
// the same object no matter who asks first, and users check a function before calling it.
// KeepAlive matters, since the applier's hooks hold the link weakly.
const ProviderFamily<std::shared_ptr<RealtimeEngineLink>, QString> realtimeEngineLinkProvider(
    QStringLiteral("realtimeEngineLinkProvider"),
    [](Ref &, const QString &) { return std::make_shared<RealtimeEngineLink>(); }, ProviderLifetime::KeepAlive);

DatabaseRealtimeApplier::DatabaseRealtimeApplier(std::shared_ptr<OrgDatabase> db, QString orgId, QString userId,
                                                 RealtimeApplierHooks hooks)
    : _state(std::make_shared<State>()) {
    _state->db = std::move(db);
    _state->orgId = std::move(orgId);
    _state->userId = std::move(userId);
    _state->hooks = std::move(hooks);
}

// A drain still running is not stopped by this: it holds the state itself and works through what
// is queued.
DatabaseRealtimeApplier::~DatabaseRealtimeApplier() = default;

// Takes from the same sequence as the applier's own writes, so a stamp given out here is not used
// again by them.
qint64 DatabaseRealtimeApplier::nextStamp() { return _state->nextStamp(); }

// Queues one event and completes when that event has been dealt with, in the order of the calls.
// An event that is skipped completes normally; a failed one throws its own error to this caller
// alone.
QCoro::Task<void> DatabaseRealtimeApplier::apply(FeedEvent event) {
    auto pending = std::make_shared<Pending>();
    pending->event = std::move(event);
    _state->queue.push_back(pending);
    if (!_state->draining) {
        // Set before the drain starts, because the coroutine begins to run inside this call and
        // could lead to another apply before it returns.
        _state->draining = true;
        auto draining = drain(_state);
        Q_UNUSED(draining);  // runs on by itself until the queue is empty
    }
    const local_db::OneShotEvent done = pending->done;
    // From here on just this frame's own pending entry is used and not the applier, which may have
    // been destroyed during the wait. If the drain has already finished the event, the wait ends
    // at once.
    co_await done.wait();
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
}

// Builds the applier of an organisation and connects its hooks to the wiper, the fetchers, the
// connectivity state and the engine link. The user and database are watched, so another user or a
// newly opened database leads to a new applier.
const ProviderFamily<std::shared_ptr<RealtimeApplier>, QString> realtimeApplierProvider(
    QStringLiteral("realtimeApplierProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<RealtimeApplier> {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        if (!userId) {
            return std::make_shared<NoopRealtimeApplier>();
        }
        std::shared_ptr<OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        auto connectivity = ref.watch(connectivityControllerProvider);
        ProviderContainer *container = &ref.container();
        // The hooks themselves hold the database weakly. A hook that runs after the database was
        // released finds nothing to lock and ends without effect.
        std::weak_ptr<OrgDatabase> weakDb = db;
        RealtimeApplierHooks hooks;
        hooks.purgeConversation = [container, weakDb](QString conversationId) {
            return purgeWithWiper(container, weakDb, std::move(conversationId));
        };
        hooks.fetchRows = [container, orgId](QString table, QString id) {
            // The fetcher is looked up at each call and not when the applier is built, so a
            // fetcher made anew in the meantime is the one used.
            auto fetching = ensureDetached(container->read(targetedFetcherProvider(orgId)), std::move(table), std::move(id));
            Q_UNUSED(fetching);  // detached
        };
        hooks.refreshMessage = [container, orgId](QString messageId, QSet<QString> fileIds) {
            auto fetching = refreshDetached(container->read(targetedFetcherProvider(orgId)), std::move(messageId),
                                            QStringList(fileIds.begin(), fileIds.end()));
            Q_UNUSED(fetching);
        };
        hooks.requestCardNote = [container, orgId](QString id) {
            // There may be no fetcher for the organisation; the request is then dropped.
            if (auto fetcher = container->read(cardNoteFetcherProvider(orgId))) {
                fetcher->request(id);
            }
        };
        // Weak, so that the hook does not keep the connectivity controller alive.
        std::weak_ptr<ConnectivityController> weakConnectivity = connectivity;
        hooks.realtimeUp = [weakConnectivity] {
            if (auto c = weakConnectivity.lock()) {
                c->realtime(true);
            }
        };
        std::shared_ptr<RealtimeEngineLink> link = ref.read(realtimeEngineLinkProvider(orgId));
        std::weak_ptr<RealtimeEngineLink> weakLink = link;
        // The link's functions are looked up at call time, so the engine may set or replace them
        // after the applier was made.
        hooks.ensureConversation = [weakLink](QString conversationId) {
            return ensureThroughEngine(weakLink, std::move(conversationId));
        };
        hooks.membershipEnded = [weakLink](QString reason) {
            auto l = weakLink.lock();
            // Before the engine has set its function the report is dropped; the member row was not
            // changed either, so local data stays as it was.
            if (l && l->membershipEnded) {
                l->membershipEnded(std::move(reason));
            }
        };
        // The hook needs a copy of its own, since the optional it comes from ends with this
        // function.
        const QString user = *userId;
        hooks.dropRowsHiddenFromGuests = [weakDb, user](Transaction *tx) {
            return dropHiddenFromGuests(weakDb, user, tx);
        };
        return std::make_shared<DatabaseRealtimeApplier>(std::move(db), orgId, *userId, std::move(hooks));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
