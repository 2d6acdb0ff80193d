#include "vantery/core/clock/next_signal.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

namespace vantery {
namespace {

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// Waits for `changed` until told to stop, counting wake-ups, as a state loop does.
QCoro::Task<void> countWakeUps(Emitter *emitter, int *wakeUps, const bool *stop) {
    while (!*stop) {
        co_await nextSignal(emitter, &Emitter::changed);
        ++*wakeUps;
    }
}

void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

TEST(NextSignal, TwoEmissionsInOneTurnWakeTheWaitOnceAndNeverTheNextWait) {
    Emitter emitter;
    int wakeUps = 0;
    bool stop = false;
    auto task = countWakeUps(&emitter, &wakeUps, &stop);
    Q_EMIT emitter.changed();
    Q_EMIT emitter.changed();
    EXPECT_EQ(wakeUps, 0) << "never resumed inside the emitter";
    drainEvents();
    // The second queued call belongs to the answered wait; the loop's new wait began after both.
    EXPECT_EQ(wakeUps, 1);

    stop = true;
    Q_EMIT emitter.changed();
    drainEvents();
    EXPECT_EQ(wakeUps, 2);
    EXPECT_TRUE(task.isReady());
}

TEST(NextSignal, AWaitOnADestroyedObjectIsNeverResumed) {
    int wakeUps = 0;
    bool stop = false;
    auto *emitter = new Emitter;
    auto task = countWakeUps(emitter, &wakeUps, &stop);
    Q_EMIT emitter->changed();
    delete emitter;  // the queued call goes with its receiver
    drainEvents();
    EXPECT_EQ(wakeUps, 0);
    EXPECT_FALSE(task.isReady());
}

// A private signal's queued call carries no argument for its QPrivateSignal: the wait takes none
// (the sanitizer build reports a null reference otherwise).
QCoro::Task<void> waitForTimer(QTimer *timer, bool *woke) {
    co_await nextSignal(timer, &QTimer::timeout);
    *woke = true;
}

TEST(NextSignal, WaitsForAPrivateSignal) {
    QTimer timer;
    timer.setSingleShot(true);
    bool woke = false;
    auto task = waitForTimer(&timer, &woke);
    timer.start(0);
    for (int i = 0; i < 200 && !woke; ++i) drainEvents();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(task.isReady());
}

}  // namespace
}  // namespace vantery

#include "next_signal_test.moc"
