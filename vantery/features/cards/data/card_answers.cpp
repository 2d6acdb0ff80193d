/*
 * Sends a user's card answers to Supabase and replays queued ones from the outbox. An entry's JSON
 * payload becomes a card_respond call, and the server row that comes back is upserted into
 * card_responses. When the backend refuses an answer, its error is reduced to a short code, and
 * that code decides whether the local row is undone, kept or left to the general outbox rules.
 * Undoing prefers the server's current row and falls back to the base saved with the entry. Local
 * writes are skipped while another outbox entry exists for the same row, because that row then
 * shows a different answer.
 */
#include "vantery/features/cards/data/card_answers.h"

#include <QtCore/QJsonDocument>
#include <cmath>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::cards {

namespace {

using local_db::JsonMap;
using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::OutboxEntry;
using outbox::OutboxResult;

// Its own type, so that replay can tell a malformed payload, which it ends as permanent, from a
// failure of the remote call.
class CardAnswerPayloadError : public std::runtime_error {
public:
    CardAnswerPayloadError() : std::runtime_error("card answer payload") {}
};

// Crosses between the two JSON types by way of compact text, since Qt's and the local database's
// classes share no representation.
JsonMap toMap(const QJsonObject &object) {
    return JsonMap::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// Anything but an object at the top level comes out as an empty object, so callers check
// is_object() first where the difference matters.
QJsonObject toObject(const JsonMap &map) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(map.dump())).object();
}

const QString kTable = QStringLiteral("card_responses");

// Tells whether the outbox holds an entry for the same row other than this one. It gives the right
// result both when the entry has already left the table and when it is still there, because its
// own seq is excluded. LIMIT 1 is enough: only existence counts.
QCoro::Task<bool> othersQueued(local_db::DatabaseSession &session, const OutboxEntry &entry) {
    SqlArgs args{entry.entityTable, entry.entityId, entry.seq};
    auto run = session.customSelect(
        QStringLiteral("SELECT 1 FROM outbox WHERE entity_table = ? AND entity_id = ? AND seq <> ? LIMIT 1"),
        std::move(args));
    const local_db::SqlResultSet found = co_await std::move(run);
    co_return !found.rows.empty();
}

// A missing key, a JSON null or a non-number becomes SQL NULL. Numbers pass through double and are
// cut towards zero, so 2.9 gives 2; whole numbers up to 2^53 survive exactly.
SqlValue intOrNull(const JsonMap &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return SqlValue(nullptr);
    return SqlValue(qint64(std::trunc(it->get<double>())));
}

// Takes its arguments by value so that they live in the coroutine frame. The shared pointer to the
// abort signal matters most, as rpc is handed only the raw pointer.
QCoro::Task<QJsonValue> runRespond(SupabaseClient *client, QJsonObject params, std::shared_ptr<AbortSignal> abort) {
    if (!client) throw AuthSessionMissingException();
    const QString name = QStringLiteral("card_respond");
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

// Reads the user's id from the current session when the request runs, so a missing session fails
// here before a query is built.
QCoro::Task<QJsonValue> runFetchMine(SupabaseClient *client, QString messageId, std::shared_ptr<AbortSignal> abort) {
    if (!client) throw AuthSessionMissingException();
    const std::optional<AuthSession> session = client->auth().currentSession();
    if (!session) throw AuthSessionMissingException();
    const QString userId = session->userId();
    PostgrestQuery query = client->from(QStringLiteral("card_responses"));
    // "note:card_response_note" is PostgREST's alias form: the value arrives under the key "note",
    // the name the local row uses.
    query.select(QStringLiteral("id, org_id, conversation_id, message_id, user_id, answer, status, "
                                "note:card_response_note, revision, created_at, updated_at"))
        .eq(QStringLiteral("message_id"), messageId)
        .eq(QStringLiteral("user_id"), userId);
    Q_UNUSED(abort);
    QJsonValue rows = co_await query.execute();
    co_return rows;
}

}  // namespace

// ---- payload and base -----------------------------------------------------------------------

CardAnswerPayload CardAnswerPayload::fromJson(const JsonMap &map) {
    // Every check comes before the payload is filled, so a caller gets either a complete payload
    // or the exception.
    if (!map.is_object()) throw CardAnswerPayloadError();
    const auto id = map.find("message_id");
    const auto answer = map.find("answer");
    if (id == map.end() || !id->is_string() || answer == map.end() || !answer->is_object()) {
        throw CardAnswerPayloadError();
    }
    CardAnswerPayload payload;
    payload.messageId = QString::fromStdString(id->get<std::string>());
    payload.answer = toObject(*answer);
    // The revision is optional and lenient: 2.9 is read as 2, while null or the text "2" counts as
    // no revision instead of making the payload malformed.
    if (const auto revision = map.find("revision"); revision != map.end() && revision->is_number()) {
        payload.revision = qint64(std::trunc(revision->get<double>()));
    }
    return payload;
}

JsonMap CardAnswerPayload::toJson() const {
    JsonMap map = JsonMap::object();
    map["message_id"] = messageId.toStdString();
    map["answer"] = toMap(answer);
    // An unset revision leaves the key out; fromJson reads a missing key back as none.
    if (revision) map["revision"] = *revision;
    return map;
}

JsonMap cardAnswerBase(const std::optional<CardResponseSnapshot> &row) {
    JsonMap base = JsonMap::object();
    // Without fetchedAt the server has never confirmed the row, so there is no earlier answer to
    // return to. The null recorded here later makes restoreCardAnswerBase delete the row.
    if (!row || !row->fetchedAt) {
        base["row"] = nullptr;
        return base;
    }
    JsonMap r = JsonMap::object();
    r["answer"] = toMap(row->answer);
    r["status"] = row->status.toStdString();
    if (row->note) r["note"] = row->note->toStdString();
    else r["note"] = nullptr;
    r["revision"] = row->revision;
    // Writes unset times as explicit nulls, so the base has the same keys for each confirmed row;
    // intOrNull turns them back into SQL NULL on restore.
    auto time = [&r](const char *key, const std::optional<qint64> &v) {
        if (v) r[key] = *v;
        else r[key] = nullptr;
    };
    time("created_at", row->createdAt);
    time("updated_at", row->updatedAt);
    time("server_updated_at", row->serverUpdatedAt);
    time("fetched_at", row->fetchedAt);
    base["row"] = r;
    return base;
}

QString cardAnswerCode(const std::exception_ptr &error) {
    // The outbox may have wrapped the error, so it is unwrapped before its type is examined.
    const std::exception_ptr inner = outbox::unwrapOutboxError(error);
    try {
        std::rethrow_exception(inner);
    } catch (const PostgrestException &e) {
        // Comes before the message comparisons, so a read-only organisation gets its own code;
        // replay relies on it to keep the vote instead of undoing it.
        if (isOrgReadOnlyError(inner)) return QStringLiteral("org_read_only");
        if (e.message == QLatin1String("card_takes_no_answers")) return QStringLiteral("no_card");
        // Only these backend messages pass through as codes. A PostgrestException with another
        // message leaves the catch block and ends as "offline" or "unexpected" below.
        static const QStringList kCodes{
            QStringLiteral("card_closed"),        QStringLiteral("already_answered"), QStringLiteral("stale_revision"),
            QStringLiteral("guests_not_allowed"), QStringLiteral("not_allowed"),      QStringLiteral("answer_invalid"),
            QStringLiteral("message_not_found"),  QStringLiteral("no_card"),          QStringLiteral("id_taken"),
            QStringLiteral("two_factor_required")};
        if (kCodes.contains(e.message)) return e.message;
    } catch (...) {
    }
    return isNetworkError(inner) ? QStringLiteral("offline") : QStringLiteral("unexpected");
}

// ---- remote -----------------------------------------------------------------------------------

SupabaseCardAnswerRemote::SupabaseCardAnswerRemote(ClientReader client, RequestLimits limits)
    : _client(std::move(client)), _limits(std::move(limits)) {}

QCoro::Task<QJsonObject> SupabaseCardAnswerRemote::respond(QJsonObject answer, QString id, QString messageId,
                                                           std::optional<qint64> revision) {
    SupabaseClient *c = _client ? _client() : nullptr;
    // An absent revision is sent as JSON null, not left out. p_id carries the local row's id, so
    // the server's row can come back under the same id.
    QJsonObject params{{QStringLiteral("p_message_id"), messageId},
                       {QStringLiteral("p_answer"), answer},
                       {QStringLiteral("p_revision"), revision ? QJsonValue(double(*revision)) : QJsonValue()},
                       {QStringLiteral("p_id"), id}};
    // The lambda is not a coroutine itself. It copies its captures into runRespond's frame, so a
    // running request does not depend on the lambda staying alive.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, params](std::shared_ptr<AbortSignal> abort) { return runRespond(c, params, std::move(abort)); };
    const QJsonValue row = co_await _limits.run<QJsonValue>(std::move(request));
    QJsonObject stored = row.toObject();
    co_return stored;
}

QCoro::Task<std::optional<QJsonObject>> SupabaseCardAnswerRemote::fetchMine(QString messageId) {
    SupabaseClient *c = _client ? _client() : nullptr;
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, messageId](std::shared_ptr<AbortSignal> abort) { return runFetchMine(c, messageId, std::move(abort)); };
    const QJsonValue rows = co_await _limits.run<QJsonValue>(std::move(request));
    std::optional<QJsonObject> first;
    // An empty array means the server has no answer, reported as nullopt. A failed request throws
    // instead, and undo depends on that difference: the first deletes the local row, the second
    // restores the base.
    if (rows.isArray() && !rows.toArray().isEmpty()) first = rows.toArray().first().toObject();
    co_return first;
}

const Provider<std::shared_ptr<CardAnswerRemote>> cardAnswerRemoteProvider(
    QStringLiteral("cardAnswerRemoteProvider"), [](Ref &ref) -> std::shared_ptr<CardAnswerRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // The client is read anew for each request, not once when the remote is built. The
        // container must therefore outlive the remote.
        SupabaseCardAnswerRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        return std::make_shared<SupabaseCardAnswerRemote>(std::move(client),
                                                          RequestLimits(std::move(loss), std::move(timers)));
    });

// ---- replay -----------------------------------------------------------------------------------

CardAnswerHandler::CardAnswerHandler(std::shared_ptr<CardAnswerRemote> remote, std::shared_ptr<local_db::OrgDatabase> db,
                                     NowFn clock)
    : _remote(std::move(remote)), _db(std::move(db)), _clock(std::move(clock)) {}

// An empty clock function falls back to the system time in UTC.
QDateTime CardAnswerHandler::now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

QCoro::Task<OutboxResult> CardAnswerHandler::replay(OutboxEntry entry) {
    CardAnswerPayload payload;
    try {
        payload = CardAnswerPayload::fromJson(entry.payload);
    } catch (const CardAnswerPayloadError &) {
        co_return OutboxResult::permanent(QStringLiteral("bad_payload"));
    }
    // C++ forbids co_await inside a catch block, so the failure is kept here and handled after it,
    // where undo can be awaited.
    std::exception_ptr failure;
    QJsonObject row;
    try {
        auto responding = _remote->respond(payload.answer, entry.entityId, payload.messageId, payload.revision);
        row = co_await std::move(responding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        auto writing = writeBack(entry, row);
        co_await std::move(writing);
        co_return OutboxResult::done();
    }
    const QString code = cardAnswerCode(failure);
    // The local row is left untouched, so the vote stays visible as pending although the entry
    // ends as permanent.
    if (code == QLatin1String("org_read_only")) co_return OutboxResult::permanent(code);
    // Refusals that sending the same answer again would not change. "two_factor_required" is a
    // known code but absent here, so it goes on to classifyOutboxError and the vote is not undone.
    static const QStringList kDropped{QStringLiteral("already_answered"), QStringLiteral("stale_revision"),
                                      QStringLiteral("guests_not_allowed"), QStringLiteral("not_allowed"),
                                      QStringLiteral("answer_invalid"),    QStringLiteral("message_not_found"),
                                      QStringLiteral("no_card"),           QStringLiteral("id_taken")};
    if (code == QLatin1String("card_closed") || kDropped.contains(code)) {
        auto undoing = undo(entry, payload.messageId);
        co_await std::move(undoing);
        // The local row is already undone at this point. Only "poll_closed" leads to a notice in
        // cardOutboxNoticeText; the other refusals are dropped silently.
        co_return OutboxResult::dropped(code == QLatin1String("card_closed") ? QStringLiteral("poll_closed")
                                                                             : QStringLiteral("card_answer_dropped"));
    }
    // Reached for "offline", "unexpected" and the remaining codes. The original failure is passed
    // on, not the code, so the outbox rules can still examine its type.
    co_return outbox::classifyOutboxError(failure);
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<void> CardAnswerHandler::writeBack(OutboxEntry entry, QJsonObject row) {
    if (!_db) co_return;
    try {
        auto others = othersQueued(*_db, entry);
        // Another queued answer to this card owns the row's content now; writing this reply would
        // put an older vote back on screen.
        if (co_await std::move(others)) co_return;
        QList<local_db::ServerRow> rows{row};
        auto upsert = local_db::upsertRows(*_db, kTable, std::move(rows), now());
        co_await std::move(upsert);
    } catch (...) {
        // The backend has the answer; a failed local step leaves the row for the next sync.
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<void> CardAnswerHandler::undo(OutboxEntry entry, QString messageId) {
    if (!_db) co_return;
    try {
        auto others = othersQueued(*_db, entry);
        if (co_await std::move(others)) co_return;
        // Keeps "the server has no answer" apart from "could not ask": both leave server empty but
        // need different repairs.
        bool fetched = false;
        std::optional<QJsonObject> server;
        try {
            auto fetching = _remote->fetchMine(messageId);
            server = co_await std::move(fetching);
            fetched = true;
        } catch (...) {
        }
        // Opened only after the fetch, so no transaction is held during a network wait.
        auto tx = _db->transaction();
        if (!fetched) {
            auto restoring = restoreCardAnswerBase(*tx, entry);
            co_await std::move(restoring);
        } else if (!server) {
            // The server was asked and has no answer, so the refused vote must not stay behind
            // locally.
            auto deleting = local_db::deleteRows(*_db, kTable, {entry.entityId}, true, tx.get());
            co_await std::move(deleting);
        } else {
            // The pending mark is cleared explicitly because the upsert alone leaves local_state
            // as it was. Both steps share the transaction, so a watcher does not see the refused
            // answer as synced.
            auto marking = local_db::setLocalState(*_db, kTable, entry.entityId, local_db::LocalState::synced, tx.get());
            co_await std::move(marking);
            QList<local_db::ServerRow> rows{*server};
            auto upsert = local_db::upsertRows(*_db, kTable, std::move(rows), now(), tx.get());
            co_await std::move(upsert);
        }
        co_await tx->commit();
    } catch (...) {
        // Undo never fails the replay: the next sync brings the server's answer.
    }
}

QCoro::Task<void> restoreCardAnswerBase(local_db::DatabaseSession &session, const OutboxEntry &entry) {
    // await-safe: points into `entry`, which every caller holds while it awaits this at once
    const JsonMap *row = nullptr;
    // row stays null when the entry has no base, when the base is no object, or when it holds
    // {"row": null}. All three mean there is no confirmed answer to restore.
    if (entry.base && entry.base->is_object()) {
        const auto it = entry.base->find("row");
        if (it != entry.base->end() && it->is_object()) row = &*it;
    }
    if (!row) {
        auto deleting = session.customUpdate(QStringLiteral("DELETE FROM card_responses WHERE id = ?"),
                                             SqlArgs{entry.entityId});
        co_await std::move(deleting);
        co_return;
    }
    const auto answer = row->find("answer");
    // A damaged base still gives a usable row: each field falls back on its own, to {} for the
    // answer, "recorded" for the status, NULL for the note and 1 for the revision.
    const QString answerText = answer != row->end() && answer->is_object() ? QString::fromStdString(answer->dump())
                                                                            : QStringLiteral("{}");
    const auto status = row->find("status");
    const QString statusText = status != row->end() && status->is_string()
                                   ? QString::fromStdString(status->get<std::string>())
                                   : QStringLiteral("recorded");
    const auto note = row->find("note");
    const SqlValue noteValue = note != row->end() && note->is_string()
                                   ? SqlValue(QString::fromStdString(note->get<std::string>()))
                                   : SqlValue(nullptr);
    const SqlValue revision = intOrNull(*row, "revision");
    // The order must match the placeholders of the UPDATE below, with the row's id last for the
    // WHERE clause.
    SqlArgs args{answerText,
                 statusText,
                 noteValue,
                 std::holds_alternative<std::nullptr_t>(revision) ? SqlValue(qint64(1)) : revision,
                 intOrNull(*row, "created_at"),
                 intOrNull(*row, "updated_at"),
                 intOrNull(*row, "server_updated_at"),
                 intOrNull(*row, "fetched_at"),
                 entry.entityId};
    // An UPDATE, not an insert: if the row has gone in the meantime, nothing is written.
    auto updating = session.customUpdate(
        QStringLiteral("UPDATE card_responses SET answer = ?, status = ?, note = ?, revision = ?, created_at = ?, "
                       "updated_at = ?, server_updated_at = ?, fetched_at = ?, local_state = 'synced' WHERE id = ?"),
        std::move(args));
    co_await std::move(updating);
}

// Works inside the caller's transaction and lets errors through, unlike undo, so the restored row
// and the discard stand or fall together. It does not ask the server; the base alone decides.
QCoro::Task<void> CardAnswerHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    if (!_db) co_return;
    auto others = othersQueued(transaction, entry);
    if (co_await std::move(others)) co_return;
    auto restoring = restoreCardAnswerBase(transaction, entry);
    co_await std::move(restoring);
}

namespace {

// With a null db the handler still sends answers, while writeBack, undo and discarded return at
// once.
outbox::OutboxHandlerList cardHandlers(Ref &ref, const QString &orgId) {
    std::shared_ptr<local_db::OrgDatabase> db;
    try {
        db = ref.watch(local_db::orgDbProvider(orgId));
    } catch (...) {
        // Not open: the handler replays without touching local rows.
    }
    return {std::make_shared<CardAnswerHandler>(ref.watch(cardAnswerRemoteProvider), std::move(db),
                                                ref.watch(clockProvider))};
}

}  // namespace

void registerCardOutboxHandlers() { outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::card, &cardHandlers); }

std::optional<QString> cardOutboxNoticeText(const AppLocalizations &texts, const QString &entityTable,
                                            const QString &reason) {
    // Both parts must match, because other tables' entries may carry the same reason. No text
    // means no notice for the user.
    if (entityTable == kTable && reason == QLatin1String("poll_closed")) {
        return texts.appsPollClosedBeforeVote();
    }
    return std::nullopt;
}

}  // namespace vantery::cards
