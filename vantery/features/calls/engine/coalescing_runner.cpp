/*
 * Folds overlapping requests into one follow-up run; the coroutine shares the State, so it can
 * outlive the runner.
 */
#include "vantery/features/calls/engine/coalescing_runner.h"

#include "vantery/core/logging/crash_logging.h"

namespace vantery::calls {

CoalescingRunner::CoalescingRunner(std::function<QCoro::Task<void>()> task) : _state(std::make_shared<State>()) {
    _state->task = std::move(task);
}

// A task already under way still completes and its future finishes; no further one starts.
CoalescingRunner::~CoalescingRunner() { _state->gone = true; }

QFuture<void> CoalescingRunner::run() {
    if (_state->running) {
        _state->rerun = true;
        return _state->running->future();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Set before loop, which may finish and clear it at once.
    _state->running = promise;
    QFuture<void> future = promise->future();
    loop(_state);  // runs to its first suspension now, then on the event loop
    return future;
}

QCoro::Task<void> CoalescingRunner::loop(std::shared_ptr<State> state) {
    do {
        // Cleared before the task starts, so requests made during it count.
        state->rerun = false;
        if (state->gone) break;
        try {
            QCoro::Task<void> running = state->task();
            co_await std::move(running);
        } catch (...) {
            reportUncaughtError(std::current_exception());
        }
    } while (state->rerun);
    // Cleared before finishing, so whoever the future wakes can start a new run.
    std::shared_ptr<QPromise<void>> done = std::exchange(state->running, nullptr);
    done->finish();
}

}  // namespace vantery::calls
