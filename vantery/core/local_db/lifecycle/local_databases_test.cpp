/*
 * Drives the registry with a fake clock and hand-set events, and judges it by what it asks to
 * invalidate and by which waiting tasks have ended. Waits are started without being awaited and
 * recorded in an Outcome, so a test can look at one that is still blocked. Close delays pass
 * through time->advance, while work put off to the event loop needs test::drainEvents, so the
 * order of the two matters before an expectation. The fixture's callbacks only record or answer
 * and dispose of no provider, so a use count falls only where a test calls closing itself.
 */
#include "vantery/core/local_db/lifecycle/local_databases.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/carried_rows.h"

namespace vantery::local_db {
namespace {

using namespace std::chrono_literals;

const QString U = QStringLiteral("user-u");
const QString V = QStringLiteral("user-v");
const QString A = QStringLiteral("org-a");
const QString B = QStringLiteral("org-b");
const QString C = QStringLiteral("org-c");

// An empty error means success only once done is true; before that the task is still waiting.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

// Takes the task by value so that this coroutine's frame owns it while it waits. Nobody awaits the
// outer task, so an exception is kept here instead of being lost with it.
QCoro::Task<void> observe(QCoro::Task<void> task, std::shared_ptr<Outcome> out) {
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// A QCoro task runs at once up to its first suspension and goes on after its Task object is
// dropped, so the result of observe need not be kept. A task that never suspends is already done
// when this returns.
std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
    auto out = std::make_shared<Outcome>();
    observe(std::move(task), out);
    return out;
}

// Copies of a OneShotEvent share their state: setting the test's own copy ends this wait. The
// failure is thrown after the wait, so the test picks the moment at which it happens.
QCoro::Task<void> until(OneShotEvent event, bool fail = false) {
    co_await event.wait();
    if (fail) {
        throw std::runtime_error("failed");
    }
}

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        LocalDatabases::Invalidation invalidation{
            [this](const QString &orgId) { invalidated << orgId; }, [this] { invalidated << QStringLiteral("user"); },
            [this](QString orgId) { return answerHolds(deviceOnly.contains(orgId)); }};
        registry = std::make_shared<LocalDatabases>(std::move(invalidation), time);
    }

    static QCoro::Task<bool> answerHolds(bool holds) { co_return holds; }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    QStringList invalidated;
    QSet<QString> deviceOnly;  // organisations whose open database holds queued writes or drafts
    // Declared after the lists, so the fixture's reference goes first on destruction, while what
    // the callbacks write to still exists.
    std::shared_ptr<LocalDatabases> registry;
};

TEST_F(RegistryTest, DatabasesOfAnotherOrganisationCloseThirtySecondsLater) {
    struct Case {
        const char *name;
        std::function<void(LocalDatabases &, test::FakeTime &)> steps;
        QStringList invalidated;
    };
    const std::vector<Case> cases{
        {"built while not current",
         [](LocalDatabases &r, test::FakeTime &t) {
             r.currentOrgChanged(A);
             r.built(B);
             // One millisecond short of the 30,000 ms default delay B still counts as open; the
             // next step reaches 30,000 ms and invalidates it.
             t.advance(29'999ms);
             EXPECT_TRUE(r.openOrgIds().contains(B));
             t.advance(1ms);
         },
         {B}},
        {"became current within the delay",
         [](LocalDatabases &r, test::FakeTime &t) {
             r.built(B);
             // B becomes current 10 s before a delay counted from its build would end, so the 60 s
             // that follow must not close it.
             t.advance(20s);
             r.currentOrgChanged(B);
             t.advance(60s);
         },
         {}},
        {"switched away from A, A closes",
         [](LocalDatabases &r, test::FakeTime &t) {
             r.currentOrgChanged(A);
             r.built(A);
             r.currentOrgChanged(B);
             t.advance(30s);
         },
         {A}},
        {"switched back to A within the delay",
         [](LocalDatabases &r, test::FakeTime &t) {
             r.currentOrgChanged(A);
             r.built(A);
             r.currentOrgChanged(B);
             // Going back to A cancels the countdown rather than pausing it: the 60 s that follow
             // would use up the 20 s left over, or a whole new delay.
             t.advance(10s);
             r.currentOrgChanged(A);
             t.advance(60s);
         },
         {}},
        {"the user database never closes by timer",
         [](LocalDatabases &r, test::FakeTime &t) {
             r.built(QString());
             EXPECT_TRUE(r.openOrgIds().isEmpty());
             t.advance(60s);
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        invalidated.clear();
        // Each case gets its own clock and registry, so no timer, use count or current
        // organisation leaks into the next one. The recording list belongs to the fixture and is
        // shared, which is why it is cleared.
        time = std::make_shared<test::FakeTime>();
        registry = std::make_shared<LocalDatabases>(
            LocalDatabases::Invalidation{[this](const QString &orgId) { invalidated << orgId; }, [] {}}, time);
        c.steps(*registry, *time);
        EXPECT_EQ(invalidated, c.invalidated);
    }
}

// Both databases of an organisation report under the same key, so the count goes 2, 1, 0 and A
// stays open until the second closing.
TEST_F(RegistryTest, UseCountsOfAnOrganisationCoverBothItsDatabases) {
    registry->currentOrgChanged(A);
    registry->built(A);
    registry->built(A);
    registry->closing(A, until(OneShotEvent()));
    EXPECT_EQ(registry->openOrgIds(), QSet<QString>{A});
    // The events given to both closes are never set, so the closes are still running here:
    // openOrgIds goes by use counts and does not wait for a close to end.
    registry->closing(A, until(OneShotEvent()));
    EXPECT_TRUE(registry->openOrgIds().isEmpty());
}

TEST_F(RegistryTest, AnOpenWaitsForTheRunningCloseOfItsDatabase) {
    OneShotEvent closed;
    registry->built(A);
    registry->closing(A, until(closed, /*fail=*/true));
    auto openA = start(registry->openable(U, A));
    auto openB = start(registry->openable(U, B));
    test::drainEvents();
    EXPECT_FALSE(openA->done);
    EXPECT_TRUE(openB->done);
    // Setting the event resumes the close and then the waiting open within this call, so no drain
    // is needed. The close's exception must not reach the opener.
    closed.set();
    EXPECT_TRUE(openA->done) << "a failing close still ends";
    EXPECT_FALSE(openA->error);
}

// A suspension matches on user and organisation together. With (U, A) held, the opens of (U, B),
// U's user database and (V, A) all go ahead.
TEST_F(RegistryTest, ClosedWhileBlocksOnlyThatUsersMatchingDatabases) {
    OneShotEvent actionEnds;
    bool fail = false;
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing action" : "succeeding action");
        // An event stays set once it fires, so the second round needs a new one. That round also
        // uses the same registry, so it would stall if the first had left its suspension behind.
        actionEnds = OneShotEvent();
        fail = failing;
        invalidated.clear();
        registry->built(A);
        // The lambda reads actionEnds and fail by reference when the registry runs it; the
        // coroutine it starts then holds its own copies.
        auto wipe = start(registry->closedWhile(U, A, [&] { return until(actionEnds, fail); }));
        EXPECT_EQ(invalidated, QStringList{A}) << "the organisation's databases are closed first";
        auto orgA = start(registry->openable(U, A));
        auto orgB = start(registry->openable(U, B));
        auto userDb = start(registry->openable(U, std::nullopt));
        auto otherUser = start(registry->openable(V, A));
        test::drainEvents();
        EXPECT_FALSE(orgA->done);
        EXPECT_TRUE(orgB->done);
        EXPECT_TRUE(userDb->done);
        EXPECT_TRUE(otherUser->done);
        actionEnds.set();
        EXPECT_TRUE(wipe->done);
        // The action's failure goes to whoever asked for closedWhile, while the waiting open is
        // released without an error.
        EXPECT_EQ(bool(wipe->error), failing);
        EXPECT_TRUE(orgA->done);
    }
}

TEST_F(RegistryTest, ClosedWhileWithoutOrganisationAndHoldClosedBlockEveryDatabaseOfTheUser) {
    OneShotEvent wipeEnds;
    registry->built(QString());
    registry->built(A);
    auto wipe = start(registry->closedWhile(U, std::nullopt, [&] { return until(wipeEnds); }));
    EXPECT_TRUE(invalidated.contains(A));
    EXPECT_TRUE(invalidated.contains(QStringLiteral("user")));
    OneShotEvent holdEnds;
    // This second suspension overlaps the wipe's. An open must wait until no suspension covers it,
    // so the end of the wipe alone releases nothing.
    registry->holdClosed(U, until(holdEnds, /*fail=*/true));
    auto userDb = start(registry->openable(U, std::nullopt));
    // B was never built: a suspension without an organisation also covers databases that are not
    // open yet.
    auto org = start(registry->openable(U, B));
    auto otherUser = start(registry->openable(V, std::nullopt));
    test::drainEvents();
    EXPECT_FALSE(userDb->done);
    EXPECT_FALSE(org->done);
    EXPECT_TRUE(otherUser->done);
    wipeEnds.set();
    EXPECT_TRUE(wipe->done);
    EXPECT_FALSE(userDb->done) << "the hold is still on";
    holdEnds.set();
    EXPECT_TRUE(userDb->done) << "a failing hold ends it as well";
    EXPECT_TRUE(org->done);
}

TEST_F(RegistryTest, SwitchingToMemoryDeletesTheFilesAndSwitchingBackReopens) {
    QStringList deletions;
    bool failDeletion = false;
    registry->setDeleteOrgFiles([&](QString userId, QString orgId) -> QCoro::Task<void> {
        deletions << userId + QLatin1Char('/') + orgId;
        if (failDeletion) {
            // Thrown inside a coroutine, so the exception travels in the task and surfaces where
            // the registry awaits it, not at the call.
            throw std::runtime_error("busy");
        }
        co_return;
    });
    registry->currentOrgChanged(A);
    registry->built(A);
    registry->setInMemory(A, true, U);
    EXPECT_TRUE(deletions.isEmpty()) << "runs after the current task";
    test::drainEvents();
    EXPECT_EQ(deletions, QStringList{U + "/" + A});
    EXPECT_TRUE(registry->isInMemory(A));
    registry->setInMemory(A, true, U);
    test::drainEvents();
    EXPECT_EQ(deletions.size(), 1) << "the same value again does nothing";

    registry->setInMemory(A, false);
    // Still empty, which shows two things: the earlier switch to memory left the closing to the
    // deletion callback, and the switch back to disk invalidates only after the current task.
    EXPECT_TRUE(invalidated.isEmpty());
    test::drainEvents();
    EXPECT_EQ(invalidated, QStringList{A});
    registry->setInMemory(A, false);
    test::drainEvents();
    EXPECT_EQ(invalidated.size(), 1);

    failDeletion = true;
    registry->setInMemory(B, true, U);
    test::drainEvents();
    // The second entry proves that the deletion for B was tried before it failed.
    EXPECT_EQ(deletions.size(), 2);
    EXPECT_TRUE(registry->isInMemory(B)) << "a failed deletion is logged; the organisation stays in memory";
}

// The close timer spares what it cannot close without harm: an in-memory database holding
// queued writes or drafts (they exist nowhere else), and databases a background consumer keeps
// open (closing them would only make it reopen them).
TEST_F(RegistryTest, TheCloseTimerSparesUnsentMemoryAndDatabasesKeptOpen) {
    registry->currentOrgChanged(B);
    registry->setInMemory(A, true);
    deviceOnly.insert(A);
    registry->built(A);
    // Each round fires the timer, and the drain lets the question about device-only rows be
    // answered. The timer has to be set again after a yes, or the last step below would have
    // nothing to fire.
    for (int round = 0; round < 3; ++round) {
        time->advance(30s);
        test::drainEvents();
    }
    EXPECT_TRUE(invalidated.isEmpty()) << "asked again every close delay while it holds unsent rows";
    // Nothing tells the registry that the rows are gone; it finds out when it asks at the next
    // firing, 30 s later.
    deviceOnly.clear();
    time->advance(30s);
    test::drainEvents();
    EXPECT_EQ(invalidated, QStringList{A});

    invalidated.clear();
    std::shared_ptr<void> kept = registry->keepOpen(C);
    registry->built(C);
    // Ten close delays pass while the token is held.
    time->advance(5min);
    test::drainEvents();
    EXPECT_TRUE(invalidated.isEmpty());
    // Dropping the last reference to the token releases the hold, and the 30 s count from here,
    // not from the build five minutes earlier.
    kept.reset();
    time->advance(30s);
    test::drainEvents();
    EXPECT_EQ(invalidated, QStringList{C}) << "released, the databases close a close delay later";
}

TEST_F(RegistryTest, CarriedRowsGoToTheNextOpenOfTheSameOrganisationUnlessItIsWiped) {
    registry->carryOver(U, A, std::make_shared<const CarriedRows>());
    // Asking for another user finds nothing and leaves U's rows in place for the next line.
    EXPECT_FALSE(registry->takeCarried(V, A));
    EXPECT_TRUE(registry->takeCarried(U, A));
    EXPECT_FALSE(registry->takeCarried(U, A)) << "taken once";
    registry->carryOver(U, A, std::make_shared<const CarriedRows>());
    registry->orgRemoved(U, A);
    EXPECT_FALSE(registry->takeCarried(U, A));
}

// What a count of the queued writes must ask besides the files on disk: a copy open, one whose
// close still runs (its file may be gone and its rows carried), and rows carried to the next
// open of an organisation in memory; never another user's.
TEST_F(RegistryTest, HeldOrganisationsAreTheOpenTheClosingAndTheCarried) {
    OneShotEvent closed;
    registry->built(A);
    registry->built(B);
    // B's use count is now 0, so it is held only through its running close.
    registry->closing(B, until(closed));
    registry->carryOver(U, C, std::make_shared<const CarriedRows>());
    registry->carryOver(V, QStringLiteral("org-v"), std::make_shared<const CarriedRows>());
    // A is open, B is closing and C has carried rows; org-v is left out because its rows were
    // carried for V.
    EXPECT_EQ(registry->heldOrgIds(U), (QSet<QString>{A, B, C}));
    closed.set();
    test::drainEvents();
    EXPECT_EQ(registry->heldOrgIds(U), (QSet<QString>{A, C})) << "a close that ended holds nothing";
    EXPECT_TRUE(registry->takeCarried(U, C));
    EXPECT_EQ(registry->heldOrgIds(U), QSet<QString>{A});
}

// A switch to memory that is taken back before its deletion runs deletes nothing.
TEST_F(RegistryTest, AMemorySwitchUndoneBeforeItRunsKeepsTheFiles) {
    QStringList deletions;
    registry->setDeleteOrgFiles([&](QString userId, QString orgId) -> QCoro::Task<void> {
        deletions << userId + QLatin1Char('/') + orgId;
        co_return;
    });
    registry->built(A);
    registry->setInMemory(A, true, U);
    // Both switches come before the event loop runs, so the deletion that was put off finds A back
    // on disk.
    registry->setInMemory(A, false);
    test::drainEvents();
    EXPECT_TRUE(deletions.isEmpty());
}

// The mark belongs to a user and an organisation together, so U's removal from A leaves V's access
// alone, and rejoining clears it.
TEST_F(RegistryTest, RemovedOrganisationsAreKeptPerUser) {
    registry->orgRemoved(U, A);
    EXPECT_TRUE(registry->isRemoved(U, A));
    EXPECT_FALSE(registry->isRemoved(V, A));
    registry->rejoined(U, A);
    EXPECT_FALSE(registry->isRemoved(U, A));
}

TEST_F(RegistryTest, ResetsReachListenersUntilDisposed) {
    std::vector<LocalDbReset> seen;
    registry->reportReset({LocalDbKind::org, LocalDbResetReason::keyMissing});
    // Without a context object the slot runs directly inside the emitting call, so seen is filled
    // when reportReset returns.
    QObject::connect(registry.get(), &LocalDatabases::resets, [&](const LocalDbReset &r) { seen.push_back(r); });
    const LocalDbReset reset{LocalDbKind::org, LocalDbResetReason::schemaChanged};
    registry->reportReset(reset);
    EXPECT_EQ(seen, std::vector<LocalDbReset>{reset}) << "only events after subscribing";
    EXPECT_EQ(toString(reset), QStringLiteral("LocalDbReset(org, schemaChanged)"));
    EXPECT_EQ(toString(LocalDbKind::files), QStringLiteral("LocalDbKind.files"));

    // Never set, so only dispose can end the hold and let the blocked open finish.
    OneShotEvent never;
    registry->holdClosed(U, until(never));
    auto blocked = start(registry->openable(U, std::nullopt));
    registry->dispose();
    EXPECT_TRUE(blocked->done) << "disposing releases every waiter";
    registry->reportReset(reset);
    EXPECT_EQ(seen.size(), 1u);
    // A build reported after disposal must start no close timer: 60 s is twice the delay, and
    // nothing is invalidated.
    registry->built(B);
    time->advance(60s);
    EXPECT_TRUE(invalidated.isEmpty()) << "nothing is invalidated once disposed";
}

}  // namespace
}  // namespace vantery::local_db
