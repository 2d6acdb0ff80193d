#include "vantery/features/remote_control/remote_control_safety.h"

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/remote_control/termination_signals.h"

namespace vantery {

namespace {
std::mutex &stopAllMutex() {
    static std::mutex m;
    return m;
}
std::function<void()> &hostStopAll() {
    static std::function<void()> f;
    return f;
}

// Opens once every exit hook has finished, or when the time limit passes.
class HookGate : public QObject {
    Q_OBJECT
public:
    explicit HookGate(size_t pending) : remaining(pending) {}
    void finishOne() {
        if (remaining > 0 && --remaining == 0) {
            open();
        }
    }
    void open() {
        if (!isOpen) {
            isOpen = true;
            Q_EMIT opened();
        }
    }
    size_t remaining;
    bool isOpen = false;
Q_SIGNALS:
    void opened();
};

QCoro::Task<void> runOneHook(RemoteControlSafety::ExitHook hook, std::shared_ptr<HookGate> gate) {
    std::exception_ptr failure;
    try {
        QCoro::Task<void> task = hook();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logSafe(QStringLiteral("remote control: an exit hook failed"), failure);
    }
    gate->finishOne();
}
}  // namespace

void stopAllRemoteControl() {
    std::function<void()> stop;
    {
        std::lock_guard lock(stopAllMutex());
        stop = hostStopAll();
    }
    if (stop) {
        stop();
    }
}

void setRemoteInputStopAll(std::function<void()> stopAll) {
    std::lock_guard lock(stopAllMutex());
    hostStopAll() = std::move(stopAll);
}

RemoteControlSafety::RemoteControlSafety()
    : RemoteControlSafety(&stopAllRemoteControl, systemTimerFactory(), kExitLimit) {}

RemoteControlSafety::RemoteControlSafety(StopAllAction stopAll, std::shared_ptr<TimerFactory> timers,
                                         std::chrono::milliseconds exitLimit)
    : _stopAll(std::move(stopAll)),
      _timers(std::move(timers)),
      _exitLimit(exitLimit),
      _processExit([](int code) {
          std::fflush(nullptr);
          ::_exit(code);
      }),
      _quit([] { QCoreApplication::quit(); }),
      _anchor(std::make_unique<QObject>()),
      _alive(std::make_shared<bool>(true)) {}

RemoteControlSafety::~RemoteControlSafety() {
    // In the app the guard lives as long as the process; elsewhere nothing may call into
    // a dead guard: the hooks it installed check `_alive`, the rest is cancelled here.
    if (_cancelSignals) {
        _cancelSignals();
    }
    _userSubscription.reset();
}

void RemoteControlSafety::stopAll() {
    try {
        if (_stopAll) {
            _stopAll();
        }
    } catch (...) {
        logSafe(QStringLiteral("remote control: stopAll failed"), std::current_exception());
    }
}

namespace {
std::terminate_handler previousTerminate = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

[[noreturn]] void stopThenTerminate() {
    try {
        stopAllRemoteControl();
    } catch (...) {
    }
    if (previousTerminate) previousTerminate();
    std::abort();
}

void stopOnFatalMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtFatalMsg) {
        try {
            stopAllRemoteControl();  // qFatal aborts right after the handler
        } catch (...) {
        }
    }
    if (previousMessageHandler) previousMessageHandler(type, context, message);
}
}  // namespace

void RemoteControlSafety::installErrorHooks() {
    if (_errorHooksInstalled) {
        return;
    }
    _errorHooksInstalled = true;
    // An uncaught exception and a fatal error end the process without unwinding: release the
    // held input on the way (the host's stop-all is synchronous).
    static bool processHooks = false;
    if (!processHooks) {
        processHooks = true;
        previousTerminate = std::set_terminate(&stopThenTerminate);
        previousMessageHandler = qInstallMessageHandler(&stopOnFatalMessage);
    }
    std::weak_ptr<bool> alive = _alive;

    FrameworkErrorHook previousFramework = frameworkErrorHook();
    setFrameworkErrorHook([this, alive, previousFramework](const FrameworkErrorDetails &details) {
        if (alive.lock()) {
            stopAll();
        }
        if (previousFramework) {
            previousFramework(details);
        } else {
            // The toolkit's own presentation of an error: the debug log.
            logNativeError(details);
        }
    });

    UncaughtErrorHook previousUncaught = uncaughtErrorHook();
    setUncaughtErrorHook([this, alive, previousUncaught](const std::exception_ptr &error, const QString &stack) {
        if (alive.lock()) {
            stopAll();
        }
        return previousUncaught ? previousUncaught(error, stack) : false;
    });
}

void RemoteControlSafety::attach(ProviderContainer &container) {
    if (_container) {
        return;
    }
    _container = &container;
    std::weak_ptr<bool> alive = _alive;

    // Exit request: Qt announces the end of the event loop with aboutToQuit; the engine's
    // detach is the same moment here, and exit handling stops remote control first.
    if (auto *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, _anchor.get(), [this] { exitBlocking(); });
    }

    _cancelSignals = watchTerminationSignals([this, alive](int) {
        if (alive.lock()) {
            onTerminationSignal();
        }
    });

    container.read(signOutHooksProvider)->add([this, alive] {
        if (alive.lock()) {
            beforeSignOut();  // stops local input synchronously, the rest continues on its own
        }
    });

    _userSubscription = std::make_unique<ProviderSubscription>(container.listen(
        currentUserIdProvider,
        std::function<void(const std::optional<QString> &)>([this, alive](const std::optional<QString> &userId) {
            if (alive.lock()) {
                onUserId(userId);
            }
        }),
        true));
}

void RemoteControlSafety::onUserId(const std::optional<QString> &userId) {
    if (!userId || userId == _lastUserId) {
        return;
    }
    _lastUserId = userId;
    sweep(*userId, true);  // not awaited: failures only reach the log
}

QCoro::Task<void> RemoteControlSafety::sweep(QString userId, bool keepOwnSessions) {
    if (!_sweep) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> task = _sweep(userId, keepOwnSessions);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logSafe(QStringLiteral("remote control: the sweep could not read the grants"), failure);
    }
}

RemoteControlSafety::ExitHookId RemoteControlSafety::addExitHook(ExitHook hook) {
    const ExitHookId id = _nextHookId++;
    _exitHooks.push_back({id, std::move(hook)});
    return id;
}

void RemoteControlSafety::removeExitHook(ExitHookId id) {
    for (auto it = _exitHooks.begin(); it != _exitHooks.end(); ++it) {
        if (it->id == id) {
            _exitHooks.erase(it);
            return;
        }
    }
}

QCoro::Task<void> RemoteControlSafety::runExitHooks(std::optional<std::chrono::milliseconds> limit) {
    const std::vector<Hook> hooks = _exitHooks;  // later changes do not affect this run
    if (hooks.empty()) {
        co_return;
    }
    auto gate = std::make_shared<HookGate>(hooks.size());
    std::unique_ptr<Timer> timer;
    if (limit) {
        std::weak_ptr<HookGate> weakGate = gate;
        timer = afterRunningFor(*_timers, *limit, [weakGate] {
            if (auto g = weakGate.lock()) {
                g->open();
            }
        });
    }
    for (const Hook &hook : hooks) {
        runOneHook(hook.run, gate);  // each runs on; the gate counts them
    }
    if (!gate->isOpen) {
        co_await nextSignal(gate.get(), &HookGate::opened);
    }
}

QCoro::Task<bool> RemoteControlSafety::onExitRequested() {
    stopAll();
    QCoro::Task<void> hooks = runExitHooks(_exitLimit);
    co_await std::move(hooks);
    co_return true;
}

QCoro::Task<void> RemoteControlSafety::beforeSignOut() {
    stopAll();
    std::weak_ptr<bool> alive = _alive;
    {
        QCoro::Task<void> hooks = runExitHooks(std::nullopt);
        co_await std::move(hooks);
    }
    if (!alive.lock() || !_container) {
        co_return;
    }
    std::optional<QString> userId;
    try {
        userId = _container->read(currentUserIdProvider);
    } catch (...) {
        co_return;
    }
    if (userId) {
        QCoro::Task<void> task = sweep(*userId, false);
        co_await std::move(task);
    }
}

void RemoteControlSafety::onTerminationSignal() {
    // Held keys and buttons are released first; then the app quits as a user's quit does
    // (pages saved, calls left, databases closed), bounded, and a second signal ends it now.
    stopAll();
    if (_terminating || !_quit) {
        if (_processExit) _processExit(0);
        return;
    }
    _terminating = true;
    // Counted while the app runs, as the quit's own limit is: a stall must not end the process
    // before the quit saved what it saves.
    _quitWatchdog = afterRunningFor(*_timers, kQuitLimit, [this] {
        logSafe(QStringLiteral("remote control: the quit after a termination signal took too long"));
        if (_processExit) _processExit(0);
    });
    try {
        _quit();
    } catch (...) {
        logSafe(QStringLiteral("remote control: quitting after a termination signal failed"), std::current_exception());
        if (_processExit) _processExit(0);
    }
}

void RemoteControlSafety::exitBlocking() {
    // aboutToQuit cannot wait asynchronously: run the event loop until the exit
    // handling answers, which the exit limit bounds.
    QEventLoop loop;
    // Another quit may end the loop first: the wait then outlives this frame, so it holds none of it.
    const auto finished = std::make_shared<bool>(false);
    auto wait = [](RemoteControlSafety *self, std::shared_ptr<bool> done, QPointer<QEventLoop> l) -> QCoro::Task<void> {
        QCoro::Task<bool> exit = self->onExitRequested();
        co_await std::move(exit);
        *done = true;
        if (l) l->quit();
    };
    QCoro::Task<void> task = wait(this, finished, QPointer<QEventLoop>(&loop));
    if (!*finished) {
        loop.exec();
    }
}

const Provider<std::shared_ptr<RemoteControlSafety>> remoteControlSafetyProvider(
    QStringLiteral("remoteControlSafetyProvider"), [](Ref &) { return std::make_shared<RemoteControlSafety>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "remote_control_safety.moc"
