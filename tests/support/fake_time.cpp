/*
 * Keeps armed timers in a map ordered by due time and steps the clock from one due time to the
 * next. A caller's timer and the queue share one Entry, so cancelling only clears a flag, and the
 * entry stays queued until its due time comes up. Due times count from the current fake time, so a
 * callback can arm a timer that still fires within the same advance().
 */
#include "tests/support/fake_time.h"

#include "tests/support/task_helpers.h"

namespace vantery::test {

struct FakeTime::Entry {
    std::function<void()> callback;
    std::chrono::milliseconds interval{0};
    bool active = true;
};

class FakeTime::FakeTimer final : public Timer {
public:
    explicit FakeTimer(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    ~FakeTimer() override { cancel(); }
    void cancel() override { _entry->active = false; }
    bool isActive() const override { return _entry->active; }

private:
    std::shared_ptr<Entry> _entry;
};

FakeTime::FakeTime(QDateTime start) : _now(std::move(start)) {}

NowFn FakeTime::nowFn() {
    // A clock handed out can outlive the test's own handle on this time: a reply still on its way
    // when a test ends keeps what it answers to, and reads the clock in the next test. Where this
    // time is shared, the clock keeps it.
    if (std::shared_ptr<FakeTime> self = weak_from_this().lock()) {
        return [self] { return self->_now; };
    }
    return [this] { return _now; };
}

std::unique_ptr<Timer> FakeTime::oneShot(std::chrono::milliseconds delay, std::function<void()> callback) {
    return add(delay, std::chrono::milliseconds(0), std::move(callback));
}

std::unique_ptr<Timer> FakeTime::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
    return add(interval, interval, std::move(callback));
}

std::unique_ptr<Timer> FakeTime::add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                     std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    entry->interval = interval;
    // A negative delay counts as zero; such a timer still fires only from advance(), even one of 0
    // ms.
    const qint64 due = _now.toMSecsSinceEpoch() + std::max<qint64>(0, delay.count());
    // The sequence number makes timers due at the same millisecond fire in the order they were
    // queued.
    _queue.emplace(std::make_pair(due, _nextSeq++), entry);
    return std::make_unique<FakeTimer>(entry);
}

void FakeTime::advance(std::chrono::milliseconds by) {
    const qint64 end = _now.toMSecsSinceEpoch() + by.count();
    drainEvents();
    while (!_queue.empty()) {
        auto it = _queue.begin();
        if (it->first.first > end) {
            break;
        }
        // This reference keeps the callback alive while it runs, even if it destroys its own
        // timer.
        auto entry = it->second;
        const qint64 due = it->first.first;
        _queue.erase(it);
        if (!entry->active) {
            continue;
        }
        _now = QDateTime::fromMSecsSinceEpoch(due, _now.timeZone());
        if (entry->interval.count() > 0) {
            // Queued before the callback runs, so the callback can cancel the repeat. With a 30 ms
            // interval, advance(100) fires at 30, 60 and 90 and leaves 120 waiting.
            _queue.emplace(std::make_pair(due + entry->interval.count(), _nextSeq++), entry);
        } else {
            // A periodic timer with interval 0 also ends here, after one firing.
            entry->active = false;
        }
        entry->callback();
        drainEvents();
    }
    _now = QDateTime::fromMSecsSinceEpoch(end, _now.timeZone());
    drainEvents();
}

int FakeTime::pendingTimers() const {
    int n = 0;
    for (const auto &[k, e] : _queue) {
        n += e->active ? 1 : 0;
    }
    return n;
}

}  // namespace vantery::test
