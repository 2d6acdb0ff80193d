/*
 * Implements timers on the Qt event loop and builds two tools on top of any TimerFactory.
 * afterRunningFor counts periodic ticks instead of elapsed time, and delayFor turns a one-shot
 * timer into something a coroutine can await. Since both take the factory as a parameter, a
 * hand-driven one controls them as well.
 */
#include "vantery/core/clock/timer_factory.h"

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/providers/provider_container.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <algorithm>

namespace vantery {

namespace {
class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds ms, bool repeat, std::function<void()> callback) {
        _timer.setSingleShot(!repeat);
        // Qt's default coarse timers may be off by about 5% of the interval.
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [cb = std::move(callback)] { cb(); });
        _timer.start(ms);
    }
    void cancel() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

// Counts down ticks of a periodic timer from the factory and runs the callback on the last one.
class RunningTimer final : public Timer {
public:
    RunningTimer(TimerFactory &factory, std::chrono::milliseconds limit, std::function<void()> callback,
                 std::chrono::milliseconds tick)
        : _state(std::make_shared<State>()) {
        const auto turn = std::max<std::chrono::milliseconds::rep>(1, tick.count());
        // Rounds up to whole ticks, with at least one: 250 ms in ticks of 100 gives (250 + 99) /
        // 100 = 3, and a limit of 0 still waits one tick.
        _state->left = std::max<std::chrono::milliseconds::rep>(1, (limit.count() + turn - 1) / turn);
        _state->callback = std::move(callback);
        // The state owns the ticking timer, whose callback therefore holds the state weakly; a
        // strong pointer would form a cycle that never frees either.
        _state->ticks = factory.periodic(std::chrono::milliseconds(turn), [weak = std::weak_ptr<State>(_state)] {
            const auto state = weak.lock();
            // The decrement comes last in the condition, so a cancelled timer does not count down.
            if (!state || !state->ticks || !state->ticks->isActive() || --state->left > 0) return;
            state->ticks->cancel();
            // The callback may let this timer go.
            const std::function<void()> callback = std::move(state->callback);
            // The local `state` keeps the shared state alive through this call, even if the
            // callback destroys the RunningTimer.
            callback();
        });
    }
    ~RunningTimer() override { cancel(); }
    void cancel() override {
        if (_state->ticks) _state->ticks->cancel();
    }
    bool isActive() const override { return _state->ticks && _state->ticks->isActive(); }

private:
    struct State {
        std::chrono::milliseconds::rep left = 0;
        std::function<void()> callback;
        std::unique_ptr<Timer> ticks;
    };
    std::shared_ptr<State> _state;
};

class DelaySignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

// Timers of the Qt event loop.
class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(delay, false, std::move(callback));
    }
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(interval, true, std::move(callback));
    }
};
}  // namespace

std::shared_ptr<TimerFactory> systemTimerFactory() {
    static auto factory = std::make_shared<QtTimerFactory>();
    return factory;
}

const Provider<std::shared_ptr<TimerFactory>> timerFactoryProvider(
    QStringLiteral("timerFactoryProvider"), [](Ref &) { return systemTimerFactory(); }, ProviderLifetime::KeepAlive);

std::unique_ptr<Timer> afterRunningFor(TimerFactory &factory, std::chrono::milliseconds limit,
                                       std::function<void()> callback, std::chrono::milliseconds tick) {
    return std::make_unique<RunningTimer>(factory, limit, std::move(callback), tick);
}

QCoro::Task<void> delayFor(TimerFactory &factory, std::chrono::milliseconds delay) {
    DelaySignal signal;
    // Declared after `signal`, the timer is destroyed first, so its callback cannot outlive the
    // object it refers to.
    auto timer = factory.oneShot(delay, [&signal] { Q_EMIT signal.fired(); });
    co_await nextSignal(&signal, &DelaySignal::fired);
}

}  // namespace vantery

#include "timer_factory.moc"
