/*
 * Sends feedback reports and dismissals to the backend as remote calls, and connects reports to
 * the outbox. enqueueFeedback stores a payload; on replay FeedbackSubmitHandler hands it to the
 * remote's submit and lets FeedbackException::of classify a failure. A transient failure goes back
 * to the outbox as the original error, a permanent one as the short text of wire(), which fromWire
 * can split again.
 */
#include "vantery/features/feedback/data/feedback_remote.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::feedback {

namespace {

// Passes from one JSON library to the other by way of text. A payload that is not a JSON object
// comes out as an empty object.
QJsonObject toObject(const outbox::JsonMap &map) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(map.dump())).object();
}

// Raised when the call itself succeeded but its answer has no id string.
class FeedbackAnswerError : public std::runtime_error {
public:
    FeedbackAnswerError() : std::runtime_error("feedback_submit returned no id") {}
};

// The parameters are taken by value because the coroutine frame must own them across the await. It
// also holds the shared abort signal, of which rpc gets only a raw pointer. The client is not
// owned and has to outlive the call.
QCoro::Task<QJsonValue> runRpc(SupabaseClient *client, QString name, QJsonObject params,
                               std::shared_ptr<AbortSignal> abort) {
    // Thrown inside the coroutine, so a missing client reaches whoever awaits the task like any
    // other failed call.
    if (!client) throw AuthSessionMissingException();
    QJsonValue answer = co_await client->rpc(name, params, abort.get());
    co_return answer;
}

std::optional<QString> nonBlankText(const QJsonValue &value) {
    if (!value.isString() || value.toString().trimmed().isEmpty()) return std::nullopt;
    return value.toString().trimmed();
}

// A backend message that equals one of these exactly is passed on as the exception's code.
const QStringList &refusalCodes() {
    static const QStringList codes{
        QStringLiteral("not_allowed"),          QStringLiteral("feedback_guest"),
        QStringLiteral("feedback_unavailable"), QStringLiteral("feedback_off"),
        QStringLiteral("feedback_app_unavailable"), QStringLiteral("invalid_files"),
        QStringLiteral("file_video_not_allowed"), QStringLiteral("file_too_large"),
        QStringLiteral("source_message_invalid"), QStringLiteral("idempotency_conflict"),
        QStringLiteral("feedback_already_sent"), QStringLiteral("feedback_confirm_closed"),
        QStringLiteral("feedback_limit"),       QStringLiteral("message_not_found")};
    return codes;
}

}  // namespace

// Goes from the specific to the general: an error already classified is returned as it is, then
// backend refusals are matched by message, then connection trouble, and whatever is left becomes
// "unexpected".
FeedbackException FeedbackException::of(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error) return FeedbackException(QStringLiteral("unexpected"));
    try {
        std::rethrow_exception(error);
    } catch (const FeedbackException &e) {
        return e;
    } catch (...) {
    }
    const std::exception_ptr inner = outbox::unwrapOutboxError(error);
    try {
        std::rethrow_exception(inner);
    } catch (const PostgrestException &e) {
        if (isOrgReadOnlyError(inner)) return FeedbackException(QStringLiteral("org_read_only"));
        if (e.message == QLatin1String("feedback_limit")) {
            std::optional<QDateTime> retryAt;
            // The hint carries the time from which a retry is possible. 12:00 with offset +02:00
            // is stored as 10:00 UTC; a hint that doesn't parse leaves retryAt empty without
            // losing the refusal.
            if (const auto hint = nonBlankText(e.hint)) {
                const QDateTime at = QDateTime::fromString(*hint, Qt::ISODateWithMs);
                if (at.isValid()) retryAt = at.toUTC();
            }
            return FeedbackException(e.message, nonBlankText(e.details), retryAt);
        }
        if (refusalCodes().contains(e.message)) return FeedbackException(e.message);
        // Has to come after the list: "invalid_files" is listed and keeps its own code, while an
        // unlisted message such as "invalid_title" is folded into "invalid".
        if (e.message.startsWith(QLatin1String("invalid_"))) return FeedbackException(QStringLiteral("invalid"));
    } catch (...) {
    }
    // Backend errors with an unknown message also get here. "offline" is the one code
    // isTransient() accepts, so this result makes replay report a transient failure.
    if (isNetworkError(inner) || outbox::isTransientError(error)) return FeedbackException(QStringLiteral("offline"));
    return FeedbackException(QStringLiteral("unexpected"));
}

// Splits at the first colon only, so "a:b:c" gives code "a" and detail "b:c". The wire text has no
// room for retryAt, which is therefore empty after reading back.
FeedbackException FeedbackException::fromWire(const QString &wire) {
    const qsizetype colon = wire.indexOf(QLatin1Char(':'));
    if (colon < 0) return FeedbackException(wire);
    return FeedbackException(wire.left(colon), wire.mid(colon + 1));
}

SupabaseFeedbackRemote::SupabaseFeedbackRemote(ClientReader client, RequestLimits limits)
    : _client(std::move(client)), _limits(std::move(limits)) {}

QCoro::Task<FeedbackSubmitted> SupabaseFeedbackRemote::submit(outbox::JsonMap payload) {
    // The client is looked up for each call. Without a reader or a client the pointer is null, and
    // runRpc turns that into an error.
    SupabaseClient *c = _client ? _client() : nullptr;
    const QJsonObject params = toObject(payload);
    // Captures by value, so the request doesn't depend on this function's locals whenever the
    // limits run it.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, params](std::shared_ptr<AbortSignal> abort) {
            return runRpc(c, QStringLiteral("feedback_submit"), params, std::move(abort));
        };
    const QJsonValue answer = co_await _limits.run<QJsonValue>(std::move(request));
    const QJsonObject object = answer.toObject();
    if (!object.value(QLatin1String("id")).isString()) throw FeedbackAnswerError();
    FeedbackSubmitted submitted{object.value(QLatin1String("id")).toString(), std::nullopt};
    // The message id is optional; a missing one doesn't fail the submission.
    if (object.value(QLatin1String("message_id")).isString()) {
        submitted.messageId = object.value(QLatin1String("message_id")).toString();
    }
    co_return submitted;
}

QCoro::Task<void> SupabaseFeedbackRemote::dismiss(QString messageId) {
    SupabaseClient *c = _client ? _client() : nullptr;
    const QJsonObject params{{QStringLiteral("p_message_id"), messageId}};
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [c, params](std::shared_ptr<AbortSignal> abort) {
            return runRpc(c, QStringLiteral("feedback_dismiss"), params, std::move(abort));
        };
    // The answer is dropped; a dismissal fails only by throwing.
    co_await _limits.run<QJsonValue>(std::move(request));
}

const Provider<std::shared_ptr<FeedbackRemote>> feedbackRemoteProvider(
    QStringLiteral("feedbackRemoteProvider"), [](Ref &ref) -> std::shared_ptr<FeedbackRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // Captures the container and reads the client at call time, so the remote doesn't hold on
        // to the client that existed when it was built. The container must outlive the remote.
        SupabaseFeedbackRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        return std::make_shared<SupabaseFeedbackRemote>(std::move(client),
                                                       RequestLimits(std::move(loss), std::move(timers)));
    });

QCoro::Task<qint64> enqueueFeedback(outbox::Outbox &queue, outbox::JsonMap payload) {
    // Has to be read before the payload is moved into the queue. A payload without p_id is still
    // queued, under an empty id, and replay then rejects it.
    const QString id = outbox::jsonText(payload, "p_id").value_or(QString());
    qint64 seq = co_await queue.enqueue(outbox::OutboxOp::submitFeedback, id, kFeedbackEntityTable, std::move(payload));
    co_return seq;
}

QCoro::Task<outbox::OutboxResult> FeedbackSubmitHandler::replay(outbox::OutboxEntry entry) {
    // An entry without p_id is given up at once, without a call to the backend.
    if (!outbox::jsonText(entry.payload, "p_id")) co_return outbox::OutboxResult::permanent(QStringLiteral("unexpected"));
    std::exception_ptr failure;
    try {
        auto submitting = _remote->submit(entry.payload);
        co_await std::move(submitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return outbox::OutboxResult::done();
    const FeedbackException e = FeedbackException::of(failure);
    if (e.isTransient()) co_return outbox::OutboxResult::transient(failure);
    co_return outbox::OutboxResult::permanent(e.wire());
}

namespace {
outbox::OutboxHandlerList feedbackHandlers(Ref &ref, const QString &) {
    return {std::make_shared<FeedbackSubmitHandler>(ref.watch(feedbackRemoteProvider))};
}
}  // namespace

void registerFeedbackOutboxHandlers() {
    // Hands over the factory rather than finished handlers; each call of it builds a handler
    // around the remote from the given Ref.
    outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::feedback, &feedbackHandlers);
}

}  // namespace vantery::feedback
