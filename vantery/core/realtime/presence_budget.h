#pragma once

#include <QtCore/QElapsedTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace vantery {

class Timer;
class TimerFactory;

// At most 4 presence updates in any 30 s; an update over the budget waits, and only the
// latest waiting one is ever sent.
class PresenceBudget {
public:
    // `elapsedMicros`: a monotonic clock started when the budget is made (tests pass their own).
    explicit PresenceBudget(std::shared_ptr<TimerFactory> timers, std::function<qint64()> elapsedMicros = nullptr);
    ~PresenceBudget();

    static constexpr int kLimit = 4;
    static constexpr std::chrono::seconds kWindow{30};

    // Counts a send made elsewhere (joining with a presence payload).
    void spend();
    void send(std::function<void()> fn);
    void dispose();

    bool hasPending() const { return static_cast<bool>(_pending); }

private:
    void prune();
    void schedule();
    void onTimer();
    qint64 now() const;

    std::shared_ptr<TimerFactory> _timers;
    std::function<qint64()> _elapsed;
    QElapsedTimer _stopwatch;
    std::deque<qint64> _history;
    std::function<void()> _pending;
    std::unique_ptr<Timer> _timer;
    bool _disposed = false;
};

}  // namespace vantery
