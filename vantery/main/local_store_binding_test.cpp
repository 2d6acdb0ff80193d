/*
 * Checks that starting the local store builds its four background providers once and that
 * switching the organisation does not dispose of them. The real providers are replaced by counting
 * ones, so no database is opened by them, while the user and the organisations are set through the
 * app's own controllers. The order matters: the user and organisations are in place before the
 * store starts, and the switch comes after the first checks.
 */
#include "vantery/main/local_store_binding.h"
#include "vantery/main/binding_test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>

#include "vantery/core/local_db/lifecycle/launch_checks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_reconciler.h"
#include "vantery/core/local_db/wipe/sign_out_wipe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {
namespace {

// The local store's services start with the app and stay until it ends.
TEST(LocalStoreBinding, KeepsTheStoreServicesAliveUntilTheAppEnds) {
    test::BuildCounts counts;
    auto &built = counts.built;
    auto &disposed = counts.disposed;
    auto counted = [&](const QString &name) { return counts.counted(name); };
    auto container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        local_db::localDataLifecycleProvider.overrideWith(counted(QStringLiteral("lifecycle"))),
        local_db::wipeHooksProvider.overrideWith(counted(QStringLiteral("wipe"))),
        local_db::localDataReconciliationProvider.overrideWith(counted(QStringLiteral("reconcile"))),
        local_db::localDataLaunchChecksProvider.overrideWith([&built](Ref &) {
            // Counted by hand because this provider's value is a SharedTask; it records builds
            // only, under the same kind of key as the others.
            ++built[QStringLiteral("launch")];
            return local_db::SharedTask<local_db::LaunchCheckReport>();
        }),
    });
    // Two organisations, so that there is a second one, `b`, to switch to later.
    container->read(myOrgsProvider)
        ->setOrgs({{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}});
    container->read(authControllerProvider)->setSnapshot(AuthSnapshot{QStringLiteral("user-1")});
    startLocalStore(*container);
    // Pending disposals are carried out before counting, so a provider that had lost its listener
    // would already appear in `disposed`.
    container->flushDisposals();
    for (const char *name : {"lifecycle", "wipe", "reconcile", "launch"}) {
        // Exactly 1: 0 would mean start-up does not listen to the provider, 2 that it was built
        // again.
        EXPECT_EQ(built.value(QString::fromLatin1(name)), 1) << name;
    }
    EXPECT_TRUE(disposed.isEmpty());

    // The switch must leave the services alone; the flush gives a wrongly released one the chance
    // to be disposed before the check.
    container->read(selectedOrgIdProvider)->select(QStringLiteral("b"));
    container->flushDisposals();
    EXPECT_TRUE(disposed.isEmpty()) << "the store's services do not follow the organisation";
}

}  // namespace
}  // namespace vantery
