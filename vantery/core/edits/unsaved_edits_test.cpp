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

// Typed into, an editor's keep runs by itself a moment after the last key (no exit, nothing
// sent: `whileTyping`), once per burst; a steady burst is kept at its cap all the same; a keep
// that fails does not stop the next; an editor gone is not asked.
TEST(UnsavedEdits, typingKeepsAMomentAfterTheLastKey) {
    auto time = std::make_shared<test::FakeTime>();
    auto edits = std::make_shared<UnsavedEdits>(time);
    QList<UnsavedExit> runs;
    bool fail = false;
    UnsavedEditRegistration field(edits, QStringLiteral("field"), [&](UnsavedExit exit) -> QCoro::Task<void> {
        runs << exit;
        if (fail) throw std::runtime_error("disk");
        co_return;
    });
    const auto after = [&](std::chrono::milliseconds ms) {
        time->advance(ms);
        test::drainEvents();
    };
    field.typed();
    after(kKeepWhileTyping - std::chrono::milliseconds(100));
    field.typed();  // another key: the moment starts again
    after(kKeepWhileTyping - std::chrono::milliseconds(100));
    EXPECT_TRUE(runs.isEmpty());
    after(std::chrono::milliseconds(200));
    ASSERT_EQ(runs, QList<UnsavedExit>{UnsavedExit::whileTyping});
    after(kKeepWhileTypingCap);
    EXPECT_EQ(runs.size(), 1) << "kept once per burst";

    // Keys that never pause are kept at the cap.
    runs.clear();
    for (auto passed = std::chrono::milliseconds(0); passed < kKeepWhileTypingCap;
         passed += std::chrono::milliseconds(500)) {
        field.typed();
        after(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(runs.size(), 1);

    // A keep that cannot store is tried again at the next pause.
    runs.clear();
    fail = true;
    field.typed();
    after(kKeepWhileTyping);
    fail = false;
    field.typed();
    after(kKeepWhileTyping);
    EXPECT_EQ(runs.size(), 2);

    // Gone before its moment: not asked.
    runs.clear();
    field.typed();
    field.reset();
    after(kKeepWhileTypingCap);
    EXPECT_TRUE(runs.isEmpty());
}

}  // namespace
}  // namespace vantery

#include "unsaved_edits_test.moc"
