#include "vantery/core/sync/engine/sync_engine_providers.h"

#include <gtest/gtest.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/pull/pull_test_support.h"

namespace vantery::sync {
namespace {

using namespace pull_test;
using local_db::SyncStateCompanion;
using local_db::Value;
using test::await;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kMe = QStringLiteral("22222222-2222-4222-8222-222222222222");

QCoro::Task<void> noRebuild(QString, std::optional<SyncMembership>, SeenReadStates) { co_return; }

class SyncProvidersTest : public ::testing::Test {
protected:
    SyncProvidersTest()
        : store(kMe, kOrg,
                {syncApiProvider.overrideWithValue(api), syncLifecycleProvider.overrideWithValue(&lifecycle),
                 syncEnginePartsProvider.overrideWith([](Ref &, const QString &) {
                     auto parts = std::make_shared<OrgSyncParts>();
                     parts->rebuild = noRebuild;
                     return std::shared_ptr<const OrgSyncParts>(std::move(parts));
                 })}) {
        api->fallback = [](const ScriptedSyncApi::Call &call) -> ScriptedSyncApi::Answer {
            SyncPullPage page;
            page.cursor = call.cursor.value_or(QStringLiteral("1"));
            return page;
        };
        SyncStateCompanion state;
        state.cursor = Value<std::optional<QString>>(QStringLiteral("1"));
        await(writeSyncState(*store.org(kOrg), state));
    }

    std::shared_ptr<ScriptedSyncApi> api = std::make_shared<ScriptedSyncApi>();
    ManualAppLifecycleSource lifecycle;
    Store store;
};

TEST_F(SyncProvidersTest, TheCurrentOrganisationsEngineStartsAndFollowsTheSignals) {
    ProviderContainer &c = *store.container;
    int builds = 0;
    auto keep = c.listen<std::shared_ptr<SyncEngine>>(currentOrgSyncProvider, [&builds](const auto &) { ++builds; });
    std::shared_ptr<SyncEngine> engine = c.read(currentOrgSyncProvider);
    EXPECT_EQ(c.read(syncEngineProvider(kOrg)), engine);
    auto *org = dynamic_cast<OrgSyncEngine *>(engine.get());
    ASSERT_TRUE(org);
    ASSERT_TRUE(test::processUntil([&] { return api->calls.size() == 1; }));
    EXPECT_TRUE(test::processUntil([&] { return org->status().phase == SyncPhase::live; }));

    // Leaving the foreground stops the timers; coming back pulls.
    lifecycle.set(AppLifecycleState::paused);
    lifecycle.set(AppLifecycleState::resumed);
    EXPECT_TRUE(test::processUntil([&] { return api->calls.size() == 2; }));

    // Coming online again from another known state pulls.
    std::shared_ptr<ConnectivityController> connectivity = c.read(connectivityControllerProvider);
    connectivity->osNetwork(false);
    test::drainEvents();
    connectivity->osNetwork(true);
    connectivity->requestSucceeded();
    EXPECT_TRUE(test::processUntil([&] { return api->calls.size() == 3; }));
    EXPECT_EQ(builds, 0);  // the signals never replace the engine
    EXPECT_EQ(c.read(currentOrgSyncProvider), engine);

    // Signed out: the family gives the idle engine.
    c.read(local_db::store_test::selectionProvider)->set(std::nullopt, std::nullopt);
    test::drainEvents();
    EXPECT_FALSE(std::dynamic_pointer_cast<OrgSyncEngine>(c.read(syncEngineProvider(kOrg))));
    EXPECT_FALSE(c.read(currentOrgSyncProvider));
    EXPECT_TRUE(isForegroundLifecycle(std::nullopt));
    EXPECT_TRUE(isForegroundLifecycle(AppLifecycleState::inactive));
    EXPECT_FALSE(isForegroundLifecycle(AppLifecycleState::hidden));
}

}  // namespace
}  // namespace vantery::sync
