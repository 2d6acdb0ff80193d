#pragma once

#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

#include <chrono>
#include <memory>
#include <optional>

namespace vantery {

class OsNetworkSource;
class RealtimeSocketSource;
class Timer;
class TimerFactory;

// What the operating system last said: no value (not answered yet), a network, or none.
// Answers that arrive while its provider is still being built count too (a source may
// answer from inside listen()); after disposal nothing changes.
class OsNetworkController final : public Controller<std::optional<bool>> {
public:
    OsNetworkController() = default;
    void set(std::optional<bool> value);
    void dispose() { _disposed = true; }

private:
    bool _disposed = false;
};

// Whether the backend has answered since start (a request it answered, or the realtime
// socket up). Clean-ups that judge local data by the device's clock wait for it.
class ServerReached final : public Controller<bool> {
public:
    ServerReached() : Controller<bool>(false) {}
    void reached() {
        if (!state()) {
            setState(true);
        }
    }
};

// The connectivity state machine, fed by the OS signal, the realtime socket and the
// outcome of every backend request.
class ConnectivityController final : public Controller<ConnectivityState>, public ConnectivitySignals {
public:
    static constexpr std::chrono::milliseconds graceDelay{8000};

    ConnectivityController(std::shared_ptr<TimerFactory> timers, bool osOffline);
    ~ConnectivityController() override;

    void requestSucceeded() override;
    void requestFailed(std::exception_ptr error) override;

    // The socket opened (true) or failed or closed unexpectedly (false).
    void realtime(bool up);
    // The app closed the socket itself.
    void realtimeIdle();
    // A new answer of the operating system.
    void osNetwork(std::optional<bool> hasNetwork);

    // Stops the grace timer; the controller's provider is going away.
    void cancelGrace();
    // Told when the backend answers.
    void setServerReached(std::shared_ptr<ServerReached> reached) { _reached = std::move(reached); }

private:
    enum class Socket { idle, up, down };

    void set(ConnectivityState next);
    void startGrace();
    bool graceRunning() const;

    std::shared_ptr<TimerFactory> _timers;
    Socket _socket = Socket::idle;
    bool _osOffline = false;
    std::unique_ptr<Timer> _grace;
    std::shared_ptr<ServerReached> _reached;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Timers of the grace period; tests replace it.
extern const Provider<std::shared_ptr<TimerFactory>> connectivityTimerProvider;
// The OS network source; none by default, start-up provides the platform one.
extern const Provider<std::shared_ptr<OsNetworkSource>> osNetworkSourceProvider;
extern const Provider<std::shared_ptr<OsNetworkController>> osNetworkProvider;
// The realtime socket source; none by default, the backend client provides one.
extern const Provider<std::shared_ptr<RealtimeSocketSource>> realtimeSocketSourceProvider;
extern const Provider<std::shared_ptr<ConnectivityController>> connectivityControllerProvider;
// Whether the backend has answered since start; watch it to hear when it first does.
extern const Provider<std::shared_ptr<ServerReached>> serverReachedProvider;
// The current state; watch it to follow changes.
extern const Provider<ConnectivityState> connectivityProvider;
// The controller as the reporting interface of the data layers.
extern const Provider<std::shared_ptr<ConnectivitySignals>> connectivitySignalsProvider;

}  // namespace vantery
