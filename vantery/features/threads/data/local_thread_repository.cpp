/*
 * Keeps the user's thread state on the device and queues the matching writes for the service.
 * Following and marking read change the local row and add the outbox entry inside one transaction,
 * so neither is committed without the other. Inbox pages go the other way: the backend's answer is
 * stored first, and the items are then read back from the database. Watched items are read again
 * whenever the thread or message table changes. Coroutines that outlast a wait work on a copy of
 * the configuration or on shared pointers of their own, since the repository may be gone by then.
 */
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/counters/chat_kinds.h"
#include "vantery/core/sync/history/local_message.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/hidden_messages.h"
#include "vantery/features/threads/data/thread_repository.h"

namespace vantery::threads {

using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;
using messages::chunksOf;
using messages::placeholders;

namespace {

// NULL and values of another type give no number, so each caller picks its own fallback with
// value_or.
std::optional<qint64> intOf(const SqlValue &value) {
    if (const auto *i = std::get_if<qint64>(&value)) return *i;
    return std::nullopt;
}


// A message to read up to. createdAt is the stored time in microseconds, or 0 when the column
// holds no integer.
struct Target {
    QString id;
    qint64 createdAt = 0;
};

// The condition is pasted into the SQL text and may carry its own ORDER BY and LIMIT, so it must
// be built from fixed text, with values passed through args. Only the first row counts; no row
// gives an empty result.
QCoro::Task<std::optional<Target>> targetWhere(OrgDatabase &db, QString where, SqlArgs args) {
    auto run = db.customSelect(QStringLiteral("SELECT id, created_at FROM messages WHERE ") + where, std::move(args));
    const SqlResultSet result = co_await std::move(run);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    const auto &row = result.rows.front();
    co_return Target{std::get<QString>(row.at(0)), intOf(row.at(1)).value_or(0)};
}

Message messageOf(const local_db::MessageRow &row) { return sync::messageFromRow(row); }

QDateTime nowOf(const LocalThreadRepositoryConfig &c) { return c.now ? c.now() : QDateTime::currentDateTimeUtc(); }

// The items of `rootIds` in their order, read in chunks of 500 distinct ids.
QCoro::Task<QList<ThreadInboxItem>> readItems(std::shared_ptr<OrgDatabase> db, QStringList rootIds) {
    QList<ThreadInboxItem> out;
    if (rootIds.isEmpty()) {
        co_return out;
    }
    // Repeated ids are queried once but still answered at each position: for a, b, a the queries
    // bind a and b, and the final loop, which walks rootIds, returns a, b, a.
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &id : rootIds) {
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }
    QHash<QString, ThreadState> states;
    QHash<QString, Message> roots;
    QHash<QString, QList<Message>> replies;
    // await-safe: into the loop's own range (the chunks made here), which lives as long as the loop
    for (const QStringList &chunk : chunksOf(distinct, LocalThreadRepository::kIdChunk)) {
        const QString in = QStringLiteral(" IN (") + placeholders(int(chunk.size())) + QLatin1Char(')');
        SqlArgs stateArgs(chunk.begin(), chunk.end());
        auto stateRun = db->select(db->threadStates(), QStringLiteral("root_id") + in, std::move(stateArgs));
        const auto stateRows = co_await std::move(stateRun);
        for (const auto &row : stateRows) {
            states.insert(row.rootId, sync::threadStateFromRow(row));
        }
        SqlArgs rootArgs(chunk.begin(), chunk.end());
        auto rootRun = db->select(db->messages(), QStringLiteral("id") + in, std::move(rootArgs));
        const auto rootRows = co_await std::move(rootRun);
        for (const auto &row : rootRows) {
            // A root that the chat doesn't show is left out of the map, and the final loop then
            // drops its whole item.
            if (messages::rowShownInChat(row)) {
                roots.insert(row.id, messageOf(row));
            }
        }
        // The window function ranks replies per parent, which a plain LIMIT could not do for a
        // chunk of many roots. Replies at 10, 20 and 30 get ranks 3, 2 and 1; the outer query
        // keeps 20 and 30 and turns them back to oldest first. The id settles equal times.
        const QString repliesSql =
            QStringLiteral("SELECT * FROM (SELECT m.*, row_number() OVER (PARTITION BY m.parent_id ORDER BY "
                           "m.created_at DESC, m.id DESC) AS rn FROM messages m WHERE m.parent_id IN (") +
            placeholders(int(chunk.size())) + QStringLiteral(") AND m.deleted_at IS NULL AND m.kind IN ") +
            local_db::chatKindsSql() + QStringLiteral(") WHERE rn <= 2 ORDER BY created_at, id");
        SqlArgs replyArgs(chunk.begin(), chunk.end());
        auto replyRun = db->customSelect(repliesSql, std::move(replyArgs));
        const SqlResultSet replyResult = co_await std::move(replyRun);
        for (const auto &row : db->messages().mapAll(replyResult)) {
            replies[row.parentId.value_or(QString())].append(messageOf(row));
        }
    }
    out.reserve(rootIds.size());
    for (const QString &id : rootIds) {
        const auto root = roots.constFind(id);
        // Roots not stored or not shown are skipped, so the result can be shorter than rootIds and
        // must not be matched to it by index.
        if (root == roots.constEnd()) {
            continue;
        }
        const auto state = states.constFind(id);
        // A thread without a state row still appears, with a blank state that takes its
        // conversation from the root message.
        out.append(ThreadInboxItem{state != states.constEnd() ? *state : blankThreadState(id, root->conversationId),
                                   *root, replies.value(id)});
    }
    co_return out;
}

// Re-runs a read after changes of its tables; reads never overlap, and changes during a read
// cause one more read after it.
class Reread final : public QObject {
public:
    using Read = std::function<QCoro::Task<QList<ThreadInboxItem>>()>;

    // The stream is held as a plain pointer because watchInboxItems hands this object to that same
    // stream to keep; a shared pointer back would tie the two in a cycle.
    Reread(OrgDatabase &db, QSet<QString> tables, Read read, InboxItemsStream *stream, std::shared_ptr<int> reads)
        : _tables(std::move(tables)), _read(std::move(read)), _stream(stream), _reads(std::move(reads)) {
        connect(&db, &OrgDatabase::tablesUpdated, this, [this](const local_db::TableUpdateSet &updates) {
            for (const auto &update : updates) {
                if (_tables.contains(update.table)) {
                    request();
                    // One match is enough: an update naming both tables asks for a single read.
                    return;
                }
            }
        });
        request();
    }
    // A running read shares this flag and learns from it, after its wait, that the object is gone.
    ~Reread() override { *_alive = false; }

private:
    void request() {
        // Requests during a read fold into one flag, so three changes while a read runs cause one
        // further read, not three.
        if (_running) {
            _again = true;
            return;
        }
        // Dropping the task does not stop the coroutine; it runs on by itself, which is why run()
        // checks the alive flag.
        auto cycle = run();
        Q_UNUSED(cycle);
    }

    QCoro::Task<void> run() {
        // The frame holds its own reference to the flag, since members can't be reached once the
        // object has been destroyed during a wait.
        std::shared_ptr<bool> alive = _alive;
        _running = true;
        do {
            // Cleared before the read starts, so that a change arriving during the read sets it
            // again and the loop goes round once more.
            _again = false;
            ++*_reads;
            std::exception_ptr failure;
            QList<ThreadInboxItem> items;
            try {
                auto reading = _read();
                items = co_await std::move(reading);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) {
                co_return;
            }
            if (failure) {
                // A failure ends the cycle instead of retrying at once. The running flag is
                // cleared before the error is handed out, so a later table change can start a new
                // read.
                _again = false;
                _running = false;
                _stream->fail(failure);
                co_return;
            }
            _stream->publish(std::move(items));
            // Listeners run inside publish and may drop the stream, and this object with it, so
            // the flag is checked again before the loop condition reads a member.
            if (!*alive) {
                co_return;
            }
        } while (_again);
        _running = false;
    }

    QSet<QString> _tables;
    Read _read;
    InboxItemsStream *_stream;
    std::shared_ptr<int> _reads;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _running = false;
    bool _again = false;
};

}  // namespace

// ---- free functions ----

QString hiddenThreadRootSql() {
    // The root id must be bound as ?1. The outer brackets keep the OR together when the text is
    // joined to other conditions.
    return QStringLiteral("(") + messages::hiddenRootSql() +
           QStringLiteral(" OR EXISTS (SELECT 1 FROM work_items w WHERE w.id = ?1))");
}

QCoro::Task<bool> threadRootHidden(local_db::DatabaseSession &db, QString rootId) {
    SqlArgs args{rootId};
    // A SELECT without a table yields one row when the condition holds and none otherwise, so the
    // presence of a row is the answer.
    auto run = db.customSelect(QStringLiteral("SELECT 1 WHERE ") + hiddenThreadRootSql(), std::move(args));
    const SqlResultSet result = co_await std::move(run);
    co_return !result.rows.empty();
}

// await-safe: only the tests call it, holding the database while they await it
QCoro::Task<void> followOnReply(local_db::DatabaseSession &db, QString conversationId, QString orgId, QString rootId) {
    auto hiddenRun = threadRootHidden(db, rootId);
    const bool hidden = co_await std::move(hiddenRun);
    if (hidden) {
        co_return;
    }
    SqlArgs args{rootId, conversationId, orgId};
    // A new row starts as followed; an existing one keeps its other columns, such as the counts.
    // Replying also clears an earlier opt-out, and 'pending' marks the row as changed on the
    // device.
    auto run = db.customUpdate(
        QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, follow_source, "
                       "local_state) VALUES (?, ?, ?, 1, 'replied', 'pending') ON CONFLICT (root_id) DO UPDATE SET "
                       "local_state = 'pending', following = 1, follow_source = 'replied', opted_out = 0"),
        std::move(args));
    co_await std::move(run);
}

// Finds the newest queued send among the given messages, so that a write about them can depend on
// it. With sends queued at 4 for the root and 9 for the reply, the result is 9. Missing and empty
// ids are ignored, and nothing queued gives no dependency.
QCoro::Task<std::optional<qint64>> latestSendSeq(local_db::DatabaseSession &db, QList<std::optional<QString>> ids) {
    QStringList present;
    for (const auto &id : ids) {
        if (id && !id->isEmpty()) present.append(*id);
    }
    if (present.isEmpty()) {
        co_return std::nullopt;
    }
    const QString sql = QStringLiteral("SELECT seq FROM outbox WHERE entity_table = 'messages' AND entity_id IN (") +
                        placeholders(int(present.size())) +
                        QStringLiteral(") AND op IN ('sendMessage', 'sendMessageWithAttachment') ORDER BY seq DESC "
                                       "LIMIT 1");
    SqlArgs args(present.begin(), present.end());
    auto run = db.customSelect(sql, std::move(args));
    const SqlResultSet result = co_await std::move(run);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    co_return intOf(result.rows.front().front());
}

std::shared_ptr<FollowedStream> NoThreads::watchFollowed() {
    auto stream = std::make_shared<FollowedStream>();
    // An empty value is published at once, so watchers see an empty set rather than wait for a
    // first value.
    stream->publish({});
    return stream;
}

std::shared_ptr<InboxItemsStream> NoThreads::watchInboxItems(QStringList) {
    auto stream = std::make_shared<InboxItemsStream>();
    stream->publish({});
    return stream;
}

// ---- LocalThreadRepository ----

LocalThreadRepository::LocalThreadRepository(LocalThreadRepositoryConfig config) : _c(std::move(config)) {}

QDateTime LocalThreadRepository::now() const { return nowOf(_c); }

QCoro::Task<void> LocalThreadRepository::follow(QString conversationId, QString rootId) {
    auto run = setFollow(std::move(conversationId), std::move(rootId), true);
    co_await std::move(run);
}

QCoro::Task<void> LocalThreadRepository::unfollow(QString conversationId, QString rootId) {
    auto run = setFollow(std::move(conversationId), std::move(rootId), false);
    co_await std::move(run);
}

QCoro::Task<void> LocalThreadRepository::setFollow(QString conversationId, QString rootId, bool following) {
    // The repository may go while it waits (an organisation switch): after a wait only this copy
    // of its configuration is read.
    const LocalThreadRepositoryConfig c = _c;
    auto hiddenRun = threadRootHidden(*c.db, rootId);
    const bool hidden = co_await std::move(hiddenRun);
    if (hidden) {
        co_return;
    }
    // Reading the old row, writing the new one and queueing the change share this transaction, so
    // the recorded base is the state that the write replaces.
    auto tx = c.db->transaction();
    SqlArgs key{rootId};
    auto rowRun = tx->customSelect(
        QStringLiteral("SELECT following, follow_source, opted_out, org_id FROM thread_state WHERE root_id = ?"),
        std::move(key));
    const SqlResultSet row = co_await std::move(rowRun);
    // Holds the follow state before this change and stays empty when the thread had no row; it
    // travels with the queued write.
    std::optional<messages::ThreadFollowBase> base;
    QString orgId = c.orgId;
    if (!row.rows.empty()) {
        const auto &r = row.rows.front();
        messages::ThreadFollowBase before;
        before.following = intOf(r.at(0)).value_or(0) != 0;
        if (const auto *source = std::get_if<QString>(&r.at(1))) before.followSource = *source;
        before.optedOut = intOf(r.at(2)).value_or(0) != 0;
        // Nothing is written when both flags already match. Unfollowing a thread with following =
        // 0 and opted_out = 0 still goes through, because the explicit opt-out has yet to be
        // recorded.
        if (before.following == following && before.optedOut == !following) {
            co_return;
        }
        // The organisation stored on the row takes precedence over the configured one, unless it
        // is missing or empty.
        if (const auto *org = std::get_if<QString>(&r.at(3)); org && !org->isEmpty()) orgId = *org;
        base = before;
    }
    // The order must match the column list below. Following stores 1, 'manual' and 0; unfollowing
    // stores 0, NULL and 1, so opted_out is the opposite of following.
    SqlArgs args{conversationId, orgId, rootId, qint64(following ? 1 : 0),
                 following ? SqlValue(QStringLiteral("manual")) : SqlValue(nullptr), qint64(following ? 0 : 1)};
    auto write = tx->customUpdate(
        QStringLiteral("INSERT INTO thread_state (conversation_id, org_id, root_id, following, follow_source, "
                       "opted_out, local_state) VALUES (?, ?, ?, ?, ?, ?, 'pending') ON CONFLICT (root_id) DO UPDATE "
                       "SET following = excluded.following, follow_source = excluded.follow_source, opted_out = "
                       "excluded.opted_out, local_state = 'pending'"),
        std::move(args));
    co_await std::move(write);
    // The root may itself still be waiting in the outbox, and the follow then depends on that
    // send.
    auto dependsRun = latestSendSeq(*tx, {rootId});
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    const messages::ThreadFollowPayload payload{conversationId, rootId, following};
    auto queued =
        messages::enqueueChatWrite(*c.outbox, messages::ChatWrite::setThreadFollow(payload, base), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();
}

QCoro::Task<void> LocalThreadRepository::markRead(QString conversationId, QString rootId,
                                                  std::optional<QString> messageId) {
    // The repository may go while it waits (an organisation switch): after a wait only this copy
    // of its configuration is read.
    const LocalThreadRepositoryConfig c = _c;
    auto hiddenRun = threadRootHidden(*c.db, rootId);
    const bool hidden = co_await std::move(hiddenRun);
    // Hidden roots are ignored, except those of item threads, which can be marked read here
    // although setFollow turns them away.
    if (hidden) {
        auto itemRun = sync::isItemThread(*c.db, rootId);
        const bool itemThread = co_await std::move(itemRun);
        if (!itemThread) {
            co_return;
        }
    }
    std::optional<Target> target;
    if (messageId) {
        auto given = targetWhere(*c.db, QStringLiteral("id = ?"), SqlArgs{*messageId});
        target = co_await std::move(given);
    }
    // This is reached without a message id and also when the given message is not stored on the
    // device.
    if (!target) {
        // The newest reply by someone else, else the root.
        auto reply = targetWhere(*c.db,
                                 QStringLiteral("parent_id = ? AND (sender_id IS NULL OR sender_id <> ?) ORDER BY "
                                                "created_at DESC, id DESC LIMIT 1"),
                                 SqlArgs{rootId, c.userId});
        target = co_await std::move(reply);
        if (!target) {
            auto root = targetWhere(*c.db, QStringLiteral("id = ?"), SqlArgs{rootId});
            target = co_await std::move(root);
        }
    }
    // The thread is read through the target; the service is told the newest row up to it that it
    // dates by its clock (see nameableByReadMarkSql), else nothing.
    std::optional<Target> named = target;
    if (target) {
        const qint64 latest = sync::latestNameableMicros(local_db::toMicros(nowOf(c)));
        // The condition is built for parameter 2, so latest has to stay the second argument in
        // each query that includes it.
        const QString nameable = QStringLiteral(" AND ") + sync::nameableByReadMarkSql(2);
        auto same = targetWhere(*c.db, QStringLiteral("id = ?1") + nameable, SqlArgs{target->id, latest});
        named = co_await std::move(same);
        // Steps back to the newest earlier reply by someone else that can be named. With replies
        // at 10, 20 and 30, the target at 30 and only the first two nameable, this finds 20. Equal
        // times are compared by id, in line with the sort order.
        if (!named && target->id != rootId) {
            auto reply = targetWhere(
                *c.db,
                QStringLiteral("parent_id = ?1") + nameable +
                    QStringLiteral(" AND (sender_id IS NULL OR sender_id <> ?3) AND (created_at < ?4 OR "
                                   "(created_at = ?4 AND id < ?5)) ORDER BY created_at DESC, id DESC LIMIT 1"),
                SqlArgs{rootId, latest, c.userId, target->createdAt, target->id});
            named = co_await std::move(reply);
        }
        if (!named) {
            auto root = targetWhere(*c.db, QStringLiteral("id = ?1") + nameable, SqlArgs{rootId, latest});
            named = co_await std::move(root);
        }
    }
    // Without any target the caller's message id is still passed on, even though it is unknown
    // here. The two times can differ: with a target at 30 and a named reply at 20, the local row
    // is read up to 30 while the queued payload says 20.
    const std::optional<QString> marked = named ? std::optional<QString>(named->id) : messageId;
    const std::optional<qint64> readAt = target ? std::optional<qint64>(target->createdAt) : std::nullopt;
    const std::optional<qint64> namedAt = named ? std::optional<qint64>(named->createdAt) : std::nullopt;

    auto tx = c.db->transaction();
    SqlArgs key{rootId};
    auto rowRun = tx->customSelect(
        QStringLiteral("SELECT unread_count, mention_count, last_read_at FROM thread_state WHERE root_id = ?"),
        std::move(key));
    const SqlResultSet row = co_await std::move(rowRun);
    // Skips the write when nothing is unread and the stored mark has reached the target. A stored
    // mark of 50 covers a target at 40, but not one at 60; a NULL mark counts as -1 and so as
    // behind. Without a row or a target time the write goes on.
    if (!row.rows.empty() && readAt) {
        const auto &r = row.rows.front();
        if (intOf(r.at(0)).value_or(0) == 0 && intOf(r.at(1)).value_or(0) == 0 &&
            intOf(r.at(2)).value_or(-1) >= *readAt) {
            co_return;
        }
    }
    // With no message to name to the service, the thread is marked read on the device alone:
    // nothing is queued and the row is not set to pending here.
    if (target && !named) {
        auto local = sync::markThreadReadLocally(*c.db, rootId, conversationId, c.orgId, target->id, readAt, tx.get());
        co_await std::move(local);
        co_await tx->commit();
        co_return;
    }
    auto local = sync::markThreadReadLocally(*c.db, rootId, conversationId, c.orgId, marked, readAt, tx.get());
    co_await std::move(local);
    // The row becomes pending in the same transaction as its outbox entry. These helpers take the
    // name thread_user_state, while the SQL in this class addresses thread_state.
    auto pending = local_db::setLocalState(*c.db, QStringLiteral("thread_user_state"), rootId,
                                           local_db::LocalState::pending, tx.get());
    co_await std::move(pending);
    // Either the named message or the root may still be unsent; the later of their sends becomes
    // the dependency.
    auto dependsRun = latestSendSeq(*tx, {marked, rootId});
    const std::optional<qint64> dependsOn = co_await std::move(dependsRun);
    const messages::MarkThreadReadPayload payload{conversationId, rootId, marked, namedAt};
    auto queued =
        messages::enqueueChatWrite(*c.outbox, messages::ChatWrite::markThreadRead(payload), dependsOn, tx.get());
    co_await std::move(queued);
    co_await tx->commit();
}

QCoro::Task<std::optional<qint64>> LocalThreadRepository::newestActivity() {
    // A thread's activity is its last reply, or the root's own time when it has none. The
    // aggregate returns a row even when nothing is followed; its NULL then becomes an empty
    // result.
    auto run = _c.db->customSelect(
        QStringLiteral("SELECT max(coalesce(m.last_reply_at, m.created_at)) AS at FROM thread_state t JOIN messages m "
                       "ON m.id = t.root_id WHERE t.following = 1"));
    const SqlResultSet result = co_await std::move(run);
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    co_return intOf(result.rows.front().front());
}

QCoro::Task<void> LocalThreadRepository::markAllRead() {
    // The repository may go while it waits (an organisation switch): after a wait only this copy
    // of its configuration is read.
    const LocalThreadRepositoryConfig c = _c;
    auto newestRun = newestActivity();
    std::optional<qint64> newest = co_await std::move(newestRun);
    // A root's last reply time is the service row's own: one far ahead of the clock would mark
    // every reply still to come as read. The user read up to now.
    const qint64 nowMicros = local_db::toMicros(nowOf(c));
    if (newest && *newest > sync::latestNameableMicros(nowMicros)) {
        newest = nowMicros;
    }
    // Item threads are recognised by a work_items row or by a root message of kind 'work_item';
    // either one keeps the thread out of the bulk update.
    const QString notItemThread = QStringLiteral(
        "NOT (EXISTS (SELECT 1 FROM work_items item_root WHERE item_root.id = thread_state.root_id) OR EXISTS "
        "(SELECT 1 FROM messages item_root WHERE item_root.id = thread_state.root_id AND item_root.kind = "
        "'work_item'))");
    auto tx = c.db->transaction();
    SqlArgs args;
    QString behind;
    // The single bound value serves both the filter and the assignment through ?1. With newest =
    // 500, rows read up to 400 or never read are updated, and one at 500 is left alone. Without a
    // newest time nothing is bound, last_read_at keeps its value and just the counts are cleared.
    if (newest) {
        behind = QStringLiteral("(last_read_at IS NULL OR last_read_at < ?1) AND ");
        args.push_back(*newest);
    }
    const QString set = newest ? QStringLiteral("last_read_at = ?1, ") : QString();
    auto update = tx->customUpdate(QStringLiteral("UPDATE thread_state SET ") + set +
                                       QStringLiteral("unread_count = 0, mention_count = 0, local_state = 'pending' "
                                                      "WHERE ") +
                                       behind + notItemThread,
                                   std::move(args));
    co_await std::move(update);
    // The payload carries the same cut-off as the local update, after the clamp to the clock, so
    // both sides are told the same time.
    const messages::MarkAllThreadsReadPayload payload{c.orgId, newest};
    auto queued =
        messages::enqueueChatWrite(*c.outbox, messages::ChatWrite::markAllThreadsRead(payload), std::nullopt, tx.get());
    co_await std::move(queued);
    co_await tx->commit();
}

std::shared_ptr<FollowedStream> LocalThreadRepository::watchFollowed() {
    auto stream = std::make_shared<FollowedStream>();
    auto all = sync::watchThreadStates(_c.db);
    FollowedStream *out = stream.get();
    sync::ThreadStatesStream *source = all.get();
    // Plain pointers avoid a cycle between the stream and its own connection. With the result
    // stream as context, the connection ends when that stream is destroyed.
    QObject::connect(source, &ControllerBase::changed, out, [out, source] {
        // Until the source has a value nothing is published, so waiting for data stays distinct
        // from following no threads.
        if (!source->state()) return;
        FollowedStates followed;
        for (auto it = source->state()->cbegin(); it != source->state()->cend(); ++it) {
            if (it->following) followed.insert(it.key(), *it);
        }
        out->publish(std::move(followed));
    });
    // The result stream takes over the source, which keeps the pointer captured above valid and
    // the updates coming.
    stream->keep(std::move(all));
    return stream;
}

QCoro::Task<FollowedStates> LocalThreadRepository::readFollowed() {
    auto run = _c.db->select(_c.db->threadStates(), QStringLiteral("following = 1"));
    const auto rows = co_await std::move(run);
    FollowedStates followed;
    for (const auto &row : rows) {
        followed.insert(row.rootId, sync::threadStateFromRow(row));
    }
    co_return followed;
}

QCoro::Task<ThreadInboxPage> LocalThreadRepository::fetchInbox(std::optional<QString> after) {
    // The repository may go while it waits (an organisation switch): after a wait only this copy
    // of its configuration is read.
    const LocalThreadRepositoryConfig c = _c;
    QJsonObject answer;
    std::exception_ptr failure;
    // The network call finishes before the transaction opens, so the database is not held during a
    // slow request.
    try {
        auto call = c.remote->threadInbox(c.orgId, after);
        answer = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Callers get backend failures as AppException, whatever type was thrown.
        throw *AppException::from(failure);
    }
    const QDateTime fetchedAt = nowOf(c);
    QStringList ids;
    auto tx = c.db->transaction();
    // await-safe: the range is the loop's own array, copied out of `answer`, this frame's own
    for (const QJsonValue &entry : answer.value(QLatin1String("threads")).toArray()) {
        // Entries of the wrong shape are skipped one by one, and the rest of the page is still
        // stored.
        if (!entry.isObject()) continue;
        const QJsonObject thread = entry.toObject();
        const QJsonValue rootValue = thread.value(QLatin1String("root"));
        const QJsonValue stateValue = thread.value(QLatin1String("state"));
        if (!rootValue.isObject() || !stateValue.isObject()) continue;
        QJsonObject root = rootValue.toObject();
        const QJsonValue kind = root.value(QLatin1String("kind"));
        if (!messages::kindTextShownInChat(kind.isString() ? std::optional<QString>(kind.toString()) : std::nullopt)) {
            continue;
        }
        if (!root.value(QLatin1String("id")).isString()) {
            // Unlike a malformed entry, a shown root without a text id fails the whole page, and
            // the throw comes before the commit.
            throw std::invalid_argument("threads inbox: a root without a text id");
        }
        // An organisation id is filled in where the key is absent; a value the backend sent is
        // kept.
        if (!root.contains(QLatin1String("org_id"))) root.insert(QStringLiteral("org_id"), c.orgId);
        QList<local_db::ServerRow> rows{root};
        for (const QJsonValue &reply : thread.value(QLatin1String("latest")).toArray()) {
            if (!reply.isObject()) continue;
            QJsonObject row = reply.toObject();
            if (!row.contains(QLatin1String("org_id"))) row.insert(QStringLiteral("org_id"), c.orgId);
            rows.append(row);
        }
        QJsonObject state = stateValue.toObject();
        if (!state.contains(QLatin1String("org_id"))) state.insert(QStringLiteral("org_id"), c.orgId);
        auto storeMessages = local_db::upsertRows(*c.db, QStringLiteral("messages"), rows, fetchedAt, tx.get());
        co_await std::move(storeMessages);
        QList<local_db::ServerRow> states{state};
        auto storeState = local_db::upsertRows(*c.db, QStringLiteral("thread_user_state"), states, fetchedAt, tx.get());
        co_await std::move(storeState);
        // Ids are collected in the backend's order, which the page's items then follow.
        ids.append(root.value(QLatin1String("id")).toString());
    }
    // readItems queries the database and not this transaction, so the commit has to come first.
    co_await tx->commit();
    auto reading = readItems(c.db, ids);
    ThreadInboxPage page;
    page.items = co_await std::move(reading);
    const QJsonValue next = answer.value(QLatin1String("next"));
    // A missing, empty or non-text cursor leaves next unset, which marks the last page.
    if (next.isString() && !next.toString().isEmpty()) page.next = next.toString();
    co_return page;
}

QCoro::Task<QList<ThreadInboxItem>> LocalThreadRepository::readInboxItems(QStringList rootIds) {
    auto run = readItems(_c.db, std::move(rootIds));
    co_return co_await std::move(run);
}

std::shared_ptr<InboxItemsStream> LocalThreadRepository::watchInboxItems(QStringList rootIds) {
    auto stream = std::make_shared<InboxItemsStream>();
    if (rootIds.isEmpty()) {
        stream->publish({});
        return stream;
    }
    std::shared_ptr<OrgDatabase> db = _c.db;
    // The database and the ids are captured by value, so reads can go on after the repository is
    // gone.
    Reread::Read read = [db, rootIds] { return readItems(db, rootIds); };
    // These are the two tables that readItems queries; a further table read there would have to be
    // added here to trigger new reads.
    auto driver = std::make_shared<Reread>(*_c.db, QSet<QString>{QStringLiteral("thread_state"), QStringLiteral("messages")},
                                           std::move(read), stream.get(), _reads);
    // The stream keeps its driver, so dropping the stream also ends the rereading.
    stream->keep(std::move(driver));
    return stream;
}

// ---- the backend ----

QCoro::Task<QJsonObject> SupabaseThreadInboxRemote::threadInbox(QString orgId, std::optional<QString> after) {
    // The first page is asked for with an explicit JSON null as cursor.
    const QJsonObject params{{QStringLiteral("p_org_id"), orgId},
                             {QStringLiteral("p_limit"), kPageSize},
                             {QStringLiteral("p_after"), after ? QJsonValue(*after) : QJsonValue()}};
    auto call = _client()->rpc(QStringLiteral("thread_inbox"), params);
    const QJsonValue answer = co_await std::move(call);
    // An answer that is not an object becomes an empty one, which fetchInbox turns into a page
    // without items or a next cursor.
    co_return answer.isObject() ? answer.toObject() : QJsonObject();
}

}  // namespace vantery::threads
