/*
 * Decides who may pin and which pins are new, reads a conversation's pins from the local database
 * as a live value, and changes pins through the backend. A change through the online repository
 * first checks the connection, then asks the remote repository, which turns failures into app
 * errors with mapPinError. Only after the service has answered is the result written to the local
 * tables. Those writes are what the watched query reacts to, so readers see a change without being
 * told by the caller. A local write that fails is reported after the service's change and doesn't
 * undo it.
 */
#include "vantery/features/messages/data/message_pins.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/local_pin_id.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

using local_db::SqlValue;

// A missing or unknown value reads as everyone; only the exact text "managers" narrows it.
PinPolicy parsePinPolicy(const std::optional<QString> &value) {
    return value && *value == QLatin1String("managers") ? PinPolicy::managers : PinPolicy::everyone;
}

QString pinPolicyName(PinPolicy policy) {
    return policy == PinPolicy::managers ? QStringLiteral("managers") : QStringLiteral("everyone");
}

bool canPinIn(std::optional<ChannelRole> role, const PinPlace &place, OrgRole orgRole) {
    // These refusals come before the grants, so rank can't get past them: an organisation owner
    // with no role in the conversation gets false, and so does an admin in an archived one.
    if (orgRole == OrgRole::guest || place.archived || !role) {
        return false;
    }
    // In a direct conversation the policy plays no part. Elsewhere, under the managers policy, a
    // plain member is refused while a channel manager, admin or owner passes.
    return place.direct || orgRole == OrgRole::owner || orgRole == OrgRole::admin ||
           place.policy == PinPolicy::everyone || *role == ChannelRole::manager;
}

bool isPinnableMessage(const Message &message) {
    if (message.deletedAt) {
        return false;
    }
    if (message.kind != MessageKind::text && message.kind != MessageKind::threadBroadcast) {
        return false;
    }
    // A message with a card needs some text besides it: a card with a body of spaces is refused,
    // and one with "see this" can be pinned. Without a card, the body isn't looked at.
    return message.card.kind() == MessageCard::Kind::none || !message.body.trimmed().isEmpty();
}

ConversationPins::ConversationPins(QList<MessagePin> pins, std::optional<QDateTime> seenAt)
    : _pins(std::move(pins)), _seenAt(std::move(seenAt)) {
    // The index keeps positions in the list, so it holds only while the list keeps its order. If a
    // message id came twice, the later position would win.
    for (qsizetype i = 0; i < _pins.size(); ++i) {
        _index.insert(_pins[i].messageId, i);
    }
}

bool ConversationPins::isNew(const MessagePin &pin, const QString &currentUserId,
                             std::optional<std::optional<QDateTime>> since) const {
    if (pin.pinnedBy && *pin.pinnedBy == currentUserId) {
        return false;
    }
    // The outer optional tells whether the caller gave a time at all, the inner one whether
    // anything was seen by then. Leaving it out uses the stored time; passing an empty inner value
    // makes each pin by someone else new. The comparison is strict, so a pin made exactly at the
    // seen time is not new.
    const std::optional<QDateTime> after = since ? *since : _seenAt;
    return !after || pin.pinnedAt > *after;
}

int ConversationPins::newCount(const QString &currentUserId) const {
    int n = 0;
    for (const MessagePin &p : _pins) {
        n += isNew(p, currentUserId) ? 1 : 0;
    }
    return n;
}

bool ConversationPins::hasNew(const QString &currentUserId) const { return newCount(currentUserId) > 0; }

// The pointer leads into this object's own list, so it must not be kept longer than the object;
// null means the message isn't pinned.
const MessagePin *ConversationPins::of(const QString &messageId) const {
    const auto it = _index.constFind(messageId);
    return it == _index.constEnd() ? nullptr : &_pins[*it];
}

// An absent pinner hashes like an empty one and times count in milliseconds. Values that differ
// only there may share a hash, which costs a comparison but no correctness.
size_t qHash(const MessagePin &pin, size_t seed) {
    return ::qHashMulti(seed, pin.messageId, pin.conversationId, pin.pinnedBy.value_or(QString()),
                      pin.pinnedByApp.value_or(QString()), pin.pinnedAt.toMSecsSinceEpoch());
}

size_t qHash(const ConversationPins &pins, size_t seed) {
    // A missing seen time is hashed as -1. Each pin's hash then seeds the next, so the same pins
    // in another order give another hash.
    size_t h = ::qHash(pins.seenAt() ? qint64(pins.seenAt()->toMSecsSinceEpoch()) : qint64(-1), seed);
    for (const MessagePin &p : pins.pins()) {
        h = qHash(p, h);
    }
    return h;
}

PinResult PinResult::fromJson(const QJsonValue &answer) {
    const QJsonObject o = answer.toObject();  // not an object: empty
    PinResult r;
    // Kept apart from pinned, so that an unreadable answer isn't taken for an unpin:
    // applyPinResult deletes the local row only when this is true.
    r.answered = answer.isObject();
    // Only a JSON true counts; a missing key, a 1 or the text "true" reads as not pinned.
    r.pinned = o.value(QLatin1String("pinned")) == QJsonValue(true);
    if (const auto micros = local_db::asMicros(o.value(QLatin1String("pinned_at")))) {
        r.pinnedAt = local_db::fromMicros(*micros);
    }
    const QJsonValue by = o.value(QLatin1String("pinned_by"));
    if (by.isString()) {
        r.pinnedBy = by.toString();
    }
    return r;
}

namespace {

// The one-row subquery at the start makes sure a row comes back even without pins, so the seen
// time can still be read: no pins give one row with a null message id, three pins give three rows
// with the same seen time. The deleted_at test also lets through a pin whose message isn't stored
// locally, as its joined columns are null. Ties in time are broken by message id to keep the order
// stable.
const QString kPinsSql = QStringLiteral(
    "SELECT s.pins_seen_at AS seen, p.message_id AS message_id,\n"
    "       p.conversation_id AS conversation_id, p.pinned_by AS pinned_by,\n"
    "       p.pinned_by_app AS pinned_by_app, p.pinned_at AS pinned_at\n"
    "  FROM (SELECT 1) one\n"
    "  LEFT JOIN conversation_state s ON s.conversation_id = ?1\n"
    "  LEFT JOIN (\n"
    "    SELECT p.* FROM message_pins p\n"
    "      LEFT JOIN messages m ON m.id = p.message_id\n"
    "     WHERE p.conversation_id = ?1 AND m.deleted_at IS NULL\n"
    "  ) p ON 1\n"
    " ORDER BY p.pinned_at DESC, p.message_id DESC");

std::optional<QString> textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) {
        return *s;
    }
    return std::nullopt;
}

std::optional<qint64> integerOf(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) {
        return *i;
    }
    // A number stored as a floating-point value is accepted too, with its fraction cut off.
    if (const auto *d = std::get_if<double>(&v)) {
        return qint64(*d);
    }
    return std::nullopt;
}

ConversationPins pinsOf(const local_db::SqlResultSet &result) {
    const auto column = [&](const char *name) { return int(result.columns.indexOf(QLatin1String(name))); };
    const int seen = column("seen"), message = column("message_id"), conversation = column("conversation_id"),
              by = column("pinned_by"), byApp = column("pinned_by_app"), at = column("pinned_at");
    std::optional<QDateTime> seenAt;
    QList<MessagePin> pins;
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const auto &row = result.rows[i];
        // The seen time repeats on each row, so the first is enough. It is read before the skip
        // below, because a conversation without pins has only that one row.
        if (i == 0) {
            seenAt = local_db::fromMicrosOrNull(integerOf(row[seen]));
        }
        const auto id = textOf(row[message]);
        if (!id) {
            continue;
        }
        MessagePin p;
        p.messageId = *id;
        p.conversationId = textOf(row[conversation]).value_or(QString());
        p.pinnedBy = textOf(row[by]);
        p.pinnedByApp = textOf(row[byApp]);
        // A pin without a readable time falls back to zero microseconds, the start of 1970, and so
        // sorts last.
        p.pinnedAt = local_db::fromMicros(integerOf(row[at]).value_or(0));
        pins.append(std::move(p));
    }
    return ConversationPins(std::move(pins), seenAt);
}

QCoro::Task<QJsonValue> runRpc(SupabaseClient *client, QString name, QJsonObject params,
                               std::shared_ptr<AbortSignal> abort) {
    // Thrown inside the coroutine, so the caller meets it at the await, like a failure of the
    // request itself. The shared signal is a parameter and lives until the call ends.
    if (!client) {
        throw AuthSessionMissingException();
    }
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

AppException pinError(const std::optional<QString> &code, LocalizedText text, const std::exception_ptr &cause) {
    return AppException(std::nullopt, std::move(text), false, code, cause);
}

QCoro::Task<void> refreshWith(std::function<std::shared_ptr<sync::SyncEngine>()> engineOf) {
    // A failed pull is only logged, so callers may leave this running without handling errors.
    // Without an engine there is nothing to do.
    try {
        std::shared_ptr<sync::SyncEngine> engine = engineOf ? engineOf() : nullptr;
        if (engine) {
            const QString reason = QStringLiteral("message_pin");
            co_await engine->pullNow(reason);
        }
    } catch (...) {
        logSafe(QStringLiteral("pins: refresh after a change"), std::current_exception());
    }
}

QCoro::Task<void> detachedRefresh(std::function<std::shared_ptr<sync::SyncEngine>()> engineOf) {
    co_await refreshWith(std::move(engineOf));
}

}  // namespace

std::unique_ptr<ConversationPinsValue> LocalMessagePinSource::watch(QString conversationId) {
    auto value = std::make_unique<ConversationPinsValue>(true);
    // The query names all three tables it reads: a new pin, a moved seen mark and a deleted
    // message each change the result, and a table left out would leave readers with old data.
    std::unique_ptr<local_db::QueryWatch> query =
        _db->watch(kPinsSql, {conversationId},
                   {QStringLiteral("message_pins"), QStringLiteral("conversation_state"), QStringLiteral("messages")});
    // The plain pointers are taken before the query moves into the value. The value then keeps the
    // query, and as the value is also the receiver of both connections, they end with it.
    local_db::QueryWatch *raw = query.get();
    ConversationPinsValue *target = value.get();
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target,
                     [raw, target] { target->publish(pinsOf(raw->result())); });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

AppException mapPinError(const std::exception_ptr &error) {
    // Rethrowing lets the catch clauses sort the failure by type. An AppException passes
    // unchanged, so an error that already has its code and words isn't wrapped again.
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e;
    } catch (const PostgrestException &e) {
        const QString &m = e.message;
        // The server's message picks the wording, not its code. The limit error reports its own
        // name as the code, while the others keep the code the server sent.
        if (m == QLatin1String("message_pin_limit")) {
            return pinError(QStringLiteral("message_pin_limit"),
                            [](const AppLocalizations &l) { return l.messagesPinErrorLimitDm(kPinLimit); }, error);
        }
        if (m == QLatin1String("message_not_found")) {
            return pinError(e.code, [](const AppLocalizations &l) { return l.messagesPinErrorNotFound(); }, error);
        }
        if (m == QLatin1String("message_pin_not_allowed") || m == QLatin1String("not_allowed")) {
            return pinError(e.code, [](const AppLocalizations &l) { return l.messagesPinErrorNotAllowed(); }, error);
        }
        if (m == QLatin1String("channel_archived")) {
            return pinError(e.code, [](const AppLocalizations &l) { return l.messagesPinErrorArchived(); }, error);
        }
    } catch (...) {
    }
    // Reached by Postgres errors with no rule above as well as by other exception types.
    return *AppException::from(error);
}

AppException needsConnectionError() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.localDataNeedsConnection(); }, false,
                        QStringLiteral("needs_connection"));
}

SupabaseMessagePinRepository::SupabaseMessagePinRepository(ClientReader client, RequestLimits limits)
    : _client(std::move(client)), _limits(std::move(limits)) {}

QCoro::Task<QJsonValue> SupabaseMessagePinRepository::rpc(QString name, QJsonObject params) {
    // The client is read anew for each call, so a change of session is picked up. A null client is
    // passed on and becomes an error in runRpc.
    SupabaseClient *c = _client ? _client() : nullptr;
    // The request is handed over as a function because the limits supply its abort signal when
    // they run it. The name and parameters are captured by value, so they don't depend on this
    // frame.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, name, params](std::shared_ptr<AbortSignal> abort) { return runRpc(c, name, params, std::move(abort)); };
    QJsonValue answer = co_await _limits.run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<PinResult> SupabaseMessagePinRepository::setPinned(QString conversationId, QString messageId,
                                                               bool pinned) {
    Q_UNUSED(conversationId);
    try {
        const QJsonObject params{{QStringLiteral("p_message_id"), messageId}, {QStringLiteral("p_pinned"), pinned}};
        const QString name = QStringLiteral("set_message_pin");
        const QJsonValue answer = co_await rpc(name, params);
        co_return PinResult::fromJson(answer);
    } catch (...) {
        throw mapPinError(std::current_exception());
    }
}

QCoro::Task<void> SupabaseMessagePinRepository::setPolicy(QString conversationId, PinPolicy policy) {
    try {
        const QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId},
                                 {QStringLiteral("p_policy"), pinPolicyName(policy)}};
        const QString name = QStringLiteral("set_channel_pin_policy");
        co_await rpc(name, params);
    } catch (...) {
        throw mapPinError(std::current_exception());
    }
}

QCoro::Task<std::optional<QDateTime>> SupabaseMessagePinRepository::markSeen(QString conversationId) {
    try {
        const QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId}};
        const QString name = QStringLiteral("mark_pins_seen");
        const QJsonValue answer = co_await rpc(name, params);
        // An answer that isn't a time gives an empty result, and the online repository then leaves
        // its local mark alone.
        co_return local_db::fromMicrosOrNull(local_db::asMicros(answer));
    } catch (...) {
        throw mapPinError(std::current_exception());
    }
}

void OnlineMessagePinRepository::requireOnline() const {
    // Only a state known to be offline refuses. Without a connectivity reader, or in another
    // state, the request itself has to show whether the service can be reached.
    if (_c.connectivity && _c.connectivity() == ConnectivityState::offline) {
        throw needsConnectionError();
    }
}

namespace {
// The service holds the change already: a full disk only keeps this device's copy back, which a
// later pull brings once there is room, so its words must not say the change wasn't made.
// Nothing here keeps it either, so neither do the words say it waits to be stored or sent.
[[noreturn]] void rethrowAfterServiceTookIt(const std::exception_ptr &failure) {
    if (local_db::isDiskFull(failure)) {
        throw AppException(ErrorTextKey::DiskFullMadeHere, QStringLiteral("disk_full"), failure);
    }
    std::rethrow_exception(failure);
}
}  // namespace

QCoro::Task<void> OnlineMessagePinRepository::refresh() { co_await refreshWith(_c.syncEngine); }

QCoro::Task<PinResult> OnlineMessagePinRepository::setPinned(QString conversationId, QString messageId, bool pinned) {
    // The repository may be let go (an organisation switch) while the service answers: its setup is copied.
    const OnlineMessagePinConfig c = _c;
    requireOnline();
    const PinResult result = co_await c.remote->setPinned(conversationId, messageId, pinned);
    // The failure is held back and not thrown at once, so that the pull below starts even when the
    // local write went wrong.
    std::exception_ptr stored;
    if (c.db) {
        const QDateTime now = c.now ? c.now() : QDateTime::currentDateTimeUtc();
        try {
            co_await applyPinResult(*c.db, result, conversationId, now, messageId, c.orgId);
        } catch (...) {
            stored = std::current_exception();
        }
    }
    // Not awaited: the caller gets the service's answer without waiting for a whole pull. The
    // coroutine takes its own copy of the engine reader.
    auto pull = detachedRefresh(c.syncEngine);
    Q_UNUSED(pull);
    if (stored) rethrowAfterServiceTookIt(stored);
    co_return result;
}

QCoro::Task<void> OnlineMessagePinRepository::setPolicy(QString conversationId, PinPolicy policy) {
    // The repository may be let go (an organisation switch) while the service answers: its setup is copied.
    const OnlineMessagePinConfig c = _c;
    requireOnline();
    // The service decides first. If it refuses, the exception leaves here and the local policy
    // stays as it was.
    co_await c.remote->setPolicy(conversationId, policy);
    std::exception_ptr stored;
    if (c.db) {
        const QString sql = QStringLiteral("UPDATE conversations SET pin_policy = ? WHERE id = ?");
        local_db::SqlArgs args{pinPolicyName(policy), conversationId};
        try {
            co_await c.db->customUpdate(sql, std::move(args));
        } catch (...) {
            stored = std::current_exception();
        }
    }
    // After a failed write the pull starts on its own and the error goes out at once. After a good
    // write the pull is awaited, so the caller resumes when the refresh has ended.
    if (stored) {
        auto pull = detachedRefresh(c.syncEngine);
        Q_UNUSED(pull);
        rethrowAfterServiceTookIt(stored);
    }
    co_await refreshWith(c.syncEngine);
}

QCoro::Task<std::optional<QDateTime>> OnlineMessagePinRepository::markSeen(QString conversationId) {
    // The repository may be let go (an organisation switch) while the service answers: its setup is copied.
    const OnlineMessagePinConfig c = _c;
    requireOnline();
    const std::optional<QDateTime> at = co_await c.remote->markSeen(conversationId);
    if (c.db && at) {
        const qint64 micros = local_db::toMicros(*at);
        // The mark only moves forward. With 10:05 stored, a late answer of 10:00 matches no row
        // and changes nothing; an empty mark takes whatever time comes. The same number is
        // therefore bound twice, once to set and once to compare.
        const QString sql = QStringLiteral(
            "UPDATE conversation_state SET pins_seen_at = ? WHERE conversation_id = ? AND "
            "(pins_seen_at IS NULL OR pins_seen_at < ?)");
        local_db::SqlArgs args{micros, conversationId, micros};
        std::exception_ptr stored;
        try {
            co_await c.db->customUpdate(sql, std::move(args));
        } catch (...) {
            stored = std::current_exception();
        }
        if (stored) rethrowAfterServiceTookIt(stored);
    }
    co_return at;
}

QCoro::Task<void> applyPinResult(local_db::OrgDatabase &db, PinResult result, QString conversationId,
                                 QDateTime fetchedAt, QString messageId, std::optional<QString> orgId) {
    if (!result.answered) {
        co_return;
    }
    // The delete goes by message id alone, and finding no row is fine, so an unpin can be applied
    // twice.
    if (!result.pinned) {
        const QString sql = QStringLiteral("DELETE FROM message_pins WHERE message_id = ?");
        local_db::SqlArgs args{messageId};
        co_await db.customUpdate(sql, std::move(args));
        co_return;
    }
    // Without a time the pin can't be placed among the others, so no row is written.
    if (!result.pinnedAt) {
        co_return;
    }
    const QString sql = QStringLiteral("SELECT 1 FROM message_pins WHERE message_id = ?");
    local_db::SqlArgs args{messageId};
    const local_db::SqlResultSet existing = co_await db.customSelect(sql, std::move(args));
    // A row already here may have come from a pull with the server's own id. It is kept, so that
    // the made-up row below doesn't add a second pin for the same message.
    if (!existing.rows.empty()) {
        co_return;
    }
    // The answer carries no pin id, so one is derived from the message id. The time is written in
    // UTC with milliseconds, and a missing pinner becomes an explicit null.
    QJsonObject row{{QStringLiteral("id"), local_db::localPinId(messageId)},
                    {QStringLiteral("message_id"), messageId},
                    {QStringLiteral("conversation_id"), conversationId},
                    {QStringLiteral("pinned_by"), result.pinnedBy ? QJsonValue(*result.pinnedBy) : QJsonValue()},
                    {QStringLiteral("pinned_at"), result.pinnedAt->toUTC().toString(Qt::ISODateWithMs)}};
    if (orgId) {
        row.insert(QStringLiteral("org_id"), *orgId);
    }
    const QString table = QStringLiteral("message_pins");
    QList<local_db::ServerRow> rows{row};
    // The row is shaped like one from the server, so it can take the same path into the table as
    // pulled rows.
    co_await local_db::upsertRows(db, table, std::move(rows), fetchedAt);
}

}  // namespace vantery::messages
