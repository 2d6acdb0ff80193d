/*
 * Reduces the connection state and a summary of the outbox to the one thing the strip should show.
 * Setters store their input, and those for connection and writes also start or drop two one-shot
 * timers. All of them end in `reevaluate`, which publishes the result of `evaluate` only if it
 * differs from the current state. The timer callbacks take the same path, so the order of
 * precedence lives in `evaluate` alone. The provider builds the controller and forwards later
 * connection changes to it.
 */
#include "vantery/features/home/application/connectivity_bar_controller.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

QString keyName(ConnectivityBarKind kind) {
    switch (kind) {
        case ConnectivityBarKind::hidden:
            return QStringLiteral("hidden");
        case ConnectivityBarKind::offline:
            return QStringLiteral("offline");
        case ConnectivityBarKind::connecting:
            return QStringLiteral("connecting");
        case ConnectivityBarKind::slow:
            return QStringLiteral("slow");
        case ConnectivityBarKind::notSent:
            return QStringLiteral("notSent");
    }
    return {};
}

ConnectivityBarWrites ConnectivityBarWrites::of(const QList<ConnectivityBarEntry> &entries) {
    ConnectivityBarWrites writes;
    for (const ConnectivityBarEntry &e : entries) {
        if (e.op == QLatin1String("saveDraft") || e.op == QLatin1String("markRead")) continue;
        const bool inflight = e.state == QLatin1String("inflight");
        // Only an attachment in flight is an upload; a queued one is pending. When it moves from
        // queued to in flight its number leaves `pending`, which `setWrites` takes for progress.
        if (e.op == QLatin1String("sendMessageWithAttachment") && inflight) {
            writes.uploading = true;
        } else if (inflight || e.state == QLatin1String("queued")) {
            writes.pending.insert(e.seq);
        } else if (e.state == QLatin1String("failed")) {
            writes.failed.insert(e.seq);
        }
    }
    return writes;
}

const Provider<std::shared_ptr<ConnectivityBarController>> connectivityBarProvider(
    QStringLiteral("connectivityBarProvider"), [](Ref &ref) {
        auto controller = std::make_shared<ConnectivityBarController>(ref.read(connectivityTimerProvider),
                                                                      ref.read(connectivityProvider));
        // Weak, so that the listener doesn't keep the controller alive.
        std::weak_ptr<ConnectivityBarController> weak = controller;
        ref.listen<ConnectivityState>(connectivityProvider, [weak](const ConnectivityState &state) {
            if (auto c = weak.lock()) c->setConnectivity(state);
        });
        return controller;
    },
    // The shell reads it once and keeps the controller: it must go on following the
    // connection for as long as the app runs, not only while someone listens.
    ProviderLifetime::KeepAlive);

ConnectivityBarController::ConnectivityBarController(std::shared_ptr<TimerFactory> timers, ConnectivityState initial,
                                                     ConnectivityBarWrites writes, std::optional<QDateTime> updatedAt)
    : _timers(std::move(timers)), _connectivity(initial), _updatedAt(std::move(updatedAt)) {
    // Starting in `connecting` gets the full delay, as no offline state came before it.
    if (_connectivity == ConnectivityState::connecting) armConnecting();
    setWrites(std::move(writes));
    setState(evaluate());
}

// Defined here because the header only forward-declares `Timer`, and destroying the `unique_ptr`
// members needs the complete type.
ConnectivityBarController::~ConnectivityBarController() = default;

// The first match wins: offline, connecting, slow, then failures. While the connecting delay still
// runs, its check falls through and failed writes can show.
ConnectivityBarState ConnectivityBarController::evaluate() const {
    const int memoryUnsent = _inMemory ? int(_writes.pending.size()) : 0;
    if (_connectivity == ConnectivityState::offline) {
        return {ConnectivityBarKind::offline, 0, _updatedAt, memoryUnsent};
    }
    if (_connectivity == ConnectivityState::connecting && _connectingShown) return {ConnectivityBarKind::connecting};
    if (_connectivity == ConnectivityState::online && _slow && !_writes.pending.isEmpty()) {
        return {ConnectivityBarKind::slow, 0, std::nullopt, memoryUnsent, _diskFull};
    }
    // Hidden only if every failed number was dismissed. With {1, 2, 3} dismissed, a failure of 4
    // shows all four, not just the new one.
    if (_writes.failed.isEmpty() || _dismissed.contains(_writes.failed)) return {};
    return {ConnectivityBarKind::notSent, int(_writes.failed.size())};
}

void ConnectivityBarController::reevaluate() {
    const ConnectivityBarState next = evaluate();
    if (next != state()) setState(next);
}

void ConnectivityBarController::setConnectivity(ConnectivityState next) {
    const ConnectivityState previous = _connectivity;
    _connectivity = next;
    if (next != ConnectivityState::connecting) {
        _connectingTimer.reset();
        _connectingShown = false;
    } else if (previous == ConnectivityState::offline) {
        // Coming from offline the strip is already visible, so waiting again would make it vanish
        // for ten seconds.
        _connectingTimer.reset();
        _connectingShown = true;
    } else if (!_connectingShown) {
        armConnecting();
    }
    if (next == ConnectivityState::online) {
        armSlow();
    } else {
        resetSlow();
    }
    reevaluate();
}

void ConnectivityBarController::armConnecting() {
    // Repeated `connecting` reports keep the running timer, so they can't postpone the notice.
    if (_connectingTimer && _connectingTimer->isActive()) return;
    // Capturing `this` relies on the controller owning the timer: it must be dropped no later than
    // the controller.
    _connectingTimer = _timers->oneShot(std::chrono::milliseconds(kDelayMs), [this] {
        if (_connectivity != ConnectivityState::connecting) return;
        _connectingShown = true;
        reevaluate();
    });
}

void ConnectivityBarController::setWrites(ConnectivityBarWrites writes) {
    bool completed = false;
    // Compares old with new, so it must run before `_writes` is replaced. From {1, 2} to {2}, 1
    // has left and counts as progress, even if it left by failing.
    for (const qint64 seq : _writes.pending) {
        if (!writes.pending.contains(seq)) {
            completed = true;
            break;
        }
    }
    _writes = std::move(writes);
    // Forgets dismissed numbers that no longer fail, so a retried write that fails again is shown.
    _dismissed.intersect(_writes.failed);
    // Must come before `armSlow`, which does nothing while `_slow` is set or the timer runs. Newly
    // added writes alone don't restart the wait.
    if (completed || _writes.pending.isEmpty() || _writes.uploading) resetSlow();
    armSlow();
    reevaluate();
}

void ConnectivityBarController::armSlow() {
    if (_slow || (_slowTimer && _slowTimer->isActive()) || _connectivity != ConnectivityState::online ||
        _writes.pending.isEmpty() || _writes.uploading) {
        return;
    }
    _slowTimer = _timers->oneShot(std::chrono::milliseconds(kDelayMs), [this] {
        _slow = true;
        reevaluate();
    });
}

void ConnectivityBarController::resetSlow() {
    _slowTimer.reset();
    _slow = false;
}

void ConnectivityBarController::setUpdatedAt(std::optional<QDateTime> updatedAt) {
    _updatedAt = std::move(updatedAt);
    reevaluate();
}

void ConnectivityBarController::setInMemory(bool inMemory) {
    _inMemory = inMemory;
    reevaluate();
}

void ConnectivityBarController::setDiskFull(bool full) {
    _diskFull = full;
    reevaluate();
}

void ConnectivityBarController::dismiss() {
    _dismissed.unite(_writes.failed);
    reevaluate();
}

}  // namespace vantery
