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

// Timers of the Qt event loop.
class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;
};

// The process-wide factory of real timers.
std::shared_ptr<TimerFactory> systemTimerFactory();

// The timer factory of services that tests drive by hand.
extern const Provider<std::shared_ptr<TimerFactory>> timerFactoryProvider;

// Completes after `delay` on `factory`'s time.
QCoro::Task<void> delayFor(TimerFactory &factory, std::chrono::milliseconds delay);

}  // namespace vantery
