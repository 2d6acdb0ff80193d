/*
 * Reads one window of a conversation from the server and brings the local store in line with it.
 * conversationWindow reads the messages first, because their ids pick the reactions, files and
 * card answers to ask for, and gathers all answers in a Snapshot. applyConversationWindow writes
 * such a snapshot, then deletes stored rows it does not hold, and last records how far back the
 * store is complete. To the delete steps an empty list and a missing one differ: an empty list
 * says the server has no rows, while a missing one leaves the stored rows alone.
 */
#include "vantery/core/sync/conversations/conversation_window.h"

#include <limits>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message_photo.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/counters/chat_kinds.h"

namespace vantery::sync {

namespace {

// Ids bound per pass: 900 vanished ids go out as 400, 400 and 100, since mid() cuts the last pass
// to what is left.
constexpr int kChunk = 400;
// The single parameter is a JSON array, so the statement text stays the same however many ids a
// pass holds.
const QString kInJson = QStringLiteral(" IN (SELECT value FROM json_each(?))");

const QString kAppReactionColumns =
    QStringLiteral("id, org_id, conversation_id, message_id, app_id, emoji, created_at, custom_emoji_id");
const QString kProjectColumns = QStringLiteral(
    "id, org_id, channel_id, key, template_key, template_version, sprints_enabled, releases_enabled, "
    "calendar_enabled, estimate_scale, estimate_values, sprint_length_days, board_done_days, default_type_id, "
    "time_zone, created_by, archived_at, created_at, updated_at");
const QString kThreadStateColumns = QStringLiteral(
    "id, org_id, conversation_id, root_id, user_id, following, follow_source, opted_out, last_read_at, "
    "last_read_message_id, created_at, updated_at");
const QString kPinColumns =
    QStringLiteral("id, message_id, org_id, conversation_id, pinned_by, pinned_by_app, pinned_at");

QString columns(const char *table) { return columnsFetchedById(QLatin1String(table)).value_or(QString()); }

QStringList chunkOf(const QStringList &ids, qsizetype start) { return ids.mid(start, kChunk); }

// Takes the first cell of each row and skips one that is not text, so the result can be shorter
// than the row set. The query must select at least one column.
QStringList textColumn(const local_db::SqlResultSet &result) {
    QStringList out;
    for (const auto &row : result.rows) {
        if (const auto *text = std::get_if<QString>(&row.front())) {
            out << *text;
        }
    }
    return out;
}

QStringList without(const QStringList &ids, const QSet<QString> &keep) {
    QStringList out;
    for (const QString &id : ids) {
        if (!keep.contains(id)) {
            out << id;
        }
    }
    return out;
}

// None for a time that cannot be read: the mirror left that row out, and it bounds nothing.
std::optional<qint64> createdMicros(const ServerRow &row) {
    try {
        return local_db::asMicros(row.value(QLatin1String("created_at")));
    } catch (const local_db::ServerValueFormatException &) {
        return std::nullopt;
    }
}

}  // namespace

QCoro::Task<Snapshot> conversationWindow(std::shared_ptr<SupabaseSyncApi> api, QString conversationId,
                                         std::optional<MessagePageCursor> before) {
    QueryFilter timeline = [conversationId](PostgrestQuery &q) {
        // Replies carry a parent_id and stay out of the page, so they take none of the places that
        // kWindowSize counts when the window is applied.
        q.eq(QStringLiteral("conversation_id"), conversationId)
            .is(QStringLiteral("parent_id"), QStringLiteral("null"))
            .in(QStringLiteral("kind"), {QStringLiteral("text"), QStringLiteral("system"), QStringLiteral("call"),
                                         QStringLiteral("meeting"), QStringLiteral("thread_broadcast")});
    };
    auto paging = api->messagePage(std::move(timeline), before);
    const QList<ServerRow> messages = co_await std::move(paging);

    QStringList ids;
    QStringList fileIds;
    QStringList cardIds;
    for (const ServerRow &row : messages) {
        const QString id = row.value(QLatin1String("id")).toString();
        ids << id;
        for (const QString &file : MessagePhoto::fileIdsOfRow(row)) {
            // A file attached to two messages is asked for once.
            if (!fileIds.contains(file)) {
                fileIds << file;
            }
        }
        const QJsonValue card = row.value(QLatin1String("card"));
        // A JSON null and an absent column both count as no card, so card answers are requested
        // just for messages that can have them.
        if (!card.isNull() && !card.isUndefined()) {
            cardIds << id;
        }
    }
    const bool first = !before.has_value();
    const auto &session = api->client()->auth().currentSession();
    // Copied out of the session so that the filter below owns its value and does not hold a
    // reference into the client while the reads wait.
    const std::optional<QString> userId = session ? std::optional<QString>(session->userId()) : std::nullopt;
    const QueryFilter inConversation = [conversationId](PostgrestQuery &q) {
        q.eq(QStringLiteral("conversation_id"), conversationId);
    };

    // The results are picked by position further down: r[0] reactions, r[1] app reactions, r[2]
    // files, r[3] card answers, and for the first window r[4] members, r[5] pages, r[6] projects,
    // r[7] thread states and r[8] pins. Adding or moving a read here means changing those indexes
    // as well.
    std::vector<QCoro::Task<QList<ServerRow>>> reads;
    reads.push_back(api->byIds(QStringLiteral("reactions"), columns("reactions"), QStringLiteral("message_id"), ids));
    reads.push_back(
        api->byIds(QStringLiteral("app_reactions"), kAppReactionColumns, QStringLiteral("message_id"), ids));
    reads.push_back(api->byIds(QStringLiteral("files"), columns("files"), QStringLiteral("id"), fileIds));
    reads.push_back(
        api->byIds(QStringLiteral("card_responses"), columns("card_responses"), QStringLiteral("message_id"), cardIds));
    if (first) {
        reads.push_back(
            api->all(QStringLiteral("conversation_members"), columns("conversation_members"), inConversation));
        reads.push_back(api->all(QStringLiteral("pages"), columns("pages"), inConversation));
        reads.push_back(
            selectRows(api->client(), QStringLiteral("projects"), kProjectColumns,
                       [conversationId](PostgrestQuery &q) { q.eq(QStringLiteral("channel_id"), conversationId); }));
        reads.push_back(api->all(QStringLiteral("thread_user_state"), kThreadStateColumns,
                                 [conversationId, userId](PostgrestQuery &q) {
                                     q.eq(QStringLiteral("conversation_id"), conversationId);
                                     if (userId) {
                                         q.eq(QStringLiteral("user_id"), *userId);
                                     }
                                 }));
        // A server without the pins table yields an empty list here instead of failing the whole
        // window. The empty list still goes into the snapshot, so pins stored earlier are then
        // removed as vanished.
        reads.push_back(optionalTable(api->all(QStringLiteral("message_pins"), kPinColumns, inConversation)));
    }
    auto waiting = awaitAll(std::move(reads));
    std::vector<QList<ServerRow>> r = co_await std::move(waiting);
    for (ServerRow &file : r[2]) {
        file = adaptFileRow(file);
    }

    Snapshot window{{QStringLiteral("messages"), messages},
                    {QStringLiteral("reactions"), r[0]},
                    {QStringLiteral("app_reactions"), r[1]}};
    // Card answers and projects are listed only when there are some. No delete step of
    // applyConversationWindow covers either table, so leaving them out loses nothing there.
    if (!r[3].isEmpty()) {
        window.push_back({QStringLiteral("card_responses"), r[3]});
    }
    window.push_back({QStringLiteral("files"), r[2]});
    // An older window has results r[0] to r[3] only, so the indexes below would run past the end.
    // Leaving these keys out also keeps the stored members, pages and pins from being taken as
    // vanished.
    if (first) {
        window.push_back({QStringLiteral("conversation_members"), r[4]});
        window.push_back({QStringLiteral("pages"), r[5]});
        if (!r[6].isEmpty()) {
            window.push_back({QStringLiteral("projects"), r[6]});
        }
        window.push_back({QStringLiteral("thread_user_state"), r[7]});
        window.push_back({QStringLiteral("message_pins"), r[8]});
    }
    co_return window;
}

QCoro::Task<void> applyConversationWindow(local_db::OrgDatabase &db, QString conversationId, Snapshot window,
                                          qint64 fetchedAtMicros, QDateTime requestStart,
                                          local_db::Transaction *outer) {
    // A caller that passes `outer` already has a transaction on the database, so opening is
    // awaited only without one.
    if (!outer) {
        co_await db.ensureOpen();
    }
    auto tx = local_db::transactionWithin(db, outer);
    const qint64 cutoff = storedBeforeMicros(requestStart);
    // Shared tail of the delete queries; its one placeholder takes `cutoff` and must be bound last
    // of the arguments before it. It spares rows with local changes not yet sent and rows stored
    // after the request began, which the server's answer could not know of. A row with no
    // fetched_at counts as old.
    const QString removable = QStringLiteral(" AND local_state = 'synced' AND (fetched_at IS NULL OR fetched_at < ?)");

    // 1. Everything the window holds.
    const QList<ServerRow> *messages = rowsOf(window, QStringLiteral("messages"));
    // The lists needed after the write are copied here, because `window` is moved into
    // writeSnapshot below and can no longer be read.
    std::optional<QList<ServerRow>> windowMessages =
        messages ? std::optional<QList<ServerRow>>(*messages) : std::nullopt;
    Snapshot reactionLists;
    for (const char *key : {"reactions", "app_reactions", "conversation_members", "pages", "message_pins"}) {
        if (const QList<ServerRow> *rows = rowsOf(window, QLatin1String(key))) {
            reactionLists.push_back({QLatin1String(key), *rows});
        }
    }
    auto writing = writeSnapshot(db, std::move(window), fetchedAtMicros, tx.get());
    co_await std::move(writing);

    // 2. The top-level messages of this conversation, in window order.
    QList<ServerRow> top;
    if (windowMessages) {
        for (const ServerRow &row : *windowMessages) {
            const QJsonValue parent = row.value(QLatin1String("parent_id"));
            if ((parent.isNull() || parent.isUndefined()) &&
                row.value(QLatin1String("conversation_id")).toString() == conversationId) {
                top.append(row);
            }
        }
    }
    // 49 messages mean the start was reached; 50 do not, even if the server holds exactly 50.
    // Without a message list `top` is empty and this is true, but the steps that use it run only
    // when there is a list.
    const bool complete = top.size() < kWindowSize;

    // 3. Messages that vanished from the server inside the window go with their replies and
    // the reactions of both.
    if (windowMessages) {
        const QSet<QString> keep = textsOf(*windowMessages, QStringLiteral("id"));
        QString sql =
            QStringLiteral("SELECT id FROM messages WHERE conversation_id = ? AND parent_id IS NULL AND kind IN ") +
            chatKindsSql() + removable;
        local_db::SqlArgs args{conversationId, cutoff};
        // A full window says nothing about messages older than its oldest one, so the search stops
        // there. With 50 rows one microsecond apart down from time 1000, the bound is 951: a
        // stored message at 990 missing from the window goes, one at 500 stays. A window that
        // reaches the start needs no bound.
        if (!complete) {
            std::optional<qint64> lowest;
            for (const ServerRow &row : top) {
                if (const std::optional<qint64> at = createdMicros(row); at && (!lowest || *at < *lowest)) {
                    lowest = at;
                }
            }
            sql += QStringLiteral(" AND created_at >= ?");
            // If no row of a full window has a readable time there is no known range, and the
            // largest bound keeps practically every stored message out of the search.
            args.push_back(lowest.value_or(std::numeric_limits<qint64>::max()));
        }
        auto reading = tx->customSelect(sql, std::move(args));
        const local_db::SqlResultSet stored = co_await std::move(reading);
        const QStringList vanished = without(textColumn(stored), keep);
        for (qsizetype start = 0; start < vanished.size(); start += kChunk) {
            const local_db::SqlValue chunk = local_db::jsonListArg(chunkOf(vanished, start));
            // Reactions go before the messages: the inner SELECT finds replies through
            // messages.parent_id and would find none once those rows were deleted. The same chunk
            // is bound twice, for the messages themselves and for their replies.
            for (const char *table : {"reactions", "app_reactions"}) {
                auto deleting = tx->customUpdate(
                    QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE message_id") +
                        kInJson + QStringLiteral(" OR message_id IN (SELECT id FROM messages WHERE parent_id") +
                        kInJson + QLatin1Char(')'),
                    {chunk, chunk});
                co_await std::move(deleting);
            }
            // The state is tested again because the replies were not part of the search above. A
            // reply still waiting to be sent therefore stays, even when its root goes.
            auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM messages WHERE (id") + kInJson +
                                                 QStringLiteral(" OR parent_id") + kInJson +
                                                 QStringLiteral(") AND local_state = 'synced'"),
                                             {chunk, chunk});
            co_await std::move(deleting);
        }
    }

    // 4. Reactions of the window's top-level messages that vanished (replies' stay).
    QStringList topIds;
    for (const ServerRow &row : top) {
        if (row.value(QLatin1String("id")).isString()) {
            topIds << row.value(QLatin1String("id")).toString();
        }
    }
    for (const char *table : {"reactions", "app_reactions"}) {
        // await-safe: into `reactionLists`, this frame's own, unchanged after it is filled
        const QList<ServerRow> *rows = rowsOf(reactionLists, QLatin1String(table));
        // No list means these reactions were not read, so nothing can be called vanished. An empty
        // list passes this test and clears the old stored reactions of the window's messages.
        if (!rows || topIds.isEmpty()) {
            continue;
        }
        const QSet<QString> keep = textsOf(*rows, QStringLiteral("id"));
        QStringList vanished;
        for (qsizetype start = 0; start < topIds.size(); start += kChunk) {
            // Only messages in the window are looked at, so reactions on replies and on messages
            // outside it are untouched. `cutoff` also protects a reaction that was stored while
            // the request was under way.
            auto reading = tx->customSelect(QStringLiteral("SELECT id FROM ") + QLatin1String(table) +
                                                QStringLiteral(" WHERE message_id") + kInJson + removable,
                                            {local_db::jsonListArg(chunkOf(topIds, start)), cutoff});
            const local_db::SqlResultSet stored = co_await std::move(reading);
            vanished += without(textColumn(stored), keep);
        }
        auto deleting = deleteKeys(*tx, QLatin1String(table), QStringLiteral("id"), vanished);
        co_await std::move(deleting);
    }

    // 5, 6. Members, pages and pins of the conversation that vanished.
    for (const char *table : {"conversation_members", "pages", "message_pins"}) {
        // await-safe: into `reactionLists`, this frame's own, unchanged after it is filled
        const QList<ServerRow> *rows = rowsOf(reactionLists, QLatin1String(table));
        // Members, pages and pins come with the first window only; for an older one the list is
        // missing and the stored rows stay. These lists cover the whole conversation, so no time
        // range is needed, unlike for messages.
        if (!rows) {
            continue;
        }
        auto reading = removableKeys(*tx, QLatin1String(table), QStringLiteral("id"),
                                     QStringLiteral("conversation_id = ?"), {conversationId}, cutoff);
        const QStringList stored = co_await std::move(reading);
        const QStringList vanished = without(stored, textsOf(*rows, QStringLiteral("id")));
        auto deleting = deleteKeys(*tx, QLatin1String(table), QStringLiteral("id"), vanished);
        co_await std::move(deleting);
    }

    // 7. The oldest top-level chat message now stored.
    auto readingOldest = tx->customSelect(
        QStringLiteral("SELECT min(created_at) FROM messages WHERE conversation_id = ? AND parent_id IS NULL AND "
                       "kind IN ") +
            chatKindsSql(),
        {conversationId});
    const local_db::SqlResultSet oldestResult = co_await std::move(readingOldest);
    // An aggregate without GROUP BY gives one row even when no message matches, so front() is
    // valid. The value is then NULL and is stored as such. This runs after the deletes, so a
    // message just removed cannot set the bound.
    const local_db::SqlValue oldest = oldestResult.rows.front().front();

    // 8. Coverage: the window itself, replacing earlier bounds.
    if (!windowMessages) {
        // With no message list nothing was learned about the range, so an existing row keeps its
        // complete_to, complete_to_id and has_older_on_server.
        auto writingScope = tx->customStatement(
            QStringLiteral("INSERT INTO scope_state (conversation_id, loaded, oldest_cached_at) VALUES (?, 1, ?) "
                           "ON CONFLICT (conversation_id) DO UPDATE SET loaded = 1, "
                           "oldest_cached_at = excluded.oldest_cached_at"),
            {conversationId, oldest});
        co_await std::move(writingScope);
    } else {
        // For a window that reaches the start, coverage goes down to the oldest stored message, or
        // to 0 when none is stored, and names no message id. A full window replaces both values
        // with its bottom row below.
        local_db::SqlValue completeTo = std::holds_alternative<qint64>(oldest) ? oldest : local_db::SqlValue(qint64(0));
        local_db::SqlValue completeToId = nullptr;
        const ServerRow *bottom = nullptr;
        std::optional<qint64> bottomAt;
        for (const ServerRow &row : top) {
            const std::optional<qint64> a = createdMicros(row);
            if (complete || !a) {
                continue;
            }
            // The bottom is the smallest time, and among equal times the smallest id without
            // regard to case. For "B1" and "a2" at the same time it is "a2"; a plain comparison
            // would pick "B1", since capitals sort first.
            if (!bottom || *a < *bottomAt ||
                (*a == *bottomAt && row.value(QLatin1String("id")).toString().toLower() <
                                        bottom->value(QLatin1String("id")).toString().toLower())) {
                bottom = &row;
                bottomAt = a;
            }
        }
        if (bottom) {
            completeTo = *bottomAt;
            completeToId = bottom->value(QLatin1String("id")).toString();
        }
        auto writingScope = tx->customStatement(
            QStringLiteral("INSERT INTO scope_state (conversation_id, loaded, oldest_cached_at, complete_to, "
                           "complete_to_id, has_older_on_server) VALUES (?, 1, ?, ?, ?, ?) "
                           "ON CONFLICT (conversation_id) DO UPDATE SET loaded = 1, "
                           "oldest_cached_at = excluded.oldest_cached_at, complete_to = excluded.complete_to, "
                           "complete_to_id = excluded.complete_to_id, "
                           "has_older_on_server = excluded.has_older_on_server"),
            {conversationId, oldest, completeTo, completeToId, qint64(complete ? 0 : 1)});
        co_await std::move(writingScope);
    }
    // The rows and the coverage that describes them are committed together. An exception in any
    // step above skips this line, so scope_state does not claim a range whose rows were never
    // stored.
    co_await tx->commit();
}

}  // namespace vantery::sync
