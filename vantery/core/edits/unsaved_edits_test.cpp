#include "vantery/core/edits/unsaved_edits.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

class Gate : public QObject {
    Q_OBJECT
public:
    bool open = false;
    void openNow() {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

QCoro::Task<void> waitFor(std::shared_ptr<Gate> gate, int *kept) {
    if (!gate->open) co_await qCoro(gate.get(), &Gate::opened);
    ++*kept;
}

// Every registered keep runs at one exit, a failing one does not stop the others, one that hangs
// holds the exit only for its limit; both are counted as not stored, and a registration gone is
// not asked.
TEST(UnsavedEdits, keepAllAsksEveryEditorOnceWithinItsLimit) {
    auto time = std::make_shared<test::FakeTime>();
    auto edits = std::make_shared<UnsavedEdits>(time);
    int kept = 0;
    UnsavedEditRegistration plain(edits, QStringLiteral("plain"), [&kept](UnsavedExit) -> QCoro::Task<void> {
        ++kept;
        co_return;
    });
    UnsavedEditRegistration failing(edits, QStringLiteral("failing"), [](UnsavedExit) -> QCoro::Task<void> {
        throw std::runtime_error("disk");
        co_return;
    });
    auto gate = std::make_shared<Gate>();
    UnsavedEditRegistration slow(edits, QStringLiteral("slow"),
                                 [gate, &kept](UnsavedExit) { return waitFor(gate, &kept); });
    {
        UnsavedEditRegistration gone(edits, QStringLiteral("gone"), [&kept](UnsavedExit) -> QCoro::Task<void> {
            kept += 100;
            co_return;
        });
    }
    bool ended = false;
    int stillRunning = -1;
    auto all = [](std::shared_ptr<UnsavedEdits> e, bool *ended, int *still) -> QCoro::Task<void> {
        *still = co_await e->keepAll(UnsavedExit::signOut, std::chrono::milliseconds(1000));
        *ended = true;
    }(edits, &ended, &stillRunning);
    test::drainEvents();
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(ended);
    time->advance(std::chrono::milliseconds(1200));
    test::drainEvents();
    EXPECT_TRUE(ended);
    // The exit is told what is not stored yet: the slow keep's text and the failing one's.
    EXPECT_EQ(stillRunning, 2);
    // The slow keep goes on after the limit and still stores its text.
    gate->openNow();
    test::drainEvents();
    EXPECT_EQ(kept, 2);

    // Once the editors have let go, an exit has nothing to wait for.
    plain.reset();
    failing.reset();
    slow.reset();
    EXPECT_TRUE(edits->empty());
    EXPECT_EQ(test::await(edits->keepAll(UnsavedExit::quit, std::chrono::milliseconds(1000))), 0);
}

// What looks at the typed fields before an exit (the trace of those nothing keeps) does so at
// every exit, before any keep has run, and with none registered too.
TEST(UnsavedEdits, theLookBeforeKeepingRunsFirstAtEveryExit) {
    auto edits = std::make_shared<UnsavedEdits>(std::make_shared<test::FakeTime>());
    QStringList order;
    lookBeforeKeepingAll([&order] { order << QStringLiteral("look"); });
    test::await(edits->keepAll(UnsavedExit::quit, std::chrono::milliseconds(1000)));
    {
        UnsavedEditRegistration one(edits, QStringLiteral("one"), [&order](UnsavedExit) -> QCoro::Task<void> {
            order << QStringLiteral("keep");
            co_return;
        });
        test::await(edits->keepAll(UnsavedExit::signOut, std::chrono::milliseconds(1000)));
    }
    lookBeforeKeepingAll({});
    EXPECT_EQ(order, (QStringList{QStringLiteral("look"), QStringLiteral("look"), QStringLiteral("keep")}));
}

}  // namespace
}  // namespace vantery

#include "unsaved_edits_test.moc"
