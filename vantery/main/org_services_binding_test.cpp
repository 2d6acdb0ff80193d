#include "vantery/main/org_services_binding.h"

#include <gtest/gtest.h>

#include "vantery/core/local_db/retention/eviction_schedule.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/main/binding_test_support.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {
namespace {

// The organisation on screen has its sync engine, outbox queue and eviction schedule running;
// they move with the organisation, and one rebuilt is built again without being read.
TEST(OrgServicesBinding, RunsTheServicesOfTheOrganisationOnScreen) {
    // Declared before the container so that it outlives it: the dispose callbacks write to these
    // counts by reference, even while the container is being destroyed.
    test::BuildCounts counts;
    auto &built = counts.built;
    auto &disposed = counts.disposed;
    auto family = [&](const QString &name) {
        return [&built, &disposed, name](Ref &ref, const QString &org) {
            ++built[name + QLatin1Char(' ') + org];
            ref.onDispose([&disposed, name, org] { ++disposed[name + QLatin1Char(' ') + org]; });
            return true;
        };
    };
    std::vector<ProviderOverride> overrides = localStoreOverrides();
    overrides.push_back(sync::currentOrgSyncProvider.overrideWith(
        counts.counted(QStringLiteral("sync"), std::shared_ptr<sync::SyncEngine>())));
    overrides.push_back(outbox::outboxProvider.overrideWith([&](Ref &ref, const QString &org) {
        // Called just to count; its bool is dropped because this provider must return a queue
        // pointer, here a null one.
        family(QStringLiteral("outbox"))(ref, org);
        return std::shared_ptr<outbox::Outbox>();
    }));
    overrides.push_back(local_db::evictionScheduleProvider.overrideWith(family(QStringLiteral("evict"))));
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    container->read(myOrgsProvider)
        ->setOrgs({{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}});
    container->read(authControllerProvider)->setSnapshot(AuthSnapshot{QStringLiteral("user-1")});
    startCurrentOrgServices(*container);
    container->flushDisposals();
    // No organisation has been selected yet, so these keys expect a, the first in the list, to be
    // current.
    for (const char *name : {"sync", "outbox a", "evict a"}) {
        EXPECT_EQ(built.value(QString::fromLatin1(name)), 1) << name;
    }
    EXPECT_TRUE(disposed.isEmpty());

    container->read(selectedOrgIdProvider)->select(QStringLiteral("b"));
    container->flushDisposals();
    EXPECT_EQ(built.value(QStringLiteral("evict b")), 1);
    EXPECT_EQ(built.value(QStringLiteral("outbox b")), 1);
    EXPECT_EQ(disposed.value(QStringLiteral("evict a")), 1) << "the schedule moves with the organisation";

    // The queue's database reopened: the queue is built again at once.
    container->invalidate(outbox::outboxProvider(QStringLiteral("b")));
    // Neither a read nor a flush comes before this check, so a rebuild that waited for the next
    // read would leave the count at 1.
    EXPECT_EQ(built.value(QStringLiteral("outbox b")), 2);

    container.reset();
    EXPECT_EQ(disposed.value(QStringLiteral("sync")), 1);
}

}  // namespace
}  // namespace vantery
