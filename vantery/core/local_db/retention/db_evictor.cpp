/*
 * Brings an organisation's local data back within its storage policy: old history and closed work
 * items by age, then cached files, and more history and page bodies only if the size is still too
 * large. Callers of run share one pass. Messages and work items are first selected with plain
 * reads, then deleted in chunks, each in a transaction that selects again what may go, since rows
 * can become protected in between. Message chunks record the conversations they touched, and the
 * pass ends by updating the scope rows of those conversations.
 */
#include "vantery/core/local_db/retention/db_evictor.h"

#include <cmath>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/retention/protected_messages.h"
#include "vantery/core/local_db/schema/chat_kinds.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db {

namespace {

// 86,400 seconds times 1,000,000 is 86,400,000,000, beyond 32 bits, hence the LL.
constexpr qint64 kDayMicros = 86'400LL * 1'000'000;
// How many of its newest top-level messages a conversation keeps whatever their age. Conversations
// opened within the last day get at least this floor even when the general floor is 0.
constexpr qint64 kFloor = 50;
// The kinds of top-level messages that make up a conversation's timeline.
const QString &kChatKinds = chatKindsSql();
// The whole list is bound as one JSON array, so the statement text does not depend on its length
// and cannot run into SQLite's limit on bound parameters. An empty array matches nothing.
const QString kInList = QStringLiteral(" IN (SELECT value FROM json_each(?1))");

// Skips values that are not text, so the result can be shorter than the row set.
QStringList firstColumn(const SqlResultSet &rs) {
    QStringList out;
    out.reserve(qsizetype(rs.rows.size()));
    for (const auto &row : rs.rows) {
        if (const auto *text = std::get_if<QString>(&row.front())) {
            out << *text;
        }
    }
    return out;
}

// Times are compared in microseconds, but the source has millisecond precision, so the last three
// digits are 0.
qint64 micros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }

// NULL and other types count as 0, which as a time means the oldest possible.
qint64 integer(const SqlValue &v) {
    if (const auto *n = std::get_if<qint64>(&v)) {
        return *n;
    }
    return 0;
}

// What counts against the total cap: full cached files have their own.
qint64 capped(const LocalDataUsage &u) { return u.org + u.user + u.thumbnailBytes(); }

// Closed work items old enough to go that nothing local still needs; ?1 = cutoff.
QString closedItemsSql(bool withinChunk) {
    // Any child, open or closed, keeps its parent. A parent whose last child goes in this pass is
    // therefore selected in a later one at the earliest. An item without any of the three times
    // counts as time 0 and so as the oldest. The item's id is also tested against the protected
    // messages, because its comment thread is found under the same id.
    return protectedMessagesCte() +
           QStringLiteral(
               "SELECT w.id FROM work_items w\n"
               " WHERE w.status_category IN ('done', 'canceled')\n"
               "   AND coalesce(w.completed_at, w.canceled_at, w.updated_at, 0) < ?1\n"
               "   AND w.local_state = 'synced'\n"
               "   AND w.id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'work_items')\n"
               "   AND w.id NOT IN (SELECT item_id FROM work_drafts)\n"
               "   AND NOT EXISTS (SELECT 1 FROM work_items c WHERE c.parent_id = w.id)\n"
               "   AND w.id") +
           notProtected() +
           (withinChunk ? QStringLiteral("\n   AND w.id IN (SELECT value FROM json_each(?2))") : QString()) +
           QStringLiteral("\n ORDER BY coalesce(w.completed_at, w.canceled_at, w.updated_at, 0), w.id");
}

// Deletes reactions, card answers and app reactions of the messages ?1, then the messages.
QCoro::Task<qint64> deleteMessageRows(Transaction &tx, SqlValue ids) {
    SqlArgs args{ids};
    for (const char *table : {"reactions", "card_responses", "app_reactions"}) {
        const QString sql =
            QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE message_id") + kInList;
        co_await tx.customUpdate(sql, args);
    }
    const QString sql = QStringLiteral("DELETE FROM messages WHERE id") + kInList;
    // The count covers messages only, not the reactions and answers deleted above.
    co_return co_await tx.customUpdate(sql, args);
}

}  // namespace

QString toString(const EvictionReport &r) {
    return QStringLiteral(
               "EvictionReport(messagesDeleted: %1, pageBodiesDropped: %2, cachedFilesDeleted: %3, bytesBefore: %4, "
               "bytesAfter: %5)")
        .arg(r.messagesDeleted)
        .arg(r.pageBodiesDropped)
        .arg(r.cachedFilesDeleted)
        .arg(r.bytesBefore)
        .arg(r.bytesAfter);
}

// A caller that arrives during a pass waits for that pass and gets its report or its exception.
QCoro::Task<EvictionReport> DbEvictor::run() {
    // isDone is needed besides the empty check: if a pass ends before start returns, runAndSettle
    // empties the member first and the assignment then stores a finished task.
    if (!_running || _running.isDone()) {
        _running = SharedTask<EvictionReport>::start(runAndSettle(shared_from_this()));
    }
    // A local copy, because runAndSettle empties the member before the pass has ended.
    const SharedTask<EvictionReport> running = _running;
    co_return co_await running.wait();
}

// self keeps the evictor alive for the whole pass, even if its owner lets go of it meanwhile. A
// failure is stored and rethrown at the end, so the steps in between run either way.
QCoro::Task<EvictionReport> DbEvictor::runAndSettle(std::shared_ptr<DbEvictor> self) {
    std::exception_ptr failure;
    EvictionReport report;
    try {
        report = co_await self->runOnce();
    } catch (...) {
        failure = std::current_exception();
    }
    self->_running = {};
    // Called after a failure too, since chunks committed before it have already changed the data.
    if (self->_c.onEvicted) {
        self->_c.onEvicted();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return report;
}

QCoro::Task<LocalDataUsage> DbEvictor::measure() {
    co_return co_await measureLocalDataUsage(*_c.filesDb, *_c.orgDb, _c.userDb.get());
}

// mid() returns a shorter list at the end, so the last chunk needs no special case. chunkSize must
// be above 0, or the loops that step by it would not advance.
QStringList DbEvictor::chunkAt(const QStringList &ids, qsizetype start) const { return ids.mid(start, _c.chunkSize); }

// await-safe: only runAndSettle awaits it, holding `self`, a shared_ptr of this, until it ends
QCoro::Task<EvictionReport> DbEvictor::runOnce() {
    // 1. What this run works from.
    const StoragePolicy policy = co_await _c.loadPolicy();
    // Read once, so that all limits of this pass refer to the same instant.
    const QDateTime now = _c.clock().toUTC();
    const qint64 recentSince = micros(now) - kDayMicros;
    const qint64 cutoff = policy.historyCutoffMicros(now);
    const LocalDataUsage before = co_await measure();
    QSet<QString> touched;
    EvictionReport report;

    // 2. Floors: with an organisation limit nothing of an unopened conversation outlives it.
    const qint64 keepFloor = (!policy.orgMaxDays || *policy.orgMaxDays == 0) ? kFloor : 0;

    // 3. Conversations that hold history older than the window beyond their floor.
    QStringList conversations;
    {
        // Newest first, OFFSET n finds a row only if there are more than n: with a floor of 50 and
        // 120 top-level messages the 51st exists, with 50 none does. The coalesce sends
        // conversations without a scope row or opening time to the second branch, where a bare
        // comparison would give NULL. INDEXED BY makes the statement fail if that index is
        // missing.
        const QString sql = QStringLiteral(
            "WITH old AS (\n"
            "  SELECT DISTINCT conversation_id AS cid FROM messages INDEXED BY messages_created_idx\n"
            "   WHERE created_at < ?4 AND parent_id IS NULL\n"
            ")\n"
            "SELECT o.cid FROM old o LEFT JOIN scope_state s ON s.conversation_id = o.cid\n"
            " WHERE (s.last_opened_at >= ?1 AND EXISTS (\n"
            "          SELECT 1 FROM messages x WHERE x.conversation_id = o.cid AND x.parent_id IS NULL\n"
            "           ORDER BY x.created_at DESC, x.id DESC LIMIT 1 OFFSET max(?2, ?3)))\n"
            "    OR (coalesce(s.last_opened_at >= ?1, 0) = 0 AND EXISTS (\n"
            "          SELECT 1 FROM messages x WHERE x.conversation_id = o.cid AND x.parent_id IS NULL\n"
            "           ORDER BY x.created_at DESC, x.id DESC LIMIT 1 OFFSET ?2))");
        SqlArgs args{recentSince, keepFloor, kFloor, cutoff};
        const SqlResultSet rs = co_await _c.orgDb->customSelect(sql, args);
        conversations = firstColumn(rs);
    }

    // 4-5. Their roots beyond the floor and older than the window, oldest first.
    if (!conversations.isEmpty()) {
        // The query above counts top-level messages of all kinds and ignores protection, so it may
        // name conversations for which this finds nothing. It cannot miss one, since the ranking
        // here covers a subset of the same messages.
        const QStringList candidates = co_await rankedRoots(recentSince, keepFloor, conversations, cutoff);
        for (qsizetype i = 0; i < candidates.size(); i += _c.chunkSize) {
            report.messagesDeleted += co_await deleteMessages(chunkAt(candidates, i), touched);
        }
    }

    // 6. Replies whose thread root is gone.
    {
        // deleteMessages takes replies along with their root, so this finds those left over, such
        // as a reply that was protected when its root went. Newer ones wait until they pass the
        // cutoff.
        const QString sql = protectedMessagesCte() +
                            QStringLiteral(
                                "SELECT m.id FROM messages m\n"
                                " WHERE m.parent_id IS NOT NULL AND m.created_at < ?1\n"
                                "   AND NOT EXISTS (SELECT 1 FROM messages p WHERE p.id = m.parent_id)\n"
                                "   AND m.id") +
                            notProtected() + QStringLiteral("\n ORDER BY m.created_at, m.id");
        SqlArgs args{cutoff};
        const SqlResultSet rs = co_await _c.orgDb->customSelect(sql, args);
        const QStringList orphans = firstColumn(rs);
        for (qsizetype i = 0; i < orphans.size(); i += _c.chunkSize) {
            report.messagesDeleted += co_await deleteMessages(chunkAt(orphans, i), touched);
        }
    }

    // 7. Closed work items.
    {
        const QString sql = closedItemsSql(false);
        SqlArgs args{cutoff};
        const SqlResultSet rs = co_await _c.orgDb->customSelect(sql, args);
        const QStringList items = firstColumn(rs);
        for (qsizetype i = 0; i < items.size(); i += _c.chunkSize) {
            // Adds the items' deleted comments; the items themselves are not part of the report.
            report.messagesDeleted += co_await deleteClosedItems(chunkAt(items, i), cutoff);
        }
    }

    // 8-9. Cached files.
    report.cachedFilesDeleted = co_await dropFilesOlderThanOrgMax(policy, now);
    // Runs after the age limit, so files that just went no longer take up room under the cap.
    report.cachedFilesDeleted += co_await trimFullFiles(policy);
    if (!touched.isEmpty()) {
        co_await pruneOrphans();
    }

    // 10. Above 90 % of the cap: more old roots, then page bodies.
    const qint64 target = qint64(std::floor(double(policy.totalCapBytes) * 0.9));
    LocalDataUsage usage = co_await measure();
    if (capped(usage) > target) {
        // Without a conversation list or cutoff, history inside the window may go too. The floors
        // and the protection still hold.
        const QStringList candidates = co_await rankedRoots(recentSince, keepFloor, std::nullopt, std::nullopt);
        for (qsizetype i = 0; i < candidates.size() && capped(usage) > target; i += _c.chunkSize) {
            report.messagesDeleted += co_await deleteMessages(chunkAt(candidates, i), touched);
            // Thumbnails count towards the cap, so orphaned cache entries go before the size is
            // measured again.
            co_await pruneOrphans();
            usage = co_await measure();
        }
        while (capped(usage) > target) {
            const qint64 dropped = co_await dropPageBodies(recentSince);
            // Nothing left to drop. Without this exit the loop would not end while other data
            // keeps the size above the target.
            if (dropped == 0) {
                break;
            }
            usage = co_await measure();
            report.pageBodiesDropped += dropped;
        }
    }

    // 11-13.
    co_await updateScopes(touched);
    const QString vacuum = QStringLiteral("PRAGMA incremental_vacuum");
    co_await _c.orgDb->customStatement(vacuum);
    co_await _c.filesDb->customStatement(vacuum);
    // Measured after the vacuum, so that the pages it released are taken into account.
    const LocalDataUsage after = co_await measure();
    // These totals include full cached files, which capped() leaves out. bytesBefore can therefore
    // exceed the cap although the size stage had nothing to do.
    report.bytesBefore = before.org + before.files + before.user;
    report.bytesAfter = after.org + after.files + after.user;
    co_return report;
}

// Numbers top-level messages per conversation from the newest, so rn 1 is the latest; with a floor
// of 50 and 53 messages, numbers 51 to 53 are returned. Protected messages are ranked as well and
// use up places within the floor, because protection is applied after the numbering.
QCoro::Task<QStringList> DbEvictor::rankedRoots(qint64 recentSince, qint64 keepFloor,
                                                std::optional<QStringList> conversations,
                                                std::optional<qint64> cutoff) {
    QString sql = protectedMessagesCte() +
                  QStringLiteral(
                      ", ranked AS (\n"
                      "  SELECT m.id, m.conversation_id, m.created_at,\n"
                      "         row_number() OVER (PARTITION BY m.conversation_id\n"
                      "                            ORDER BY m.created_at DESC, m.id DESC) AS rn\n"
                      "    FROM messages m\n"
                      "   WHERE m.parent_id IS NULL AND m.kind IN ") +
                  kChatKinds;
    // Narrowing inside the ranking is harmless, since numbers are given per conversation.
    if (conversations) {
        sql += QStringLiteral("\n     AND m.conversation_id IN (SELECT value FROM json_each(?4))");
    }
    sql += QStringLiteral(
               "\n)\n"
               "SELECT r.id FROM ranked r LEFT JOIN scope_state s ON s.conversation_id = r.conversation_id\n"
               " WHERE r.rn > CASE WHEN s.last_opened_at >= ?1 THEN max(?2, ?3) ELSE ?2 END\n"
               "   AND r.id") +
           notProtected();
    // Has to stay outside the ranking. Inside it, the floor would count old messages only and keep
    // 50 of them on top of all newer ones.
    if (cutoff) {
        sql += QStringLiteral("\n   AND r.created_at < ?5");
    }
    sql += QStringLiteral("\n ORDER BY r.created_at, r.id");
    // The statement numbers its parameters; bind exactly those it names.
    SqlArgs args{recentSince, keepFloor, kFloor};
    // The cutoff is ?5, so ?4 must be filled even without a conversation list; NULL takes its
    // place.
    if (conversations || cutoff) {
        args.push_back(conversations ? jsonListArg(*conversations) : SqlValue(nullptr));
    }
    if (cutoff) {
        args.push_back(*cutoff);
    }
    const SqlResultSet rs = co_await _c.orgDb->customSelect(sql, args);
    co_return firstColumn(rs);
}

// Deletes a chunk of roots with their replies. A root that has become protected leaves the batch,
// so its replies are not drawn in, and a protected reply stays even if its root goes.
QCoro::Task<qint64> DbEvictor::deleteMessages(QStringList chunk, QSet<QString> &touched) {
    auto tx = _c.orgDb->transaction();
    // Protection is applied again here: rows may have become needed since the selection.
    const QString select = protectedMessagesCte() +
                           QStringLiteral(", batch(id) AS (SELECT value FROM json_each(?1) WHERE value") +
                           notProtected() +
                           QStringLiteral(
                               ")\n"
                               "SELECT id, conversation_id, file_id FROM messages\n"
                               " WHERE (id IN (SELECT id FROM batch) OR parent_id IN (SELECT id FROM batch))\n"
                               "   AND id") +
                           notProtected();
    SqlArgs selectArgs{jsonListArg(chunk)};
    const SqlResultSet rows = co_await tx->customSelect(select, selectArgs);
    // Nothing was changed, so there is nothing to commit.
    if (rows.rows.empty()) {
        co_return 0;
    }
    QStringList ids;
    QStringList fileIds;
    QSet<QString> conversations;
    for (const auto &row : rows.rows) {
        ids << std::get<QString>(row.at(0));
        conversations.insert(std::get<QString>(row.at(1)));
        if (const auto *file = std::get_if<QString>(&row.at(2)); file && !fileIds.contains(*file)) {
            fileIds << *file;
        }
    }
    const SqlValue idsJson = jsonListArg(ids);
    const qint64 deleted = co_await deleteMessageRows(*tx, idsJson);
    // Files of these messages only, unless another message or a queued upload still uses them.
    const QString files = QStringLiteral(
        "DELETE FROM files\n"
        " WHERE id IN (SELECT value FROM json_each(?2))\n"
        "   AND purpose = 'message' AND local_state = 'synced'\n"
        "   AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'files')\n"
        "   AND id NOT IN (SELECT file_id FROM messages\n"
        "                   WHERE file_id IS NOT NULL AND id NOT IN (SELECT value FROM json_each(?1)))");
    // ?1 holds the deleted messages including replies, ?2 the files they named.
    SqlArgs fileArgs{idsJson, jsonListArg(fileIds)};
    co_await tx->customUpdate(files, fileArgs);
    co_await tx->commit();
    // Merged after the commit, so a chunk that fails does not mark its conversations.
    touched.unite(conversations);
    co_return deleted;
}

QCoro::Task<qint64> DbEvictor::deleteClosedItems(QStringList chunk, qint64 cutoff) {
    auto tx = _c.orgDb->transaction();
    // Applies the full selection again within the transaction, limited to this chunk, so an item
    // that was reopened, edited or given a child since then stays.
    const QString reselect = closedItemsSql(true);
    SqlArgs reselectArgs{cutoff, jsonListArg(chunk)};
    const QStringList items = firstColumn(co_await tx->customSelect(reselect, reselectArgs));
    if (items.isEmpty()) {
        co_return 0;
    }
    const SqlValue itemsJson = jsonListArg(items);
    SqlArgs args{itemsJson};
    const QString links = QStringLiteral("SELECT id FROM work_item_links WHERE from_item_id") + kInList +
                          QStringLiteral(" OR to_item_id") + kInList;
    const QStringList linkIds = firstColumn(co_await tx->customSelect(links, args));
    for (const char *table : {"work_item_watchers", "work_item_pages", "work_item_aliases", "feedback_items"}) {
        const QString sql =
            QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE work_item_id") + kInList;
        co_await tx->customUpdate(sql, args);
    }
    // Must precede the link deletion, which looks in work_items to see which ends still exist.
    co_await tx->customUpdate(QStringLiteral("DELETE FROM work_items WHERE id") + kInList, args);
    // If one of two linked items goes, the link stays; when the other goes later, both ends are
    // missing and the link is deleted with it.
    if (!linkIds.isEmpty()) {
        // A link to an item that stays is kept.
        const QString sql = QStringLiteral("DELETE FROM work_item_links WHERE id") + kInList +
                            QStringLiteral(
                                " AND from_item_id NOT IN (SELECT id FROM work_items)"
                                " AND to_item_id NOT IN (SELECT id FROM work_items)");
        SqlArgs linkArgs{jsonListArg(linkIds)};
        co_await tx->customUpdate(sql, linkArgs);
    }
    // The items' comment threads.
    const QString comments = protectedMessagesCte() + QStringLiteral("SELECT id FROM messages WHERE (id") + kInList +
                             QStringLiteral(" OR parent_id") + kInList + QStringLiteral(") AND id") + notProtected();
    // A comment belongs to an item when its own id or its parent_id is the item's id. Protected
    // comments stay.
    const QStringList commentIds = firstColumn(co_await tx->customSelect(comments, args));
    qint64 deleted = 0;
    if (!commentIds.isEmpty()) {
        deleted = co_await deleteMessageRows(*tx, jsonListArg(commentIds));
    }
    co_await tx->commit();
    co_return deleted;
}

// await-safe: only runOnce awaits it, while runAndSettle holds this through `self`
QCoro::Task<qint64> DbEvictor::dropFilesOlderThanOrgMax(const StoragePolicy &policy, QDateTime now) {
    // No limit or a limit of 0 days drops nothing here; the size cap in trimFullFiles still
    // applies.
    if (!policy.orgMaxDays || *policy.orgMaxDays < 1) {
        co_return 0;
    }
    const qint64 fileCutoff = micros(now) - *policy.orgMaxDays * kDayMicros;
    const SqlResultSet entries = co_await _c.filesDb->customSelect(
        QStringLiteral("SELECT file_id, created_at FROM file_entries WHERE variant = 'full'"));
    if (entries.rows.empty()) {
        co_return 0;
    }
    // The entries and the file rows are in different databases and cannot be joined, so the ids
    // are carried over as a list.
    QStringList ids = firstColumn(entries);
    SqlArgs args{jsonListArg(ids)};
    const SqlResultSet files =
        co_await _c.orgDb->customSelect(QStringLiteral("SELECT id, created_at FROM files WHERE id") + kInList, args);
    // Rows with a NULL time are left out, so that the lookup below falls back to the cache entry's
    // own time. Stored as 0, they would count as older than any cutoff.
    QHash<QString, qint64> fileTimes;
    for (const auto &row : files.rows) {
        if (!std::holds_alternative<std::nullptr_t>(row.at(1))) {
            fileTimes.insert(std::get<QString>(row.at(0)), integer(row.at(1)));
        }
    }
    QStringList old;
    for (const auto &row : entries.rows) {
        const QString id = std::get<QString>(row.at(0));
        // Despite its name this is a point in time: smaller means older.
        const qint64 age = fileTimes.value(id, integer(row.at(1)));
        if (age < fileCutoff) {
            old << id;
        }
    }
    co_return co_await deleteFullFiles(old);
}

// Incomplete entries are neither counted nor dropped.
QCoro::Task<qint64> DbEvictor::trimFullFiles(const StoragePolicy &policy) {
    const SqlResultSet entries = co_await _c.filesDb->customSelect(
        QStringLiteral("SELECT file_id, size FROM file_entries WHERE variant = 'full' AND complete = 1 "
                       "ORDER BY last_used_at DESC, file_id"));
    // Most recently used first; a smaller, older file may still fit after a larger one went.
    qint64 total = 0;
    QStringList dropped;
    for (const auto &row : entries.rows) {
        const qint64 size = integer(row.at(1));
        // With a cap of 100 and sizes 60, 50 and 30 in this order, 60 is kept, 50 would make 110
        // and goes, and 30 fits at 90. Reaching the cap exactly is allowed.
        if (total + size > policy.filesCapBytes) {
            dropped << std::get<QString>(row.at(0));
        } else {
            total += size;
        }
    }
    co_return co_await deleteFullFiles(dropped);
}

QCoro::Task<qint64> DbEvictor::deleteFullFiles(QStringList ids) {
    if (ids.isEmpty()) {
        co_return 0;
    }
    // Chunks and entries go in one transaction, so no entry is left that claims content already
    // deleted. Other variants of the same file stay.
    auto tx = _c.filesDb->transaction();
    SqlArgs args{jsonListArg(ids)};
    co_await tx->customUpdate(QStringLiteral("DELETE FROM file_chunks WHERE variant = 'full' AND file_id") + kInList,
                              args);
    const int deleted = co_await tx->customUpdate(
        QStringLiteral("DELETE FROM file_entries WHERE variant = 'full' AND file_id") + kInList, args);
    co_await tx->commit();
    co_return deleted;
}

QCoro::Task<void> DbEvictor::pruneOrphans() {
    if (!_c.pruneOrphans) {
        co_return;
    }
    try {
        co_await _c.pruneOrphans();
    } catch (...) {
        // Orphaned cache entries only cost space; the next run tries again.
    }
}

// Clears the text but keeps the page row. Pages never opened come first, then the longest
// unopened. Cleared rows no longer match, so repeated calls move on to further pages until the
// count is 0. The subquery carries the LIMIT, which a plain UPDATE accepts only in specially built
// SQLite.
QCoro::Task<qint64> DbEvictor::dropPageBodies(qint64 recentSince) {
    const QString sql = QStringLiteral(
        "UPDATE pages SET body = NULL WHERE id IN (\n"
        "  SELECT id FROM pages\n"
        "   WHERE body IS NOT NULL AND body <> '' AND local_state = 'synced'\n"
        "     AND id NOT IN (SELECT page_id FROM page_drafts)\n"
        "     AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'pages')\n"
        "     AND (last_opened_at IS NULL OR last_opened_at < ?1)\n"
        "   ORDER BY coalesce(last_opened_at, 0), coalesce(updated_at, 0), id\n"
        "   LIMIT ?2)");
    SqlArgs args{recentSince, qint64(_c.pageBodyBatch)};
    co_return co_await _c.orgDb->customUpdate(sql, args);
}

// Records that older history now has to come from the server. If no top-level message is left,
// min() gives NULL and oldest_cached_at is emptied. Conversations without a scope row are not
// given one.
QCoro::Task<void> DbEvictor::updateScopes(const QSet<QString> &touched) {
    if (touched.isEmpty()) {
        co_return;
    }
    const QString sql = QStringLiteral(
                            "UPDATE scope_state SET has_older_on_server = 1, oldest_cached_at = (\n"
                            "  SELECT min(m.created_at) FROM messages m\n"
                            "   WHERE m.conversation_id = scope_state.conversation_id AND m.parent_id IS NULL\n"
                            "     AND m.kind IN ") +
                        kChatKinds + QStringLiteral(")\n WHERE conversation_id") + kInList;
    SqlArgs args{jsonListArg(QStringList(touched.begin(), touched.end()))};
    co_await _c.orgDb->customUpdate(sql, args);
}

}  // namespace vantery::local_db
