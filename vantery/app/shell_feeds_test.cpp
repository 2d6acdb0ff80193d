/*
 * Runs ShellFeeds over a store in a temporary directory and raises notices by hand on the outbox
 * queue, once before and once after the organisation's database is closed. A counter on the
 * shell's notice source shows whether each one got through.
 */
#include "vantery/app/shell_feeds.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/application/outbox_notices.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {
namespace {

const QString kUser = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

// The shell's notices come from the organisation's queue of the moment: when its database is
// reopened, the queue built with it, not the disposed one.
TEST(ShellFeeds, FollowsTheQueueBuiltWithAReopenedDatabase) {
    QTemporaryDir dir;
    auto time = std::make_shared<test::FakeTime>(QDateTime::currentDateTimeUtc());
    std::vector<ProviderOverride> overrides = local_db::store_test::overrides(
        dir.filePath(QStringLiteral("localdata")), std::make_shared<test::FakeKeychain>(), time);
    // The current organisation is fixed, so the second queue can reach the feeds only through
    // their subscription to the queue provider, not through a change of organisation.
    overrides.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrg)));
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    container->read(local_db::store_test::selectionProvider)->set(kUser, kOrg);
    {
        // The feeds keep a reference to the container and shares in the database and the queue, so
        // this scope ends them before the store is closed.
        ShellFeeds feeds(*container, std::make_shared<ConnectivityBarController>(time));
        int notices = 0;
        QObject::connect(feeds.notices(), &OutboxNoticeSource::notice, [&notices] { ++notices; });
        // Held to the end of the scope, so the second queue cannot be given the first one's
        // address and fail ASSERT_NE by chance.
        const auto first = container->read(outbox::outboxQueueProvider(kOrg));
        Q_EMIT first->notice(outbox::OutboxNotice{});
        EXPECT_EQ(notices, 1);

        test::await(container->read(local_db::localDatabasesProvider)->closeOrg(kOrg));
        test::drainEvents();
        const auto second = container->read(outbox::outboxQueueProvider(kOrg));
        ASSERT_NE(first, second);
        Q_EMIT second->notice(outbox::OutboxNotice{});
        // Emitted on the second queue alone: a count of 1 would mean it was never connected, 3
        // that it was connected twice.
        EXPECT_EQ(notices, 2) << "the shell still listens to the disposed queue";
    }
    local_db::store_test::closeStore(*container);
    container.reset();
    test::drainEvents();
}

}  // namespace
}  // namespace vantery
