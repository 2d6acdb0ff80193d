/*
 * Folds three kinds of evidence, the system's network report, the realtime socket and the outcome
 * of requests, into one ConnectivityState. A dropped socket turns online into connecting and
 * starts a grace timer; if the state is still connecting when it fires, it becomes offline.
 * Offline is left only when the socket comes up or a request gets through to an answer, not when
 * the system reports a network again. The providers at the end build the controller, feed it from
 * optional sources and publish its state.
 */
#include "vantery/core/connectivity/connectivity_controller.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/connectivity/realtime_socket_source.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

void OsNetworkController::set(std::optional<bool> value) {
    if (!_disposed && state() != value) {
        setState(value);
    }
}

ConnectivityController::ConnectivityController(std::shared_ptr<TimerFactory> timers, bool osOffline)
    : Controller<ConnectivityState>(osOffline ? ConnectivityState::offline : ConnectivityState::online),
      _timers(std::move(timers)),
      _osOffline(osOffline) {}

// The grace callback captures a raw `this`; clearing the shared flag makes it return before
// touching the object.
ConnectivityController::~ConnectivityController() {
    *_alive = false;
    cancelGrace();
}

void ConnectivityController::set(ConnectivityState next) {
    if (!mounted() || state() == next) {
        return;
    }
    setState(next);
}

// A fired timer stays in `_grace`, so a non-null pointer alone does not mean that the grace is
// running.
bool ConnectivityController::graceRunning() const { return _grace && _grace->isActive(); }

void ConnectivityController::startGrace() {
    cancelGrace();
    std::weak_ptr<bool> alive = _alive;
    _grace = _timers->oneShot(graceDelay, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) {
            return;
        }
        // The fired timer stays in place until the next start or cancel replaces it: it
        // must not be destroyed from inside its own callback.
        if (mounted() && state() == ConnectivityState::connecting) {
            set(ConnectivityState::offline);
        }
    });
}

void ConnectivityController::cancelGrace() {
    if (_grace) {
        _grace->cancel();
    }
}

// An empty value means the system's answer is unknown and changes nothing. A missing network turns
// the state offline at once, without a grace.
void ConnectivityController::osNetwork(std::optional<bool> hasNetwork) {
    if (!hasNetwork) {
        return;
    }
    if (!*hasNetwork) {
        _osOffline = true;
        cancelGrace();
        set(ConnectivityState::offline);
        return;
    }
    // Only the flag is cleared: having a network does not prove that the server can be reached, so
    // the state waits for the socket or a request.
    _osOffline = false;
}

void ConnectivityController::realtime(bool up) {
    if (up) {
        if (_reached) {
            _reached->reached();
        }
        _socket = Socket::up;
        cancelGrace();
        set(ConnectivityState::online);
        return;
    }
    _socket = Socket::down;
    // A socket that drops while offline is no news; moving to connecting here would show progress
    // that nothing supports.
    if (state() == ConnectivityState::offline) {
        return;
    }
    set(ConnectivityState::connecting);
    // Repeated drops do not extend a running grace, so the time to offline counts from the first
    // one.
    if (!graceRunning()) {
        startGrace();
    }
}

// With the socket idle there is no connection to wait for, so connecting ends as online; an
// offline state stays as it is.
void ConnectivityController::realtimeIdle() {
    _socket = Socket::idle;
    if (state() == ConnectivityState::connecting) {
        cancelGrace();
        set(ConnectivityState::online);
    }
}

void ConnectivityController::requestSucceeded() {
    if (_reached) {
        _reached->reached();
    }
    // The server answered but the socket is still down, so the state becomes connecting, even from
    // offline, and the grace starts afresh.
    if (_socket == Socket::down) {
        set(ConnectivityState::connecting);
        startGrace();
        return;
    }
    cancelGrace();
    set(ConnectivityState::online);
}

void ConnectivityController::requestFailed(std::exception_ptr error) {
    // An error of another kind, such as a refusal by the server, still shows that it was reached,
    // and counts as a success.
    if (!isNetworkError(error)) {
        requestSucceeded();
        return;
    }
    // A live socket outweighs one failed request, unless the system has reported that there is no
    // network.
    if (_socket == Socket::up && !_osOffline) {
        return;
    }
    cancelGrace();
    set(ConnectivityState::offline);
}

const Provider<std::shared_ptr<ServerReached>> serverReachedProvider(
    QStringLiteral("serverReachedProvider"), [](Ref &) { return std::make_shared<ServerReached>(); },
    ProviderLifetime::KeepAlive);

// Separate from timerFactoryProvider: overriding that one leaves the grace timer on the system
// factory.
const Provider<std::shared_ptr<TimerFactory>> connectivityTimerProvider(
    QStringLiteral("connectivityTimerProvider"), [](Ref &) { return systemTimerFactory(); },
    ProviderLifetime::KeepAlive);

// Null unless overridden; osNetworkProvider then has nothing to listen to.
const Provider<std::shared_ptr<OsNetworkSource>> osNetworkSourceProvider(
    QStringLiteral("osNetworkSourceProvider"), [](Ref &) { return std::shared_ptr<OsNetworkSource>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<OsNetworkController>> osNetworkProvider(
    QStringLiteral("osNetworkProvider"),
    [](Ref &ref) {
        auto controller = std::make_shared<OsNetworkController>();
        ref.onDispose([weak = std::weak_ptr<OsNetworkController>(controller)] {
            if (auto c = weak.lock()) {
                c->dispose();
            }
        });
        if (auto source = ref.read(osNetworkSourceProvider)) {
            std::weak_ptr<OsNetworkController> weak = controller;
            auto stop = source->listen([weak](bool hasNetwork) {
                if (auto c = weak.lock()) {
                    c->set(hasNetwork);
                }
            });
            // `stop` ends the source's reports when the provider is disposed.
            ref.onDispose(std::move(stop));
        }
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<RealtimeSocketSource>> realtimeSocketSourceProvider(
    QStringLiteral("realtimeSocketSourceProvider"), [](Ref &) { return std::shared_ptr<RealtimeSocketSource>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<ConnectivityController>> connectivityControllerProvider(
    QStringLiteral("connectivityControllerProvider"),
    [](Ref &ref) {
        auto timers = ref.read(connectivityTimerProvider);
        auto os = ref.read(osNetworkProvider);
        // Only a definite "no network" starts the controller offline; an unknown state starts it
        // online.
        const bool osOffline = os->state().has_value() && !*os->state();
        auto controller = std::make_shared<ConnectivityController>(std::move(timers), osOffline);
        controller->setServerReached(ref.read(serverReachedProvider));
        std::weak_ptr<ConnectivityController> weak = controller;
        ref.onDispose([weak] {
            if (auto c = weak.lock()) {
                c->cancelGrace();
            }
        });
        if (auto source = ref.read(realtimeSocketSourceProvider)) {
            auto down = [weak] {
                if (auto c = weak.lock()) {
                    c->realtime(false);
                }
            };
            auto idle = [weak] {
                if (auto c = weak.lock()) {
                    c->realtimeIdle();
                }
            };
            auto up = [weak] {
                if (auto c = weak.lock()) {
                    c->realtime(true);
                }
            };
            // The callbacks go in the order down, idle, up.
            ref.onDispose(source->listen(down, idle, up));
        }
        // Passes on later changes of the system's report; the one known at creation went in
        // through the constructor.
        ref.listen<std::shared_ptr<OsNetworkController>>(osNetworkProvider,
                                                         [weak](const std::shared_ptr<OsNetworkController> &os) {
                                                             if (auto c = weak.lock()) {
                                                                 c->osNetwork(os->state());
                                                             }
                                                         });
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<ConnectivityState> connectivityProvider(
    QStringLiteral("connectivityProvider"),
    [](Ref &ref) { return ref.watch(connectivityControllerProvider)->state(); }, ProviderLifetime::KeepAlive);

// Hands out the same controller as its ConnectivitySignals interface, so what callers report
// reaches the state published above.
const Provider<std::shared_ptr<ConnectivitySignals>> connectivitySignalsProvider(
    QStringLiteral("connectivitySignalsProvider"),
    [](Ref &ref) -> std::shared_ptr<ConnectivitySignals> { return ref.read(connectivityControllerProvider); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
