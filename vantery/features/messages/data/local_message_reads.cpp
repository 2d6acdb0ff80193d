// The read side of the local message store: live windows, range reads, reads by id with
// their backend fallbacks, the outbox state of a conversation, the realtime room and the
// history hand-offs.

#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QUuid>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/history/backfiller.h"
#include "vantery/core/sync/history/history_cache.h"
#include "vantery/core/sync/history/history_loader.h"
#include "vantery/core/sync/history/local_message.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"
#include "vantery/features/messages/data/hidden_messages.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"
#include "vantery/features/messages/data/touch_log.h"

namespace vantery::messages {

using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;

namespace {

// The id breaks ties between messages with the same created_at, which makes the order total and
// matches the (created_at, id) pairs that cursors compare.
const QString kNewestFirst = QStringLiteral(" ORDER BY m.created_at DESC, m.id DESC");
// Both halves of the UNION ALL must yield these seven columns in this order, because reactionOf
// reads them by position. The NULL app_id fills the slot that marks an app's reaction in the other
// half.
const QString kReactionColumns =
    QStringLiteral("r.id, r.message_id, r.user_id, NULL AS app_id, r.emoji, r.created_at, r.custom_emoji_id");

// Hides the user's own reaction as soon as its removal is queued, before the backend has confirmed
// it. A later addReaction for the same reaction row cancels that: with a removal at seq 5, an add
// at seq 8 shows the reaction again, while an add at seq 3 leaves it hidden. `userVar` is the name
// of a bound parameter such as ?1, not a user id.
QString pendingRemoval(const QString &userVar) {
    return QStringLiteral(
               "NOT (r.user_id = %1 AND EXISTS (SELECT 1 FROM outbox o WHERE o.op = 'removeReaction' AND "
               "json_extract(o.payload, '$.message_id') = r.message_id AND json_extract(o.payload, '$.emoji') = "
               "r.emoji AND NOT EXISTS (SELECT 1 FROM outbox a WHERE a.op = 'addReaction' AND a.entity_id = r.id AND "
               "a.seq > o.seq)))")
        .arg(userVar);
}

// The member reactions under `condition` (pending removals hidden) and the apps' reactions.
QString reactionsSql(const QString &condition, const QString &userVar) {
    // The condition is spliced in twice, once for each half, so its parameters must be numbered:
    // ?2 then reads the same binding in both places, while plain question marks would need their
    // values twice. Both tables carry the alias r for the same reason. The final ORDER BY sorts
    // the two halves together.
    return QStringLiteral("SELECT ") + kReactionColumns + QStringLiteral(" FROM reactions r WHERE ") + condition +
           QStringLiteral(" AND ") + pendingRemoval(userVar) +
           QStringLiteral(" UNION ALL SELECT r.id, r.message_id, '' AS user_id, r.app_id, r.emoji, r.created_at, "
                          "r.custom_emoji_id FROM app_reactions r WHERE ") +
           condition + QStringLiteral(" ORDER BY created_at, id");
}

// ?1 is the root id for a thread and the conversation id otherwise. For a thread the hidden-root
// test reads the same ?1, so a hidden root leaves no rows at all; otherwise only top-level
// messages of a shown kind match.
QString scopeSql(bool thread) {
    return thread ? QStringLiteral("m.parent_id = ?1 AND NOT ") + hiddenRootSql()
                  : QStringLiteral("m.conversation_id = ?1 AND m.parent_id IS NULL AND m.kind IN ") + chatKindsSql();
}

// A half-open range over (created_at, id): the lower cursor is included, the upper one is not.
// From (100, b) to (200, c), the messages (100, b) and (200, b) are in, while (100, a) and (200,
// c) are out. The plain created_at tests are needed as well: without the first, an older message
// with a large id would pass through the OR.
const QString kRangeSql = QStringLiteral(
    "m.created_at >= ?3 AND (m.created_at > ?3 OR m.id >= ?4) AND m.created_at <= ?5 AND (m.created_at < ?5 OR "
    "m.id < ?6)");

SqlArgs rangeVariables(const QString &conversationId, const std::optional<QString> &rootId, const QString &userId,
                       const MessageCursor &lower, const MessageCursor &upper) {
    // The positions are a contract with scopeSql and kRangeSql: ?1 the scope, ?2 the user, ?3 and
    // ?4 the lower cursor, ?5 and ?6 the upper one. Those two fragments do not name ?2, but it has
    // to be filled to keep the bounds in place. Anything a caller adds starts at ?7.
    return {rootId.value_or(conversationId), userId, lower.createdAtMicros, lower.id, upper.createdAtMicros, upper.id};
}

// SQL NULL and values of any other type both come back as none, so a caller picks its own
// fallback.
std::optional<QString> textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) {
        return *s;
    }
    return std::nullopt;
}

// Reads the columns in the order of kReactionColumns. A set app id decides whose reaction it is:
// the user id is then left empty, so a reaction carries one of the two and never both. A
// created_at that is not an integer leaves the time unset.
Reaction reactionOf(const std::vector<SqlValue> &row) {
    Reaction r;
    r.id = textOf(row.at(0)).value_or(QString());
    r.messageId = textOf(row.at(1)).value_or(QString());
    r.appId = textOf(row.at(3));
    r.userId = r.appId ? QString() : textOf(row.at(2)).value_or(QString());
    r.emoji = textOf(row.at(4)).value_or(QString());
    if (const auto *micros = std::get_if<qint64>(&row.at(5))) {
        r.createdAt = local_db::fromMicros(*micros);
    }
    r.customEmojiId = textOf(row.at(6));
    return r;
}

QList<Reaction> reactionsOf(const SqlResultSet &result) {
    QList<Reaction> out;
    out.reserve(qsizetype(result.rows.size()));
    for (const auto &row : result.rows) {
        out.append(reactionOf(row));
    }
    return out;
}

QList<Message> messagesOf(const std::vector<local_db::MessageRow> &rows) {
    QList<Message> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto &row : rows) {
        out.append(messageOfRow(row));
    }
    return out;
}

// True when the backend row is a top-level message without a reply count: it is not stored,
// so that a stored count never drops to zero.
bool lacksReplyCount(const QJsonObject &row) {
    // A reply passes without a count, since the count belongs to top-level messages.
    const QJsonValue parent = row.value(QLatin1String("parent_id"));
    if (parent.isString()) {
        return false;
    }
    // The count comes in one of two shapes, a plain number in reply_count or an aggregate such as
    // "replies": [{"count": 3}]. A count of 0 is still a count and lets the row be stored; only
    // its absence keeps the row out.
    if (row.value(QLatin1String("reply_count")).isDouble()) {
        return false;
    }
    const QJsonArray replies = row.value(QLatin1String("replies")).toArray();
    return replies.isEmpty() || !replies.first().toObject().value(QLatin1String("count")).isDouble();
}

// A stream fed by the store: the engine's copy of the room's events.
class PushedFeed final : public FeedStream {
public:
    // Shared by the PushedFeed given to the engine and the RoomStream that pushes into it. Either
    // side may go first: each marks the state closed when it ends, and the shared pointer keeps
    // the state valid for the one that remains.
    struct State {
        std::function<void(const FeedEvent &)> onEvent;
        bool closed = false;
    };
    explicit PushedFeed(std::shared_ptr<State> state) : _state(std::move(state)) {}
    ~PushedFeed() override { _state->closed = true; }
    void listen(std::function<void(const FeedEvent &)> onEvent) override { _state->onEvent = std::move(onEvent); }
    QCoro::Task<void> cancel() override {
        _state->closed = true;
        _state->onEvent = nullptr;
        co_return;
    }

private:
    std::shared_ptr<State> _state;
};

// The conversation's room as the store hands it out: the engine applies its row changes to
// the database, and a typing signal reaches the caller only for a member of the conversation.
class RoomStream final : public FeedStream {
public:
    RoomStream(std::unique_ptr<FeedStream> backend, std::shared_ptr<local_db::OrgDatabase> db, QString conversationId,
               std::shared_ptr<sync::OrgSyncEngine> engine)
        : _backend(std::move(backend)),
          _db(std::move(db)),
          _conversationId(std::move(conversationId)),
          _engine(std::move(engine)) {}
    // A typing lookup may still be waiting on the database when the stream goes, and the cleared
    // flag tells it not to touch the stream again. Closing the engine's state and dropping its
    // callback ends the engine's copy of the feed too.
    ~RoomStream() override {
        *_alive = false;
        if (_engineFeed) {
            _engineFeed->closed = true;
            _engineFeed->onEvent = nullptr;
        }
    }

    void listen(std::function<void(const FeedEvent &)> onEvent) override {
        _onEvent = std::move(onEvent);
        // The engine's feed is attached before the backend starts to deliver, so the engine misses
        // no event that the caller gets. The engine pointer is then released: the stream does not
        // keep the engine alive, and another listen call does not attach a second feed. Without an
        // engine, events go to the caller only.
        if (_engine) {
            _engineFeed = std::make_shared<PushedFeed::State>();
            _engine->attachFeed(std::make_unique<PushedFeed>(_engineFeed));
            _engine.reset();
        }
        _backend->listen([this](const FeedEvent &event) { onBackend(event); });
    }
    QCoro::Task<void> cancel() override {
        // The engine is cut off before the wait, so that events arriving while the backend cancels
        // are no longer applied through this room.
        if (_engineFeed) {
            _engineFeed->closed = true;
            _engineFeed->onEvent = nullptr;
        }
        auto run = _backend->cancel();
        co_await std::move(run);
    }

private:
    void onBackend(const FeedEvent &event) {
        // The engine gets its copy of each event first, typing signals included, and before the
        // membership test. The closed flag is checked because the engine may have cancelled or
        // destroyed its feed since.
        if (_engineFeed && !_engineFeed->closed && _engineFeed->onEvent) {
            _engineFeed->onEvent(event);
        }
        const auto *broadcast = std::get_if<FeedBroadcast>(&event);
        if (broadcast && broadcast->event == QLatin1String("typing")) {
            // Not awaited: the task goes on alone while further events come in. It therefore takes
            // its own copies of the database pointer, the conversation id and the broadcast, which
            // stay valid after the event and even the stream are gone. A typing signal can reach
            // the caller later than an event that arrived after it.
            deliverTyping(this, _alive, _db, _conversationId, *broadcast);
            return;
        }
        if (_onEvent) {
            _onEvent(event);
        }
    }

    // await-safe: `self` is read after the wait only once `*alive` says it lives
    static QCoro::Task<void> deliverTyping(RoomStream *self, std::shared_ptr<bool> alive,
                                           std::shared_ptr<local_db::OrgDatabase> db, QString conversationId,
                                           FeedBroadcast broadcast) {
        const QString userId = stampedSender(broadcast.payload);
        if (userId.isEmpty()) {
            // An agent's writing names its app, not a member; whether the service sent it is
            // its listeners' check.
            if (broadcast.payload.value(QLatin1String("app_id")).isString() && *alive && self->_onEvent) {
                self->_onEvent(FeedEvent(broadcast));
            }
            co_return;
        }
        // A failed lookup counts as no membership, so the signal is dropped rather than passed on
        // unproven. The catch also keeps a database error from leaving a task that has no one
        // waiting for it.
        bool member = false;
        try {
            SqlArgs args{conversationId, userId};
            auto run = db->customSelect(
                QStringLiteral("SELECT 1 FROM conversation_members WHERE conversation_id = ? AND user_id = ? LIMIT 1"),
                std::move(args));
            const SqlResultSet found = co_await std::move(run);
            member = !found.rows.empty();
        } catch (...) {
            member = false;
        }
        // The order of the tests matters: `self` may point to a destroyed stream after the wait,
        // and only a true `*alive` allows reading its callback.
        if (member && *alive && self->_onEvent) {
            self->_onEvent(FeedEvent(broadcast));
        }
    }

    std::unique_ptr<FeedStream> _backend;
    std::shared_ptr<local_db::OrgDatabase> _db;
    QString _conversationId;
    std::shared_ptr<sync::OrgSyncEngine> _engine;
    std::shared_ptr<PushedFeed::State> _engineFeed;
    std::function<void(const FeedEvent &)> _onEvent;
    // Held by shared pointer so that a running deliverTyping can still read the flag after the
    // stream itself has been destroyed.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace

Message messageOfRow(const local_db::MessageRow &row) { return sync::messageFromRow(row); }

LocalMessageRepository::LocalMessageRepository(LocalMessageRepositoryConfig config) : _c(std::move(config)) {}

LocalMessageRepository::~LocalMessageRepository() = default;

// A configured clock takes precedence over the system's UTC time. nowMicros and the stamp of
// stored backend rows both go through here, so they follow the same clock.
QDateTime LocalMessageRepository::now() const { return _c.now ? _c.now() : QDateTime::currentDateTimeUtc(); }

qint64 LocalMessageRepository::nowMicros() const { return local_db::toMicros(now()); }

QString LocalMessageRepository::newId() const {
    return _c.newId ? _c.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Gives none when no engine is configured, when it is of another type, or when it serves another
// organisation. The last test matters after a switch: the current engine could then belong to a
// different organisation than this repository's database. Callers treat none as working without an
// engine.
std::shared_ptr<sync::OrgSyncEngine> LocalMessageRepository::ownEngine() const {
    if (!_c.syncEngine) {
        return nullptr;
    }
    auto engine = std::dynamic_pointer_cast<sync::OrgSyncEngine>(_c.syncEngine());
    if (!engine || engine->orgId() != _c.orgId) {
        return nullptr;
    }
    return engine;
}

// The result follows the database's order within each chunk, not the order of `ids`, and ids that
// are not stored are simply absent. Callers that need to know what is missing compare the returned
// ids themselves. No kind is filtered out here.
QCoro::Task<std::vector<local_db::MessageRow>> LocalMessageRepository::rowsByIds(local_db::DatabaseSession &session,
                                                                                 QStringList ids) {
    std::vector<local_db::MessageRow> out;
    const auto &table = _c.db->messages();
    // await-safe: into the list chunksOf returned, a temporary kept for the whole loop
    for (const QStringList &chunk : chunksOf(ids, kIdChunk)) {
        const QString where = QStringLiteral("id IN (") + placeholders(int(chunk.size())) + QLatin1Char(')');
        SqlArgs args(chunk.begin(), chunk.end());
        auto run = session.select(table, where, std::move(args));
        std::vector<local_db::MessageRow> rows = co_await std::move(run);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    co_return out;
}

QCoro::Task<QList<Reaction>> LocalMessageRepository::localReactions(QStringList ids) {
    QList<Reaction> out;
    // await-safe: into the list chunksOf returned, a temporary kept for the whole loop
    for (const QStringList &chunk : chunksOf(ids, kIdChunk)) {
        // Numbering starts at 2 because ?1 is the user id that pendingRemoval needs. Two messages
        // give "?2, ?3", which both halves of the union read, so the ids are bound only once.
        // Reactions are sorted by time within a chunk, not across chunks.
        const QString condition =
            QStringLiteral("r.message_id IN (") + placeholders(int(chunk.size()), 2) + QLatin1Char(')');
        SqlArgs args{_c.userId};
        args.insert(args.end(), chunk.begin(), chunk.end());
        auto run = _c.db->customSelect(reactionsSql(condition, QStringLiteral("?1")), std::move(args));
        const SqlResultSet result = co_await std::move(run);
        out.append(reactionsOf(result));
    }
    co_return out;
}

QCoro::Task<void> LocalMessageRepository::storeBackendRows(QList<QJsonObject> rows) {
    // Rows without a reply count are left out of the store but not reported, so a caller that
    // wants to show them must use the fetched rows rather than read the table again.
    QList<local_db::ServerRow> keep;
    for (QJsonObject row : rows) {
        if (lacksReplyCount(row)) {
            continue;
        }
        // Set here for every row, replacing any value the backend sent, so that the stored rows
        // belong to this repository's organisation.
        row.insert(QStringLiteral("org_id"), _c.orgId);
        keep.append(row);
    }
    if (keep.isEmpty()) {
        co_return;
    }
    auto run = local_db::upsertRows(*_c.db, QStringLiteral("messages"), keep, now());
    co_await std::move(run);
}

QCoro::Task<QList<Message>> LocalMessageRepository::fetchByIds(QStringList ids) {
    // The repository may be let go (an organisation switch) while a read runs: it holds itself (a test's own,
    // not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    if (ids.isEmpty()) {
        co_return QList<Message>{};
    }
    // Repeated ids are dropped with the first order kept; otherwise an id that is not stored would
    // be asked of the backend more than once.
    QStringList unique;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    auto first = rowsByIds(*_c.db, unique);
    std::vector<local_db::MessageRow> rows = co_await std::move(first);
    QSet<QString> found;
    for (const auto &row : rows) {
        found.insert(row.id);
    }
    QStringList missing;
    for (const QString &id : unique) {
        if (!found.contains(id)) {
            missing.append(id);
        }
    }
    // With everything stored, the answer comes from the database alone and no request is made.
    if (missing.isEmpty()) {
        co_return messagesOf(rows);
    }
    // The fetcher's work is seen through the database: all ids are read again afterwards, and
    // those still not stored are left out of the answer.
    if (_c.fetcher) {
        auto ensure = _c.fetcher->ensure(QStringLiteral("messages"), missing);
        co_await std::move(ensure);
        auto again = rowsByIds(*_c.db, unique);
        const std::vector<local_db::MessageRow> all = co_await std::move(again);
        co_return messagesOf(all);
    }
    auto fetch = _c.remote->fetchRowsByIds(missing);
    const QList<QJsonObject> fetched = co_await std::move(fetch);
    auto store = storeBackendRows(fetched);
    co_await std::move(store);
    // Without a fetcher the answer is the stored messages followed by the fetched ones, not in the
    // order asked for. The fetched part is built from the backend's rows, as storeBackendRows may
    // have skipped some of them.
    QList<Message> out = messagesOf(rows);
    for (const QJsonObject &row : fetched) {
        out.append(Message::fromRow(row));
    }
    co_return out;
}

// At most kPageSize messages of a shown kind, newest first. Thread replies are excluded by the
// parent test.
QCoro::Task<QList<Message>> LocalMessageRepository::newestTopLevel(QString conversationId) {
    const QString where = QStringLiteral("conversation_id = ? AND parent_id IS NULL AND ") + shownKind() +
                          QStringLiteral(" ORDER BY created_at DESC, id DESC LIMIT ") + QString::number(kPageSize);
    SqlArgs args{conversationId};
    auto run = _c.db->select(_c.db->messages(), where, std::move(args));
    const std::vector<local_db::MessageRow> rows = co_await std::move(run);
    co_return messagesOf(rows);
}

QCoro::Task<QList<Message>> LocalMessageRepository::fetchPage(QString conversationId) {
    // The repository may be let go (an organisation switch) while a read runs: it holds itself (a test's own,
    // not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    auto first = newestTopLevel(conversationId);
    QList<Message> page = co_await std::move(first);
    // One stored message is enough to answer locally; a page shorter than kPageSize is not topped
    // up here.
    if (!page.isEmpty()) {
        co_return page;
    }
    // An empty page has two meanings, and this flag separates them. A nonzero `loaded` says the
    // conversation's content is already here, so empty is the true answer; no row or a 0 means it
    // has yet to be loaded.
    SqlArgs args{conversationId};
    auto loadedRun = _c.db->customSelect(QStringLiteral("SELECT loaded FROM scope_state WHERE conversation_id = ?"),
                                         std::move(args));
    const SqlResultSet loaded = co_await std::move(loadedRun);
    if (!loaded.rows.empty()) {
        const auto *flag = std::get_if<qint64>(&loaded.rows.front().front());
        if (flag && *flag != 0) {
            co_return page;
        }
    }
    // The engine loads into the database, so the page is read again after the wait. If it is still
    // empty, the backend is asked directly as the last step.
    if (auto engine = ownEngine()) {
        auto ensure = engine->ensureConversation(conversationId);
        co_await std::move(ensure);
        auto again = newestTopLevel(conversationId);
        page = co_await std::move(again);
        if (!page.isEmpty()) {
            co_return page;
        }
    }
    auto fetch = _c.remote->fetchPageRows(conversationId);
    const QList<QJsonObject> fetched = co_await std::move(fetch);
    auto store = storeBackendRows(fetched);
    co_await std::move(store);
    // Built from the fetched rows instead of a new read, so that rows kept out of the store for
    // lack of a reply count are still shown.
    QList<Message> out;
    for (const QJsonObject &row : fetched) {
        out.append(Message::fromRow(row));
    }
    co_return out;
}

// The engine is looked up once, when the stream is made. Without one of this organisation, the
// room still delivers events but nothing is applied to the database through it.
std::unique_ptr<FeedStream> LocalMessageRepository::watch(QString conversationId) {
    std::unique_ptr<FeedStream> backend = _c.remote->watch(conversationId);
    return std::make_unique<RoomStream>(std::move(backend), _c.db, conversationId, ownEngine());
}

// `tables` names the tables whose changes the watch depends on, so it must list each one the SQL
// reads. The query is handed to the value it feeds, and the two live and end together; the raw
// pointers are taken first because the owning ones are moved. The lambda holds the database
// itself, not the repository, so a live value keeps working after the repository is gone.
std::unique_ptr<MessagesValue> LocalMessageRepository::watchMessages(QString sql, SqlArgs args,
                                                                     QSet<QString> tables) {
    auto value = std::make_unique<MessagesValue>();
    std::unique_ptr<local_db::QueryWatch> query = _c.db->watch(std::move(sql), std::move(args), std::move(tables));
    local_db::QueryWatch *raw = query.get();
    MessagesValue *target = value.get();
    auto db = _c.db;
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target, [raw, target, db] {
        target->publish(messagesOf(db->messages().mapAll(raw->result())));
    });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

std::unique_ptr<MessagesValue> LocalMessageRepository::watchLatest(QString conversationId,
                                                                   std::optional<MessageCursor> lower) {
    // Two kinds of window. Without a lower cursor it is the newest kPageSize messages, so each new
    // message pushes out the oldest. With one there is no limit: everything from the cursor on
    // stays in, and the window grows as messages arrive.
    QString sql = QStringLiteral("SELECT m.* FROM messages m WHERE m.conversation_id = ? AND m.parent_id IS NULL AND ") +
                  shownKind(QStringLiteral("m"));
    SqlArgs args{conversationId};
    if (lower) {
        const sync::SqlCondition c = sync::HistoryCache::atOrAfter(*lower);
        sql += QStringLiteral(" AND ") + c.sql;
        // The condition's arguments go after the conversation id because its question marks come
        // later in the text.
        args.insert(args.end(), c.args.begin(), c.args.end());
    }
    sql += kNewestFirst;
    if (!lower) {
        sql += QStringLiteral(" LIMIT ") + QString::number(kPageSize);
    }
    return watchMessages(sql, std::move(args), {QStringLiteral("messages")});
}

std::unique_ptr<MessagesValue> LocalMessageRepository::watchThread(QString rootId,
                                                                   std::optional<MessageCursor> lower) {
    // The hidden-root test is written out because inHiddenThreadSql expects the alias msg, while
    // the table is m here. Only the root's kind is tested, not that of each reply. A root that is
    // not stored does not hide its replies.
    QString sql = QStringLiteral(
                      "SELECT m.* FROM messages m WHERE m.parent_id = ? AND NOT EXISTS (SELECT 1 FROM messages "
                      "hidden_root WHERE hidden_root.id = m.parent_id AND hidden_root.kind NOT IN ") +
                  chatKindsSql() + QLatin1Char(')');
    SqlArgs args{rootId};
    if (lower) {
        const sync::SqlCondition c = sync::HistoryCache::atOrAfter(*lower);
        sql += QStringLiteral(" AND ") + c.sql;
        args.insert(args.end(), c.args.begin(), c.args.end());
    }
    sql += kNewestFirst;
    if (!lower) {
        sql += QStringLiteral(" LIMIT ") + QString::number(kPageSize);
    }
    return watchMessages(sql, std::move(args), {QStringLiteral("messages")});
}

std::unique_ptr<MessagesValue> LocalMessageRepository::watchByIds(QSet<QString> ids) {
    // An empty set publishes an empty list at once, so the caller has a value without a query
    // being run or watched.
    if (ids.isEmpty()) {
        auto value = std::make_unique<MessagesValue>();
        value->publish({});
        return value;
    }
    // A single statement is watched, so at most kIdChunk ids are used. A QSet has no order, so for
    // a larger set it is not defined which ids those are; callers should stay within the limit.
    QStringList used;
    for (const QString &id : ids) {
        if (used.size() == kIdChunk) {
            break;
        }
        used.append(id);
    }
    const QString sql =
        QStringLiteral("SELECT m.* FROM messages m WHERE m.id IN (") + placeholders(int(used.size())) + QLatin1Char(')');
    return watchMessages(sql, SqlArgs(used.begin(), used.end()), {QStringLiteral("messages")});
}

std::unique_ptr<ReactionsValue> LocalMessageRepository::watchWindowReactions(QString conversationId,
                                                                             std::optional<QString> rootId,
                                                                             std::optional<MessageCursor> lower) {
    // The inner query picks the same messages as watchLatest or watchThread for the same cursor,
    // so that the reactions match the messages on show. If one window rule changes, the other must
    // change with it.
    QString window = QStringLiteral("SELECT m.id FROM messages m WHERE ") + scopeSql(rootId.has_value());
    if (!lower) {
        window += QStringLiteral(" ORDER BY m.created_at DESC, m.id DESC LIMIT ?3");
    } else {
        window += QStringLiteral(" AND m.created_at >= ?3 AND (m.created_at > ?3 OR m.id >= ?4)");
    }
    // In a thread the root is not among its own replies, so its reactions are added by id. The
    // outer parentheses are needed because reactionsSql appends further tests with AND, which
    // would otherwise bind to the OR's right side only.
    const QString condition = QStringLiteral("(r.message_id IN (") + window + QLatin1Char(')') +
                              (rootId ? QStringLiteral(" OR r.message_id = ?1") : QString()) + QLatin1Char(')');
    SqlArgs args{rootId.value_or(conversationId), _c.userId};
    // ?3 has two meanings that must match the SQL built above: the cursor's time with a lower
    // bound, followed by its id as ?4, or else the page size.
    if (lower) {
        args.push_back(lower->createdAtMicros);
        args.push_back(lower->id);
    } else {
        args.push_back(qint64(kPageSize));
    }
    auto value = std::make_unique<ReactionsValue>();
    // The outbox is watched because pendingRemoval reads it: queuing a removal hides the reaction
    // at once, though the reactions table has not changed. Messages are watched because a new one
    // can shift the window.
    std::unique_ptr<local_db::QueryWatch> query =
        _c.db->watch(reactionsSql(condition, QStringLiteral("?2")), std::move(args),
                     {QStringLiteral("reactions"), QStringLiteral("app_reactions"), QStringLiteral("messages"),
                      QStringLiteral("outbox")});
    local_db::QueryWatch *raw = query.get();
    ReactionsValue *target = value.get();
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target,
                     [raw, target] { target->publish(reactionsOf(raw->result())); });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

// One notice per database update, however many of the watched tables it touched, since the loop
// stops at the first match. It says only that something changed, in any conversation; touchedSince
// tells which messages of a range are concerned. The connection ends with the returned notice.
std::unique_ptr<ChangeNotice> LocalMessageRepository::windowChanges() const {
    auto notice = std::make_unique<ChangeNotice>();
    ChangeNotice *raw = notice.get();
    QObject::connect(_c.db.get(), &local_db::GeneratedDatabase::tablesUpdated, raw,
                     [raw](const local_db::TableUpdateSet &updates) {
                         static const QSet<QString> watched{QStringLiteral("messages"), QStringLiteral("reactions"),
                                                            QStringLiteral("app_reactions"), QStringLiteral("outbox")};
                         for (const auto &u : updates) {
                             if (watched.contains(u.table)) {
                                 Q_EMIT raw->changed();
                                 return;
                             }
                         }
                     });
    return notice;
}

QCoro::Task<MessageRange> LocalMessageRepository::readRange(QString conversationId, MessageCursor lower,
                                                            std::optional<QString> rootId, MessageCursor upper) {
    // The repository may be let go (an organisation switch) while a read runs: it holds itself (a test's own,
    // not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    auto logRun = touchLog();
    std::shared_ptr<TouchLog> log = co_await std::move(logRun);
    // The position is taken before the rows are read. A write that lands in between gets a later
    // number and is reported by the next touchedSince, at worst once too often. Taken afterwards,
    // the position could cover a change that the rows do not show.
    auto positionRun = log->position();
    const qint64 position = co_await std::move(positionRun);
    // The query sets no order, so the messages must not be taken as sorted.
    const QString sql = QStringLiteral("SELECT m.* FROM messages m WHERE ") + scopeSql(rootId.has_value()) +
                        QStringLiteral(" AND ") + kRangeSql;
    SqlArgs args = rangeVariables(conversationId, rootId, _c.userId, lower, upper);
    auto run = _c.db->customSelect(sql, std::move(args));
    const SqlResultSet result = co_await std::move(run);
    MessageRange range;
    range.position = position;
    QStringList ids;
    for (const auto &row : _c.db->messages().mapAll(result)) {
        range.messages.append(messageOfRow(row));
        ids.append(row.id);
    }
    auto reactionsRun = localReactions(ids);
    range.reactions = co_await std::move(reactionsRun);
    co_return range;
}

// Ids that are not stored are absent from the answer, and reactions are read only for the messages
// found. There is no kind test, so a message hidden from the chat is returned as well when its id
// is asked for.
QCoro::Task<MessageReads> LocalMessageRepository::readMessages(QSet<QString> ids) {
    MessageReads out;
    if (ids.isEmpty()) {
        co_return out;
    }
    const QStringList list(ids.begin(), ids.end());
    auto rowsRun = rowsByIds(*_c.db, list);
    const std::vector<local_db::MessageRow> rows = co_await std::move(rowsRun);
    out.messages = messagesOf(rows);
    QStringList found;
    for (const auto &row : rows) {
        found.append(row.id);
    }
    auto reactionsRun = localReactions(found);
    out.reactions = co_await std::move(reactionsRun);
    co_return out;
}

QCoro::Task<std::shared_ptr<TouchLog>> LocalMessageRepository::touchLog() {
    auto run = TouchLog::of(_c.db);
    co_return co_await std::move(run);
}

// Three answers: an empty set when nothing was written since `after`, none when the log no longer
// reaches back that far and the range has to be read anew, or else the ids to read again. The
// returned position is the `after` of the next call.
QCoro::Task<std::optional<TouchedIds>> LocalMessageRepository::touchedSince(qint64 after, QString conversationId,
                                                                            MessageCursor lower,
                                                                            std::optional<QString> rootId,
                                                                            MessageCursor upper) {
    // The repository may be let go (an organisation switch) while a read runs: it holds itself (a test's own,
    // not shared, outlives its calls).
    const auto self = weak_from_this().lock();
    auto logRun = touchLog();
    std::shared_ptr<TouchLog> log = co_await std::move(logRun);
    auto positionRun = log->position();
    const qint64 current = co_await std::move(positionRun);
    if (current == after) {
        co_return TouchedIds{{}, current};
    }
    auto reachRun = log->reaches(after);
    const bool reaches = co_await std::move(reachRun);
    if (!reaches) {
        co_return std::nullopt;
    }
    // The upper bound fixes the slice to the position already read: from 10 to 14 it covers
    // touches 11 to 14. A touch numbered 15 that lands meanwhile is left to the next call, which
    // starts at 14, so none is lost or skipped.
    SqlArgs touchArgs{after, current};
    auto touchedRun = _c.db->customSelect(QStringLiteral("SELECT DISTINCT message_id AS id FROM temp.vty_message_touches "
                                                         "WHERE seq > ?1 AND seq <= ?2 AND message_id IS NOT NULL"),
                                          std::move(touchArgs));
    const SqlResultSet touched = co_await std::move(touchedRun);
    QStringList ids;
    for (const auto &row : touched.rows) {
        if (const auto id = textOf(row.front())) {
            ids.append(*id);
        }
    }
    TouchedIds answer{{}, current};
    const QString condition = scopeSql(rootId.has_value()) + QStringLiteral(" AND ") + kRangeSql;
    // await-safe: into the list chunksOf returned, a temporary kept for the whole loop
    for (const QStringList &chunk : chunksOf(ids, kIdChunk)) {
        // The range test is a selected column and not part of the WHERE, so that a message outside
        // the range still returns a row. This separates it from a message that is no longer
        // stored. The ids are numbered from 7, after the six range variables.
        const QString sql = QStringLiteral("SELECT m.id AS id, (") + condition +
                            QStringLiteral(") AS hit FROM messages m WHERE m.id IN (") +
                            placeholders(int(chunk.size()), 7) + QLatin1Char(')');
        SqlArgs args = rangeVariables(conversationId, rootId, _c.userId, lower, upper);
        args.insert(args.end(), chunk.begin(), chunk.end());
        auto run = _c.db->customSelect(sql, std::move(args));
        const SqlResultSet result = co_await std::move(run);
        QSet<QString> present;
        for (const auto &row : result.rows) {
            const QString id = textOf(row.at(0)).value_or(QString());
            present.insert(id);
            const auto *hit = std::get_if<qint64>(&row.at(1));
            if (hit && *hit == 1) {
                answer.ids.insert(id);
            }
        }
        // A touched id without a row has been deleted, and its conversation and time can no longer
        // be checked. It is reported anyway, so a caller must expect ids that were never part of
        // its range.
        for (const QString &id : chunk) {
            if (!present.contains(id)) {
                answer.ids.insert(id);
            }
        }
    }
    co_return answer;
}

// Looks for the id at the top of the payload first and then inside its "message" object. A value
// that is not a string is passed over, and none means the send has no second message to mark.
std::optional<QString> LocalMessageRepository::broadcastIdOf(const outbox::OutboxEntry &entry) {
    const auto &payload = entry.payload;
    if (payload.is_object()) {
        const auto direct = payload.find("broadcast_id");
        if (direct != payload.end() && direct->is_string()) {
            return QString::fromStdString(direct->get<std::string>());
        }
        const auto message = payload.find("message");
        if (message != payload.end() && message->is_object()) {
            const auto nested = message->find("broadcast_id");
            if (nested != message->end() && nested->is_string()) {
                return QString::fromStdString(nested->get<std::string>());
            }
        }
    }
    return std::nullopt;
}

// Folds the entries into sets by message id, which are not exclusive. A message with one failed
// and one waiting entry is both failed and pending, and a failed send is also unsent. Entries of
// other tables, such as reactions, are ignored.
outbox::MessageOutboxState LocalMessageRepository::outboxStateOf(const std::vector<outbox::OutboxEntry> &entries) {
    outbox::MessageOutboxState state;
    for (const auto &entry : entries) {
        if (entry.entityTable != QLatin1String("messages")) {
            continue;
        }
        const bool isSend =
            entry.op == outbox::OutboxOp::sendMessage || entry.op == outbox::OutboxOp::sendMessageWithAttachment;
        // A send that carries a broadcast id concerns two messages, and both get the same state.
        // Other operations mark only the message they name.
        QStringList ids{entry.entityId};
        if (isSend) {
            if (const auto copy = broadcastIdOf(entry)) {
                ids.append(*copy);
            }
        }
        for (const QString &id : ids) {
            if (entry.state == local_db::OutboxState::failed) {
                // The first failed entry in the given order sets the error code, and later ones do
                // not replace it. An entry without a code is recorded as "unexpected", so a failed
                // message always has some text.
                if (!state.failed.contains(id)) {
                    state.failed.insert(id, entry.errorCode.value_or(QStringLiteral("unexpected")));
                }
            } else {
                state.pending.insert(id);
            }
            if (isSend) {
                state.unsent.insert(id);
            }
        }
    }
    return state;
}

std::unique_ptr<OutboxStateValue> LocalMessageRepository::watchOutboxState(QString conversationId) {
    auto value = std::make_unique<OutboxStateValue>(true);
    std::unique_ptr<outbox::OutboxEntriesWatch> entries = outbox::watchOutboxEntries(*_c.db, conversationId);
    outbox::OutboxEntriesWatch *raw = entries.get();
    OutboxStateValue *target = value.get();
    // The lambda uses only the watch and the value, not the repository, so the state keeps
    // updating if the repository is let go first.
    QObject::connect(raw, &outbox::OutboxEntriesWatch::entriesChanged, target,
                     [raw, target] { target->publish(outboxStateOf(raw->entries())); });
    // Entries may already be there before the connection is made, and no signal would repeat them.
    // Publishing now gives the caller the present state instead of waiting for the next change.
    if (raw->hasEntries()) {
        value->publish(outboxStateOf(raw->entries()));
    }
    // The value takes over the watch it listens to, which keeps the raw pointer in the lambda
    // valid for as long as the value lives.
    value->keep(std::move(entries));
    return value;
}

QCoro::Task<sync::HistoryPage> LocalMessageRepository::around(QString conversationId, std::optional<QString> rootId,
                                                              MessageCursor cursor) {
    auto run = _c.history->around(std::move(conversationId), std::move(rootId), std::move(cursor));
    co_return co_await std::move(run);
}

QCoro::Task<sync::HistoryPage> LocalMessageRepository::older(QString conversationId, MessageCursor cursor,
                                                             std::optional<QString> rootId) {
    // Older pages go through the backfiller, while the other four hand-offs use the history
    // loader. The parameter order also differs from around, which takes the root before the
    // cursor.
    auto run = _c.backfiller->older(std::move(conversationId), std::move(cursor), std::move(rootId));
    co_return co_await std::move(run);
}

QCoro::Task<sync::HistoryPage> LocalMessageRepository::newer(QString conversationId, MessageCursor cursor,
                                                             std::optional<QString> rootId) {
    auto run = _c.history->newer(std::move(conversationId), std::move(cursor), std::move(rootId));
    co_return co_await std::move(run);
}

QCoro::Task<sync::HistoryPage> LocalMessageRepository::openThread(QString rootId) {
    auto run = _c.history->openThread(std::move(rootId));
    co_return co_await std::move(run);
}

QCoro::Task<sync::HistoryPage> LocalMessageRepository::fetchItemThread(QString rootId,
                                                                       std::optional<MessageCursor> cursor) {
    auto run = _c.history->itemThread(std::move(rootId), std::move(cursor));
    co_return co_await std::move(run);
}

}  // namespace vantery::messages
