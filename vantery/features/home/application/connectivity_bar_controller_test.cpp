/*
 * Drives the controller with a fake clock, so the ten-second delays pass at once and their edges
 * can be checked to the second. Most tests feed connection states and write summaries straight
 * into a `Bar` and compare the resulting state. One goes through the providers to check the
 * wiring, and the last checks that no timer is left when a controller is destroyed.
 */
#include "vantery/features/home/application/connectivity_bar_controller.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectivityBarKind;

// `time` must stay declared before `controller`, which is initialised from it. The controller
// starts online with no writes, so a new bar is hidden.
struct Bar {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    ConnectivityBarController controller{time};
    Kind kind() const { return controller.state().kind; }
};

ConnectivityBarWrites pending(std::initializer_list<qint64> seqs, bool uploading = false) {
    return {QSet<qint64>(seqs), {}, uploading};
}

ConnectivityBarWrites failed(std::initializer_list<qint64> seqs) { return {{}, QSet<qint64>(seqs), false}; }

TEST(ConnectivityBar, ConnectingShowsAfterTenSecondsOrAtOnceFromOffline) {
    Bar bar;
    bar.controller.setConnectivity(ConnectivityState::connecting);
    bar.time->advance(9s);
    EXPECT_EQ(bar.kind(), Kind::hidden);
    // Going online drops the timer nine seconds in. Had it survived, it would have come due during
    // the next five seconds.
    bar.controller.setConnectivity(ConnectivityState::online);
    bar.time->advance(5s);
    EXPECT_EQ(bar.kind(), Kind::hidden);
    bar.controller.setConnectivity(ConnectivityState::connecting);
    // The full ten seconds are needed again: the nine from the first attempt don't count.
    bar.time->advance(10s);
    EXPECT_EQ(bar.kind(), Kind::connecting);

    Bar fromOffline;
    fromOffline.controller.setConnectivity(ConnectivityState::offline);
    EXPECT_EQ(fromOffline.kind(), Kind::offline);
    EXPECT_FALSE(fromOffline.controller.state().updatedAt);
    // No time is advanced here, so the state must change within the call itself.
    fromOffline.controller.setConnectivity(ConnectivityState::connecting);
    EXPECT_EQ(fromOffline.kind(), Kind::connecting);
}

TEST(ConnectivityBar, OfflineCarriesTheLastSync) {
    Bar bar;
    const QDateTime synced(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC);
    // Stored while online, where the strip stays hidden. It appears in the state only once the
    // connection is offline.
    bar.controller.setUpdatedAt(synced);
    bar.controller.setConnectivity(ConnectivityState::offline);
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::offline, 0, synced}));
}

// Kept only in memory, the writes waiting end with the app: offline and slow count them.
TEST(ConnectivityBar, AnOrganisationInMemoryCountsItsWaitingWrites) {
    Bar bar;
    bar.controller.setWrites(pending({1, 2}));
    bar.controller.setConnectivity(ConnectivityState::offline);
    EXPECT_EQ(bar.controller.state().memoryUnsent, 0) << "a copy on disk keeps them";
    bar.controller.setInMemory(true);
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::offline, 0, std::nullopt, 2}));
    // Leaving offline starts a new slow wait for the two writes still pending, hence the ten
    // seconds below.
    bar.controller.setConnectivity(ConnectivityState::online);
    bar.time->advance(10s);
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::slow, 0, std::nullopt, 2}));
    // With nothing pending the whole state returns to its defaults, the in-memory count included,
    // although the organisation is still in memory.
    bar.controller.setWrites(pending({}));
    EXPECT_EQ(bar.controller.state(), ConnectivityBarState{});
}

TEST(ConnectivityBar, SlowAfterTenSecondsWithoutProgress) {
    Bar bar;
    bar.controller.setWrites(pending({1, 2}));
    bar.time->advance(9s);
    EXPECT_EQ(bar.kind(), Kind::hidden);
    bar.controller.setWrites(pending({2}));  // one completed: the ten seconds start again
    // Eighteen seconds have passed since the first summary but only nine since write 1 left, so
    // the strip is still hidden. One more second makes ten.
    bar.time->advance(9s);
    EXPECT_EQ(bar.kind(), Kind::hidden);
    bar.time->advance(1s);
    EXPECT_EQ(bar.kind(), Kind::slow);
    bar.controller.setWrites({});
    EXPECT_EQ(bar.kind(), Kind::hidden);

    Bar upload;
    upload.controller.setWrites(pending({}, true));
    // Write 5 is pending, yet an upload in progress stops the slow timer from being armed, so even
    // a minute changes nothing.
    upload.controller.setWrites(pending({5}, true));
    upload.time->advance(60s);
    EXPECT_EQ(upload.kind(), Kind::hidden);

    Bar offline;
    offline.controller.setWrites(pending({1}));
    offline.controller.setConnectivity(ConnectivityState::offline);
    // Time spent offline doesn't count towards slow: the wait begins on the return to online and
    // ends after 9 + 1 seconds.
    offline.time->advance(20s);
    offline.controller.setConnectivity(ConnectivityState::online);
    offline.time->advance(9s);
    EXPECT_EQ(offline.kind(), Kind::hidden);
    offline.time->advance(1s);
    EXPECT_EQ(offline.kind(), Kind::slow);
}

// Slow on a full disk says so: the hint of a connection to check would be wrong.
TEST(ConnectivityBar, SlowOnAFullDiskSaysTheDiskIsFull) {
    Bar bar;
    bar.controller.setDiskFull(true);
    bar.controller.setWrites(pending({1}));
    bar.time->advance(10s);
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::slow, 0, std::nullopt, 0, true}));
    // Only the flag changes. The strip stays slow and the new state is published without waiting
    // for a timer.
    bar.controller.setDiskFull(false);
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::slow, 0, std::nullopt, 0, false}));
}

TEST(ConnectivityBar, FailedWritesDismissAndReturn) {
    Bar bar;
    bar.controller.setWrites(failed({1, 2, 3}));
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::notSent, 3, std::nullopt}));
    bar.controller.dismiss();
    EXPECT_EQ(bar.kind(), Kind::hidden);
    // Write 4 isn't in the dismissed set {1, 2, 3}, so the strip returns and counts all four
    // failures.
    bar.controller.setWrites(failed({1, 2, 3, 4}));
    EXPECT_EQ(bar.controller.state(), (ConnectivityBarState{Kind::notSent, 4, std::nullopt}));

    // A dismissed entry that is retried leaves the dismissed set; failing again shows.
    Bar retried;
    retried.controller.setWrites(failed({7}));
    retried.controller.dismiss();
    // While 7 is pending the failed set is empty, which clears 7 from the dismissed numbers.
    retried.controller.setWrites(pending({7}));
    retried.controller.setWrites(failed({7}));
    EXPECT_EQ(retried.kind(), Kind::notSent);

    // Connecting not yet shown lets the failures show.
    Bar connecting;
    connecting.controller.setWrites(failed({1}));
    connecting.controller.setConnectivity(ConnectivityState::connecting);
    EXPECT_EQ(connecting.kind(), Kind::notSent);
    // Once the delay is over, connecting takes precedence over the failure, which is still there
    // underneath.
    connecting.time->advance(10s);
    EXPECT_EQ(connecting.kind(), Kind::connecting);
}

TEST(ConnectivityBar, WritesSummary) {
    const QList<ConnectivityBarEntry> entries = {
        {1, "sendMessage", "queued"},
        {2, "sendMessageWithAttachment", "inflight"},
        {3, "sendMessageWithAttachment", "queued"},
        {4, "saveDraft", "queued"},
        {5, "markRead", "failed"},
        {6, "editMessage", "failed"},
        {7, "editMessage", "blocked"},
        {8, "editMessage", "inflight"},
    };
    // 1 and 3 are queued and 8 is in flight, so they are pending. 2 is an attachment in flight and
    // only sets the upload flag. 6 is the one failure: 5 failed too, but read marks are skipped,
    // as is the draft 4. The blocked 7 lands in neither set.
    EXPECT_EQ(ConnectivityBarWrites::of(entries), (ConnectivityBarWrites{{1, 3, 8}, {6}, true}));
    EXPECT_EQ(ConnectivityBarWrites::of({}), ConnectivityBarWrites{});
}

// The shell reads the app's strip controller once: it must still hear a lost connection
// after that read, and hear it come back.
TEST(ConnectivityBar, TheAppsControllerFollowsTheConnectionAfterASingleRead) {
    auto time = std::make_shared<test::FakeTime>();
    // The controllers made by this container take their timers from the fake clock, so `advance`
    // moves them too.
    ProviderContainer container(
        {connectivityTimerProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time))});
    std::shared_ptr<ConnectivityBarController> bar = container.read(connectivityBarProvider);
    test::drainEvents();
    auto connection = container.read(connectivityControllerProvider);
    connection->realtime(true);
    connection->realtime(false);
    // A lost connection is reported as offline only after the grace delay, so the clock goes one
    // second past it.
    time->advance(ConnectivityController::graceDelay + 1s);
    test::drainEvents();
    // Checks the source before the strip, so a failure shows whether the connection state or the
    // forwarding to the bar is at fault.
    EXPECT_EQ(container.read(connectivityProvider), ConnectivityState::offline);
    EXPECT_EQ(bar->state().kind, Kind::offline);
    connection->realtime(true);
    test::drainEvents();
    EXPECT_EQ(bar->state().kind, Kind::hidden);
}

TEST(ConnectivityBar, TimersEndWithTheController) {
    auto time = std::make_shared<test::FakeTime>();
    {
        ConnectivityBarController controller(time);
        controller.setConnectivity(ConnectivityState::connecting);
        controller.setWrites(pending({1}));
        // This is the connecting timer. The pending write adds none, because the slow timer is
        // armed only while online.
        EXPECT_GE(time->pendingTimers(), 1);
    }
    EXPECT_EQ(time->pendingTimers(), 0);
    // Runs past both delays after the controller is gone: a callback still registered would reach
    // into a destroyed object.
    time->advance(20s);
}

}  // namespace
}  // namespace vantery
