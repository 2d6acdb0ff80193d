#include "vantery/core/clock/next_signal.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QCoroTask>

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

}  // namespace
}  // namespace vantery

#include "next_signal_test.moc"
