/*
 * Forwards a message and looks up where forwarded messages came from, both through one rpc wrapper
 * that checks for a connection and applies the request limits. The loader on top merges single
 * lookups: load() calls made before the event loop runs again share a batch, which flush() cuts
 * into chunks, one run() each. The last run() to end emits settled, on which settle() moves the
 * results into _loaded. Waiting load() calls read their answer from the shared batch itself.
 */
#include "vantery/features/messages/data/message_forwarding.h"

#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/messages/data/message_pins.h"

namespace vantery::messages {

namespace {

// The parameters are taken by value because they must live in the coroutine frame across the wait;
// the client gets only a raw pointer to the abort signal.
QCoro::Task<QJsonValue> runRpc(SupabaseClient *client, QString name, QJsonObject params,
                               std::shared_ptr<AbortSignal> abort) {
    if (!client) {
        throw AuthSessionMissingException();
    }
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

// Absent text becomes a JSON null, so the parameter is still sent under its key.
QJsonValue textOrNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); }

}  // namespace

ForwardOrigin ForwardOrigin::fromRow(const QJsonObject &row) {
    ForwardOrigin o;
    o.originId = local_db::asString(row.value(QLatin1String("origin_id")));
    o.senderId = local_db::asString(row.value(QLatin1String("sender_id")));
    o.appId = local_db::asString(row.value(QLatin1String("app_id")));
    o.conversationId = local_db::asString(row.value(QLatin1String("conversation_id")));
    return o;
}

SupabaseMessageForwarding::SupabaseMessageForwarding(ClientReader client, RequestLimits limits,
                                                     std::function<QString()> newId, std::function<bool()> offline)
    : _client(std::move(client)), _limits(std::move(limits)), _newId(std::move(newId)), _offline(std::move(offline)) {}

QCoro::Task<QJsonValue> SupabaseMessageForwarding::rpc(QString name, QJsonObject params) {
    if (_offline && _offline()) {
        throw needsConnectionError();
    }
    // The client is read anew for each call; a null one is passed on and makes runRpc throw.
    SupabaseClient *c = _client ? _client() : nullptr;
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, name, params](std::shared_ptr<AbortSignal> abort) { return runRpc(c, name, params, std::move(abort)); };
    QJsonValue answer = co_await _limits.run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<QString> SupabaseMessageForwarding::forward(QString conversationId, QString copyId, QString messageId,
                                                        std::optional<QString> note) {
    try {
        std::optional<QString> trimmed;
        // A note of blanks counts as no note: "  hi " is sent as "hi", while "   " sends null for
        // both the note and its id.
        if (note && !note->trimmed().isEmpty()) {
            trimmed = note->trimmed();
        }
        std::optional<QString> noteId;
        if (trimmed) {
            noteId = _newId ? _newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
        }
        const QJsonObject params{{QStringLiteral("p_message_id"), messageId},
                                 {QStringLiteral("p_conversation_id"), conversationId},
                                 {QStringLiteral("p_note"), textOrNull(trimmed)},
                                 {QStringLiteral("p_parent_id"), QJsonValue()},
                                 {QStringLiteral("p_id"), copyId},
                                 {QStringLiteral("p_note_id"), textOrNull(noteId)}};
        const QString name = QStringLiteral("forward_message");
        const QJsonValue answer = co_await rpc(name, params);
        // An answer that is no object, or has no text id, gives an empty string here and not an
        // error.
        co_return answer.toObject().value(QLatin1String("id")).toString();
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

QCoro::Task<QHash<QString, ForwardOrigin>> SupabaseMessageForwarding::origins(QStringList messageIds) {
    try {
        QJsonArray ids;
        for (const QString &id : messageIds) {
            ids.append(id);
        }
        const QJsonObject params{{QStringLiteral("p_message_ids"), ids}};
        const QString name = QStringLiteral("message_forward_origins");
        const QJsonValue answer = co_await rpc(name, params);
        QHash<QString, ForwardOrigin> out;
        for (const QJsonValue &v : answer.toArray()) {
            const QJsonObject row = v.toObject();
            const QJsonValue id = row.value(QLatin1String("message_id"));
            // Rows without a text message_id are dropped, and a later row for the same message
            // replaces the earlier one.
            if (id.isString()) {
                out.insert(id.toString(), ForwardOrigin::fromRow(row));
            }
        }
        co_return out;
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

// An empty result means the lookup worked but found no origin. That is remembered too, so the id
// isn't asked for again; a failed lookup is not, so a later call tries anew.
QCoro::Task<std::optional<ForwardOrigin>> ForwardOriginLoader::load(QString messageId) {
    // await-safe: this `it` ends with its `if`; the one after the wait is another, made then
    if (const auto it = _loaded.constFind(messageId); it != _loaded.constEnd()) {
        co_return *it;
    }
    std::shared_ptr<detail::OriginBatch> batch = _inFlight.value(messageId);
    if (!batch) {
        // Only the first id of a batch starts the timer. It fires once control is back in the
        // event loop, so ids asked for until then join the same batch.
        if (!_gathering) {
            _gathering = std::make_shared<detail::OriginBatch>();
            QTimer::singleShot(0, this, [this] { flush(); });
        }
        batch = _gathering;
        batch->ids.append(messageId);
        _inFlight.insert(messageId, batch);
    }
    // A batch that is already done won't signal again, so waiting on it would hang. After the wait
    // only the local batch and id are used, no loader member.
    if (!batch->done) {
        co_await nextSignal(batch.get(), &detail::OriginBatch::settled);
    }
    if (const auto e = batch->errors.constFind(messageId); e != batch->errors.constEnd()) {
        std::rethrow_exception(*e);
    }
    const auto it = batch->found.constFind(messageId);
    co_return it == batch->found.constEnd() ? std::nullopt : std::optional<ForwardOrigin>(*it);
}

void ForwardOriginLoader::flush() {
    // Clearing _gathering first makes new ids start a fresh batch, while ids already in this one
    // still find it through _inFlight.
    std::shared_ptr<detail::OriginBatch> batch = std::exchange(_gathering, nullptr);
    if (!batch) {
        return;
    }
    // Rounds up to the number of chunks: were kBatch 100, 250 ids would give 349 / 100 = 3. It
    // must be set before the loop, since a run() that ends at once already counts it down.
    batch->running = int((batch->ids.size() + kBatch - 1) / kBatch);
    QPointer<ForwardOriginLoader> self(this);
    // The calls settle the batch; keep what they found once all have ended.
    detail::OriginBatch *raw = batch.get();
    // Connected before any chunk starts, so an early end isn't missed. The raw pointer avoids a
    // cycle: a shared one held by the batch's own connection would keep the batch alive.
    QObject::connect(raw, &detail::OriginBatch::settled, this, [self, raw] {
        if (self) {
            self->settle(raw);
        }
    });
    for (qsizetype start = 0; start < batch->ids.size(); start += kBatch) {
        // Dropping the task doesn't stop the coroutine, which holds its own shared pointers to the
        // batch and the forwarding.
        auto job = run(_forwarding, batch, batch->ids.mid(start, kBatch));
        Q_UNUSED(job);
    }
}

void ForwardOriginLoader::settle(detail::OriginBatch *batch) {
    for (const QString &id : batch->ids) {
        // Removes the entry only if it still points to this batch, so another batch's entry for
        // the id stays.
        if (_inFlight.value(id).get() == batch) {
            _inFlight.remove(id);
        }
        if (!batch->errors.contains(id)) {
            const auto it = batch->found.constFind(id);
            _loaded.insert(id, it == batch->found.constEnd() ? std::nullopt : std::optional<ForwardOrigin>(*it));
        }
    }
}

QCoro::Task<void> ForwardOriginLoader::run(std::shared_ptr<MessageForwarding> forwarding,
                                           std::shared_ptr<detail::OriginBatch> batch, QStringList ids) {
    try {
        const QHash<QString, ForwardOrigin> found = co_await forwarding->origins(ids);
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            if (ids.contains(it.key())) {
                batch->found.insert(it.key(), it.value());
            }
        }
    } catch (...) {
        // Nobody awaits this task, so the error is stored for each id of this chunk and load()
        // rethrows it. Other chunks keep their results.
        const std::exception_ptr error = std::current_exception();
        for (const QString &id : ids) {
            batch->errors.insert(id, error);
        }
    }
    // Reached after success and failure alike, or the waiters would never wake. done is set before
    // the signal so that a load() called while it is being delivered doesn't wait.
    if (--batch->running == 0) {
        batch->done = true;
        Q_EMIT batch->settled();
    }
}

}  // namespace vantery::messages
