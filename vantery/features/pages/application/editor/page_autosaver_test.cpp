/*
 * Drives PageAutosaver with fake time, so timers fire only when a test advances the clock and save
 * times can be compared exactly. Owner plays the page: type() raises a counter and reports the
 * edit, ownerSave() records when it was called and then succeeds, throws or answers a prepared
 * outcome. A gate holds a save open, so a test can act while it is in flight; drainEvents() then
 * lets the waiting coroutines finish.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/pages/application/editor/page_autosaver.h"

using namespace vantery;
using namespace vantery::pages;
using namespace std::chrono_literals;

namespace {

// An owner whose content is a counter: dirty while the typed count differs from the saved one.
struct Owner {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    int typed = 0;
    int saved = 0;
    std::vector<qint64> saveTimes;  // ms since the start
    std::vector<AutosaveRun> outcomes;  // taken in turn; saved when empty
    std::exception_ptr toThrow;
    std::optional<OneShotEvent> gate;  // a save waits for it when set
    std::function<void()> duringSave;
    qint64 start = time->now().toMSecsSinceEpoch();

    qint64 at() const { return time->now().toMSecsSinceEpoch() - start; }
};

// Takes the snapshot before anything can change the counter, so typing during the save leaves the
// owner dirty afterwards. A set toThrow wins over the prepared outcomes, and is read only after
// the gate opens.
QCoro::Task<AutosaveRun> ownerSave(Owner *o) {
    o->saveTimes.push_back(o->at());
    const int snapshot = o->typed;
    if (o->duringSave) o->duringSave();
    if (o->gate) {
        auto waiting = o->gate->wait();
        co_await waiting;
    }
    if (o->toThrow) std::rethrow_exception(o->toThrow);
    AutosaveRun run = AutosaveSaved{};
    if (!o->outcomes.empty()) {
        run = o->outcomes.front();
        o->outcomes.erase(o->outcomes.begin());
    }
    // Only a successful run moves `saved`; after a conflict the owner stays dirty.
    if (std::holds_alternative<AutosaveSaved>(run)) o->saved = snapshot;
    co_return run;
}

QCoro::Task<void> noCatchUp() { co_return; }

// The lambdas keep a pointer to the owner, so it has to outlive the autosaver; the tests declare
// it first.
std::unique_ptr<PageAutosaver> autosaverOf(Owner &o) {
    Owner *p = &o;
    return std::make_unique<PageAutosaver>([] { return noCatchUp(); }, [p] { return p->typed != p->saved; },
                                           [p] { return ownerSave(p); }, o.time);
}

void type(Owner &o, PageAutosaver &a) {
    ++o.typed;
    a.changed();
}

// Has no error code, which is what makes it count as transient and lead to offline.
std::exception_ptr offlineError() { return std::make_exception_ptr(std::runtime_error("connection refused")); }

}  // namespace

TEST(PageAutosaver, TypingEverySecondSavesAtTheCapThenAfterTheLastKeystroke) {
    Owner o;
    auto a = autosaverOf(o);
    for (int second = 0; second < 30; ++second) {
        type(o, *a);
        o.time->advance(1s);
    }
    o.time->advance(5s);
    // The first edit at 0 s starts the cap, which fires at 20 s. The edit at 20 s starts a new
    // cap, due at 40 s, but the last edit at 29 s lets the debounce fire first, at 31 s.
    EXPECT_EQ(o.saveTimes, (std::vector<qint64>{20000, 31000}));
    EXPECT_EQ(a->state(), PageSaveState::saved);
    EXPECT_FALSE(a->busyOrUnsaved());
}

TEST(PageAutosaver, OfflineRetriesBackOffAndAnExplicitFlushStartsAgain) {
    Owner o;
    o.toThrow = offlineError();
    auto a = autosaverOf(o);
    type(o, *a);
    o.time->advance(93s);
    // The debounce gives 2 s, then the pauses of 2, 4, 8, 16, 30 and 30 s add up to the other
    // times.
    EXPECT_EQ(o.saveTimes, (std::vector<qint64>{2000, 4000, 8000, 16000, 32000, 62000, 92000}));
    EXPECT_EQ(a->state(), PageSaveState::offline);
    EXPECT_TRUE(a->error());

    // Typing while offline changes nothing; an explicit flush saves at once, the next wait is 2 s.
    o.saveTimes.clear();
    type(o, *a);
    EXPECT_EQ(a->state(), PageSaveState::offline);
    // The next retry is due only at 122 s, so a save before then could come only from the typing.
    o.time->advance(5s);  // 98 s
    ASSERT_TRUE(o.saveTimes.empty());
    EXPECT_EQ(test::await(a->flush(true)), PageSaveState::offline);
    o.time->advance(2s);
    // The explicit flush saves at 98 s and sets the retry count back to 0, so the pause after it
    // is 2 s, not 30.
    EXPECT_EQ(o.saveTimes, (std::vector<qint64>{98000, 100000}));
}

TEST(PageAutosaver, AnEditDuringASaveLeavesItPendingAndSavesAgainAfterTheDebounce) {
    Owner o;
    o.gate.emplace();
    auto a = autosaverOf(o);
    type(o, *a);
    o.time->advance(2s);
    ASSERT_EQ(a->state(), PageSaveState::saving);
    type(o, *a);  // ignored while in flight
    EXPECT_EQ(a->state(), PageSaveState::saving);
    o.gate->set();
    // Without a gate the second save runs straight through.
    o.gate.reset();
    test::drainEvents();
    EXPECT_EQ(a->state(), PageSaveState::pending);
    // The debounce counts from the end of the first save at 2 s, so nothing may happen by 3.9 s
    // and the save comes at 4 s.
    o.time->advance(1900ms);
    EXPECT_EQ(o.saveTimes.size(), 1u);
    o.time->advance(200ms);
    EXPECT_EQ(o.saveTimes, (std::vector<qint64>{2000, 4000}));
    EXPECT_EQ(a->state(), PageSaveState::saved);
}

TEST(PageAutosaver, UndoingAllEditsWhilePendingIsSavedWithoutASave) {
    Owner o;
    auto a = autosaverOf(o);
    type(o, *a);
    EXPECT_EQ(a->state(), PageSaveState::pending);
    EXPECT_TRUE(a->busyOrUnsaved());
    // Typed equals saved again, as after an undo.
    --o.typed;
    a->changed();
    EXPECT_EQ(a->state(), PageSaveState::saved);
    // Longer than both the debounce and the cap, so a timer left behind would show as a save.
    o.time->advance(30s);
    EXPECT_TRUE(o.saveTimes.empty());
}

TEST(PageAutosaver, ConflictAndFailureWaitForAnExplicitFlush) {
    for (const bool conflict : {true, false}) {
        SCOPED_TRACE(conflict ? "conflict" : "failed");
        Owner o;
        if (conflict) {
            o.outcomes = {AutosaveConflict{}};
        } else {
            // An error with a code is not transient, so it ends in failed and not in offline.
            o.toThrow = std::make_exception_ptr(
                AppException(std::optional<QString>("refused"), LocalizedText{}, true, QStringLiteral("23514")));
        }
        auto a = autosaverOf(o);
        type(o, *a);
        o.time->advance(2s);
        const PageSaveState stuck = conflict ? PageSaveState::conflict : PageSaveState::failed;
        ASSERT_EQ(a->state(), stuck);
        EXPECT_EQ(bool(a->error()), !conflict);
        o.time->advance(60s);
        EXPECT_EQ(o.saveTimes.size(), 1u);  // no automatic retry
        // A flush that is not explicit gives back the stuck state without calling the owner.
        EXPECT_EQ(test::await(a->flush()), stuck);
        EXPECT_EQ(o.saveTimes.size(), 1u);
        // The one prepared conflict is used up by now, so in both rounds the next save succeeds.
        o.toThrow = nullptr;
        EXPECT_EQ(test::await(a->flush(true)), PageSaveState::saved);
        EXPECT_EQ(o.saveTimes.size(), 2u);
    }
}

// A full disk is no failure to wait on the user for: "Not saved" shows, and the save is tried
// again every few seconds by itself until the disk takes it, with no key pressed.
TEST(PageAutosaver, AFullDiskIsTriedAgainByItselfUntilSaved) {
    Owner o;
    o.toThrow = std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full")));
    auto a = autosaverOf(o);
    type(o, *a);
    o.time->advance(2s);
    EXPECT_EQ(a->state(), PageSaveState::failed);
    EXPECT_TRUE(a->busyOrUnsaved());
    o.time->advance(PageAutosaver::kFullDiskRetry * 2);
    // The first try comes from the debounce at 2 s, the others from the fixed 3 s pause, which
    // does not grow as the offline one does.
    EXPECT_EQ(o.saveTimes, (std::vector<qint64>{2000, 5000, 8000}));
    o.toThrow = nullptr;
    o.time->advance(PageAutosaver::kFullDiskRetry);
    EXPECT_EQ(a->state(), PageSaveState::saved);
    EXPECT_EQ(o.saved, o.typed);
    o.time->advance(60s);
    EXPECT_EQ(o.saveTimes.size(), 4u) << "no tries once saved";
}

TEST(PageAutosaver, UntilSavedRunsAtMostFourSavesTheAutomaticFlushOne) {
    for (const bool untilSaved : {true, false}) {
        SCOPED_TRACE(untilSaved);
        Owner o;
        auto a = autosaverOf(o);
        Owner *p = &o;
        o.duringSave = [p] { ++p->typed; };  // typing goes on during every save
        type(o, *a);
        // Called before the debounce can fire, so the saves are all the flush's own. Each one
        // leaves a new edit: with untilSaved the fourth saves 4 while the counter stands at 5, so
        // the state reached is pending.
        const PageSaveState reached = test::await(a->flush(false, untilSaved));
        EXPECT_EQ(o.saveTimes.size(), untilSaved ? 4u : 1u);
        EXPECT_EQ(reached, PageSaveState::pending);
    }
}

TEST(PageAutosaver, BusyOrUnsavedInEveryState) {
    Owner o;
    o.gate.emplace();
    auto a = autosaverOf(o);
    EXPECT_FALSE(a->busyOrUnsaved());
    type(o, *a);
    EXPECT_TRUE(a->busyOrUnsaved());  // pending
    o.time->advance(2s);
    EXPECT_TRUE(a->busyOrUnsaved());  // saving
    // The save is still waiting at the gate and sees this error when it goes on.
    o.toThrow = offlineError();
    o.gate->set();
    test::drainEvents();
    EXPECT_EQ(a->state(), PageSaveState::offline);
    EXPECT_TRUE(a->busyOrUnsaved());
    // Clears the state and the retry timer but not the owner's edit, so the answer below comes
    // from _isDirty() alone.
    a->reset();
    EXPECT_EQ(a->state(), PageSaveState::saved);
    EXPECT_TRUE(a->busyOrUnsaved());  // still dirty
    o.saved = o.typed;
    EXPECT_FALSE(a->busyOrUnsaved());
    EXPECT_EQ(o.time->pendingTimers(), 0);
}

TEST(PageAutosaver, DisposedItSavesNothingAndARunningSaveChangesNothing) {
    Owner o;
    o.gate.emplace();
    auto a = autosaverOf(o);
    int notes = 0;
    QObject::connect(a.get(), &PageAutosaver::stateChanged, [&notes] { ++notes; });
    type(o, *a);
    o.time->advance(2s);
    ASSERT_EQ(a->state(), PageSaveState::saving);
    // Counts the pending and saving signals so far; the finished save must add none.
    const int before = notes;
    a->dispose();
    o.gate->set();
    test::drainEvents();
    // The state stays frozen at the moment of dispose, though the owner's save itself ran to its
    // end.
    EXPECT_EQ(a->state(), PageSaveState::saving);
    EXPECT_EQ(notes, before);
    type(o, *a);
    o.time->advance(30s);
    EXPECT_EQ(o.saveTimes.size(), 1u);
    // Even an explicit flush returns at once with the frozen state.
    EXPECT_EQ(test::await(a->flush(true)), PageSaveState::saving);
}

TEST(PageAutosaver, OnlyCodelessErrorsAreTransient) {
    EXPECT_TRUE(isTransientSaveError(offlineError()));
    EXPECT_FALSE(isTransientSaveError(std::make_exception_ptr(
        AppException(std::optional<QString>("no"), LocalizedText{}, true, QStringLiteral("42501")))));
    // Having no error at all is not a transient error either.
    EXPECT_FALSE(isTransientSaveError(nullptr));
}
