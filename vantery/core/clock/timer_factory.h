#pragma once

#include "vantery/core/providers/provider.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vantery {

// A running timer; destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Makes timers. Services take one so that tests can drive time by hand.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    virtual std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
};

// The process-wide factory of real timers, those of the Qt event loop.
std::shared_ptr<TimerFactory> systemTimerFactory();

// The timer factory of services that tests drive by hand.
extern const Provider<std::shared_ptr<TimerFactory>> timerFactoryProvider;

// Fires once the event loop has run for about `limit`, counted in turns of `tick`: a turn that
// comes late counts as one, so a process that was stopped or starved (a stalled machine, a
// SIGSTOP) has not spent its limit while none of its work ran. For the bounds of work that
// must get its time, such as the steps of a quit.
std::unique_ptr<Timer> afterRunningFor(TimerFactory &factory, std::chrono::milliseconds limit,
                                       std::function<void()> callback,
                                       std::chrono::milliseconds tick = std::chrono::milliseconds(100));

// Completes after `delay` on `factory`'s time.
QCoro::Task<void> delayFor(TimerFactory &factory, std::chrono::milliseconds delay);

}  // namespace vantery
