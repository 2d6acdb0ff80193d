#include "vantery/core/sync/engine/sync_engine_providers.h"

#include <gtest/gtest.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/pull/pull_test_support.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::sync {
namespace {

using namespace pull_test;
using local_db::SyncStateCompanion;
using local_db::Value;
using test::await;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kMe = QStringLiteral("22222222-2222-4222-8222-222222222222");

QCoro::Task<void> noRebuild(QString, std::optional<SyncMembership>, SeenReadStates) { co_return; }

// The operating system's network signal, answered by the test; no answer until the first.
class TestOsNetwork final : public OsNetworkSource {
public:
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        _listener = std::move(onChange);
        return [this] { _listener = nullptr; };
    }
    void set(bool hasNetwork) {
        if (_listener) {
            _listener(hasNetwork);
        }
    }

private:
    std::function<void(bool)> _listener;
};

class SyncProvidersTest : public ::testing::Test {
protected:
    SyncProvidersTest()
        : store(kMe, kOrg,
                {syncApiProvider.overrideWithValue(api), syncLifecycleProvider.overrideWithValue(&lifecycle),
                 osNetworkSourceProvider.overrideWithValue(std::static_pointer_cast<OsNetworkSource>(os)),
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
    std::shared_ptr<TestOsNetwork> os = std::make_shared<TestOsNetwork>();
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

// Each step ends by awaiting a pull of the test's own: it joins a pull the signal started
// (whose reason the failure log names) or, when the signal started none, runs on its own.
TEST_F(SyncProvidersTest, TheOperatingSystemsNetworkSignalPulls) {
    ProviderContainer &c = *store.container;
    // The failure log lines, without the error that follows.
    struct FailureLog {
        QStringList lines;
        FailureLog() {
            setLogSink([this](const QString &line) {
                if (const qsizetype end = line.indexOf(QLatin1String(" failed")); end >= 0) {
                    lines << line.left(end + 7);
                }
            });
        }
        ~FailureLog() { setLogSink(nullptr); }
    } log;
    QStringList &failures = log.lines;
    auto keep = c.listen<std::shared_ptr<SyncEngine>>(currentOrgSyncProvider, [](const auto &) {});
    std::shared_ptr<SyncEngine> engine = c.read(currentOrgSyncProvider);
    auto *org = dynamic_cast<OrgSyncEngine *>(engine.get());
    ASSERT_TRUE(org);
    ASSERT_TRUE(test::processUntil([&] { return org->status().phase == SyncPhase::live; }, std::chrono::seconds(60)));
    const auto noNetwork = [this] {
        api->answers.emplace_back(std::make_exception_ptr(HttpClientException(QStringLiteral("no route"))));
    };
    const auto signalThenPull = [&](bool hasNetwork) {
        const qsizetype before = api->calls.size();
        os->set(hasNetwork);
        await(engine->pullNow(QStringLiteral("probe")));
        return api->calls.size() - before;
    };
    const QString failedAs = QStringLiteral("sync: ") + kOrg + QStringLiteral(" pull (%1) failed");

    // The first answer is no change: nothing pulls.
    EXPECT_EQ(signalThenPull(true), 1);

    // Gone: a pull, which fails as requests do without a network; the app is offline.
    noNetwork();
    EXPECT_EQ(signalThenPull(false), 1);
    EXPECT_EQ(failures, QStringList{failedAs.arg(QStringLiteral("os_network_gone"))});
    EXPECT_EQ(org->status().phase, SyncPhase::failed);
    EXPECT_EQ(c.read(connectivityProvider), ConnectivityState::offline);

    // Back while offline: a pull.
    failures.clear();
    noNetwork();
    EXPECT_EQ(signalThenPull(true), 1);
    EXPECT_EQ(failures, QStringList{failedAs.arg(QStringLiteral("os_network_back"))});

    // Gone again, but the pull gets through: the app is online although the OS says otherwise,
    // so the network coming back starts no pull.
    failures.clear();
    EXPECT_GE(signalThenPull(false), 1);
    EXPECT_EQ(c.read(connectivityProvider), ConnectivityState::online);
    EXPECT_EQ(signalThenPull(true), 1);
    EXPECT_EQ(org->status().phase, SyncPhase::live);
    EXPECT_EQ(failures, QStringList{});
}

}  // namespace
}  // namespace vantery::sync
