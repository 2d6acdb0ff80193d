/*
 * Races a task against a one-shot timer through a shared record: the side that first sets done
 * settles the promise, and the other sees the flag and leaves the promise alone. The caller awaits
 * the promise's future and so gets the winner's value or exception. A timeout does not cancel the
 * task, which runs on to its own end. The flag is a plain bool, so the timer and the task must run
 * on one thread.
 */
#pragma once

// A time limit around a capture step: the caller gets the result, or a MediaTimeoutError when
// the limit passes first; a result that arrives late goes to `onLate` (to be released).

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QCoroFuture>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

namespace media_timeout_detail {
template <class T>
struct Race {
    QPromise<T> promise;
    bool done = false;
    std::unique_ptr<Timer> timer;
};

template <class T>
QCoro::Task<void> drive(std::shared_ptr<Race<T>> race, QCoro::Task<T> task, std::function<void(T)> onLate) {
    try {
        T value = co_await std::move(task);
        if (race->done) {
            if (onLate) onLate(value);
            co_return;
        }
        race->done = true;
        race->timer.reset();
        race->promise.addResult(value);
        race->promise.finish();
    } catch (...) {
        // The caller already has its timeout error, so a late failure is dropped.
        if (race->done) co_return;
        race->done = true;
        race->timer.reset();
        race->promise.setException(std::current_exception());
        race->promise.finish();
    }
}
}  // namespace media_timeout_detail

template <class T>
QCoro::Task<T> withTimeout(TimerFactory &timers, std::chrono::milliseconds limit, QCoro::Task<T> task, QString message,
                           std::function<void(T)> onLate = {}) {
    auto race = std::make_shared<media_timeout_detail::Race<T>>();
    race->promise.start();
    QFuture<T> future = race->promise.future();
    race->timer = timers.oneShot(limit, [race, message, ms = int(limit.count())] {
        if (race->done) return;
        race->done = true;
        race->promise.setException(std::make_exception_ptr(MediaTimeoutError(message, ms)));
        race->promise.finish();
    });
    // The timer is armed before this call because the task may finish without suspending, and
    // drive must then find a timer to reset. The returned task is not kept; a QCoro coroutine runs
    // on without it.
    media_timeout_detail::drive<T>(race, std::move(task), std::move(onLate));
    T value = co_await future;
    co_return value;
}

}  // namespace vantery::calls
