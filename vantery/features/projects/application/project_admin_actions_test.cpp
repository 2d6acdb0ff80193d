/*
 * Runs runProjectAdmin against a container whose connectivity, remote and sync engine are
 * replaced, and checks the texts made for errors. The actions handed in make the results
 * themselves: a value after a short timer, or an exception. With no widget and no engine there is
 * neither toast nor pull, so the tests see just the returned optional and the order in which
 * actions ran.
 */
#include "vantery/features/projects/application/project_admin_actions.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {
namespace {

// Never called: the actions under test answer by themselves.
class IdleAdminRemote final : public ProjectAdminRemote {
public:
    QCoro::Task<bool> keyAvailable(QString, QString) override { co_return true; }
    QCoro::Task<QString> enable(QString, QString, QString) override { co_return QString(); }
    QCoro::Task<void> archive(QString) override { co_return; }
    QCoro::Task<void> restore(QString) override { co_return; }
    QCoro::Task<void> applyWorkflow(QString, WorkflowDefinition) override { co_return; }
    QCoro::Task<void> renameKey(QString, QString) override { co_return; }
    QCoro::Task<void> renameInitiativePrefix(QString, QString) override { co_return; }
    QCoro::Task<void> updateSettings(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> saveColumns(QString, QList<work::BoardColumn>, QSet<QString>) override { co_return; }
    QCoro::Task<work::CustomFieldDef> saveField(work::CustomFieldDef f) override { co_return f; }
    QCoro::Task<void> archiveField(QString) override { co_return; }
    QCoro::Task<work::Label> saveLabel(work::Label l) override { co_return l; }
    QCoro::Task<void> deleteLabel(QString) override { co_return; }
    QCoro::Task<void> setProjectTypes(QString, QList<work::ProjectType>, QSet<QString>) override { co_return; }
    QCoro::Task<work::WorkItemType> createType(QString, QString, QString, std::optional<QString>,
                                               work::WorkItemLevel) override {
        co_return work::WorkItemType{};
    }
    QCoro::Task<void> updateType(QString, QList<QPair<QString, QJsonValue>>) override { co_return; }
    QCoro::Task<void> addAdmin(QString, QString) override { co_return; }
    QCoro::Task<void> removeAdmin(QString, QString) override { co_return; }
};

struct AdminRunFixture : ::testing::Test {
    // Read by the connectivity override when it is evaluated, so a test that changes it must also
    // invalidate connectivityProvider for the run to see the new value.
    bool offline = false;
    std::unique_ptr<ProviderContainer> container;
    AdminRunFixture() {
        std::vector<ProviderOverride> o;
        o.push_back(connectivityProvider.overrideWith(
            [this](Ref &) { return offline ? ConnectivityState::offline : ConnectivityState::online; }));
        o.push_back(projectAdminRemoteProvider.overrideWithValue(
            std::shared_ptr<ProjectAdminRemote>(std::make_shared<IdleAdminRemote>())));
        // A null engine leaves the run's `pull` empty, so a successful run skips the pull.
        o.push_back(sync::currentOrgSyncProvider.overrideWithValue(std::shared_ptr<sync::SyncEngine>()));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

// Notes its start before the timer wait and its end after it. Two overlapping calls would
// therefore leave both starts next to each other in `order`.
QCoro::Task<int> answerAfter(QObject *gate, QList<QString> *order, QString name, int value) {
    order->append(name + QStringLiteral(" start"));
    QTimer tick;
    tick.setInterval(20);
    tick.start();
    // This suspension gives another run the chance to start its action; without it the first
    // action would end before the second run was even created.
    co_await nextSignal(&tick, &QTimer::timeout);
    order->append(name + QStringLiteral(" end"));
    Q_UNUSED(gate);
    co_return value;
}

QCoro::Task<int> failWith(std::exception_ptr error) {
    std::rethrow_exception(error);
    // Never reached, but a co_return makes this function a coroutine: the exception is then kept
    // in the task and comes out at the caller's co_await, as with a real request.
    co_return 0;
}

}  // namespace

TEST_F(AdminRunFixture, RefusedOfflineNeverThrowsAndRunsOneProjectsWritesInTurn) {
    int called = 0;
    // This action would fail as well, so an empty result alone would not prove the refusal. The
    // count of 0 shows that the action was not called at all.
    std::function<QCoro::Task<int>(ProjectAdminRemote &)> counting = [&called](ProjectAdminRemote &) {
        ++called;
        return failWith(std::make_exception_ptr(work::WorkNeedsConnection()));
    };
    offline = true;
    container->invalidate(connectivityProvider);
    EXPECT_FALSE(test::await(runProjectAdmin<int>(nullptr, *container, counting)).has_value());
    EXPECT_EQ(called, 0);
    offline = false;
    container->invalidate(connectivityProvider);

    // Failures become none, never an exception.
    std::function<QCoro::Task<int>(ProjectAdminRemote &)> refused = [](ProjectAdminRemote &) {
        // Unlike WorkNeedsConnection, this is a backend exception thrown while the run counts as
        // online, so it travels through the catch in runProjectAdmin. An escaping exception would
        // fail the test at the await.
        return failWith(std::make_exception_ptr(PostgrestException(QStringLiteral("boom"), QStringLiteral("XX000"))));
    };
    EXPECT_FALSE(test::await(runProjectAdmin<int>(nullptr, *container, refused)).has_value());

    // Two writes to one project: the second starts when the first has ended.
    QObject gate;
    QList<QString> order;
    std::function<QCoro::Task<int>(ProjectAdminRemote &)> first = [&](ProjectAdminRemote &) {
        return answerAfter(&gate, &order, QStringLiteral("a"), 1);
    };
    std::function<QCoro::Task<int>(ProjectAdminRemote &)> second = [&](ProjectAdminRemote &) {
        return answerAfter(&gate, &order, QStringLiteral("b"), 2);
    };
    ProjectAdminRun run;
    run.projectId = QStringLiteral("p1");
    // QCoro tasks start when they are called, so both runs are under way before the first await.
    // `a` marks "p1" busy and stops at its timer; `b` finds "p1" busy and waits for the release.
    auto a = runProjectAdmin<int>(nullptr, *container, first, run);
    auto b = runProjectAdmin<int>(nullptr, *container, second, run);
    EXPECT_EQ(test::await(std::move(a)), 1);
    EXPECT_EQ(test::await(std::move(b)), 2);
    // Without the queue "b start" would come second, ahead of "a end".
    EXPECT_EQ(order, (QList<QString>{"a start", "a end", "b start", "b end"}));
}

// Covers the ways through projectAdminErrorText: a missing connection takes the general wording
// although it is a work error, keyTaken takes the work wording, and a plain runtime_error falls
// back to the generic text. No config is passed, so custom field names play no part.
TEST(ProjectAdminErrorText, WorkErrorsAndOthers) {
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(projectAdminErrorText(l, std::make_exception_ptr(work::WorkNeedsConnection())), "Needs a connection");
    const auto taken = std::make_exception_ptr(work::WorkException(work::WorkError(work::WorkErrorCode::keyTaken)));
    EXPECT_EQ(projectAdminErrorText(l, taken), l.workErrorKeyTaken());
    EXPECT_EQ(projectAdminErrorText(l, std::make_exception_ptr(std::runtime_error("x"))), l.errorGeneric());
}

}  // namespace vantery::projects
