#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider.h"

class QObject;

namespace vantery {

class ProviderContainer;
class ProviderSubscription;
class TimerFactory;
class Timer;

// Stops every local remote-input host session at once. The host plugs its stop-all in
// with setRemoteInputStopAll; until a host exists there is nothing to stop.
void stopAllRemoteControl();
void setRemoteInputStopAll(std::function<void()> stopAll);

// The process-wide guard that ends remote control of this computer when the app exits,
// the process gets a termination signal, an error reaches the error hooks, the user signs
// out or another user signs in. Local input is always stopped synchronously first.
class RemoteControlSafety {
public:
    using StopAllAction = std::function<void()>;
    using ExitHook = std::function<QCoro::Task<void>()>;
    using ExitHookId = quint64;
    // Ends this device's open grants of `userId` in the backend; `keepOwnSessions` spares
    // grants of this device's live sessions. No grants exist yet: the default does nothing,
    // and the remote-control repository fills this seam.
    using GrantSweep = std::function<QCoro::Task<void>(const QString &userId, bool keepOwnSessions)>;
    using ProcessExit = std::function<void(int code)>;

    static constexpr std::chrono::milliseconds kExitLimit{500};
    // A termination signal asks the app to quit; the process ends at the latest after this
    // (the quit preparation's 3500 ms and the exit hooks' 500 ms).
    static constexpr std::chrono::milliseconds kQuitLimit{4000};

    // The defaults: stopAllRemoteControl, 500 ms for exit hooks, no hooks, real timers.
    RemoteControlSafety();
    RemoteControlSafety(StopAllAction stopAll, std::shared_ptr<TimerFactory> timers,
                        std::chrono::milliseconds exitLimit = kExitLimit);
    ~RemoteControlSafety();
    RemoteControlSafety(const RemoteControlSafety &) = delete;
    RemoteControlSafety &operator=(const RemoteControlSafety &) = delete;

    // Puts a framework-error hook and an uncaught-error hook in front of the current ones;
    // each stops remote control, then hands the error on. Only the first call has an effect.
    void installErrorHooks();

    // Wires app exit, termination signals, a before-sign-out hook and the sweep on user
    // change. Only the first call has an effect.
    void attach(ProviderContainer &container);
    bool attached() const { return _container != nullptr; }

    // Runs the stop-all action; a failure is logged, never thrown.
    void stopAll();

    ExitHookId addExitHook(ExitHook hook);
    void removeExitHook(ExitHookId id);

    // Stops remote control, waits for the exit hooks at most the exit limit, answers
    // that the app may exit (always true).
    QCoro::Task<bool> onExitRequested();
    void onDetach() { stopAll(); }
    // Stops remote control, waits for every exit hook, then sweeps all of this device's
    // grants of the signed-in user. Never fails.
    QCoro::Task<void> beforeSignOut();

    void setGrantSweep(GrantSweep sweep) { _sweep = std::move(sweep); }
    // How a termination signal ends the process when the quit does not end it in time, or at
    // a second signal (tests replace it).
    void setProcessExit(ProcessExit exit) { _processExit = std::move(exit); }
    // How a termination signal asks the app to quit: the desktop shell's quit where there is
    // one, else the end of the event loop.
    void setQuit(std::function<void()> quit) { _quit = std::move(quit); }

private:
    struct Hook {
        ExitHookId id;
        ExitHook run;
    };
    QCoro::Task<void> runExitHooks(std::optional<std::chrono::milliseconds> limit);
    QCoro::Task<void> sweep(QString userId, bool keepOwnSessions);
    void onUserId(const std::optional<QString> &userId);
    void onTerminationSignal();
    void exitBlocking();

    StopAllAction _stopAll;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _exitLimit;
    std::vector<Hook> _exitHooks;
    ExitHookId _nextHookId = 1;
    bool _errorHooksInstalled = false;
    std::optional<QString> _lastUserId;
    ProviderContainer *_container = nullptr;
    GrantSweep _sweep;
    ProcessExit _processExit;
    std::function<void()> _quit;
    std::unique_ptr<Timer> _quitWatchdog;
    bool _terminating = false;
    std::unique_ptr<QObject> _anchor;  // context of Qt connections; dies with this object
    std::unique_ptr<ProviderSubscription> _userSubscription;
    std::function<void()> _cancelSignals;
    std::shared_ptr<bool> _alive;
};

// The guard every reader gets; start-up overrides it with the one whose hooks it installed.
extern const Provider<std::shared_ptr<RemoteControlSafety>> remoteControlSafetyProvider;

}  // namespace vantery
