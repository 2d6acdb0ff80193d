/*
 * Keeps the sign-out hooks and runs them one after another, each against a time limit. A detached
 * watcher awaits the hook and the timer competes with it; whichever settles the shared outcome
 * first lets run() go on to the next hook.
 */
#include "vantery/features/auth/application/sign_out_hooks.h"

#include <QtCore/QObject>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {

class HookOutcome : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool timedOut = false;
    std::exception_ptr error;

    // The first caller wins, so a hook that ends after its time limit does not emit done() again.
    void settle() {
        if (!settled) {
            settled = true;
            Q_EMIT done();
        }
    }

Q_SIGNALS:
    void done();
};

// Detached: outlives the wait when the hook runs out of time.
QCoro::Task<void> watchHook(SignOutHook hook, std::shared_ptr<HookOutcome> outcome) {
    try {
        QCoro::Task<void> running = hook();
        co_await std::move(running);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->settle();
}

}  // namespace

SignOutHooks::SignOutHooks(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}

SignOutHooks::HookId SignOutHooks::add(SignOutHook hook) {
    // Ids count up and are not reused after a removal.
    const HookId id = _nextId++;
    _hooks.emplace_back(id, std::move(hook));
    return id;
}

void SignOutHooks::remove(HookId id) {
    for (auto it = _hooks.begin(); it != _hooks.end(); ++it) {
        if (it->first == id) {
            _hooks.erase(it);
            return;
        }
    }
}

std::vector<SignOutHook> SignOutHooks::hooks() const {
    std::vector<SignOutHook> out;
    for (const auto &entry : _hooks) {
        out.push_back(entry.second);
    }
    return out;
}

QCoro::Task<void> SignOutHooks::run() {
    const std::vector<SignOutHook> copy = hooks();
    const std::shared_ptr<TimerFactory> timers = _timers;
    for (const SignOutHook &hook : copy) {
        auto outcome = std::make_shared<HookOutcome>();
        QCoro::Task<void> watcher = watchHook(hook, outcome);
        // A hook that never suspends has already finished inside watchHook(), and its done() was
        // emitted before anyone listened. Waiting for the signal then would not end.
        if (!outcome->settled) {
            std::weak_ptr<HookOutcome> weak = outcome;
            // The timer is owned by this block, so it goes away as soon as the wait is over.
            std::unique_ptr<Timer> limit = timers->oneShot(kHookTimeLimit, [weak] {
                if (auto o = weak.lock()) {
                    o->timedOut = true;
                    o->settle();
                }
            });
            co_await nextSignal(outcome.get(), &HookOutcome::done);
        }
        if (outcome->timedOut) {
            logSafe(QStringLiteral("auth: a sign-out hook did not finish in time"));
        } else if (outcome->error) {
            logSafe(QStringLiteral("auth: a sign-out hook failed"), outcome->error);
        }
    }
}

}  // namespace vantery

#include "sign_out_hooks.moc"
