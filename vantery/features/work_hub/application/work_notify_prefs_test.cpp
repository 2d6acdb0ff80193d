/*
 * Checks the notification switches at two levels. The fixture runs the Supabase remote against a
 * test backend and looks at the stored settings row directly, to show that a save works with and
 * without an existing row. The controller test replaces the remote with one that refuses saves,
 * then follows the published states through an optimistic change and its rollback.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "tests/support/signed_in_org.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/data/work_notify_remote.h"
#include "vantery/features/work_hub/application/work_notify_prefs_controller.h"

namespace vantery::work_hub {
namespace {

// Signs a test user in to a test organisation and builds the real remote on that client, so saves
// and reads go through the same backend whose rows the tests inspect.
class WorkNotifyPrefsRemoteTest : public ::testing::Test {
protected:
    WorkNotifyPrefsRemoteTest() {
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<projects::SupabaseWorkNotifyRemote>([client] { return client; },
                                                                      RequestLimits(nullptr, org.time));
    }
    // Reads the row straight from the backend, past the remote under test. No row gives nullopt,
    // while a row whose work_notify is not an object gives an empty object, so the two cases stay
    // distinct.
    std::optional<QJsonObject> stored() {
        const auto row = org.backend.world().findRow(QStringLiteral("user_settings"), {{QStringLiteral("user_id"), test::kBobId}});
        if (!row) return std::nullopt;
        return row->value(QLatin1String("work_notify")).toObject();
    }
    // Declared before the remote, which captures a raw pointer to this organisation's client:
    // members are destroyed in reverse order, so the client outlives the remote held here.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<projects::SupabaseWorkNotifyRemote> remote;
};

TEST_F(WorkNotifyPrefsRemoteTest, ASaveWithoutASettingsRowStoresOne) {
    auto &world = org.backend.world();
    // Any settings row the user already has is removed first, otherwise the save would update it
    // and the missing-row case would go untested.
    if (const auto row = world.findRow(QStringLiteral("user_settings"), {{QStringLiteral("user_id"), test::kBobId}}))
        world.remove(QStringLiteral("user_settings"), row->value(QLatin1String("id")).toString());
    ASSERT_FALSE(stored());
    // Without a row the read succeeds with an empty object instead of failing.
    EXPECT_TRUE(test::await(remote->fetchPrefs()).isEmpty());
    const WorkNotifyPrefs off = WorkNotifyPrefs().withGroup(WorkNotifyGroup::dueDates, WorkNotifyChannel::inbox, false);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(off.toJson().dump())).object();
    test::await(remote->savePrefs(body));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->size(), 11);
    // "overdue" is one of the events the dueDates group switches. The fallback of true makes a
    // missing key fail the check instead of passing as off.
    EXPECT_FALSE(stored()->value(QLatin1String("overdue")).toObject().value(QLatin1String("inbox")).toBool(true));
    // The next read gives back what was stored, and a second save updates the same row.
    const WorkNotifyPrefs read = WorkNotifyPrefs::fromJson(
        work::Json::parse(QJsonDocument(test::await(remote->fetchPrefs())).toJson().toStdString()));
    EXPECT_EQ(read, off);
    test::await(remote->savePrefs(QJsonObject{{QStringLiteral("keep"), 1}}));
    EXPECT_EQ(stored()->value(QLatin1String("keep")).toInt(), 1);
}

// Reads succeed and saves fail while `fail` is true. The body is recorded before the throw, so a
// test can inspect what a refused save tried to send.
class FailingNotifyRemote final : public projects::WorkNotifyRemote {
public:
    QCoro::Task<QJsonObject> setProjectNotify(QString, work::ProjectNotifyLevel) override { co_return QJsonObject(); }
    // An event name the switches do not know, to show that it survives the way from the read to
    // the save.
    QCoro::Task<QJsonObject> fetchPrefs() override { co_return QJsonObject{{QStringLiteral("old_event"), true}}; }
    QCoro::Task<void> savePrefs(QJsonObject body) override {
        saved = body;
        if (fail) throw std::runtime_error("refused");
        co_return;
    }
    QJsonObject saved;
    bool fail = true;
};

TEST(WorkNotifyPrefsControllerTest, OptimisticSetRollsBackOnFailureAndOfflineRefuses) {
    auto remote = std::make_shared<FailingNotifyRemote>();
    std::vector<ProviderOverride> o;
    o.push_back(projects::workNotifyRemoteProvider.overrideWithValue(std::shared_ptr<projects::WorkNotifyRemote>(remote)));
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
    o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
    ProviderContainer container(std::move(o));
    const std::shared_ptr<WorkNotifyPrefsController> controller = container.read(workNotifyPrefsProvider);
    const ProviderSubscription held = container.listen<std::shared_ptr<WorkNotifyPrefsController>>(
        workNotifyPrefsProvider, [](const auto &) {});
    // The provider has already started the read; set() would return without doing anything while
    // no prefs are there.
    ASSERT_TRUE(test::processUntil([&] { return controller->state().prefs.has_value(); }));
    QList<bool> seen;
    // Connected after the read has finished, so the list holds just the states that set()
    // publishes.
    QObject::connect(controller.get(), &ControllerBase::changed, [&] {
        if (controller->state().prefs) seen << controller->state().prefs->groupOn(WorkNotifyGroup::mentioned, WorkNotifyChannel::push);
    });
    EXPECT_ANY_THROW(test::await(controller->set(WorkNotifyGroup::mentioned, WorkNotifyChannel::push, false)));
    EXPECT_EQ(seen, (QList<bool>{false, true}));  // moved at once, then back
    EXPECT_TRUE(remote->saved.contains(QLatin1String("old_event")));
    // The 11 known events plus the carried old_event.
    EXPECT_EQ(remote->saved.size(), 12);

    // Built directly and never started, so these states come from the constructor alone.
    auto offline = std::make_shared<WorkNotifyPrefsController>(remote, true, true);
    EXPECT_TRUE(offline->state().needsConnection);
    auto signedOut = std::make_shared<WorkNotifyPrefsController>(remote, false, false);
    ASSERT_TRUE(signedOut->state().prefs);
    EXPECT_TRUE(signedOut->state().prefs->groupOn(WorkNotifyGroup::assigned, WorkNotifyChannel::inbox));
}

}  // namespace
}  // namespace vantery::work_hub
