// The call log pages 50 at a time by (time, id), keeps one further page in flight, keeps what it
// shows when a page fails and drops a page of an earlier generation; switching access reloads
// everything open, creating or revoking a token only the token lists.

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"
#include "vantery/features/agents/access/tests/agent_access_fake.h"

namespace vantery::agents {
namespace {

// Drives the call log controller and the token writes through a real provider container whose
// repository is replaced by a scripted fake. A test sets the fake's calls function to choose the
// page for each cursor, holds or fails reads with its flags, then compares the read counters and
// recorded cursors with the controller's state. Loading is asynchronous, so the tests wait for a
// state with processUntil, and drain the event queue where they assert that nothing more happened.
// The subscriptions stay in variables of the test, which keeps the controllers listened to until
// it ends.
struct Fixture {
    std::shared_ptr<FakeAgentAccess> fake = std::make_shared<FakeAgentAccess>();
    std::unique_ptr<ProviderContainer> container;
    Fixture() {
        std::vector<ProviderOverride> o;
        o.push_back(agentAccessRepositoryProvider.overrideWithValue(std::shared_ptr<AgentAccessRepository>(fake)));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    // The subscription goes out through keep, so the listener outlives this call. It is registered
    // before the read, so the controller handed back is one that already has a listener.
    std::shared_ptr<AgentCallsController> calls(ProviderSubscription &keep, std::optional<QString> token = std::nullopt) {
        const auto p = agentCallsProvider(AgentCallsKey{true, QStringLiteral("org"), token});
        keep = container->listen<std::shared_ptr<AgentCallsController>>(p, [](const auto &) {});
        return container->read(p);
    }
};

TEST(AgentCallsController, PagesOfFiftyAndOneFurtherPageAtATime) {
    // 49 is the longest short page and 50 a full one. After 49 calls hasMore is false and
    // loadMore() sends nothing; after 50 it costs a second read, which returns no calls and ends
    // the log.
    for (const int first : {49, 50}) {
        Fixture s;
        s.fake->calls = [first](const std::optional<AgentCallCursor> &before) {
            return before ? QList<AgentCall>{} : someCalls(first);
        };
        ProviderSubscription keep;
        auto log = s.calls(keep);
        ASSERT_TRUE(test::processUntil([&] { return log->state().value.has_value(); }));
        EXPECT_EQ(log->state().value->hasMore, first == 50) << first;
        log->loadMore();
        test::drainEvents();
        EXPECT_EQ(s.fake->callReads, first == 50 ? 2 : 1) << "no further page after a short one";
        EXPECT_EQ(log->state().value->calls.size(), first);
        EXPECT_FALSE(log->state().value->hasMore) << "a further page of 0 ends the log";
    }
    Fixture s;
    // The second argument is the number of the first call, so the pages hold c0000 to c0049 and
    // c0050 to c0099 without overlap.
    s.fake->calls = [](const std::optional<AgentCallCursor> &before) { return someCalls(50, before ? 50 : 0); };
    ProviderSubscription keep;
    auto log = s.calls(keep);
    ASSERT_TRUE(test::processUntil([&] { return log->state().value.has_value(); }));
    // With the answer held back, the second press arrives while the first request is still open.
    s.fake->holdCalls = true;
    log->loadMore();
    log->loadMore();
    EXPECT_TRUE(log->state().value->loadingMore);
    s.fake->release();
    ASSERT_TRUE(test::processUntil([&] { return !log->state().value->loadingMore; }));
    EXPECT_EQ(s.fake->callReads, 2) << "two fast presses send one request";
    EXPECT_EQ(log->state().value->calls.size(), 100);
    ASSERT_TRUE(s.fake->cursors.last().has_value());
    EXPECT_EQ(s.fake->cursors.last()->id, QStringLiteral("c0049")) << "the cursor carries the oldest call's id";
    // someCalls(1, 49) rebuilds just the call numbered 49, the fiftieth and last one shown, to
    // compare its time text.
    EXPECT_EQ(s.fake->cursors.last()->at, someCalls(1, 49).first().atText);
}

TEST(AgentCallsController, AFailedPageKeepsTheCallsAndTheSameCursorIsTriedAgain) {
    Fixture s;
    s.fake->calls = [](const std::optional<AgentCallCursor> &before) { return someCalls(50, before ? 50 : 0); };
    ProviderSubscription keep;
    auto log = s.calls(keep);
    ASSERT_TRUE(test::processUntil([&] { return log->state().value.has_value(); }));
    // Set only once the first page is in, so the failure hits a further page and not the initial
    // load.
    s.fake->failCalls = true;
    log->loadMore();
    ASSERT_TRUE(test::processUntil([&] { return log->state().value->moreError != nullptr; }));
    EXPECT_EQ(log->state().value->calls.size(), 50);
    EXPECT_TRUE(log->state().value->hasMore);
    s.fake->failCalls = false;
    // Holding the retry leaves a moment between press and answer in which the cleared error can be
    // seen.
    s.fake->holdCalls = true;
    log->loadMore();
    EXPECT_FALSE(log->state().value->moreError) << "a new load clears the error";
    s.fake->release();
    ASSERT_TRUE(test::processUntil([&] { return !log->state().value->loadingMore; }));
    // Index 0 belongs to the first page, 1 to the failed one and 2 to its retry. Equal cursors
    // show that a failure does not move the position.
    EXPECT_EQ(s.fake->cursors[1], s.fake->cursors[2]);
    EXPECT_EQ(log->state().value->calls.size(), 100);
}

TEST(AgentCallsController, AReloadDropsTheLatePageOfTheOldLog) {
    Fixture s;
    int round = 0;
    // round is captured by reference: the first load starts at c0000, the reload at c0100, and a
    // late further page would start at 1000, so an id tells which read it came from.
    s.fake->calls = [&round](const std::optional<AgentCallCursor> &before) { return someCalls(50, before ? 1000 : round * 100); };
    ProviderSubscription keep;
    auto log = s.calls(keep);
    ASSERT_TRUE(test::processUntil([&] { return log->state().value.has_value(); }));
    s.fake->holdCalls = true;
    log->loadMore();
    round = 1;
    log->reload();
    // Released only after reload(), so the old page answers when its generation is already over.
    s.fake->release();
    ASSERT_TRUE(test::processUntil([&] { return !log->state().loading; }));
    // Gives a late page the chance to arrive; without this a wrong append after the reload could
    // go unseen.
    test::drainEvents();
    EXPECT_EQ(log->state().value->calls.size(), 50);
    EXPECT_EQ(log->state().value->calls.first().id, QStringLiteral("c0100")) << "only the new generation's page";
}

TEST(AgentAccessActions, SwitchingReloadsEverythingAndTokenWritesOnlyTheLists) {
    Fixture s;
    // One status, two token lists and one log are open, hence the starting counts 1, 2 and 1. A
    // create or revoke adds 2 token reads (2, 4, 6); the switch then adds 1, 2 and 1, giving 2, 8
    // and 2.
    std::vector<ProviderSubscription> keep;
    keep.push_back(s.container->listen<std::shared_ptr<AgentAccessStatusController>>(agentAccessStatusProvider(QStringLiteral("org")), [](const auto &) {}));
    keep.push_back(s.container->listen<std::shared_ptr<AgentTokensController>>(agentTokensProvider(AgentTokensKey{true, QStringLiteral("org")}), [](const auto &) {}));
    keep.push_back(s.container->listen<std::shared_ptr<AgentTokensController>>(agentTokensProvider(AgentTokensKey{false, QStringLiteral("org")}), [](const auto &) {}));
    ProviderSubscription log;
    s.calls(log);
    test::drainEvents();
    EXPECT_EQ(s.fake->statusReads, 1);
    EXPECT_EQ(s.fake->tokenReads, 2);
    EXPECT_EQ(s.fake->callReads, 1);
    test::await(access::create(s.container.get(), QStringLiteral("org"), AgentTokenDraft{}));
    test::drainEvents();
    EXPECT_EQ(s.fake->tokenReads, 4);
    EXPECT_EQ(s.fake->callReads, 1);
    // revoke() is given only the token's id and no organisation, yet both open lists read again.
    test::await(access::revoke(s.container.get(), QStringLiteral("t1")));
    test::drainEvents();
    EXPECT_EQ(s.fake->tokenReads, 6);
    EXPECT_EQ(s.fake->statusReads, 1);
    test::await(access::setEnabled(s.container.get(), QStringLiteral("org"), true));
    test::drainEvents();
    EXPECT_EQ(s.fake->statusReads, 2);
    EXPECT_EQ(s.fake->tokenReads, 8);
    EXPECT_EQ(s.fake->callReads, 2);
    s.fake->failCreate = true;
    EXPECT_THROW(test::await(access::create(s.container.get(), QStringLiteral("org"), AgentTokenDraft{})), AgentAccessException);
    test::drainEvents();
    EXPECT_EQ(s.fake->tokenReads, 8) << "a failed write reloads nothing";
}

}  // namespace
}  // namespace vantery::agents
