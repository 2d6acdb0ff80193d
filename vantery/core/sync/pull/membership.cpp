/*
 * Brings the local org database in line with the membership block of one pull. Data flows through
 * three stages: a snapshot of read positions is taken before the server is asked, the block is
 * applied in one transaction, and a diff of what to fetch or load comes back. Conversation purges,
 * row deletions, guest stripping and counters all run on that transaction, so helpers receive it
 * as `outer` and open their own unit inside it. The snapshot decides whether a server counter may
 * replace a local one. Absent parts of the block mean "unknown" and leave the matching rows alone,
 * while an empty list means "none".
 */
#include "vantery/core/sync/pull/membership.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::sync {

using local_db::jsonListArg;
using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;
using local_db::Transaction;
using local_db::transactionWithin;

namespace {

// Upper bound of ids handed to one DELETE. With 1000 ids the loops run three times, with 400, 400
// and 200.
constexpr qsizetype kIdChunk = 400;

// Anything that is not text, SQL NULL included, becomes a null QString, so a NULL id or state
// compares as an empty string.
QString textOf(const SqlValue &v) {
    const QString *s = std::get_if<QString>(&v);
    return s ? *s : QString();
}

// A NULL column yields nullopt, which keeps "never read" distinct from a read position of 0.
std::optional<qint64> intOf(const SqlValue &v) {
    if (const qint64 *i = std::get_if<qint64>(&v)) {
        return *i;
    }
    return std::nullopt;
}

SqlValue nullable(const std::optional<qint64> &v) { return v ? SqlValue(*v) : SqlValue(nullptr); }

// Reads the first column only, so the query has to select the id first.
QStringList idsOf(const SqlResultSet &rs) {
    QStringList out;
    out.reserve(qsizetype(rs.rows.size()));
    for (const auto &row : rs.rows) {
        out.append(textOf(row.front()));
    }
    return out;
}

// `list` without the ids in `minus`, each id once, in order.
QStringList without(const QStringList &list, const QSet<QString> &minus) {
    // For example, [b, a, b, c] without {c} gives [b, a]: the second b is dropped and the order of
    // first appearance stays.
    QStringList out;
    QSet<QString> seen;
    for (const QString &id : list) {
        if (!minus.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}

QSet<QString> setOf(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

// Deletes local initiatives that are not visible; the visible ones without a local row.
QCoro::Task<QStringList> applyVisibleInitiatives(Transaction &tx, QStringList visible) {
    auto reading = tx.customSelect(QStringLiteral("SELECT id FROM initiatives"));
    const SqlResultSet localRows = co_await std::move(reading);
    const QStringList local = idsOf(localRows);
    const QSet<QString> visibleSet = setOf(visible);
    // An empty `visible` makes every local initiative gone, so the caller must not pass an empty
    // list for "not told".
    const QStringList gone = without(local, visibleSet);
    for (qsizetype at = 0; at < gone.size(); at += kIdChunk) {
        const QStringList chunk = gone.mid(at, kIdChunk);
        auto deleting =
            tx.customUpdate(QStringLiteral("DELETE FROM initiatives WHERE id IN (SELECT value FROM json_each(?))"),
                            {jsonListArg(chunk)});
        co_await std::move(deleting);
    }
    // `local` was read before the deletion, but the deleted ids are not in `visible`, so they
    // cannot distort this result.
    co_return without(visible, setOf(local));
}

// Writes the server's conversation counters unless the local read state is ahead of them. The
// snapshot rules out rows that were already unsynced, and the conditions in the UPDATE rule out
// rows that changed since.
QCoro::Task<void> writeCounts(Transaction &tx, std::vector<std::pair<QString, SyncCounts>> counts, QString orgId,
                              QHash<QString, SeenReadState> seen, QString userId) {
    for (const auto &[conversationId, c] : counts) {
        const auto snapshot = seen.constFind(conversationId);
        if (snapshot != seen.cend() && !snapshot->synced) {
            continue;  // a local change is waiting to be sent
        }
        // Mentions inside threads are taken off, as thread counters are kept in `thread_state`. 3
        // mentions with 2 in threads leave 1; 3 with 4 would be -1 and are held at 0.
        const qint64 mentions = std::max<qint64>(0, c.mentionCount - c.threadMentionCount.value_or(0));
        int updated = 0;
        // The row must still have the read position of the snapshot. `IS` is needed instead of `=`
        // because two NULL positions have to match. A position that moved from 100 to 200 during
        // the pull matches no row, and the local counters stay.
        if (snapshot != seen.cend()) {
            auto updating = tx.customUpdate(
                QStringLiteral("UPDATE conversation_state SET unread_count = ?, mention_count = ? "
                               "WHERE conversation_id = ? AND local_state = 'synced' AND last_read_at IS ?"),
                {c.unreadCount, mentions, conversationId, nullable(snapshot->lastReadAt)});
            updated = co_await std::move(updating);
        } else {
            // The conversation had no row in the snapshot, so there is no position to compare; a
            // row created since then is updated only if it is synced.
            auto updating =
                tx.customUpdate(QStringLiteral("UPDATE conversation_state SET unread_count = ?, mention_count = ? "
                                               "WHERE conversation_id = ? AND local_state = 'synced'"),
                                {c.unreadCount, mentions, conversationId});
            updated = co_await std::move(updating);
        }
        // Zero updated rows means either that no row exists or that the conditions spared one. The
        // insert settles both: it creates the missing row, and on a conflict leaves the spared one
        // untouched.
        if (updated == 0) {
            auto inserting = tx.customUpdate(
                QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id, unread_count, "
                               "mention_count) VALUES (?, ?, ?, ?, ?) ON CONFLICT (conversation_id) DO NOTHING"),
                {conversationId, orgId, userId, c.unreadCount, mentions});
            co_await std::move(inserting);
        }
    }
}

}  // namespace

// Must run before the request to the server: a snapshot taken after the answer would already
// contain reads made meanwhile, and the later comparisons would find no difference.
QCoro::Task<SeenReadStates> readStatesNow(OrgDatabase &db, Transaction *outer) {
    // Plain reads: a transaction on a database not opened yet would be refused.
    // await-safe: `outer` or `db`, what its callers pass as they await it at once
    local_db::DatabaseSession &tx = outer ? static_cast<local_db::DatabaseSession &>(*outer) : db;
    SeenReadStates seen;
    auto conversations =
        tx.customSelect(QStringLiteral("SELECT conversation_id, local_state, last_read_at FROM conversation_state"));
    const SqlResultSet conversationRows = co_await std::move(conversations);
    for (const auto &row : conversationRows.rows) {
        // Every state other than 'synced' counts as unsynced here, 'failed' as well as 'pending'.
        seen.conversations.insert(textOf(row[0]), {intOf(row[2]), textOf(row[1]) == QLatin1String("synced")});
    }
    auto threads = tx.customSelect(QStringLiteral("SELECT root_id, local_state, last_read_at FROM thread_state"));
    const SqlResultSet threadRows = co_await std::move(threads);
    for (const auto &row : threadRows.rows) {
        seen.threads.insert(textOf(row[0]), {intOf(row[2]), textOf(row[1]) == QLatin1String("synced")});
    }
    co_return seen;
}

// UNION removes duplicates but promises no order, so callers must not rely on one. Membership rows
// of other users do not make a conversation cached. In the recursive part each step finds the next
// larger id: messages in b, b and a give a, b, then NULL, which ends the recursion and is filtered
// out. An empty table gives NULL at once.
QCoro::Task<QStringList> cachedConversationIds(OrgDatabase &db, QString userId, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    // The message conversations by index steps, one per conversation, not a scan of every message.
    auto reading = tx->customSelect(
        QStringLiteral("WITH RECURSIVE steps(id) AS ("
                       " SELECT (SELECT MIN(conversation_id) FROM messages)"
                       " UNION ALL"
                       " SELECT (SELECT MIN(conversation_id) FROM messages WHERE conversation_id > steps.id)"
                       " FROM steps WHERE steps.id IS NOT NULL) "
                       "SELECT conversation_id FROM scope_state "
                       "UNION SELECT id FROM steps WHERE id IS NOT NULL "
                       "UNION SELECT conversation_id FROM conversation_members WHERE user_id = ? "
                       "UNION SELECT conversation_id FROM thread_state"),
        {userId});
    const SqlResultSet rows = co_await std::move(reading);
    co_await tx->commit();
    const QStringList ids = idsOf(rows);
    co_return ids;
}

// A `scope_state` row with `loaded` 0 makes a conversation cached but not loaded, so it can still
// end up in `toLoad`.
QCoro::Task<QStringList> loadedConversationIds(OrgDatabase &db, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    auto reading = tx->customSelect(QStringLiteral("SELECT conversation_id FROM scope_state WHERE loaded = 1"));
    const SqlResultSet rows = co_await std::move(reading);
    co_await tx->commit();
    const QStringList ids = idsOf(rows);
    co_return ids;
}

QCoro::Task<int> dropRowsHiddenFromGuests(OrgDatabase &db, QString userId, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    int changed = 0;
    // NULL handling differs on purpose of the operators: `<>` never matches NULL, so holidays
    // without a user survive, whereas `IS NOT` does match, so a shared synced filter without an
    // owner is deleted. The UPDATE names the already reduced form in its WHERE, so a second run
    // counts no initiative as changed.
    const QStringList statements{
        QStringLiteral("DELETE FROM schedules WHERE user_id <> ?1"),
        QStringLiteral("DELETE FROM holidays WHERE user_id IS NOT NULL AND user_id <> ?1"),
        QStringLiteral("UPDATE initiatives SET description = NULL, color = NULL, created_by = NULL, created_at = NULL, "
                       "rank = '', version = 1 WHERE description IS NOT NULL OR color IS NOT NULL OR created_by IS NOT "
                       "NULL OR created_at IS NOT NULL OR rank <> '' OR version <> 1"),
        QStringLiteral("DELETE FROM saved_filters WHERE shared = 1 AND owner_id IS NOT ?1 AND local_state = 'synced'"),
        QStringLiteral("DELETE FROM feedback_items"),
        QStringLiteral("DELETE FROM work_inbox WHERE event = 'feedback_new'"),
    };
    for (const QString &sql : statements) {
        // The user id is bound only where the statement has a placeholder for it, so arguments and
        // placeholders agree in number.
        const SqlArgs args = sql.contains(QLatin1String("?1")) ? SqlArgs{userId} : SqlArgs{};
        auto running = tx->customUpdate(sql, args);
        changed += co_await std::move(running);
    }
    co_await tx->commit();
    co_return changed;
}

QCoro::Task<void> applyThreadCounts(OrgDatabase &db, std::vector<std::pair<QString, SyncThreadCounts>> threads,
                                    bool delta, QHash<QString, SeenReadState> seenThreads, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    // Threads whose local counters must survive: unsynced in the snapshot, or with a read position
    // that differs from it now. A thread missing from the snapshot is not protected, and with an
    // empty snapshot none is.
    QSet<QString> protectedRoots;
    if (!seenThreads.isEmpty()) {
        auto reading = tx->customSelect(QStringLiteral("SELECT root_id, local_state, last_read_at FROM thread_state"));
        const SqlResultSet states = co_await std::move(reading);
        for (const auto &row : states.rows) {
            const auto seen = seenThreads.constFind(textOf(row[0]));
            if (seen != seenThreads.cend() && (!seen->synced || seen->lastReadAt != intOf(row[2]))) {
                protectedRoots.insert(textOf(row[0]));
            }
        }
    }
    if (!delta) {
        // The roots go into a single statement, unlike the chunked deletions: with NOT IN, each
        // chunk would zero the threads protected by the other chunks. An empty list excludes
        // nothing.
        const QStringList roots(protectedRoots.begin(), protectedRoots.end());
        auto zeroing = tx->customUpdate(
            QStringLiteral("UPDATE thread_state SET unread_count = 0, mention_count = 0 WHERE local_state <> 'pending' "
                           "AND (unread_count <> 0 OR mention_count <> 0) "
                           "AND root_id NOT IN (SELECT value FROM json_each(?))"),
            {jsonListArg(roots)});
        co_await std::move(zeroing);
    }
    for (const auto &[root, counts] : threads) {
        // In a full membership a 0/0 entry needs no write, since the zeroing above covered it. In
        // a delta it must be written, as it is the only sign that the thread has been read.
        if ((!delta && counts.unreadCount == 0 && counts.mentionCount == 0) || protectedRoots.contains(root)) {
            continue;
        }
        // Only existing rows are updated; counters for a root without a local row are dropped.
        auto setting = tx->customUpdate(QStringLiteral("UPDATE thread_state SET unread_count = ?, mention_count = ? "
                                                       "WHERE root_id = ? AND local_state <> 'pending'"),
                                        {counts.unreadCount, counts.mentionCount, root});
        co_await std::move(setting);
    }
    co_await tx->commit();
}

// The order matters: purges come first, then the guest reduction and initiatives, then counters,
// and the list of loaded conversations is read last so that it reflects the purges.
QCoro::Task<MembershipDiff> applyMembership(OrgDatabase &db, SyncMembership membership, qint64 nowMicros, QString orgId,
                                            PurgeConversation purge, SeenReadStates seen,
                                            local_db::UserDatabase *userDb, QString userId, Transaction *outer) {
    auto tx = transactionWithin(db, outer);
    MembershipDiff diff;
    const QSet<QString> member = setOf(membership.conversations);

    // Without the member list nothing can be judged gone: purging on it would take every
    // cached conversation with its pending messages and drafts.
    if (membership.conversationsKnown) {
        auto readingCached = cachedConversationIds(db, userId, tx.get());
        const QStringList cached = co_await std::move(readingCached);
        diff.purged = without(cached, member);
    }
    // await-safe: `diff` is this frame's own, unchanged in the loop
    for (const QString &id : diff.purged) {
        auto purging = purge(db, id, tx.get());
        co_await std::move(purging);
    }

    QSet<QString> visible = member;
    if (membership.directory) {
        visible.unite(setOf(*membership.directory));
    }

    auto readingRows = tx->customSelect(QStringLiteral("SELECT id, local_state FROM conversations"));
    const SqlResultSet rows = co_await std::move(readingRows);
    QSet<QString> existing;
    QStringList hidden;
    for (const auto &row : rows.rows) {
        const QString id = textOf(row[0]);
        existing.insert(id);
        // A row is dropped only if both lists are known, as either could name it. Rows that are
        // not synced, such as a pending conversation, stay even when no list names them.
        if (membership.directory && membership.conversationsKnown && textOf(row[1]) == QLatin1String("synced") &&
            !visible.contains(id)) {
            hidden.append(id);
        }
    }
    if (!hidden.isEmpty()) {
        // Hidden conversations with cached data went through the purge above; the rest get it
        // here, before their rows are deleted. These are not added to `diff.purged`.
        const QSet<QString> alreadyPurged = setOf(diff.purged);
        for (const QString &id : hidden) {
            if (!alreadyPurged.contains(id)) {
                auto purging = purge(db, id, tx.get());
                co_await std::move(purging);
            }
        }
        for (qsizetype at = 0; at < hidden.size(); at += kIdChunk) {
            auto deleting = tx->customUpdate(
                QStringLiteral("DELETE FROM conversations WHERE id IN (SELECT value FROM json_each(?))"),
                {jsonListArg(hidden.mid(at, kIdChunk))});
            co_await std::move(deleting);
        }
    }

    if (membership.role == QLatin1String("guest")) {
        auto dropping = dropRowsHiddenFromGuests(db, userId, tx.get());
        co_await std::move(dropping);
    }

    if (membership.initiatives) {
        auto applying = applyVisibleInitiatives(*tx, *membership.initiatives);
        diff.initiativesToFetch = co_await std::move(applying);
    }

    // Both columns are overwritten on every call: a block without an offline limit sets it to
    // NULL. The org row must already exist, since nothing inserts it here.
    auto updatingOrg = tx->customUpdate(QStringLiteral("UPDATE org SET offline_max_days = ?, my_role = ? WHERE id = ?"),
                                        {nullable(membership.offlineMaxDays), membership.role, orgId});
    co_await std::move(updatingOrg);

    // This goes to the user's own database, which `tx` does not cover. A null `userDb` skips it.
    if (userDb) {
        auto recording =
            local_db::recordMembership(*userDb, orgId, nowMicros, membership.offlineMaxDays, membership.role);
        co_await std::move(recording);
    }
    if (membership.counts) {
        auto writing = writeCounts(*tx, *membership.counts, orgId, seen.conversations, userId);
        co_await std::move(writing);
    }
    if (membership.threads) {
        auto writing = applyThreadCounts(db, *membership.threads, membership.delta, seen.threads, tx.get());
        co_await std::move(writing);
    }

    auto readingLoaded = loadedConversationIds(db, tx.get());
    const QStringList loadedIds = co_await std::move(readingLoaded);
    const QSet<QString> loaded = setOf(loadedIds);
    // Only member conversations are loaded; those known from the directory alone can appear in
    // `missing` but not here.
    diff.toLoad = without(membership.conversations, loaded);
    QStringList visibleInOrder = membership.conversations;
    if (membership.directory) {
        visibleInOrder.append(*membership.directory);
    }
    // `existing` was read before the hidden rows were deleted, which changes nothing because
    // hidden ids are never visible. Members come before directory entries, and an id in both
    // appears once.
    diff.missing = without(visibleInOrder, existing);
    co_await tx->commit();
    co_return diff;
}

}  // namespace vantery::sync
