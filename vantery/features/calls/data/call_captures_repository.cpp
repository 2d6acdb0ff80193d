/*
 * Talks to the backend about call captures: it lists them, stops one, starts notes, and reads or
 * changes an organisation's notes switch. Each request fetches the client, awaits one reply and
 * reads it leniently, so an unexpected shape gives a default where a plain value is returned.
 * Exceptions are carried out of the handler and translated once below it. Two reads first ask
 * whether the backend simply lacks the feature; the requests that change something report that as
 * an error.
 */
#include "vantery/features/calls/data/call_captures_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::calls {

SupabaseCallCapturesRepository::SupabaseCallCapturesRepository(std::function<SupabaseClient *()> client)
    : _client(std::move(client)) {}

// Called inside the try blocks, so a missing client takes the same error path as a failed request.
SupabaseClient *SupabaseCallCapturesRepository::clientOrThrow() const {
    SupabaseClient *c = _client ? _client() : nullptr;
    if (!c) throw AuthSessionMissingException();
    return c;
}

// Needs a non-null error, since rethrowing a null exception_ptr is undefined; the callers check
// first. PostgREST answers PGRST202 for an unknown function and PGRST205 for an unknown table, and
// 42P01 is PostgreSQL's own code for an undefined table. Any other exception, or one without a
// code, is not "missing".
bool SupabaseCallCapturesRepository::missing(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code && (*e.code == QLatin1String("PGRST202") || *e.code == QLatin1String("PGRST205") ||
                          *e.code == QLatin1String("42P01"));
    } catch (...) {
    }
    return false;
}

// The id is taken by value because the coroutine outlives the caller's expression while it waits.
// A reply that is not an array gives an empty list, and elements that are not objects are skipped.
QCoro::Task<QList<CallCapture>> SupabaseCallCapturesRepository::fetchState(QString callId) {
    std::exception_ptr failure;
    QList<CallCapture> out;
    try {
        auto call = clientOrThrow()->rpc(QStringLiteral("call_capture_state"), QJsonObject{{QStringLiteral("p_call"), callId}});
        const QJsonValue reply = co_await std::move(call);
        if (reply.isArray()) {
            for (const QJsonValue &v : reply.toArray())
                if (v.isObject()) out.append(CallCapture::fromRow(v.toObject()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Tested on the raw failure, before mapping, because missing() recognises only a
        // PostgrestException.
        if (missing(failure)) co_return QList<CallCapture>{};
        std::rethrow_exception(mapCallCaptureError(failure, CallCaptureAction::start));
    }
    co_return out;
}

QCoro::Task<bool> SupabaseCallCapturesRepository::stop(QString captureId) {
    std::exception_ptr failure;
    bool stopped = false;
    try {
        auto call = clientOrThrow()->rpc(QStringLiteral("stop_call_capture"), QJsonObject{{QStringLiteral("p_capture"), captureId}});
        const QJsonValue reply = co_await std::move(call);
        // The comparison is with JSON true itself: a missing key, null, 1 or "true" all give
        // false.
        stopped = reply.isObject() && reply.toObject().value(QLatin1String("stopped")) == QJsonValue(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(mapCallCaptureError(failure, CallCaptureAction::stop));
    co_return stopped;
}

// The caller supplies the request id, which travels as p_id. The reply is parsed inside the try,
// so an exception from parsing is mapped like a failed request.
QCoro::Task<CallCaptureStarted> SupabaseCallCapturesRepository::startNotes(QString callId, QString requestId,
                                                                          QString agentSessionId) {
    std::exception_ptr failure;
    CallCaptureStarted started;
    try {
        auto call = clientOrThrow()->rpc(QStringLiteral("start_call_capture"),
                                         QJsonObject{{QStringLiteral("p_id"), requestId},
                                                     {QStringLiteral("p_call"), callId},
                                                     {QStringLiteral("p_kind"), QStringLiteral("notes")},
                                                     {QStringLiteral("p_session"), agentSessionId}});
        const QJsonValue reply = co_await std::move(call);
        started = CallCaptureStarted::fromJson(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(mapCallCaptureError(failure, CallCaptureAction::start));
    co_return started;
}

QCoro::Task<bool> SupabaseCallCapturesRepository::notesEnabled(QString orgId) {
    std::exception_ptr failure;
    // Notes count as on until a row says otherwise, so an organisation without a settings row has
    // them enabled.
    bool enabled = true;
    try {
        auto read = clientOrThrow()
                        ->from(QStringLiteral("org_capture_settings"))
                        .select(QStringLiteral("notes_enabled"))
                        .eq(QStringLiteral("org_id"), orgId)
                        .limit(1)
                        .execute();
        const QJsonValue rows = co_await std::move(read);
        const QJsonArray list = rows.toArray();
        // Only an explicit false switches off: no rows or {"notes_enabled": null} gives true,
        // {"notes_enabled": false} gives false.
        if (!list.isEmpty()) enabled = list.first().toObject().value(QLatin1String("notes_enabled")) != QJsonValue(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No table is the opposite of no row: without the table the answer is off.
        if (missing(failure)) co_return false;
        throw *AppException::from(failure);
    }
    co_return enabled;
}

QCoro::Task<int> SupabaseCallCapturesRepository::setNotesEnabled(QString orgId, bool enabled) {
    std::exception_ptr failure;
    int discarded = 0;
    try {
        auto call = clientOrThrow()->rpc(QStringLiteral("set_org_notetaker"),
                                         QJsonObject{{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_enabled"), enabled}});
        const QJsonValue reply = co_await std::move(call);
        const QJsonValue n = reply.isObject() ? reply.toObject().value(QLatin1String("discarded")) : QJsonValue();
        // Only a JSON number is taken, so 3 gives 3 while "3", null or a missing key leaves 0.
        if (n.isDouble()) discarded = int(n.toDouble());
    } catch (...) {
        failure = std::current_exception();
    }
    // There is no check for a missing procedure here, so flipping the switch on a backend without
    // it fails visibly instead of seeming to work.
    if (failure) std::rethrow_exception(mapCallCaptureError(failure, CallCaptureAction::settings));
    co_return discarded;
}

const Provider<std::shared_ptr<CallCapturesRepository>> callCapturesRepositoryProvider(
    QStringLiteral("callCapturesRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<CallCapturesRepository> {
        // The getter returns the pointer captured when the provider was built and does not look it
        // up again. If that pointer is null, requests fail in clientOrThrow().
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        return std::make_shared<SupabaseCallCapturesRepository>([client] { return client; });
    }, ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
