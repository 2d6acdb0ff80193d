#include "vantery/main/feature_binding.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/schedule/data/schedule_rows_remote.h"
#include "vantery/features/status/application/activity_heartbeat.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/main/binding_test_support.h"

namespace vantery {
namespace {

using outbox::OutboxOp;

// The handlers of one organisation's queue after start-up's registration, by op.
QList<OutboxOp> handlerOps() {
    // The database and the remotes are null pointers, which is enough here because the handlers
    // are only built and asked for their op, not run.
    ProviderContainer container({
        local_db::orgDbProvider.overrideWith(
            [](Ref &, const QString &) { return std::shared_ptr<local_db::OrgDatabase>(); }),
        messages::chatRemoteProvider.overrideWithValue(std::shared_ptr<messages::ChatRemote>()),
        schedule::scheduleRowsRemoteProvider.overrideWithValue(std::shared_ptr<schedule::ScheduleRowsRemote>()),
        work::workRemoteProvider.overrideWithValue(std::shared_ptr<work::WorkRemote>()),
    });
    QList<OutboxOp> ops;
    // Each call makes a new container, so the list is built afresh from the handler table and a
    // later registration would show up in it.
    for (const auto &handler : container.read(outbox::outboxHandlersProvider(QStringLiteral("org-1")))) {
        ops << handler->op();
    }
    return ops;
}

TEST(OutboxBinding, StartUpPlugsTheChatAndScheduleHandlersInOnce) {
    registerFeatureOutboxHandlers();
    const QList<OutboxOp> ops = handlerOps();
    // A sample from chat, schedules and work. A count of 1 rules out both a missing handler (0)
    // and a doubled one (2).
    for (OutboxOp op : {OutboxOp::sendMessage, OutboxOp::markRead, OutboxOp::setNotifyLevel, OutboxOp::upsertSchedule,
                        OutboxOp::deleteHoliday, OutboxOp::createWorkItem, OutboxOp::setWorkItemWatch}) {
        EXPECT_EQ(ops.count(op), 1) << outbox::toName(op).toStdString();
    }
    // Chat's slot comes before the schedules'.
    EXPECT_LT(ops.indexOf(OutboxOp::sendMessage), ops.indexOf(OutboxOp::upsertSchedule));

    // The repeated call must leave the table as it was; comparing whole lists catches an added
    // handler as well as a changed order.
    registerFeatureOutboxHandlers();
    EXPECT_EQ(handlerOps(), ops);
}

// The services nobody on screen watches run from start-up until the app ends.
TEST(FeatureServices, StartUpKeepsTheServicesAliveUntilTheAppEnds) {
    test::BuildCounts counts;
    // References into `counts`, so they show the builds and disposals that happen later in the
    // test.
    const auto &built = counts.built;
    const auto &disposed = counts.disposed;
    // Held by pointer so that the test can end the container's life itself and look at the counts
    // afterwards.
    auto container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        activityHeartbeatProvider.overrideWith(counts.counted(QStringLiteral("heartbeat"))),
        ownPresencePublisherProvider.overrideWith(counts.counted(QStringLiteral("presence"))),
        sync::workLifecycleProvider.overrideWith(counts.counted(QStringLiteral("work"))),
        userStatusesProvider.overrideWith(
            counts.counted(QStringLiteral("statuses"), std::shared_ptr<UserStatusesController>())),
    });
    startFeatureServices(*container);
    // Carries out pending disposals now, so a service left without a subscription would be counted
    // in `disposed` before the checks below.
    container->flushDisposals();
    const QStringList names{QStringLiteral("heartbeat"), QStringLiteral("presence"), QStringLiteral("statuses"),
                            QStringLiteral("work")};
    for (const QString &name : names) {
        EXPECT_EQ(built.value(name), 1) << name.toStdString();
    }
    EXPECT_TRUE(disposed.isEmpty());
    // Stands for the end of the app: the held subscriptions go with the container, and each
    // service must be disposed once, no more.
    container.reset();
    for (const QString &name : names) {
        EXPECT_EQ(disposed.value(name), 1) << name.toStdString();
    }
}

}  // namespace
}  // namespace vantery
