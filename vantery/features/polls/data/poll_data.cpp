/*
 * Closes polls on the backend and watches the local database for unanswered cards and the member's
 * own answers. A close goes from PollActions through PollRemote to the close_card call under the
 * request limits; the state that comes back is then written to the message's card_state. Both
 * watch functions follow one pattern: a QueryWatch delivers a result, which is decoded and
 * published by a LiveValue that owns the watch. The decoding reads columns by position, so the SQL
 * and the indexes must change together.
 */
#include "vantery/features/polls/data/poll_data.h"

#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

namespace {

using local_db::SqlValue;

// A card counts as open when it has no card_state or when closed_at is missing or JSON null, as
// json_extract gives SQL NULL for both. Messages of an agent session are left out only if their
// conversation has an agent_app_id. Sorting by id as well keeps messages with the same created_at
// from swapping places between runs.
const QString kAwaitingSql = QStringLiteral(
    "SELECT m.id, m.conversation_id, m.created_at, m.app_id, m.body, m.card FROM messages m WHERE m.card IS NOT NULL "
    "AND m.deleted_at IS NULL AND m.kind = ?1 AND m.parent_id IS NULL AND NOT (m.agent_session_id IS NOT NULL AND "
    "EXISTS (SELECT 1 FROM conversations c WHERE c.id = m.conversation_id AND c.agent_app_id IS NOT NULL)) AND "
    "(m.app_id IS NOT NULL OR json_extract(m.card, '$.source') = ?3) AND (m.card_state IS NULL OR "
    "json_extract(m.card_state, '$.closed_at') IS NULL) AND NOT EXISTS (SELECT 1 FROM card_responses r WHERE "
    "r.message_id = m.id AND r.user_id = ?2 AND r.status <> ?4) ORDER BY m.created_at, m.id");

std::optional<QString> textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) {
        return *s;
    }
    return std::nullopt;
}

// A real number is cut towards zero; NULL and text give 0.
qint64 integerOf(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) {
        return *i;
    }
    if (const auto *d = std::get_if<double>(&v)) {
        return qint64(*d);
    }
    return 0;
}

// The decoded JSON, undefined when the text is not JSON.
QJsonValue decode(const QString &text) {
    QJsonParseError error;
    // The brackets let a bare value such as null or 5 through, since a Qt JSON document has an
    // array or object at its top. The size check then refuses what only the brackets made valid:
    // 1,2 becomes [1,2] with two elements, and blank text becomes [] with none, so both come out
    // undefined.
    const QJsonDocument document = QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("]")).toUtf8(),
                                                           &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return document.array().at(0);
}

QList<AwaitingRow> rowsOf(const local_db::SqlResultSet &result) {
    QList<AwaitingRow> rows;
    rows.reserve(qsizetype(result.rows.size()));
    for (const auto &r : result.rows) {
        AwaitingRow row;
        row.id = textOf(r[0]).value_or(QString());
        row.conversationId = textOf(r[1]).value_or(QString());
        row.createdAt = local_db::fromMicros(integerOf(r[2]));
        row.appId = textOf(r[3]);
        row.body = textOf(r[4]).value_or(QString());
        row.card = decode(textOf(r[5]).value_or(QString()));
        rows.append(std::move(row));
    }
    return rows;
}

// A free coroutine with parameters by value: its frame owns the id and a share of the abort
// signal, which rpc gets only as a raw pointer. A missing client throws inside the task, so that
// error arrives on await, like one from the server.
QCoro::Task<QJsonValue> runClose(SupabaseClient *client, QString messageId, std::shared_ptr<AbortSignal> abort) {
    if (!client) {
        throw AuthSessionMissingException();
    }
    const QJsonObject params{{QStringLiteral("p_message_id"), messageId}};
    const QString name = QStringLiteral("close_card");
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

}  // namespace

SupabasePollRemote::SupabasePollRemote(ClientReader client, RequestLimits limits)
    : _client(std::move(client)), _limits(std::move(limits)) {}

QCoro::Task<std::optional<QJsonObject>> SupabasePollRemote::close(QString messageId) {
    SupabaseClient *c = _client ? _client() : nullptr;
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, messageId](std::shared_ptr<AbortSignal> abort) { return runClose(c, messageId, std::move(abort)); };
    const QJsonValue answer = co_await _limits.run<QJsonValue>(std::move(request));
    if (!answer.isObject()) {
        co_return std::nullopt;
    }
    std::optional<QJsonObject> state = answer.toObject();
    co_return state;
}

// The order of the tests picks the text: connection trouble first, then a read-only organisation,
// then the codes 42501 (PostgreSQL's insufficient privilege) and P0002 (no data found). As
// read-only is tested before the codes, such an error goes to the general mapping even if it
// carries 42501.
AppException pollCloseException(const std::exception_ptr &error) {
    const std::exception_ptr inner = outbox::unwrapOutboxError(error);
    if (isNetworkError(inner)) {
        return AppException(std::nullopt, [](const AppLocalizations &l) { return l.pollsCloseNeedsConnection(); },
                            false, QStringLiteral("offline"), inner);
    }
    if (!isOrgReadOnlyError(inner)) {
        // Rethrowing gives access to the type behind the exception_ptr. Other exception types are
        // swallowed here and, like other codes, fall through to the general mapping below.
        try {
            std::rethrow_exception(inner);
        } catch (const PostgrestException &e) {
            if (e.code == QLatin1String("42501") || e.code == QLatin1String("P0002")) {
                return AppException(std::nullopt,
                                    [](const AppLocalizations &l) { return l.pollsCloseNotAllowed(); }, false,
                                    QStringLiteral("not_allowed"), inner);
            }
        } catch (...) {
        }
    }
    return *AppException::from(inner);
}

QCoro::Task<void> PollActions::close(QString messageId) {
    // The actions may go while the server answers (an organisation switch): after the wait only
    // the database taken here is read.
    const auto db = _db;
    std::optional<QJsonObject> state;
    // The backend comes first: a refused or failed close throws before the local row is touched,
    // so the device does not mark a poll as closed that is still open.
    try {
        auto closing = _remote->close(messageId);
        state = co_await std::move(closing);
    } catch (...) {
        throw pollCloseException(std::current_exception());
    }
    if (!db || !state) {
        co_return;
    }
    try {
        const QString text = QString::fromUtf8(QJsonDocument(*state).toJson(QJsonDocument::Compact));
        // Replaces the whole card_state, so keys missing from the answer are gone from the local
        // row too.
        auto write =
            db->customUpdate(QStringLiteral("UPDATE messages SET card_state = ? WHERE id = ?"), {text, messageId}, {});
        co_await std::move(write);
    } catch (...) {
        logSafe(QStringLiteral("polls: storing a closed poll's state"), std::current_exception());
    }
}

QString awaitingRowsSql() { return kAwaitingSql; }

std::unique_ptr<AwaitingRowsValue> watchAwaitingRows(local_db::OrgDatabase &db, const QString &userId) {
    auto value = std::make_unique<AwaitingRowsValue>();
    std::unique_ptr<local_db::QueryWatch> query =
        db.watch(awaitingRowsSql(),
                 {QStringLiteral("text"), userId, QStringLiteral("poll"), QStringLiteral("rejected")},
                 {QStringLiteral("messages"), QStringLiteral("card_responses"), QStringLiteral("conversations")});
    // Moving a unique_ptr leaves the object where it is, so both raw pointers stay good after the
    // moves below. keep hands the watch to the value, and with target as the receiver the
    // connections end when the value goes.
    local_db::QueryWatch *raw = query.get();
    AwaitingRowsValue *target = value.get();
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target,
                     [raw, target] { target->publish(rowsOf(raw->result())); });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &messages::LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

std::unique_ptr<MyPollAnswersValue> watchMyPollAnswers(local_db::OrgDatabase &db, const QString &userId) {
    auto value = std::make_unique<MyPollAnswersValue>(true);
    std::unique_ptr<local_db::QueryWatch> query =
        db.watch(QStringLiteral("SELECT message_id, answer, local_state FROM card_responses WHERE user_id = ? AND "
                                "status <> 'rejected'"),
                 {userId}, {QStringLiteral("card_responses")});
    local_db::QueryWatch *raw = query.get();
    MyPollAnswersValue *target = value.get();
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target, [raw, target] {
        // Each result rebuilds the whole hash, so an answer that was deleted or rejected since
        // then disappears by not being in it.
        QHash<QString, MyPollAnswer> answers;
        for (const auto &r : raw->result().rows) {
            const QJsonValue answer = decode(textOf(r[1]).value_or(QString()));
            const QString state = textOf(r[2]).value_or(QString());
            // An answer that cannot be decoded is passed on as an empty object and still gets its
            // entry. Of local_state only two texts matter: pending goes in as the flag, failed is
            // set afterwards.
            MyPollAnswer mine = myPollAnswerOf(answer.toObject(), state == QLatin1String("pending"));
            mine.failed = state == QLatin1String("failed");
            answers.insert(textOf(r[0]).value_or(QString()), std::move(mine));
        }
        target->publish(std::move(answers));
    });
    QObject::connect(raw, &local_db::QueryWatch::failed, target, &messages::LiveValueBase::failed);
    value->keep(std::move(query));
    return value;
}

}  // namespace vantery::polls
