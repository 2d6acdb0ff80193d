#pragma once

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <chrono>
#include <map>
#include <memory>

namespace vantery::test {

// Time driven by hand: a clock and a timer factory whose timers fire only when the
// test advances time. Nothing here waits for real time.
class FakeTime final : public TimerFactory, public std::enable_shared_from_this<FakeTime> {
public:
    explicit FakeTime(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC));

    QDateTime now() const { return _now; }
    NowFn nowFn();
    void setNow(QDateTime now) { _now = std::move(now); }

    // Moves time forward, firing every timer that falls due, in order of due time, each
    // with the clock set to its due time. Also runs queued events after each timer.
    void advance(std::chrono::milliseconds by);

    std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

    // Timers still waiting to fire.
    int pendingTimers() const;

private:
    struct Entry;
    class FakeTimer;
    std::unique_ptr<Timer> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                               std::function<void()> callback);

    QDateTime _now;
    quint64 _nextSeq = 1;
    std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>> _queue;  // (due ms, seq)
};

}  // namespace vantery::test
