/*
 * Decides which delivered notifications announce something already read, and has those cleared.
 * Unread ids from the local database can be compared between two moments, and realtime row changes
 * yield moved read positions. The reconciler judges each notification by the badge summary or the
 * local copy first, sends what stays undecided to the server, and clears a target only when
 * nothing contradicts it. Its runs never overlap: a call made during one is folded into a single
 * follow-up. Times are compared as microseconds.
 */
#include "vantery/features/desktop/application/notification_clearing.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace {

// None for SQL NULL as well as for a value of another type. The index is not checked, so the query
// must have selected that column.
std::optional<qint64> integerAt(const std::vector<local_db::SqlValue> &row, std::size_t i) {
    if (const auto *v = std::get_if<qint64>(&row[i])) return *v;
    return std::nullopt;
}

// Absent, null, empty and unparsable timestamps all give none, so one malformed row is passed over
// instead of ending the whole pass.
std::optional<qint64> serverMicros(const QJsonValue &value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    try {
        return local_db::parseTimestampMicros(value.toString());
    } catch (...) {
        return std::nullopt;
    }
}

QStringList missingFrom(const QStringList &previous, const QStringList &now) {
    const QSet<QString> kept(now.cbegin(), now.cend());
    QStringList gone;
    for (const QString &id : previous) {
        if (!kept.contains(id)) gone << id;
    }
    return gone;
}

// Order and repeats do not count: [a, b] equals [b, a, a].
bool sameSet(const QStringList &a, const QStringList &b) {
    return QSet<QString>(a.cbegin(), a.cend()) == QSet<QString>(b.cbegin(), b.cend());
}

// The ids among `ids` whose read position in `table` reaches their latest sent time.
QCoro::Task<QStringList> readPositions(SupabaseClient *client, QString table, QString column, QString userId,
                                       QStringList ids, QHash<QString, qint64> latest) {
    PostgrestQuery query = client->from(table);
    query.select(column + QStringLiteral(",last_read_at")).eq(QStringLiteral("user_id"), userId).in(column, ids);
    auto running = query.execute();
    const QJsonValue rows = co_await std::move(running);
    QStringList reached;
    for (const QJsonValue &v : rows.toArray()) {
        // Ids are lower-cased before the lookup, so a row matches only a lower-case key of
        // `latest`; other rows are ignored.
        const QJsonObject row = v.toObject();
        const QString id = row.value(column).toString().toLower();
        if (!latest.contains(id)) continue;
        const std::optional<qint64> at = serverMicros(row.value(QLatin1String("last_read_at")));
        // Equality is enough: with a latest sent time of 100, a position of 100 reaches it and 99
        // does not. A row without a readable position proves nothing and is left out.
        if (at && *at >= latest.value(id) && !reached.contains(id)) reached << id;
    }
    co_return reached;
}

}  // namespace

QString UnreadIds::sql() {
    // The first column tells fromRows() which list an id belongs to. Inbox rows without a work
    // item are dropped here because they have no id to clear by.
    return QStringLiteral(
        "SELECT 'c' AS k, conversation_id AS id FROM conversation_state WHERE unread_count > 0 OR mention_count > 0 "
        "UNION ALL SELECT 't', root_id FROM thread_state WHERE unread_count > 0 OR mention_count > 0 "
        "UNION ALL SELECT 'w', work_item_id FROM work_inbox WHERE user_id = ?1 AND read_at IS NULL "
        "AND work_item_id IS NOT NULL");
}

UnreadIds UnreadIds::fromRows(const local_db::SqlResultSet &result) {
    UnreadIds ids;
    for (const auto &row : result.rows) {
        const auto *kind = std::get_if<QString>(&row[0]);
        const auto *id = std::get_if<QString>(&row[1]);
        if (!kind || !id) continue;
        // Any kind other than "c" or "t" lands in the work items, so a new branch in sql() needs
        // its own case here.
        QStringList &into = *kind == QLatin1String("c")   ? ids.conversations
                            : *kind == QLatin1String("t") ? ids.threads
                                                          : ids.workItems;
        const QString lower = id->toLower();
        if (!into.contains(lower)) into << lower;
    }
    return ids;
}

// Only departures are reported: from conversations [a, b] to [b, c] the result is a, while the
// newly unread c is ignored.
QList<ClearTarget> UnreadIds::readSince(const UnreadIds &previous) const {
    QList<ClearTarget> read;
    for (const QString &id : missingFrom(previous.conversations, conversations)) read << ClearTarget::conversation(id);
    for (const QString &id : missingFrom(previous.threads, threads)) read << ClearTarget::thread(id);
    for (const QString &id : missingFrom(previous.workItems, workItems)) read << ClearTarget::workItem(id);
    return read;
}

bool operator==(const UnreadIds &a, const UnreadIds &b) {
    return sameSet(a.conversations, b.conversations) && sameSet(a.threads, b.threads) &&
           sameSet(a.workItems, b.workItems);
}

std::optional<std::pair<QDateTime, ClearTarget>> readPositionOf(const DbChange &change, const QString &userId) {
    if (change.event == DbEvent::Delete) return std::nullopt;
    const QJsonObject &row = change.newRecord;
    // A row without a user_id reads as an empty string, which would equal an empty `userId`; the
    // second test keeps that from passing as a match.
    if (row.value(QLatin1String("user_id")).toString() != userId || userId.isEmpty()) return std::nullopt;
    const std::optional<qint64> readAt = serverMicros(row.value(QLatin1String("last_read_at")));
    if (!readAt) return std::nullopt;
    const QDateTime at = local_db::fromMicros(*readAt);
    if (change.table == QLatin1String("conversation_user_state")) {
        const QJsonValue id = row.value(QLatin1String("conversation_id"));
        if (!id.isString()) return std::nullopt;
        return std::make_pair(at, ClearTarget::conversation(id.toString()));
    }
    if (change.table == QLatin1String("thread_user_state")) {
        const QJsonValue id = row.value(QLatin1String("root_id"));
        if (!id.isString()) return std::nullopt;
        return std::make_pair(at, ClearTarget::thread(id.toString()));
    }
    return std::nullopt;
}

bool pulledSince(const QDateTime &frontAt, const std::optional<QDateTime> &syncedAt) {
    // A sync at exactly the front time counts; a missing or invalid sync time never does.
    return syncedAt && syncedAt->isValid() && !(*syncedAt < frontAt);
}

QCoro::Task<bool> localCaughtUp(local_db::OrgDatabase &db, QDateTime frontAt, std::optional<QDateTime> sentAt) {
    // A notification sent at 12:00:00 needs a sync that succeeded at 12:00:30 or later, whatever
    // the front time is. The front time is used only when the sent time is unknown.
    const QDateTime reference = sentAt ? sentAt->addSecs(30) : frontAt;
    auto reading = db.customSelect(QStringLiteral("SELECT last_success_at FROM sync_state WHERE id = 1"));
    const local_db::SqlResultSet result = co_await std::move(reading);
    // With no sync row, or a NULL time in it, the copy has no recorded success and cannot vouch
    // for anything.
    if (result.rows.empty()) co_return false;
    const std::optional<qint64> at = integerAt(result.rows.front(), 0);
    co_return at && *at >= local_db::toMicros(reference);
}

// Gives notRead as soon as the local rows show something unread. A verdict of read needs either a
// read position that reaches the sent time or a copy recent enough for its lack of unread entries
// to mean something.
QCoro::Task<ReadVerdict> readLocally(local_db::OrgDatabase &db, QString userId, ClearTarget target, QDateTime frontAt,
                                     std::optional<QDateTime> sentAt) {
    if (target.workItemId) {
        auto reading = db.customSelect(
            QStringLiteral("SELECT read_at FROM work_inbox WHERE user_id = ? AND work_item_id = ? COLLATE NOCASE"),
            local_db::SqlArgs{userId, *target.workItemId});
        const local_db::SqlResultSet rows = co_await std::move(reading);
        // No row may only mean that the item has not been synced yet, so its absence is not taken
        // as read.
        if (rows.rows.empty()) co_return ReadVerdict::undecided;
        // An item can have several inbox rows; a single one without a read time keeps the
        // notification.
        for (const auto &row : rows.rows) {
            if (!integerAt(row, 0)) co_return ReadVerdict::notRead;
        }
    } else {
        const bool thread = target.rootId.has_value();
        auto reading = db.customSelect(
            thread ? QStringLiteral("SELECT last_read_at, unread_count, mention_count FROM thread_state "
                                    "WHERE root_id = ? COLLATE NOCASE")
                   : QStringLiteral("SELECT last_read_at, unread_count, mention_count FROM conversation_state "
                                    "WHERE conversation_id = ? COLLATE NOCASE"),
            local_db::SqlArgs{thread ? *target.rootId : target.conversationId.value_or(QString())});
        const local_db::SqlResultSet rows = co_await std::move(reading);
        if (rows.rows.empty()) co_return ReadVerdict::undecided;
        const auto &row = rows.rows.front();
        const std::optional<qint64> readAt = integerAt(row, 0);
        // This goes before the counts on purpose. With a message sent at 100, a position of 120
        // and one newer message unread, the count is 1 but this notification is read. No freshness
        // check is needed, as the position itself covers the message.
        if (sentAt && readAt && *readAt >= local_db::toMicros(*sentAt)) co_return ReadVerdict::read;
        if (integerAt(row, 1).value_or(0) >= 1 || integerAt(row, 2).value_or(0) > 0) co_return ReadVerdict::notRead;
    }
    // Nothing unread locally could also describe the time before the message was pulled, so it
    // becomes read only once the sync has caught up.
    auto caught = localCaughtUp(db, frontAt, sentAt);
    const bool caughtUp = co_await std::move(caught);
    co_return caughtUp ? ReadVerdict::read : ReadVerdict::undecided;
}

// Sends at most one query per kind of target and skips a kind with no ids. A failing query throws
// to the caller, and the answers gathered up to then are lost with it.
QCoro::Task<QList<ClearTarget>> readOnServer(SupabaseClient *client, QString userId, QList<UndecidedTarget> entries) {
    QHash<QString, qint64> conversations;
    QHash<QString, qint64> threads;
    QStringList conversationIds, threadIds, workIds;
    // Several notifications of one conversation collapse to the latest: sent times 100 and 160 ask
    // for a position of at least 160. Each id enters the query list once, in order of first sight.
    const auto keepLatest = [](QHash<QString, qint64> &latest, QStringList &order, const QString &id, qint64 at) {
        if (!latest.contains(id)) order << id;
        latest[id] = std::max(latest.value(id, at), at);
    };
    for (const UndecidedTarget &e : entries) {
        if (e.target.workItemId) {
            if (!workIds.contains(*e.target.workItemId)) workIds << *e.target.workItemId;
            continue;
        }
        // Without a sent time there is nothing to hold a read position against, so the target is
        // not asked about and is not reported read.
        if (!e.sentAt) continue;
        const qint64 at = local_db::toMicros(*e.sentAt);
        if (e.target.rootId) keepLatest(threads, threadIds, *e.target.rootId, at);
        else if (e.target.conversationId) keepLatest(conversations, conversationIds, *e.target.conversationId, at);
    }
    QList<ClearTarget> read;
    if (!conversationIds.isEmpty()) {
        auto asking = readPositions(client, QStringLiteral("conversation_user_state"),
                                    QStringLiteral("conversation_id"), userId, conversationIds, conversations);
        const QStringList reached = co_await std::move(asking);
        for (const QString &id : reached) read << ClearTarget::conversation(id);
    }
    if (!threadIds.isEmpty()) {
        auto asking =
            readPositions(client, QStringLiteral("thread_user_state"), QStringLiteral("root_id"), userId, threadIds, threads);
        const QStringList reached = co_await std::move(asking);
        for (const QString &id : reached) read << ClearTarget::thread(id);
    }
    if (!workIds.isEmpty()) {
        // The question is turned round here: the server lists the items still unread, and each
        // asked id missing from that list counts as read.
        PostgrestQuery query = client->from(QStringLiteral("work_inbox"));
        query.select(QStringLiteral("work_item_id"))
            .eq(QStringLiteral("user_id"), userId)
            .is(QStringLiteral("read_at"), QStringLiteral("null"))
            .in(QStringLiteral("work_item_id"), workIds);
        auto running = query.execute();
        const QJsonValue rows = co_await std::move(running);
        QSet<QString> unread;
        for (const QJsonValue &v : rows.toArray())
            unread.insert(v.toObject().value(QLatin1String("work_item_id")).toString().toLower());
        for (const QString &id : std::as_const(workIds)) {
            if (!unread.contains(id)) read << ClearTarget::workItem(id);
        }
    }
    co_return read;
}

QCoro::Task<int> NotificationReconciler::reconcile(std::optional<BadgeSummary> summary, bool askServer) {
    if (_running) {
        // Requests made during a run add up. After (summary A, false) and then (none, true), the
        // one follow-up uses A and asks the server; a later summary replaces an earlier one.
        Pending pending = _pending.value_or(Pending{});
        pending.askServer = pending.askServer || askServer;
        if (summary) pending.summary = std::move(summary);
        _pending = std::move(pending);
        co_return 0;
    }
    _running = true;
    // The reconciler may be destroyed while a run is suspended. Its shared flag goes with it, so a
    // failed lock() means that no member may be touched any more.
    std::weak_ptr<bool> alive = _alive;
    int count = 0;
    try {
        auto running = body(std::move(summary), askServer);
        count = co_await std::move(running);
    } catch (...) {
        logSafe(QStringLiteral("push: reconciling notifications failed"), std::current_exception());
    }
    if (!alive.lock()) co_return count;
    // This must be reset before the follow-up starts, or that call would see a run in progress and
    // only queue itself again. The follow-up is not awaited, and its count is not part of this
    // answer.
    _running = false;
    if (std::optional<Pending> next = std::exchange(_pending, std::nullopt)) reconcile(next->summary, next->askServer);
    co_return count;
}

// Works in three steps: sort the delivered notifications into read, not read and undecided, put
// the undecided ones to the server, then clear. Several notifications can share one target, so
// verdicts are gathered by tag before anything is cleared.
QCoro::Task<int> NotificationReconciler::body(std::optional<BadgeSummary> summary, bool askServer) {
    std::weak_ptr<bool> alive = _alive;
    const std::optional<QString> user = _d.userId ? _d.userId() : std::nullopt;
    if (!user) co_return 0;
    const QList<DeliveredNotification> delivered = _d.delivered ? _d.delivered() : QList<DeliveredNotification>{};
    if (delivered.isEmpty()) co_return 0;
    std::optional<QString> org = _d.currentOrg ? _d.currentOrg() : std::nullopt;
    if (org) org = org->toLower();
    // Copied before the first suspension, so that all notifications of this run are judged by the
    // same front time even if the app comes to the front meanwhile.
    const QDateTime front = _frontAt;

    QSet<QString> readKeys, notReadKeys;
    QList<ClearTarget> readTargets;
    QList<UndecidedTarget> undecided;
    for (const DeliveredNotification &n : delivered) {
        const std::optional<ClearTarget> target = ClearTarget::parse(n.tag);
        if (!target) continue;
        const QString key = target->tag();
        if (notReadKeys.contains(key)) continue;
        std::optional<QString> noteOrg = n.orgId;
        if (noteOrg && noteOrg->isEmpty()) noteOrg.reset();
        if (noteOrg) noteOrg = noteOrg->toLower();
        // For another organisation the summary is enough when it lists that organisation with
        // nothing unread. If it is missing there or has unread entries, the notification stays
        // undecided and is left to the server.
        if (noteOrg && noteOrg != org && summary && summary->orgs.contains(*noteOrg) &&
            !summary->orgs.value(*noteOrg).unread) {
            if (!readKeys.contains(key)) readTargets << *target;
            readKeys.insert(key);
            continue;
        }
        ReadVerdict verdict = ReadVerdict::undecided;
        // A notification that names no organisation is judged as one of the current organisation.
        if ((!noteOrg || noteOrg == org) && _d.readLocally) {
            auto judging = _d.readLocally(*user, *target, front, n.sentAt);
            verdict = co_await std::move(judging);
            if (!alive.lock()) co_return 0;
        }
        if (verdict == ReadVerdict::read) {
            if (!readKeys.contains(key)) readTargets << *target;
            readKeys.insert(key);
        } else if (verdict == ReadVerdict::notRead) {
            notReadKeys.insert(key);
        } else {
            undecided << UndecidedTarget{n.sentAt, *target};
        }
    }
    QList<ClearTarget> undecidedTargets;
    QSet<QString> undecidedKeys;
    QList<UndecidedTarget> ask;
    // A second pass is needed because a target may have been undecided before a later notification
    // of it proved unread. `ask` keeps all entries, so that the server step can find the latest
    // sent time, while `undecidedTargets` holds each target once.
    for (const UndecidedTarget &u : std::as_const(undecided)) {
        const QString key = u.target.tag();
        if (notReadKeys.contains(key)) continue;
        ask << u;
        if (!undecidedKeys.contains(key)) undecidedTargets << u.target;
        undecidedKeys.insert(key);
    }
    QSet<QString> serverRead;
    if (askServer && !undecidedTargets.isEmpty() && _d.readOnServer) {
        try {
            auto asking = _d.readOnServer(*user, ask);
            const QList<ClearTarget> confirmed = co_await std::move(asking);
            for (const ClearTarget &t : confirmed) serverRead.insert(t.tag());
        } catch (...) {
            // A server failure leaves `serverRead` empty: undecided targets stay on screen, and
            // those settled locally are still cleared.
            logSafe(QStringLiteral("push: reconciling with the server failed"), std::current_exception());
        }
        if (!alive.lock()) co_return 0;
    }
    QList<ClearTarget> clear;
    QSet<QString> cleared;
    for (const ClearTarget &t : std::as_const(readTargets)) {
        const QString key = t.tag();
        // One read notification does not settle its target. If the one sent at 100 is read and
        // another sent at 160 is undecided, the target waits for the server's answer in the next
        // loop.
        if (notReadKeys.contains(key) || undecidedKeys.contains(key) || cleared.contains(key)) continue;
        clear << t;
        cleared.insert(key);
    }
    for (const ClearTarget &t : std::as_const(undecidedTargets)) {
        const QString key = t.tag();
        if (!serverRead.contains(key) || cleared.contains(key)) continue;
        clear << t;
        cleared.insert(key);
    }
    for (const ClearTarget &t : std::as_const(clear)) {
        if (!_d.clearRead) break;
        auto clearing = _d.clearRead(t);
        co_await std::move(clearing);
        // Each clearing suspends, so the object's life is checked again before the next use of
        // `_d`.
        if (!alive.lock()) co_return 0;
    }
    co_return int(clear.size());
}

void NotificationReconciler::started() {
    // A front time that is already set stays, so calling this after cameToFront() does not move
    // the start of the period.
    if (!_frontAt.isValid()) _frontAt = _d.now ? _d.now() : QDateTime::currentDateTimeUtc();
    _caughtUp = false;
}

void NotificationReconciler::cameToFront() {
    _frontAt = _d.now ? _d.now() : QDateTime::currentDateTimeUtc();
    _caughtUp = false;
}

bool NotificationReconciler::caughtUpAfterFront(const std::optional<QDateTime> &syncedAt) {
    // Answers true once, then false until started() or cameToFront() opens the next period;
    // repeated sync updates do not trigger the caller again.
    if (_caughtUp || !pulledSince(_frontAt, syncedAt)) return false;
    _caughtUp = true;
    return true;
}

}  // namespace vantery
