/*
 * Wraps a peer connection and its transceivers so that their asynchronous calls go through guard()
 * under a step name, while the inner object does the work. The guarded calls capture a copy of the
 * inner pointer, so a running step does not depend on the wrapper. Transceivers that come back are
 * wrapped as well, which puts later calls on them under the same guard. close() runs its own race
 * between the inner close and a timer. The guard must be owned by a shared_ptr, because wrapping
 * calls shared_from_this().
 */
#include "vantery/features/calls/engine/negotiation_guard.h"

namespace vantery::calls {

namespace {

// Sends a transceiver's asynchronous calls through the connection's guard. receiverTrack() returns
// at once, so it goes straight to the inner object.
class GuardedTransceiver : public PeerTransceiver {
public:
    GuardedTransceiver(std::shared_ptr<NegotiationGuard> guard, PeerTransceiverPtr inner)
        : _guard(std::move(guard)), _inner(std::move(inner)) {}

    QCoro::Task<std::optional<QString>> mid() override {
        auto inner = _inner;
        return _guard->guard<std::optional<QString>>(QStringLiteral("mid"), [inner] { return inner->mid(); });
    }
    QCoro::Task<void> stop() override {
        auto inner = _inner;
        return _guard->guard<void>(QStringLiteral("stop"), [inner] { return inner->stop(); });
    }
    QCoro::Task<void> setCodecPreferences(QString kind, QStringList mimeTypes) override {
        auto inner = _inner;
        return _guard->guard<void>(QStringLiteral("setCodecPreferences"),
                                   [inner, kind, mimeTypes] { return inner->setCodecPreferences(kind, mimeTypes); });
    }
    QCoro::Task<void> replaceTrack(rtc::MediaTrackPtr track) override {
        auto inner = _inner;
        return _guard->guard<void>(QStringLiteral("replaceTrack"), [inner, track] { return inner->replaceTrack(track); });
    }
    rtc::MediaTrackPtr receiverTrack() override { return _inner->receiverTrack(); }

private:
    // A strong reference: the guard lives at least as long as any transceiver it has wrapped.
    std::shared_ptr<NegotiationGuard> _guard;
    PeerTransceiverPtr _inner;
};

}  // namespace

NegotiationGuard::NegotiationGuard(PeerConnectionPtr inner, std::shared_ptr<TimerFactory> timers, TimeoutCallback onTimeout)
    : _inner(std::move(inner)), _timers(std::move(timers)), _onTimeout(std::move(onTimeout)) {}

PeerTransceiverPtr NegotiationGuard::wrap(PeerTransceiverPtr transceiver) {
    // Null is a valid input, as a mid look-up that finds nothing gives null, and it must stay null
    // for the caller's test.
    if (!transceiver) return nullptr;
    // A transceiver already wrapped is returned unchanged; a second layer would put each call
    // through two guarded steps.
    if (dynamic_cast<GuardedTransceiver *>(transceiver.get())) return transceiver;
    return std::make_shared<GuardedTransceiver>(shared_from_this(), std::move(transceiver));
}

QCoro::Task<rtc::SignalingState> NegotiationGuard::signalingState() {
    auto inner = _inner;
    return guard<rtc::SignalingState>(QStringLiteral("signalingState"), [inner] { return inner->signalingState(); });
}

QCoro::Task<void> NegotiationGuard::rollback() {
    auto inner = _inner;
    return guard<void>(QStringLiteral("rollback"), [inner] { return inner->rollback(); });
}

// g++ 12 destroys temporaries of a full expression holding a co_await twice: the steps are
// made outside any coroutine and only named tasks are awaited.
QCoro::Task<PeerTransceiverPtr> NegotiationGuard::wrapped(QCoro::Task<PeerTransceiverPtr> step) {
    // An exception from the step leaves through this await, so wrapping happens only for a step
    // that succeeded.
    PeerTransceiverPtr t = co_await std::move(step);
    co_return wrap(std::move(t));
}

QCoro::Task<PeerTransceiverPtr> NegotiationGuard::addSendTransceiver(QString kind, QList<SendEncoding> encodings,
                                                                     rtc::MediaTrackPtr track) {
    // The lambda holds copies of all arguments, so it does not refer to this call's parameters
    // after the method returns.
    auto inner = _inner;
    QCoro::Task<PeerTransceiverPtr> step = guard<PeerTransceiverPtr>(
        QStringLiteral("addTransceiver"), [inner, kind, encodings, track] { return inner->addSendTransceiver(kind, encodings, track); });
    return wrapped(std::move(step));
}

QCoro::Task<SessionDescription> NegotiationGuard::createOffer() {
    auto inner = _inner;
    return guard<SessionDescription>(QStringLiteral("createOffer"), [inner] { return inner->createOffer(); });
}

QCoro::Task<SessionDescription> NegotiationGuard::createAnswer() {
    auto inner = _inner;
    return guard<SessionDescription>(QStringLiteral("createAnswer"), [inner] { return inner->createAnswer(); });
}

QCoro::Task<void> NegotiationGuard::setLocalDescription(SessionDescription description) {
    auto inner = _inner;
    return guard<void>(QStringLiteral("setLocalDescription"), [inner, description] { return inner->setLocalDescription(description); });
}

QCoro::Task<void> NegotiationGuard::setRemoteDescription(SessionDescription description) {
    auto inner = _inner;
    return guard<void>(QStringLiteral("setRemoteDescription"),
                       [inner, description] { return inner->setRemoteDescription(description); });
}

QCoro::Task<std::optional<SessionDescription>> NegotiationGuard::localDescription() {
    auto inner = _inner;
    return guard<std::optional<SessionDescription>>(QStringLiteral("localDescription"), [inner] { return inner->localDescription(); });
}

QCoro::Task<PeerTransceiverPtr> NegotiationGuard::transceiverForMid(QString mid) {
    auto inner = _inner;
    // The native look-up may itself wait up to 5000 ms for a track, and this step hands guard() a
    // matching 5000 ms, an argument the other steps leave empty or out.
    QCoro::Task<PeerTransceiverPtr> step = guard<PeerTransceiverPtr>(
        QStringLiteral("transceiverForMid"), [inner, mid] { return inner->transceiverForMid(mid); },
        std::chrono::milliseconds(5000));
    return wrapped(std::move(step));
}

QCoro::Task<PeerDataChannelPtr> NegotiationGuard::createDataChannel(QString label, int id, std::optional<int> maxRetransmits,
                                                                    bool ordered) {
    auto inner = _inner;
    return guard<PeerDataChannelPtr>(
        QStringLiteral("createDataChannel"),
        [inner, label, id, maxRetransmits, ordered] { return inner->createDataChannel(label, id, maxRetransmits, ordered); },
        {},
        // A channel made after the step gave up is never handed on.
        [](PeerDataChannelPtr late) {
            if (!late) return;
            try {
                late->close();
            } catch (...) {
            }
        });
}

QCoro::Task<void> NegotiationGuard::close() {
    // Shared by this coroutine, the forwarding of the inner close and the timer, so it stays valid
    // for whichever of them ends last.
    auto race = std::make_shared<Race<void>>();
    race->done->start();
    QCoro::Task<void> closing = _inner->close();
    forward<void>(std::move(closing), race);
    std::unique_ptr<Timer> timer = _timers->oneShot(kStepLimit, [race] {
        // If the close has already settled the race, a late timer must not finish it a second time
        // or mark it as timed out.
        if (race->settled) return;
        race->settled = true;
        race->timedOut = true;
        race->done->finish();
    });
    QFuture<void> settled = race->done->future();
    co_await settled;
    // A timeout is logged and then treated as a normal end, so the caller's teardown goes on. An
    // error from a close that ended within the limit is rethrown below.
    if (race->timedOut) {
        RealtimeLog::warning(QStringLiteral("closing the peer connection did not complete within 60000 ms"));
        co_return;
    }
    if (race->error) std::rethrow_exception(race->error);
}

}  // namespace vantery::calls
