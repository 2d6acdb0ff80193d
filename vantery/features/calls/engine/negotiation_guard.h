#pragma once

// Runs every peer-connection call that can hang in the native layer as a named step with a
// time limit. An overrun step releases its negotiation count, logs the overrun, and fails
// with the error of the time-out callback (the session turns it into negotiationTimeout); a
// result that arrives later is disposed of.

#include <QtCore/QCoreApplication>
#include <QtCore/QPromise>
#include <QCoroFuture>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/native_negotiation.h"
#include "vantery/features/calls/engine/peer_connection.h"
#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

// A step that overran, when no time-out callback is installed.
class NegotiationTimeoutError : public std::runtime_error, public LogSafeCoded {
public:
    NegotiationTimeoutError(QString step_, qint64 limitMs_)
        : std::runtime_error("negotiation step timed out"), step(std::move(step_)), limitMs(limitMs_) {}
    std::optional<QString> logSafeCode() const override { return QStringLiteral("negotiationTimeout"); }
    QString step;
    qint64 limitMs;
};

// Completes a race in a later turn of the event loop: finished from inside the chain of
// resumptions that delivered the inner result, the waiting step was not resumed (observed).
inline void finishLater(const std::shared_ptr<QPromise<void>> &done) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { done->finish(); }, Qt::QueuedConnection);
}

template <class T>
using GuardValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

class NegotiationGuard : public PeerConnection, public std::enable_shared_from_this<NegotiationGuard> {
public:
    using TimeoutCallback = std::function<std::exception_ptr(const QString &step)>;
    static constexpr std::chrono::milliseconds kStepLimit{60000};

    NegotiationGuard(PeerConnectionPtr inner, std::shared_ptr<TimerFactory> timers, TimeoutCallback onTimeout = {});

    Broadcast<rtc::PeerConnectionState> &onConnectionState() override { return _inner->onConnectionState(); }
    Broadcast<rtc::IceConnectionState> &onIceConnectionState() override { return _inner->onIceConnectionState(); }
    QCoro::Task<rtc::SignalingState> signalingState() override;
    QCoro::Task<void> rollback() override;
    QCoro::Task<PeerTransceiverPtr> addSendTransceiver(QString kind, QList<SendEncoding> encodings,
                                                       rtc::MediaTrackPtr track) override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<std::optional<SessionDescription>> localDescription() override;
    QCoro::Task<PeerTransceiverPtr> transceiverForMid(QString mid) override;
    QCoro::Task<QJsonArray> getStats() override { return _inner->getStats(); }
    QCoro::Task<PeerDataChannelPtr> createDataChannel(QString label, int id, std::optional<int> maxRetransmits,
                                                      bool ordered) override;
    QCoro::Task<void> close() override;

    // Wraps a transceiver once: a guarded one comes back as it is.
    PeerTransceiverPtr wrap(PeerTransceiverPtr transceiver);

    // Runs one named step within the limit plus `extra`. Not a coroutine itself: g++ 12 mangles
    // a coroutine's by-value parameter made from a converted temporary (a lambda given as a
    // std::function), so the inner call starts here and only its task goes on.
    template <class T>
    QCoro::Task<T> guard(const QString &step, const std::function<QCoro::Task<T>()> &call,
                         std::chrono::milliseconds extra = {}, const std::function<void(GuardValue<T>)> &late = {});

private:
    template <class T>
    struct Race;
    QCoro::Task<PeerTransceiverPtr> wrapped(QCoro::Task<PeerTransceiverPtr> step);
    template <class T>
    QCoro::Task<T> guarded(QString step, QCoro::Task<T> inner, std::shared_ptr<AbandonSignal> abandon,
                           std::chrono::milliseconds limit, std::shared_ptr<Race<T>> race);
    template <class T>
    static QCoro::Task<void> forward(QCoro::Task<T> inner, std::shared_ptr<Race<T>> race);

    PeerConnectionPtr _inner;
    std::shared_ptr<TimerFactory> _timers;
    TimeoutCallback _onTimeout;
};

template <class T>
struct NegotiationGuard::Race {
    using Value = GuardValue<T>;
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();
    bool settled = false;
    bool timedOut = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::function<void(Value)> late;
};

template <class T>
QCoro::Task<void> NegotiationGuard::forward(QCoro::Task<T> inner, std::shared_ptr<Race<T>> race) {
    using Value = typename Race<T>::Value;
    try {
        std::optional<Value> v;
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            v.emplace();
        } else {
            v.emplace(co_await std::move(inner));
        }
        if (!race->settled) {
            race->settled = true;
            race->value = std::move(v);
            finishLater(race->done);
        } else if (race->late) {
            race->late(std::move(*v));
        }
    } catch (...) {
        if (!race->settled) {  // a late failure is ignored
            race->settled = true;
            race->error = std::current_exception();
            finishLater(race->done);
        }
    }
}

template <class T>
QCoro::Task<T> NegotiationGuard::guard(const QString &step, const std::function<QCoro::Task<T>()> &call,
                                       std::chrono::milliseconds extra, const std::function<void(GuardValue<T>)> &late) {
    auto race = std::make_shared<Race<T>>();
    race->done->start();
    race->late = late;
    auto abandon = std::make_shared<AbandonSignal>();
    QCoro::Task<T> inner = NativeNegotiation::releasingOn<QCoro::Task<T>>(abandon, call);
    return guarded<T>(step, std::move(inner), std::move(abandon), kStepLimit + extra, std::move(race));
}

template <class T>
QCoro::Task<T> NegotiationGuard::guarded(QString step, QCoro::Task<T> inner, std::shared_ptr<AbandonSignal> abandon,
                                         std::chrono::milliseconds limit, std::shared_ptr<Race<T>> race) {
    forward<T>(std::move(inner), race);
    auto onLimit = [race] {
        if (race->settled) return;
        race->settled = true;
        race->timedOut = true;
        race->done->finish();
    };
    std::unique_ptr<Timer> timer = _timers->oneShot(limit, onLimit);
    // The guard may go with its connection while the step runs: what it reads after is copied.
    const TimeoutCallback onTimeout = _onTimeout;
    QFuture<void> settled = race->done->future();
    co_await settled;
    if (race->timedOut) {
        abandon->complete();
        const QString message = step + QStringLiteral(" did not complete within ") + QString::number(limit.count()) +
                                QStringLiteral(" ms");
        RealtimeLog::warning(message);
        if (onTimeout) std::rethrow_exception(onTimeout(step));
        throw NegotiationTimeoutError(step, limit.count());
    }
    if (race->error) std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}

}  // namespace vantery::calls
