/*
 * Streams a chunk source into one signed PUT and throws unless the answer has a 2xx status. The
 * network pulls from `CountingBody`, whose signals re-arm a single watchdog: first for the start,
 * then after each chunk, then for the answer. `PutState` gathers what can end the transfer (the
 * watchdog, a bad body, a lost connection, the finished reply), keeps the first failure and wakes
 * the coroutine once. The coroutine then releases the reply before the body, because the reply
 * reads from it.
 */
#include "vantery/core/files/signed_upload.h"

#include <QtCore/QTimer>

#include <stdexcept>
#include <string>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/core/files/signed_link_client.h"

namespace vantery {

CountingBody::CountingBody(ChunkSource source, qint64 length) : _source(std::move(source)), _length(length) {
    open(QIODevice::ReadOnly);
}

// Adds Qt's own buffer, the unread rest of the chunk, and 1 while the end is unknown. A 100-byte
// chunk read up to 40 gives 61 with an empty buffer. Without the extra 1, the device would look
// finished between two chunks.
qint64 CountingBody::bytesAvailable() const {
    return QIODevice::bytesAvailable() + (_failure ? 0 : qint64(_chunk.size() - _offset)) +
           (_ended || _failure ? 0 : 1);
}

void CountingBody::fail(const std::string &why) {
    if (!_failure) {
        _failure = std::make_exception_ptr(std::logic_error(why));
        Q_EMIT failed();
    }
}

// Replaces the current chunk, so call it only when that chunk is used up. False means the source
// ended, the body failed or no chunk is there yet; `_ended` and `_failure` tell which.
bool CountingBody::pull() {
    while (!_ended && !_failure) {
        std::optional<QByteArray> next = _source();
        if (!next) {
            _ended = true;
            if (_total != _length) {
                fail("upload: " + std::to_string(_total) + " bytes, not " + std::to_string(_length));
            } else {
                Q_EMIT ended();
            }
            return false;
        }
        if (next->isEmpty()) {
            // The source has no chunk yet (it is read from elsewhere): ask again shortly.
            if (!_retryPending) {
                _retryPending = true;
                QTimer::singleShot(1, this, [this] {
                    _retryPending = false;
                    Q_EMIT readyRead();
                });
            }
            return false;
        }
        // Checked before the chunk is handed on, so surplus bytes never reach the network. With
        // 100,000 declared and 65,536 counted, a chunk of 34,464 still fits and one of 34,465
        // fails.
        if (_total + next->size() > _length) {
            fail("upload: more than " + std::to_string(_length) + " bytes");
            return false;
        }
        _total += next->size();
        _chunk = std::move(*next);
        _offset = 0;
        return true;
    }
    return false;
}

// Returns -1 after a failure or at the end, and 0 when the next chunk is not there yet, which
// makes the reader wait for `readyRead`.
qint64 CountingBody::readData(char *data, qint64 maxSize) {
    if (_failure) {
        return -1;
    }
    if (_offset == _chunk.size() && !pull()) {
        if (_failure) {
            return -1;
        }
        return _ended && maxSize > 0 ? -1 : 0;
    }
    const qint64 n = std::min<qint64>(maxSize, _chunk.size() - _offset);
    memcpy(data, _chunk.constData() + _offset, size_t(n));
    _offset += n;
    if (_offset == _chunk.size()) {
        _chunk = QByteArray();
        _offset = 0;
        // `_total` already includes the whole chunk from `pull()`, so it is reported only once the
        // chunk's last byte is handed over.
        Q_EMIT taken(_total);
        if (_total == _length) {
            // The declared length is in: the source must end here.
            pull();
        }
    }
    return n;
}

// 150,000 bytes come out as 65,536, 65,536 and 18,928, then none. The array must also stay
// unchanged, as only its data pointer is held. `chunk` must be positive: an empty view would mean
// "not there yet" and be asked for forever.
ChunkSource chunkViews(const QByteArray &bytes, qsizetype chunk) {
    // Shared, because `std::function` copies its callable: all copies advance one position.
    auto offset = std::make_shared<qsizetype>(0);
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    return [offset, data, size, chunk]() -> std::optional<QByteArray> {
        if (*offset >= size) {
            return std::nullopt;
        }
        const qsizetype n = std::min(chunk, size - *offset);
        QByteArray view = QByteArray::fromRawData(data + *offset, n);
        *offset += n;
        return view;
    };
}

namespace {

// The state owns the watchdog, so the timer's callback holds it weakly; a strong reference would
// keep both alive in a cycle.
struct PutState {
    detail::TransferSettled signal;
    std::shared_ptr<TimerFactory> timers;
    std::unique_ptr<Timer> watchdog;
    std::exception_ptr failure;
    SignedLinkReply *reply = nullptr;
    bool stopped = false;
    bool settled = false;

    void settle() {
        if (!settled) {
            settled = true;
            Q_EMIT signal.settled();
        }
    }
    // The first failure wins; the request is aborted once.
    void stop(std::exception_ptr error) {
        // Stored before the abort below, since aborting can finish the reply and settle the
        // transfer at once, and the real cause must be there by then.
        if (!failure) {
            failure = std::move(error);
        }
        if (!stopped) {
            stopped = true;
            if (reply) {
                reply->abort();
            }
        }
        settle();
    }
};

// Replaces the running limit, so only the latest one counts.
void waitAtMost(const std::shared_ptr<PutState> &state, std::chrono::milliseconds limit) {
    if (state->watchdog) {
        state->watchdog->cancel();
    }
    std::weak_ptr<PutState> weak = state;
    auto onTimeout = [weak, limit] {
        if (auto s = weak.lock()) {
            s->stop(std::make_exception_ptr(TimeoutException(QStringLiteral("The upload stopped"), limit)));
        }
    };
    state->watchdog = state->timers->oneShot(limit, onTimeout);
}

}  // namespace

QCoro::Task<void> putPresignedStream(SignedLinkClient &http, UploadTicket ticket, ChunkSource chunks, qint64 length,
                                     SignedPutOptions options) {
    auto state = std::make_shared<PutState>();
    state->timers = options.timers ? options.timers : systemTimerFactory();
    std::exception_ptr outcome;
    int status = 0;
    {
        CountingBody body(std::move(chunks), length);
        const UploadTimeouts timeouts = options.timeouts;
        const ProgressFn onProgress = options.onProgress;
        QObject::connect(&body, &CountingBody::taken, &body, [state, onProgress, timeouts](qint64 total) {
            if (onProgress && !state->stopped) {
                onProgress(total);
            }
            waitAtMost(state, timeouts.stall);
        });
        QObject::connect(&body, &CountingBody::ended, &body,
                         [state, timeouts, length] { waitAtMost(state, timeouts.answerFor(length)); });
        CountingBody *bodyPtr = &body;
        QObject::connect(&body, &CountingBody::failed, &body, [state, bodyPtr] { state->stop(bodyPtr->failure()); });

        std::function<void()> unregister;
        if (options.connectionLoss) {
            std::weak_ptr<PutState> weak = state;
            const QString uri = safeUrlText(ticket.url);
            auto onLoss = [weak, uri] {
                if (auto s = weak.lock()) {
                    s->stop(std::make_exception_ptr(ConnectionLostException(uri)));
                }
            };
            // Registered before the request exists: a loss at this point finds no reply to abort,
            // but it is recorded and settles the state, so the wait below is skipped.
            unregister = options.connectionLoss->onNextLoss(onLoss);
        }

        std::unique_ptr<SignedLinkReply> reply = http.put(ticket.url, signedLinkHeaders(ticket.headers), &body, length);
        state->reply = reply.get();
        SignedLinkReply *raw = reply.get();  // await-safe: into `reply`, this frame's own until it is let go below
        // Every answer's body is read to its end and dropped.
        QObject::connect(raw, &SignedLinkReply::readable, raw, [raw] { raw->read(raw->bytesAvailable()); });
        QObject::connect(raw, &SignedLinkReply::finished, raw, [state, raw] {
            raw->read(raw->bytesAvailable());
            state->settle();
        });
        waitAtMost(state, timeouts.start);
        // A refused link is finished from the start, and a failure may have settled the state
        // already. Waiting for a signal that has gone by would never end.
        if (!raw->isFinished() && !state->settled) {
            co_await nextSignal(&state->signal, &detail::TransferSettled::settled);
        }
        if (state->watchdog) {
            state->watchdog->cancel();
        }
        if (unregister) {
            unregister();
        }
        // The state's failure goes first because an aborted reply reports only that it was
        // aborted, which would hide the timeout or lost connection behind it.
        if (state->failure) {
            outcome = state->failure;
        } else if (std::exception_ptr e = raw->failure()) {
            outcome = e;
        } else {
            status = raw->status();
        }
        // Cleared before the reply is destroyed, so a late `stop()` has nothing to abort.
        state->reply = nullptr;
        state->stopped = true;
        reply.reset();
    }
    // A 3xx counts as refused too, because the client does not follow redirects.
    if (!outcome && (status < 200 || status > 299)) {
        outcome = std::make_exception_ptr(putFailedException(status));
    }
    if (outcome) {
        throw *AppException::from(outcome);
    }
}

// `bytes` is held by this coroutine's frame, which lasts until the awaited upload is done, so the
// views into it stay valid.
QCoro::Task<void> putPresigned(SignedLinkClient &http, UploadTicket ticket, QByteArray bytes,
                               SignedPutOptions options) {
    const qint64 length = bytes.size();
    ChunkSource views = chunkViews(bytes);
    auto putting = putPresignedStream(http, std::move(ticket), std::move(views), length, std::move(options));
    co_await std::move(putting);
}

}  // namespace vantery
