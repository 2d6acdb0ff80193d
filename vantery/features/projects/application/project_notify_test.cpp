/*
 * Runs ProjectNotifyActions::set in a container whose signed-in user, connectivity, remote and
 * organisation database are all overridden. The overrides read the fixture's fields, so a test
 * steers them by changing a field and invalidating its provider. The outcome is judged by the
 * number of requests the fake remote counted and by the debug log, as the database override yields
 * a null pointer.
 */
#include "vantery/features/projects/application/project_notify.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/data/work_notify_remote.h"

namespace vantery::projects {
namespace {

// Signs another user in while the request runs.
class SwitchingNotifyRemote final : public WorkNotifyRemote {
public:
    QCoro::Task<QJsonObject> fetchPrefs() override { co_return QJsonObject(); }
    QCoro::Task<void> savePrefs(QJsonObject) override { co_return; }
    std::function<void()> during;
    int calls = 0;
    QCoro::Task<QJsonObject> setProjectNotify(QString projectId, work::ProjectNotifyLevel level) override {
        ++calls;
        // The hook runs after the call is counted and before the answer is returned, so a user
        // switch falls between request and storage.
        if (during) during();
        // The answer names u1 whoever is signed in by then.
        co_return QJsonObject{{"project_id", projectId}, {"user_id", "u1"}, {"notify", work::wireName(level)}};
    }
};

struct NotifyFixture : ::testing::Test {
    std::optional<QString> user = QStringLiteral("u1");
    bool offline = false;
    std::shared_ptr<SwitchingNotifyRemote> remote = std::make_shared<SwitchingNotifyRemote>();
    std::unique_ptr<ProviderContainer> container;
    NotifyFixture() {
        std::vector<ProviderOverride> o;
        // The lambda reads the field when the provider is evaluated; after a change the test has
        // to invalidate the provider.
        o.push_back(currentUserIdProvider.overrideWith([this](Ref &) { return user; }));
        o.push_back(connectivityProvider.overrideWith(
            [this](Ref &) { return offline ? ConnectivityState::offline : ConnectivityState::online; }));
        o.push_back(workNotifyRemoteProvider.overrideWithValue(std::shared_ptr<WorkNotifyRemote>(remote)));
        o.push_back(local_db::orgDbProvider.overrideWith(
            [](Ref &, const QString &) { return std::shared_ptr<local_db::OrgDatabase>(); }));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

}  // namespace

TEST_F(NotifyFixture, AnotherUsersAnswerIsNotWrittenAndOfflineSendsNothing) {
    ProjectNotifyActions actions(container.get());
    remote->during = [this] {
        user = QStringLiteral("u2");
        container->invalidate(currentUserIdProvider);
    };
    // With the user changed the answer is dropped, and said so on the debug log.
    static QStringList debugLines;
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // a local list.
    debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        debugLines.append(m);
    });
    test::await(actions.set(ProjectNotifyKey{"org", "p1"}, work::ProjectNotifyLevel::mine));
    qInstallMessageHandler(previous);
    EXPECT_EQ(remote->calls, 1);
    EXPECT_TRUE(debugLines.contains(QStringLiteral("work: another user's notification level was not stored")));

    offline = true;
    container->invalidate(connectivityProvider);
    EXPECT_THROW(test::await(actions.set(ProjectNotifyKey{"org", "p1"}, work::ProjectNotifyLevel::none)),
                 work::WorkNeedsConnection);
    // Still 1 from the first call: the offline attempt failed before it reached the remote.
    EXPECT_EQ(remote->calls, 1);
    EXPECT_EQ(ProjectNotifyKey::fromText(ProjectNotifyKey{"o", "p"}.text()).projectId, "p");
}

}  // namespace vantery::projects
