/*
 * Fetches one signed link and hands its body out in chunks. getPresigned starts the request, waits
 * for the head under a timer, turns any status but 200 into an error and returns a DownloadedBody.
 * That handle and the running reads share one WatchedBody, whose moved signal wakes a waiting
 * reader when the reply has data, ends or stalls. SupabaseFileDownloads::get wraps this, tells the
 * connectivity signals whether the server answered, and passes failures on as AppException.
 */
#include "vantery/core/files/signed_download.h"

#include <stdexcept>
#include <string>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/files/signed_upload.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace detail {

// Shared by the DownloadedBody handles and any read in progress, so dropping a handle during a
// read doesn't free the reply.
struct WatchedBody {
    std::unique_ptr<SignedLinkReply> reply;
    std::shared_ptr<TimerFactory> timers;
    std::chrono::milliseconds stall{30000};
    TransferSettled moved;  // a chunk arrived or the transfer ended
    bool done = false;
    bool stalled = false;

    void abort() {
        done = true;
        if (reply) {
            reply->abort();
        }
    }
};

}  // namespace detail

namespace {

constexpr qint64 kChunk = 65536;

QCoro::Task<std::optional<QByteArray>> nextOf(std::shared_ptr<detail::WatchedBody> body) {
    for (;;) {
        // The order matters. A stall also aborts the reply and sets done, so it is tested first,
        // or it would pass for an end or another failure. Buffered bytes come next, so a finished
        // transfer gives its data before its end or its error.
        if (body->stalled) {
            throw TimeoutException(QStringLiteral("The download stopped"), body->stall);
        }
        if (body->reply->bytesAvailable() > 0) {
            co_return body->reply->read(kChunk);
        }
        if (body->reply->isFinished() || body->done) {
            body->done = true;
            if (std::exception_ptr e = body->reply->failure()) {
                std::rethrow_exception(e);
            }
            co_return std::nullopt;
        }
        // Waiting for a chunk: only now does the stall watchdog run.
        std::weak_ptr<detail::WatchedBody> weak = body;
        // The weak pointer keeps the timer from prolonging the body's life. stalled is set before
        // the signal, so the woken loop throws the timeout.
        auto onStall = [weak] {
            if (auto b = weak.lock()) {
                if (!b->done) {
                    b->stalled = true;
                    b->abort();
                    Q_EMIT b->moved.settled();
                }
            }
        };
        // Each wait gets a new watchdog: the limit is on silence, not on the whole download. With
        // a stall of 30 s, a chunk every 20 s can go on for hours.
        std::unique_ptr<Timer> watchdog = body->timers->oneShot(body->stall, onStall);
        co_await nextSignal(&body->moved, &detail::TransferSettled::settled);
        watchdog->cancel();
    }
}

QCoro::Task<QByteArray> readAllOf(DownloadedBody body, qint64 maxBytes) {
    // A declared length of 400 with maxBytes 1000 makes the limit 400; without a length it is
    // 1000.
    const qint64 limit = body.length() ? std::min(maxBytes, *body.length()) : maxBytes;
    QByteArray out;
    for (;;) {
        auto reading = body.next();
        std::optional<QByteArray> chunk = co_await std::move(reading);
        if (!chunk) {
            break;
        }
        // Tested before the append, so out never grows past the limit; the cancel stops a transfer
        // that nobody will read on.
        if (out.size() + chunk->size() > limit) {
            body.cancel();
            throw std::length_error("download: more than " + std::to_string(limit) + " bytes");
        }
        out.append(*chunk);
    }
    co_return out;
}

struct HeadWait {
    detail::TransferSettled signal;
    bool timedOut = false;
    bool settled = false;
    void settle() {
        // Head, finish and timeout can each call this; only the first emits.
        if (!settled) {
            settled = true;
            Q_EMIT signal.settled();
        }
    }
};

}  // namespace

DownloadedBody::DownloadedBody(std::shared_ptr<detail::WatchedBody> body, std::optional<qint64> length)
    : _body(std::move(body)), _length(length) {}

QCoro::Task<std::optional<QByteArray>> DownloadedBody::next() { return nextOf(_body); }

QCoro::Task<QByteArray> DownloadedBody::readAll(qint64 maxBytes) { return readAllOf(*this, maxBytes); }

void DownloadedBody::cancel() {
    if (!_body->done) {
        _body->abort();
    }
}

QCoro::Task<DownloadedBody> getPresigned(SignedLinkClient &http, QUrl url, std::shared_ptr<TimerFactory> timers,
                                         DownloadTimeouts timeouts) {
    auto body = std::make_shared<detail::WatchedBody>();
    body->timers = timers ? timers : systemTimerFactory();
    body->stall = timeouts.stall;
    body->reply = http.get(url);
    SignedLinkReply *raw = body->reply.get();  // await-safe: into `body`, this frame's own, which keeps its reply
    auto wait = std::make_shared<HeadWait>();
    QObject::connect(raw, &SignedLinkReply::head, &wait->signal, [wait] { wait->settle(); });
    // A transfer can end without a head; without this line such a failure would wait for the
    // timer.
    QObject::connect(raw, &SignedLinkReply::finished, &wait->signal, [wait] { wait->settle(); });
    std::weak_ptr<HeadWait> weakWait = wait;
    const std::chrono::milliseconds answer = timeouts.answer;
    auto onTimeout = [weakWait, raw] {
        if (auto w = weakWait.lock()) {
            // Marked before the abort, which could itself emit finished and settle the wait; the
            // code after the wait must find it set.
            w->timedOut = true;
            raw->abort();
            w->settle();
        }
    };
    std::unique_ptr<Timer> timer = body->timers->oneShot(answer, onTimeout);
    // If the reply is over by now, its signals have passed and the wait would last until the
    // timer.
    if (!raw->isFinished()) {
        co_await nextSignal(&wait->signal, &detail::TransferSettled::settled);
    }
    timer->cancel();
    if (wait->timedOut) {
        body->abort();
        throw TimeoutException(QStringLiteral("No answer to the download"), answer);
    }
    if (raw->status() == 0) {
        std::exception_ptr failure = raw->failure();
        if (!failure) {
            failure = std::make_exception_ptr(HttpClientException(QStringLiteral("the transfer failed")));
        }
        std::rethrow_exception(failure);
    }
    // Connected only after the head: bytes that came earlier are found by the bytesAvailable test
    // in nextOf. b is a raw pointer, as a shared one would let the reply keep its own owner alive;
    // the connections end with moved, which is part of the body.
    QObject::connect(raw, &SignedLinkReply::readable, &body->moved, [b = body.get()] { Q_EMIT b->moved.settled(); });
    QObject::connect(raw, &SignedLinkReply::finished, &body->moved, [b = body.get()] { Q_EMIT b->moved.settled(); });
    const int status = raw->status();
    if (status != 200) {
        // The refusal's body is read to its end and dropped, then the request is done with.
        DownloadedBody drained(body, std::nullopt);
        std::exception_ptr ignored;
        try {
            for (;;) {
                auto reading = drained.next();
                if (!(co_await std::move(reading))) {
                    break;
                }
            }
        } catch (...) {
            // A failure while draining is dropped, so the caller still gets the error for the
            // status.
            ignored = std::current_exception();
        }
        body->abort();
        throw downloadFailedException(status);
    }
    co_return DownloadedBody(body, raw->length());
}

// Reports once, when the head is in or has failed; a stall while the body is read later does not
// reach the connectivity signals.
QCoro::Task<DownloadedBody> SupabaseFileDownloads::get(QUrl url) {
    std::exception_ptr failure;
    bool answered = false;
    std::optional<DownloadedBody> body;
    // By value: the downloads may be let go while the request runs.
    const std::shared_ptr<ConnectivitySignals> connectivity = _signals;
    try {
        auto getting = getPresigned(*_http, url, _timers);
        body.emplace(co_await std::move(getting));
    } catch (const AppException &) {
        // A status other than 200: the server answered.
        answered = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (connectivity) {
        // A 404 counts as success here: the server was reached though the download failed.
        // Timeouts and broken transfers are reported as failures.
        if (!failure || answered) {
            connectivity->requestSucceeded();
        } else {
            connectivity->requestFailed(failure);
        }
    }
    if (failure) {
        throw *AppException::from(failure);
    }
    co_return std::move(*body);
}

const Provider<std::shared_ptr<FileDownloads>> fileDownloadsProvider(QStringLiteral("fileDownloadsProvider"),
                                                                     [](Ref &ref) -> std::shared_ptr<FileDownloads> {
                                                                         return std::make_shared<SupabaseFileDownloads>(
                                                                             ref.watch(r2HttpClientProvider),
                                                                             ref.watch(connectivitySignalsProvider),
                                                                             ref.watch(timerFactoryProvider));
                                                                     });

}  // namespace vantery
