/*
 * Answers requests for pages of a conversation or thread, from the device where the stored rows
 * are known to be gapless and from the server otherwise. Server requests go through guarded(),
 * which gives nothing when there is no connection; the loads then return what they can from the
 * device, marked offline. Fetched rows are filtered to the scope, sorted newest first, stored as
 * far as retention allows and returned as a page. Only fetchTopLevelPage() records a new lower
 * bound of the coverage; the other loads leave that bound alone.
 */
#include "vantery/core/sync/history/history_loader.h"

#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/message_photo.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/api/server_message_rows.h"
#include "vantery/core/sync/conversations/conversation_window.h"
#include "vantery/core/sync/counters/chat_kinds.h"
#include "vantery/core/sync/history/local_message.h"
#include "vantery/core/sync/realtime/connection_errors.h"

namespace vantery::sync {

namespace {

Snapshot snapshotOf(const HistoryRows &rows) {
    Snapshot out;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        out.push_back({it.key(), it.value()});
    }
    return out;
}

// The id is printed only when it is a string, since the row is already known to hold unreadable
// values.
void logSkipped(const char *table, const ServerRow &row, std::exception_ptr error) {
    const QJsonValue id = row.value(QLatin1String("id"));
    logSafe(QStringLiteral("history: server row skipped, unreadable (%1 %2)")
                .arg(QLatin1String(table), id.isString() ? id.toString() : QStringLiteral("?")),
            error);
}

// The record of a row, or none (logged) when a value of the row cannot be read: one such row
// written by any client must not fail the page it came in.
template <typename Read>
auto readOrSkip(const char *table, const ServerRow &row, Read read) -> std::optional<decltype(read(row))> {
    // Only these three exception types mean a bad row. Any other exception leaves the function and
    // fails the load.
    try {
        return read(row);
    } catch (const ServerRowError &) {
        logSkipped(table, row, std::current_exception());
    } catch (const local_db::ServerValueFormatException &) {
        logSkipped(table, row, std::current_exception());
    } catch (const local_db::TimeRangeException &) {
        logSkipped(table, row, std::current_exception());
    }
    return std::nullopt;
}

// The rows under `key`; messages only when they are readable, so every time below can be read.
QList<ServerRow> listOf(const Snapshot &answer, const char *key) {
    const QList<ServerRow> *rows = rowsOf(answer, QLatin1String(key));
    if (!rows) {
        return {};
    }
    // Reactions and files pass unchecked here; serverPage() reads them one by one and skips the
    // bad ones there.
    if (qstrcmp(key, "messages") != 0) {
        return *rows;
    }
    QList<ServerRow> readable;
    readable.reserve(rows->size());
    for (const ServerRow &row : *rows) {
        // The parsed record is thrown away and the raw row kept, because storing and sorting below
        // work on raw rows.
        if (readOrSkip("messages", row, messageFromServerRow)) {
            readable.append(row);
        }
    }
    return readable;
}

// A server row's timeline position; a row without a time fails the request.
MessageCursor cursorOf(const ServerRow &row) {
    const std::optional<qint64> at = local_db::asMicros(row.value(QLatin1String("created_at")));
    if (!at) {
        throw ServerRowError(QStringLiteral("history: a message without created_at"));
    }
    return MessageCursor{*at, row.value(QLatin1String("id")).toString()};
}

// Swapping the arguments turns isBefore() into a descending order. cursorOf() throws on a row
// without a time, so pass only message rows that came through listOf().
void newestFirst(QList<ServerRow> &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ServerRow &a, const ServerRow &b) { return cursorOf(b).isBefore(cursorOf(a)); });
}

// A missing parent_id and an explicit JSON null both mean top level.
bool isTopLevel(const ServerRow &row) {
    const QJsonValue parent = row.value(QLatin1String("parent_id"));
    return parent.isNull() || parent.isUndefined();
}

// Replies need the right conversation and parent, whatever their kind. Top-level rows must also be
// of a chat kind, and a row without a kind counts as "text".
bool inScope(const ServerRow &row, const QString &conversationId, const std::optional<QString> &rootId) {
    if (row.value(QLatin1String("conversation_id")).toString() != conversationId) {
        return false;
    }
    if (rootId) {
        return row.value(QLatin1String("parent_id")).toString() == *rootId;
    }
    return isTopLevel(row) && kindShownInChat(row.value(QLatin1String("kind")).toString(QStringLiteral("text")));
}

QSet<QString> fileIdsOf(const QList<ServerRow> &rows) {
    QSet<QString> ids;
    for (const ServerRow &row : rows) {
        for (const QString &id : MessagePhoto::fileIdsOfRow(row)) {
            ids.insert(id);
        }
    }
    return ids;
}

// The rows whose `key` is one of `values`.
QList<ServerRow> rowsWhere(const QList<ServerRow> &rows, const char *key, const QSet<QString> &values) {
    QList<ServerRow> out;
    for (const ServerRow &row : rows) {
        if (values.contains(row.value(QLatin1String(key)).toString())) {
            out.append(row);
        }
    }
    return out;
}

// A page made of server rows: messages, their reactions and their files.
HistoryPage serverPage(const QList<ServerRow> &rows, const Snapshot &answer) {
    HistoryPage page;
    const QSet<QString> ids = textsOf(rows, QStringLiteral("id"));
    for (const ServerRow &row : rows) {
        if (auto message = readOrSkip("messages", row, messageFromServerRow)) {
            page.messages.append(std::move(*message));
        }
    }
    for (const ServerRow &row : rowsWhere(listOf(answer, "reactions"), "message_id", ids)) {
        if (auto reaction = readOrSkip("reactions", row, reactionFromServerRow)) {
            page.reactions.append(std::move(*reaction));
        }
    }
    for (const ServerRow &row : rowsWhere(listOf(answer, "app_reactions"), "message_id", ids)) {
        if (auto reaction = readOrSkip("app_reactions", row, appReactionFromServerRow)) {
            page.reactions.append(std::move(*reaction));
        }
    }
    for (const ServerRow &row : rowsWhere(listOf(answer, "files"), "id", fileIdsOf(rows))) {
        if (auto file = readOrSkip("files", row, fileInfoFromServerRow)) {
            page.files.append(std::move(*file));
        }
    }
    // Callers set this, hasOlder and hasNewer afterwards, as only they know what was written and
    // whether the page was full.
    page.stored = false;
    return page;
}

// Rows go into the page in the order given, so callers that read oldest first must reverse them
// before. Only messages are filled in, no reactions or files.
HistoryPage localPage(const std::vector<local_db::MessageRow> &rows, bool hasOlder, bool hasNewer, bool offline) {
    HistoryPage page;
    for (const local_db::MessageRow &row : rows) {
        page.messages.append(messageFromRow(row));
    }
    page.hasOlder = hasOlder;
    page.hasNewer = hasNewer;
    page.stored = true;
    page.offline = offline;
    return page;
}

MessageCursor cursorOf(const local_db::MessageRow &row) { return MessageCursor{row.createdAt, row.id}; }

// The root's replies in a thread answer, before the cursor when there is one, newest first.
QList<ServerRow> repliesIn(const Snapshot &answer, const QString &rootId, const std::optional<MessageCursor> &cursor) {
    QList<ServerRow> replies;
    for (const ServerRow &row : listOf(answer, "messages")) {
        // The comparison with the cursor is strict, so the message the reader already has at the
        // cursor does not come twice.
        if (row.value(QLatin1String("parent_id")).toString() == rootId &&
            (!cursor || cursorOf(row).isBefore(*cursor))) {
            replies.append(row);
        }
    }
    newestFirst(replies);
    return replies;
}

}  // namespace

// _cache is built from _c.db, so _c must stay declared before _cache in the class: members are
// initialised in declaration order.
HistoryLoader::HistoryLoader(HistoryLoaderConfig config) : _c(std::move(config)), _cache(_c.db) {}

// Computed anew on each call, so a changed policy or a later clock counts from the next load on.
RetentionWindow HistoryLoader::window() const { return RetentionWindow::of(policy(), local_db::toMicros(now())); }
local_db::StoragePolicy HistoryLoader::policy() const { return _c.policy ? _c.policy() : local_db::StoragePolicy{}; }
// Without a connectivity hook the loader counts as online and tries the request.
bool HistoryLoader::offline() const { return _c.connectivity && _c.connectivity() == ConnectivityState::offline; }
QDateTime HistoryLoader::now() const { return _c.now ? _c.now() : QDateTime::currentDateTimeUtc(); }

// await-safe: called only by the public loads, each of which holds shared_from_this() while it awaits this
template <class T>
QCoro::Task<std::optional<T>> HistoryLoader::guarded(std::function<QCoro::Task<T>()> request) {
    // An empty result means "no connection", either known beforehand, as here, or found out by the
    // failed request. When it is known beforehand, nothing is sent and no signal is raised.
    if (offline()) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        // `request` is a parameter held in this coroutine's frame, so the api pointer it captured
        // stays alive until the answer is in.
        auto sending = request();
        T answer = co_await std::move(sending);
        if (_c.signals) {
            _c.signals->requestSucceeded();
        }
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors that are not about the connection go on to the caller; taking them for "offline"
    // would hide them behind a local page.
    if (!isConnectionError(failure)) {
        std::rethrow_exception(failure);
    }
    if (_c.signals) {
        _c.signals->requestFailed(failure);
    }
    co_return std::nullopt;
}

QCoro::Task<HistoryPage> HistoryLoader::older(QString conversationId, MessageCursor cursor,
                                              std::optional<QString> rootId) {
    // Keeps the loader alive while the coroutine is suspended; the helpers it awaits use members
    // through a bare `this`.
    auto self = shared_from_this();
    // For a thread the root id alone selects the rows, and the conversation id is not used.
    if (rootId) {
        auto paging = replies(*rootId, cursor);
        co_return co_await std::move(paging);
    }
    auto paging = olderTopLevel(conversationId, cursor);
    co_return co_await std::move(paging);
}

// await-safe: called only by the public loads, each of which holds shared_from_this() while it awaits this
QCoro::Task<HistoryPage> HistoryLoader::olderTopLevel(QString conversationId, MessageCursor cursor) {
    auto readingRow = _cache.scope(conversationId);
    const std::optional<local_db::ScopeStateRow> row = co_await std::move(readingRow);
    auto readingBottom = _cache.coveredFrom(conversationId, row);
    const std::optional<CoverageBottom> bottom = co_await std::move(readingBottom);
    // Decides two things: whether the device may answer, and whether a fetched page may lower the
    // bottom. A page that starts outside the coverage would leave an unknown gap above it.
    const bool reached = bottom && bottom->reaches(cursor);
    if (reached) {
        const bool complete = historyComplete(row);
        std::optional<MessageCursor> from;
        // Keeps out rows that share the bottom's microsecond but have a lower id. With a bottom of
        // (100, B), a stored (100, A) is not part of the gapless run and must not appear.
        if (!complete && bottom->id) {
            from = bottom->nextPage();
        }
        auto reading = _cache.topLevelBefore(conversationId, cursor, kPageSize, bottom->micros, from);
        std::vector<local_db::MessageRow> rows = co_await std::move(reading);
        // The lower limit passed to the query includes its own microsecond, but a bottom without
        // an id does not cover it. With a bare 100, rows at 100 are dropped here and rows from 101
        // on stay.
        if (!complete && !bottom->id) {
            std::erase_if(rows, [&](const local_db::MessageRow &r) { return r.createdAt == bottom->micros; });
        }
        // A short page is still returned from the device. If 12 covered rows are left, they come
        // back with hasOlder true, and the next call finds none and goes to the server. An empty
        // page is final only when the history is complete.
        if (!rows.empty() || complete) {
            // A full page reports older rows even when the history is complete, so the last page
            // may turn out empty. A short page ends the paging only when the history is complete.
            const bool hasOlder = int(rows.size()) == kPageSize ? true : !complete;
            co_return localPage(rows, hasOlder, false, false);
        }
    }
    auto fetching = fetchTopLevelPage(conversationId, cursor, reached);
    std::optional<HistoryPage> page = co_await std::move(fetching);
    if (page) {
        co_return std::move(*page);
    }
    // Offline, stored rows are read only when no bottom is known. With one, the page stays empty,
    // since rows past the bottom may have holes between them. hasOlder stays true so that paging
    // can be tried again.
    std::vector<local_db::MessageRow> local;
    if (!bottom) {
        auto reading = _cache.topLevelBefore(conversationId, cursor, kPageSize);
        local = co_await std::move(reading);
    }
    co_return localPage(local, true, false, true);
}

QCoro::Task<std::optional<HistoryPage>> HistoryLoader::fetchTopLevelPage(QString conversationId, MessageCursor cursor,
                                                                         bool extend) {
    auto self = shared_from_this();
    std::shared_ptr<SupabaseSyncApi> api = _c.api;
    // Everything the request needs is captured by value, so it does not lean on this frame's
    // variables.
    std::function<QCoro::Task<Snapshot>()> request = [api, conversationId, cursor] {
        return conversationWindow(api, conversationId, cursor.page());
    };
    auto asking = guarded(std::move(request));
    std::optional<Snapshot> answer = co_await std::move(asking);
    if (!answer) {
        co_return std::nullopt;
    }
    QList<ServerRow> rows;
    for (const ServerRow &row : listOf(*answer, "messages")) {
        // Only rows strictly older than the cursor count, both for the page and for the check
        // whether it was full.
        if (inScope(row, conversationId, std::nullopt) && cursorOf(row).isBefore(cursor)) {
            rows.append(row);
        }
    }
    newestFirst(rows);
    const bool full = rows.size() >= kPageSize;

    const RetentionWindow retention = window();
    const qint64 nowMicros = local_db::toMicros(now());
    co_await _c.db->ensureOpen();
    // Counting, storing and recording share one transaction, so the coverage can never be
    // committed without the rows it vouches for.
    auto tx = _c.db->transaction();
    auto counting = _cache.topLevelCount(conversationId, tx.get());
    const qint64 count = co_await std::move(counting);
    QList<ServerRow> kept;
    bool stopped = false;
    for (const ServerRow &row : rows) {
        // Rows older than the cutoff are kept only while the conversation holds fewer than the
        // floor. With a floor of 50 and 48 messages stored, two old rows are kept and the third is
        // refused.
        if (cursorOf(row).createdAtMicros >= retention.cutoffMicros || kept.size() + count < retention.floor) {
            kept.append(row);
        } else {
            // Stopping at the first refused row keeps the stored rows one unbroken run from the
            // newest down; going on could store a row below a gap.
            stopped = true;
            break;
        }
    }
    auto storing = storeWithExtras(kept, *answer, nowMicros, tx.get());
    co_await std::move(storing);
    ScopeRecord record;
    if (!kept.isEmpty()) {
        // The rows are sorted newest first, so the last one kept is the oldest.
        record.oldestCachedAt = cursorOf(kept.last()).createdAtMicros;
    }
    if (extend) {
        // Starts at the cursor for the case that nothing was kept. Otherwise the oldest kept row
        // becomes the bottom, id included, because its microsecond may hold lower ids that are not
        // stored.
        CoverageBottom bottom{cursor.createdAtMicros, cursor.id};
        if (!kept.isEmpty()) {
            const MessageCursor oldest = cursorOf(kept.last());
            bottom = CoverageBottom{oldest.createdAtMicros, oldest.id};
        }
        // A refused row proves that nothing is missing down to the cutoff. With the oldest kept
        // row at 120, a cutoff of 100 and the refused row at 90, the bottom can go down to a bare
        // 100. Rows kept below the cutoff for the floor already reach lower, so the bottom then
        // stays with them.
        if (stopped && retention.cutoffMicros < bottom.micros) {
            bottom = CoverageBottom{retention.cutoffMicros, std::nullopt};
        }
        record.completeTo = bottom.micros;
        record.completeToId = bottom.id;
        // Refused rows count as older ones on the server, so the history is not taken for complete
        // while the device lacks them. A short page that was kept whole sets this to false.
        record.hasOlderOnServer = full || stopped;
    }
    auto recording = _cache.recordScope(conversationId, record, tx.get());
    co_await std::move(recording);
    co_await tx->commit();

    // Built from all fetched rows, not just the kept ones, so the reader also sees messages too
    // old to be stored. `stored` is then false.
    HistoryPage page = serverPage(rows, *answer);
    page.hasOlder = full;
    page.hasNewer = false;
    page.stored = kept.size() == rows.size();
    page.offline = false;
    co_return page;
}

QCoro::Task<void> HistoryLoader::storeWithExtras(QList<ServerRow> rows, Snapshot answer, qint64 fetchedAtMicros,
                                                 local_db::Transaction *tx) {
    if (rows.isEmpty()) {
        co_return;
    }
    // The answer is cut down to the rows being stored, so reactions and files of refused messages
    // are not written.
    const QSet<QString> ids = textsOf(rows, QStringLiteral("id"));
    Snapshot extras{{QStringLiteral("messages"), rows},
                    {QStringLiteral("reactions"), rowsWhere(listOf(answer, "reactions"), "message_id", ids)},
                    {QStringLiteral("app_reactions"), rowsWhere(listOf(answer, "app_reactions"), "message_id", ids)},
                    {QStringLiteral("files"), rowsWhere(listOf(answer, "files"), "id", fileIdsOf(rows))}};
    auto writing = writeSnapshot(*_c.db, std::move(extras), fetchedAtMicros, tx);
    co_await std::move(writing);
}

QCoro::Task<HistoryPage> HistoryLoader::openThread(QString rootId) {
    auto self = shared_from_this();
    // No cursor means the page starts at the newest reply.
    auto paging = replies(rootId, std::nullopt);
    co_return co_await std::move(paging);
}

QCoro::Task<HistoryPage> HistoryLoader::replies(QString rootId, std::optional<MessageCursor> cursor) {
    auto self = shared_from_this();
    auto readingRoot = _cache.message(rootId);
    const std::optional<local_db::MessageRow> root = co_await std::move(readingRoot);
    // Roots that are not chat messages get an empty page and no request; itemThread() makes no
    // such check.
    if (root && !kindShownInChat(root->kind)) {
        co_return localPage({}, false, false, false);
    }
    bool held = false;
    if (root) {
        auto counting = _cache.liveReplyCount(rootId);
        const qint64 live = co_await std::move(counting);
        // A thread is held when the device has at least as many live replies as the root counts:
        // with a replyCount of 12, 12 stored replies answer locally and 11 go to the server. "At
        // least" also accepts a counter that lags behind the stored replies.
        held = live >= root->replyCount;
    }
    // Read even when the thread is not fully held, because these rows are the fallback when the
    // server cannot be reached.
    auto reading = _cache.repliesBefore(rootId, cursor, kPageSize);
    const std::vector<local_db::MessageRow> local = co_await std::move(reading);
    if (held) {
        co_return localPage(local, int(local.size()) == kPageSize, false, false);
    }
    auto asking = threadPage(rootId, cursor);
    const std::optional<Snapshot> answer = co_await std::move(asking);
    if (!answer) {
        co_return localPage(local, true, false, true);
    }
    const Snapshot &rows = *answer;  // await-safe: into `answer`, this frame's own
    const QList<ServerRow> repliesOf = repliesIn(rows, rootId, cursor);
    // Replies are stored only under a root the device has. Without it they are shown but not kept,
    // and the page says so in `stored`.
    if (root) {
        auto storing = storeWithExtras(repliesOf, rows, local_db::toMicros(now()), nullptr);
        co_await std::move(storing);
    }
    HistoryPage page = serverPage(repliesOf, rows);
    // Judged after filtering to this root's replies, so other rows in the answer cannot make the
    // page look full.
    page.hasOlder = repliesOf.size() >= kPageSize;
    page.hasNewer = false;
    page.stored = root.has_value();
    co_return page;
}

// await-safe: called only by the public loads, each of which holds shared_from_this() while it awaits this
QCoro::Task<bool> HistoryLoader::threadCached(QString rootId) {
    auto readingRoot = _cache.message(rootId);
    const std::optional<local_db::MessageRow> root = co_await std::move(readingRoot);
    // Without the root there is no reply count to compare with, so the thread cannot be called
    // complete. The rule must stay in step with the one in replies().
    if (!root || !kindShownInChat(root->kind)) {
        co_return false;
    }
    auto counting = _cache.liveReplyCount(rootId);
    const qint64 live = co_await std::move(counting);
    co_return live >= root->replyCount;
}

QCoro::Task<HistoryPage> HistoryLoader::newer(QString conversationId, MessageCursor cursor,
                                              std::optional<QString> rootId) {
    auto self = shared_from_this();
    bool local = false;
    if (rootId) {
        auto checking = threadCached(*rootId);
        local = co_await std::move(checking);
    } else {
        auto readingRow = _cache.scope(conversationId);
        const std::optional<local_db::ScopeStateRow> row = co_await std::move(readingRow);
        auto readingBottom = _cache.coveredFrom(conversationId, row);
        const std::optional<CoverageBottom> bottom = co_await std::move(readingBottom);
        // Uses covers() and not reaches(): everything after the cursor must be on the device. With
        // a bare bottom of 100, a cursor at 100 fails, because other messages of that microsecond
        // may be missing.
        local = (bottom && bottom->covers(cursor)) || historyComplete(row);
    }
    if (local) {
        auto reading = rootId ? _cache.repliesAfter(*rootId, cursor, kPageSize)
                              : _cache.topLevelAfter(conversationId, cursor, kPageSize);
        std::vector<local_db::MessageRow> rows = co_await std::move(reading);
        const bool hasNewer = int(rows.size()) == kPageSize;
        // The query returns the rows nearest the cursor first, oldest to newest, while a page is
        // ordered newest first.
        std::reverse(rows.begin(), rows.end());
        co_return localPage(rows, true, hasNewer, false);
    }
    std::shared_ptr<SupabaseSyncApi> api = _c.api;
    // Top-level requests are limited to the chat kinds; a thread takes replies of any kind, as
    // inScope() does.
    const std::optional<QStringList> kinds = rootId ? std::nullopt : std::optional<QStringList>(local_db::chatKinds());
    const QString target = cursor.id;
    std::function<QCoro::Task<HistoryRows>()> request = [api, target, kinds] {
        return api->messagesAround(target, kPageSize, 0, kinds);
    };
    auto asking = guarded(std::move(request));
    const std::optional<HistoryRows> answer = co_await std::move(asking);
    if (!answer) {
        // Both flags stay true: nothing was learned about either side, so the caller may ask
        // again.
        HistoryPage page = localPage({}, true, true, true);
        co_return page;
    }
    const Snapshot rows = snapshotOf(*answer);
    QList<ServerRow> after;
    for (const ServerRow &row : listOf(rows, "messages")) {
        // Strictly after the cursor, so the target message itself is left out if the answer holds
        // it.
        if (inScope(row, conversationId, rootId) && cursor.isBefore(cursorOf(row))) {
            after.append(row);
        }
    }
    newestFirst(after);
    const bool hasNewer = after.size() >= kPageSize;
    auto storing = storeAround(after, rows, true, hasNewer, rootId);
    co_return co_await std::move(storing);
}

QCoro::Task<HistoryPage> HistoryLoader::around(QString conversationId, std::optional<QString> rootId,
                                               MessageCursor target) {
    auto self = shared_from_this();
    // Read first because it serves twice: as the middle of a local page, and as the only message
    // shown when the server cannot be reached.
    auto readingTarget = _cache.message(target.id);
    const std::optional<local_db::MessageRow> stored = co_await std::move(readingTarget);
    if (rootId) {
        auto checking = threadCached(*rootId);
        const bool cached = co_await std::move(checking);
        // The stored message must be a reply of this very root; otherwise the server is asked.
        if (cached && stored && stored->parentId == *rootId) {
            auto readingEarlier = _cache.repliesBefore(*rootId, target, kAroundSide);
            const std::vector<local_db::MessageRow> earlier = co_await std::move(readingEarlier);
            auto readingLater = _cache.repliesAfter(*rootId, target, kAroundSide);
            std::vector<local_db::MessageRow> rows = co_await std::move(readingLater);
            const bool hasNewer = int(rows.size()) == kAroundSide;
            // Joins three parts newest first. Around 100, the later rows 101, 102 become 102, 101,
            // then comes 100, then the earlier rows 99, 98, which are already in that order.
            std::reverse(rows.begin(), rows.end());
            rows.push_back(*stored);
            rows.insert(rows.end(), earlier.begin(), earlier.end());
            co_return localPage(rows, int(earlier.size()) == kAroundSide, hasNewer, false);
        }
    } else {
        auto readingRow = _cache.scope(conversationId);
        const std::optional<local_db::ScopeStateRow> row = co_await std::move(readingRow);
        auto readingBottom = _cache.coveredFrom(conversationId, row);
        const std::optional<CoverageBottom> bottom = co_await std::move(readingBottom);
        const bool complete = historyComplete(row);
        // The same conditions as inScope() sets for top-level server rows, applied to the stored
        // row.
        const bool onDevice =
            stored && stored->conversationId == conversationId && !stored->parentId && kindShownInChat(stored->kind);
        if (bottom && (complete || bottom->covers(target)) && onDevice) {
            std::optional<qint64> notBefore;
            std::optional<MessageCursor> from;
            // With complete history no lower limit is needed, and each stored earlier message may
            // be shown.
            if (!complete) {
                notBefore = bottom->micros;
                if (bottom->id) {
                    from = bottom->nextPage();
                }
            }
            auto readingEarlier = _cache.topLevelBefore(conversationId, target, kAroundSide, notBefore, from);
            std::vector<local_db::MessageRow> earlier = co_await std::move(readingEarlier);
            // Needed for a bottom without an id: the query lets its own microsecond through,
            // covers() does not.
            if (!complete) {
                std::erase_if(earlier, [&](const local_db::MessageRow &r) { return !bottom->covers(cursorOf(r)); });
            }
            // Too few earlier rows in an incomplete history mean the coverage ends close to the
            // target, so the server is asked for the whole window instead of showing a cut one.
            if (int(earlier.size()) == kAroundSide || complete) {
                auto readingLater = _cache.topLevelAfter(conversationId, target, kAroundSide);
                std::vector<local_db::MessageRow> rows = co_await std::move(readingLater);
                const bool hasNewer = int(rows.size()) == kAroundSide;
                std::reverse(rows.begin(), rows.end());
                rows.push_back(*stored);
                rows.insert(rows.end(), earlier.begin(), earlier.end());
                co_return localPage(rows, int(earlier.size()) == kAroundSide, hasNewer, false);
            }
        }
    }
    std::shared_ptr<SupabaseSyncApi> api = _c.api;
    const std::optional<QStringList> kinds = rootId ? std::nullopt : std::optional<QStringList>(local_db::chatKinds());
    const QString targetId = target.id;
    std::function<QCoro::Task<HistoryRows>()> request = [api, targetId, kinds] {
        return api->messagesAround(targetId, kAroundSide, kAroundSide, kinds);
    };
    auto asking = guarded(std::move(request));
    const std::optional<HistoryRows> answer = co_await std::move(asking);
    if (!answer) {
        // Offline, the target is shown alone if it is stored. Its neighbours on the device are
        // left out, since messages between them could be missing.
        std::vector<local_db::MessageRow> alone;
        if (stored) {
            alone.push_back(*stored);
        }
        co_return localPage(alone, true, true, true);
    }
    const Snapshot rows = snapshotOf(*answer);
    QList<ServerRow> inScopeRows;
    int before = 0;
    int after = 0;
    for (const ServerRow &row : listOf(rows, "messages")) {
        if (!inScope(row, conversationId, rootId)) {
            continue;
        }
        inScopeRows.append(row);
        const MessageCursor at = cursorOf(row);
        // Each side is counted on its own and the target in neither, so one full side does not
        // suggest more rows on the other.
        before += at.isBefore(target) ? 1 : 0;
        after += target.isBefore(at) ? 1 : 0;
    }
    newestFirst(inScopeRows);
    // Stores and returns the window; the two comparisons become its hasOlder and hasNewer.
    auto storing = storeAround(inScopeRows, rows, before >= kAroundSide, after >= kAroundSide, rootId);
    co_return co_await std::move(storing);
}

// await-safe: called only by the public loads, each of which holds shared_from_this() while it awaits this
QCoro::Task<HistoryPage> HistoryLoader::storeAround(QList<ServerRow> rows, Snapshot answer, bool hasOlder,
                                                    bool hasNewer, std::optional<QString> rootId) {
    const RetentionWindow retention = window();
    const qint64 nowMicros = local_db::toMicros(now());
    // Top-level rows can be stored right away; replies only when their root is on the device.
    bool storable = !rootId;
    if (rootId) {
        auto readingRoot = _cache.message(*rootId);
        const std::optional<local_db::MessageRow> root = co_await std::move(readingRoot);
        storable = root.has_value();
    }
    QList<ServerRow> kept;
    if (storable) {
        for (const ServerRow &row : rows) {
            // Only the cutoff counts here, not the floor, and each row is judged by itself. Older
            // rows are shown without being stored.
            if (cursorOf(row).createdAtMicros >= retention.cutoffMicros) {
                kept.append(row);
            }
        }
    }
    co_await _c.db->ensureOpen();
    auto tx = _c.db->transaction();
    auto storing = storeWithExtras(kept, answer, nowMicros, tx.get());
    co_await std::move(storing);
    // Only the oldest cached time is recorded. The window may lie apart from the covered run, so
    // claiming completeness down to it would hide the gap between them.
    if (!rootId && !kept.isEmpty()) {
        // Takes the minimum over all kept rows, so the result does not depend on how the caller
        // sorted them.
        qint64 oldest = cursorOf(kept.first()).createdAtMicros;
        for (const ServerRow &row : kept) {
            oldest = std::min(oldest, cursorOf(row).createdAtMicros);
        }
        ScopeRecord record;
        record.oldestCachedAt = oldest;
        // Taken from a row because the id is not passed in. Callers have already filtered the rows
        // to a single conversation.
        const QString conversationId = kept.first().value(QLatin1String("conversation_id")).toString();
        auto recording = _cache.recordScope(conversationId, record, tx.get());
        co_await std::move(recording);
    }
    co_await tx->commit();
    HistoryPage page = serverPage(rows, answer);
    page.hasOlder = hasOlder;
    page.hasNewer = hasNewer;
    page.stored = kept.size() == rows.size();
    page.offline = false;
    co_return page;
}

QCoro::Task<std::optional<Snapshot>> HistoryLoader::threadPage(QString rootId, std::optional<MessageCursor> cursor) {
    std::shared_ptr<SupabaseSyncApi> api = _c.api;
    // Left empty without a cursor, which asks for the newest page of the thread.
    std::optional<MessagePageCursor> pageCursor;
    if (cursor) {
        pageCursor = cursor->page();
    }
    std::function<QCoro::Task<HistoryRows>()> request = [api, rootId, pageCursor] {
        return api->threadPage(rootId, pageCursor);
    };
    auto asking = guarded(std::move(request));
    const std::optional<HistoryRows> answer = co_await std::move(asking);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return snapshotOf(*answer);
}

QCoro::Task<HistoryPage> HistoryLoader::itemThread(QString rootId, std::optional<MessageCursor> cursor) {
    auto self = shared_from_this();
    // Goes to the server on each call and never answers from stored replies, so offline it returns
    // an empty page with hasOlder true.
    auto asking = threadPage(rootId, cursor);
    const std::optional<Snapshot> answer = co_await std::move(asking);
    if (!answer) {
        co_return localPage({}, true, false, true);
    }
    const Snapshot &rows = *answer;  // await-safe: into `answer`, this frame's own
    const QList<ServerRow> repliesOf = repliesIn(rows, rootId, cursor);
    const qint64 nowMicros = local_db::toMicros(now());
    auto readingRoot = _cache.message(rootId);
    const std::optional<local_db::MessageRow> root = co_await std::move(readingRoot);
    // Fetches a missing root and writes it before its replies, so that later thread loads find its
    // row and reply count.
    if (!root) {
        std::shared_ptr<SupabaseSyncApi> api = _c.api;
        std::function<QCoro::Task<QList<ServerRow>>()> fetchRoot = [api, rootId] {
            return api->rows(QStringLiteral("messages"), {rootId});
        };
        auto fetching = guarded(std::move(fetchRoot));
        const std::optional<QList<ServerRow>> rootRows = co_await std::move(fetching);
        // If the connection drops here or the server returns no such row, the root is passed over
        // and the replies are still stored.
        if (rootRows && !rootRows->isEmpty()) {
            auto writing = local_db::upsertRowsAt(*_c.db, QStringLiteral("messages"), *rootRows, nowMicros);
            co_await std::move(writing);
        }
    }
    auto storing = storeWithExtras(repliesOf, rows, nowMicros, nullptr);
    co_await std::move(storing);
    HistoryPage page = serverPage(repliesOf, rows);
    page.hasOlder = repliesOf.size() >= kPageSize;
    page.hasNewer = false;
    page.stored = true;
    co_return page;
}

QCoro::Task<void> HistoryLoader::conversationOpened(QString conversationId) {
    auto self = shared_from_this();
    ScopeRecord record;
    // The other fields stay absent, so opening a conversation changes nothing about its coverage.
    record.lastOpenedAt = local_db::toMicros(now());
    auto recording = _cache.recordScope(conversationId, record);
    co_await std::move(recording);
}

const ProviderFamily<std::shared_ptr<HistoryLoader>, QString> historyLoaderProvider(
    QStringLiteral("historyLoaderProvider"),
    [](Ref &ref, const QString &orgId) {
        HistoryLoaderConfig config;
        config.db = ref.watch(local_db::orgDbProvider(orgId));
        config.api = std::dynamic_pointer_cast<SupabaseSyncApi>(ref.watch(syncApiProvider));
        config.signals = ref.watch(connectivitySignalsProvider);
        config.now = ref.watch(clockProvider);
        // The two hooks below read through the container at the time of each call, so a new policy
        // or connection state applies without building a new loader. The container is held by
        // plain pointer and must outlive the loader.
        ProviderContainer *container = &ref.container();
        config.policy = [container, orgId] { return container->read(local_db::storagePolicyProvider(orgId)); };
        config.connectivity = [container] { return container->read(connectivityProvider); };
        return std::make_shared<HistoryLoader>(std::move(config));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
