/*
 * Checks how the thread providers add up badge units and choose a repository, with the database,
 * outbox and remote of a ThreadDevice put in by overrides. With an organisation the totals come
 * from thread_state rows and the badge leaves silenced conversations out; without one the
 * providers yield zero, empty totals and a NoThreads repository.
 */
#include <gtest/gtest.h>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/features/threads/tests/thread_test_support.h"

namespace vantery::threads {
namespace {

using namespace test_support;

// The overrides ignore the organisation they are asked for and hand back this device's objects.
// The lambdas capture copies of the handles, not references to the locals, since they run after
// this function has returned.
std::unique_ptr<ProviderContainer> containerFor(ThreadDevice &d, std::optional<QString> orgId) {
    auto db = d.org.db;
    std::shared_ptr<outbox::Outbox> queue = d.queue;
    return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        local_db::localDataCurrentOrgIdProvider.overrideWithValue(orgId),
        local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)),
        local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }),
        outbox::outboxProvider.overrideWith([queue](Ref &, const QString &) { return queue; }),
        threadInboxRemoteProvider.overrideWithValue(d.remote),
    });
}

TEST(ThreadProvidersTest, BadgeUnitsLeaveSilencedConversationsOut) {
    ThreadDevice d;
    const QString board = vantery::test::kBoardId;
    // General is silenced with 'none' and the board is left at 'all', so the same kind of row
    // counts in one and not in the other.
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id, notify_level) VALUES "
                              "(?, ?, ?, 'none'), (?, ?, ?, 'all')"),
               {kGeneralId, kOrgId, kBobId, board, kOrgId, kBobId});
    d.state(QStringLiteral("muted-followed"), true, 2);
    // b1 is followed with an unread reply and b2 is not followed but has a mention; these make the
    // two units. b3 has unread replies with neither a follow nor a mention, so it adds nothing.
    d.org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, unread_count, "
                              "mention_count) VALUES ('b1', ?1, ?2, 1, 1, 0), ('b2', ?1, ?2, 0, 3, 1), "
                              "('b3', ?1, ?2, 0, 3, 0)"),
               {board, kOrgId});
    auto c = containerFor(d, kOrgId);
    auto units = c->listen<int>(threadBadgeUnitsProvider, [](int) {});
    ASSERT_TRUE(test::processUntil([&] { return c->read(threadBadgeUnitsProvider) == 2; }))
        << c->read(threadBadgeUnitsProvider);
    // The muted conversation's followed thread still counts as followed unread.
    const sync::ThreadTotalsMap totals = c->read(currentThreadTotalsProvider);
    EXPECT_EQ(totals.value(kGeneralId).unreadThreads, 1);
    // The cast tells which implementation was chosen, as both share one interface.
    EXPECT_NE(dynamic_cast<LocalThreadRepository *>(c->read(threadRepositoryProvider).get()), nullptr);
}

TEST(ThreadProvidersTest, WithoutAnOrganisationNothingCountsAndTheStoreIsEmpty) {
    ThreadDevice d;
    // A row that would count if an organisation were current, so the zero below is not due to an
    // empty table.
    d.state(QStringLiteral("t"), true, 2);
    auto c = containerFor(d, std::nullopt);
    EXPECT_EQ(c->read(threadBadgeUnitsProvider), 0);
    EXPECT_TRUE(c->read(currentThreadTotalsProvider).isEmpty());
    auto repo = c->read(threadRepositoryProvider);
    ASSERT_NE(dynamic_cast<NoThreads *>(repo.get()), nullptr);
    const ThreadInboxPage page = await(repo->fetchInbox());
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_FALSE(page.next.has_value());
    await(repo->follow(kGeneralId, QStringLiteral("t")));
    // follow() completes without an error but queues nothing.
    EXPECT_EQ(d.outboxCount(QStringLiteral("setThreadFollow")), 0);
}

}  // namespace
}  // namespace vantery::threads
