/*
 * Sends at most kLimit updates at once within a sliding window and holds back the rest. `_history`
 * keeps the send times, oldest first; send() runs an update if there is room, otherwise it becomes
 * the one pending update, which a one-shot timer sends once an old entry has gone.
 */
#include "vantery/core/realtime/presence_budget.h"

#include "vantery/core/clock/timer_factory.h"

namespace vantery {

namespace {
constexpr qint64 kWindowMicros = std::chrono::duration_cast<std::chrono::microseconds>(PresenceBudget::kWindow).count();
}

PresenceBudget::PresenceBudget(std::shared_ptr<TimerFactory> timers, std::function<qint64()> elapsedMicros)
    : _timers(timers ? std::move(timers) : systemTimerFactory()), _elapsed(std::move(elapsedMicros)) {
    _stopwatch.start();
}

PresenceBudget::~PresenceBudget() { dispose(); }

qint64 PresenceBudget::now() const { return _elapsed ? _elapsed() : _stopwatch.nsecsElapsed() / 1000; }

// Checks no limit itself; callers compare the history with kLimit first.
void PresenceBudget::spend() {
    if (!_disposed) {
        _history.push_back(now());
    }
}

void PresenceBudget::prune() {
    const qint64 t = now();
    while (!_history.empty() && t - _history.front() >= kWindowMicros) {
        _history.pop_front();
    }
}

void PresenceBudget::send(std::function<void()> fn) {
    if (_disposed) {
        return;
    }
    prune();
    // A waiting update blocks the direct path too, so a newer one replaces it instead of
    // overtaking it.
    if (!_pending && int(_history.size()) < kLimit) {
        spend();
        fn();
        return;
    }
    _pending = std::move(fn);  // only the latest update matters
    schedule();
}

void PresenceBudget::schedule() {
    if ((_timer && _timer->isActive()) || _history.empty()) {
        return;
    }
    const qint64 waitMicros = std::max<qint64>(0, _history.front() + kWindowMicros - now());
    // Round up so the oldest entry has left the window when the timer fires.
    const auto wait = std::chrono::milliseconds((waitMicros + 999) / 1000);
    _timer = _timers->oneShot(wait, [this] { onTimer(); });
}

void PresenceBudget::onTimer() {
    // Moving the timer out lets schedule() below arm a new one.
    auto fired = std::move(_timer);
    if (_disposed) {
        return;
    }
    const size_t before = _history.size();
    prune();
    // If the clock lags behind the timer and nothing expired, the oldest entry is dropped anyway,
    // so each firing makes progress.
    if (_history.size() == before && !_history.empty()) {
        _history.pop_front();
    }
    if (!_pending) {
        return;
    }
    if (int(_history.size()) >= kLimit) {
        schedule();
        return;
    }
    // Emptied before the call, so a send() from inside `fn` does not find it still pending.
    auto fn = std::exchange(_pending, nullptr);
    spend();
    fn();
}

void PresenceBudget::dispose() {
    _disposed = true;
    _pending = nullptr;
    _timer.reset();
    _history.clear();
}

}  // namespace vantery
