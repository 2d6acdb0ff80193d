// The sync engine as the app composes it: the organisation's engine built by its providers
// with the realtime channels and the two-factor status bound from the features.

#include "vantery/main/sync_binding.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include "tests/support/fake_realtime_feed.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/pull/pull_test_support.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/orgs/data/org_event_channels.h"

namespace vantery::sync {
namespace {

using namespace pull_test;
using test::await;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kMe = QStringLiteral("22222222-2222-4222-8222-222222222222");

// A two-factor status read that lists `blocked`, or fails when `fails`.
class FakeTwoFactor final : public TwoFactorRepository {
public:
    bool fails = false;
    QStringList blocked;
    int reads = 0;

    // The count goes up before the throw, so reads includes failed attempts. The exception stays
    // in the task until the caller awaits it.
    QCoro::Task<TwoFactorStatus> status() override {
        ++reads;
        if (fails) {
            throw std::runtime_error("status unreachable");
        }
        TwoFactorStatus status;
        for (const QString &id : blocked) {
            status.blocked.append(TwoFactorOrg{id, QStringLiteral("Harbour")});
        }
        co_return status;
    }
    // Without a co_return this is a plain function, so it throws at the call itself and not
    // through a task.
    QCoro::Task<TotpEnrollment> startEnrollment() override { throw std::logic_error("unused"); }
    QCoro::Task<void> verifyEnrollment(QString, QString) override { co_return; }
    QCoro::Task<void> verifyCode(QString) override { co_return; }
    QCoro::Task<RecoveryResult> recover(QString) override { throw std::logic_error("unused"); }
    QCoro::Task<QStringList> createRecoveryCodes() override { co_return QStringList{}; }
    QCoro::Task<void> turnOff() override { co_return; }
    QCoro::Task<int> setOrgRequired(QString, bool) override { co_return 0; }
    QCoro::Task<OrgTwoFactorOverview> orgOverview(QString) override { throw std::logic_error("unused"); }
};

// Builds an insert as the channel delivers it, with createdAt used for both times. The tests vary
// the id, or spoil one value to get a row that cannot be stored.
FeedEvent messageInsert(const QString &id, const QString &createdAt = QStringLiteral("2026-01-15T10:00:00Z")) {
    DbChange c;
    c.table = QStringLiteral("messages");
    c.event = DbEvent::Insert;
    c.newRecord = QJsonObject{{"id", id},
                              {"org_id", kOrg},
                              {"conversation_id", "c1"},
                              {"kind", "text"},
                              {"body", "from the feed"},
                              {"created_at", createdAt},
                              {"updated_at", createdAt}};
    return FeedChange{c};
}

// Starts from the real bindings and replaces what lies around them, so events and two-factor
// answers still pass through the code under test. lifecycle goes in as a bare pointer and has to
// outlive the container.
std::vector<ProviderOverride> overridesFor(std::shared_ptr<ScriptedSyncApi> api, AppLifecycleSource *lifecycle,
                                           std::shared_ptr<test::FakeRealtimeFeed> feed,
                                           std::shared_ptr<FakeTwoFactor> twoFactor) {
    std::vector<ProviderOverride> overrides = syncBindingOverrides();
    overrides.push_back(syncApiProvider.overrideWithValue(api));
    overrides.push_back(syncLifecycleProvider.overrideWithValue(lifecycle));
    overrides.push_back(realtimeFeedProvider.overrideWithValue(std::static_pointer_cast<RealtimeFeed>(feed)));
    overrides.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)));
    overrides.push_back(
        twoFactorRepositoryProvider.overrideWithValue(std::static_pointer_cast<TwoFactorRepository>(twoFactor)));
    return overrides;
}

class SyncBindingTest : public ::testing::Test {
protected:
    SyncBindingTest() : store(kMe, kOrg, overridesFor(api, &lifecycle, feed, twoFactor)) {
        // The default page has no rows and returns the cursor it was asked with, or "1" if there
        // was none. Such pulls add nothing, so the messages counted in the tests come from the
        // feed.
        api->fallback = [](const ScriptedSyncApi::Call &call) -> ScriptedSyncApi::Answer {
            SyncPullPage page;
            page.cursor = call.cursor.value_or(QStringLiteral("1"));
            return page;
        };
        // Saved before liveEngine asks for an engine, so the engine finds the cursor "1" already
        // there, the value the default page starts from too.
        local_db::SyncStateCompanion state;
        state.cursor = local_db::Value<std::optional<QString>>(QStringLiteral("1"));
        await(writeSyncState(*store.org(kOrg), state));
    }
    qint64 rows(const QString &sql) { return count(*store.org(kOrg), sql); }
    // Subscribes to the current organisation's engine, waits for it to go live and returns a bare
    // pointer that is valid while held keeps the engine. The result is null when the provider
    // gives no OrgSyncEngine, so callers assert on it; an engine that does not go live is still
    // returned, with the failure recorded.
    OrgSyncEngine *liveEngine() {
        keep.emplace(store.container->listen<std::shared_ptr<SyncEngine>>(currentOrgSyncProvider, [](const auto &) {}));
        // Held here: a wipe makes the providers build the next engine and let this one go.
        held = std::dynamic_pointer_cast<OrgSyncEngine>(store.container->read(currentOrgSyncProvider));
        OrgSyncEngine *engine = held.get();
        EXPECT_TRUE(engine);
        EXPECT_TRUE(engine && test::processUntil([&] { return engine->status().phase == SyncPhase::live; }));
        return engine;
    }
    // Members are destroyed after this body, so the engine is disposed and the pending events are
    // run while the store still exists. held is null when a test never called liveEngine.
    ~SyncBindingTest() override {
        if (held) {
            await(held->dispose());
        }
        keep.reset();
        test::drainEvents();
    }
    // The path is worked out apart from the store and has to match the store's layout, or a check
    // that the file is gone would pass for the wrong reason. The refused-pull test also checks
    // that the file exists here.
    QString orgFile() {
        return local_db::LocalDataPaths(store.dir.filePath(QStringLiteral("localdata"))).orgDb(kMe, kOrg);
    }

    // Members are initialised in the order they are declared, whatever the constructor says. The
    // store's overrides use api, feed, twoFactor and lifecycle, so these four must stay above
    // store.
    std::shared_ptr<ScriptedSyncApi> api = std::make_shared<ScriptedSyncApi>();
    std::shared_ptr<test::FakeRealtimeFeed> feed = std::make_shared<test::FakeRealtimeFeed>();
    std::shared_ptr<FakeTwoFactor> twoFactor = std::make_shared<FakeTwoFactor>();
    ManualAppLifecycleSource lifecycle;
    Store store;
    std::optional<ProviderSubscription> keep;
    std::shared_ptr<OrgSyncEngine> held;
};

TEST_F(SyncBindingTest, ChannelEventsReachTheDatabaseAndAPoisonEventMakesAPull) {
    OrgSyncEngine *engine = liveEngine();
    ASSERT_TRUE(engine);
    // Both topics being live shows that the organisation's and the user's feed factories were set
    // and used.
    const QStringList topics = feed->liveTopics();
    EXPECT_TRUE(topics.contains(orgTopic(kOrg)));
    EXPECT_TRUE(topics.contains(userTopic(kMe)));

    const qsizetype pullsBefore = api->calls.size();
    feed->emit(orgTopic(kOrg), messageInsert(QStringLiteral("m1")));
    // A time that cannot be read leaves its row out; a row the store refuses fails its event.
    feed->emit(orgTopic(kOrg), messageInsert(QStringLiteral("unreadable"), QStringLiteral("not a time")));
    FeedEvent refused = messageInsert(QStringLiteral("bad"));
    // This is the row the store refuses. std::get works here because messageInsert returns a
    // FeedChange.
    std::get<FeedChange>(refused).change.newRecord.remove(QStringLiteral("conversation_id"));
    feed->emit(orgTopic(kOrg), refused);
    feed->emit(orgTopic(kOrg), messageInsert(QStringLiteral("m2")));
    // Four events go in and two rows remain, m1 and m2. Since m2 follows the refused event, its
    // arrival shows that the failure did not stop the feed.
    ASSERT_TRUE(test::processUntil([&] { return rows(QStringLiteral("SELECT count(*) FROM messages")) == 2; }));
    EXPECT_TRUE(test::processUntil([&] { return api->calls.size() > pullsBefore; }));
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM messages WHERE id IN ('bad', 'unreadable')")), 0);
}

TEST_F(SyncBindingTest, AnEndedMembershipIsConfirmedWithTheServerBeforeAnyWipe) {
    OrgSyncEngine *engine = liveEngine();
    ASSERT_TRUE(engine);
    feed->emit(orgTopic(kOrg), messageInsert(QStringLiteral("m1")));
    ASSERT_TRUE(test::processUntil([&] { return rows(QStringLiteral("SELECT count(*) FROM messages")) == 1; }));

    // The server still says "active": nothing is wiped and the engine goes on.
    feed->emit(userTopic(kMe), FeedBroadcast{QStringLiteral("membership_ended"), {{"org_id", kOrg}}});
    ASSERT_TRUE(test::processUntil([&] { return api->membershipReads == 1; }));
    // The read is counted before its answer is acted on, so a wrong wipe gets its chance to run
    // before the checks.
    test::drainEvents();
    EXPECT_FALSE(engine->isStopped());
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM messages")), 1);

    // Once the server confirms it, the engine stops with access revoked.
    api->membershipStatus = QStringLiteral("removed");
    feed->emit(userTopic(kMe), FeedBroadcast{QStringLiteral("membership_ended"), {{"org_id", kOrg}}});
    ASSERT_TRUE(test::processUntil([&] { return engine->isStopped() && engine->status().error; }));
    // The second broadcast asks the server again and does not reuse the first answer, hence 2.
    EXPECT_EQ(api->membershipReads, 2);
    EXPECT_FALSE(QFileInfo::exists(orgFile()));
}

// A refused pull (42501) from a server that no longer lists the user as a member: the
// organisation's copy goes only when the two-factor status was read and does not block it.
TEST_F(SyncBindingTest, ARefusedPullWipesOnlyWithAReadableTwoFactorStatus) {
    OrgSyncEngine *engine = liveEngine();
    ASSERT_TRUE(engine);
    // Set for the whole test, so the membership gives no reason to keep the copy and the
    // two-factor reading decides.
    api->membershipStatus = QStringLiteral("removed");
    // Queues a single refusal, so it is called again before the second pull.
    const auto refuse = [this] {
        api->answers.emplace_back(
            std::make_exception_ptr(PostgrestException(QStringLiteral("denied"), QStringLiteral("42501"))));
    };

    // Unreadable: kept, and the membership is not even asked.
    twoFactor->fails = true;
    refuse();
    await(engine->pullNow(QStringLiteral("test")));
    EXPECT_EQ(twoFactor->reads, 1);
    EXPECT_EQ(api->membershipReads, 0);
    EXPECT_FALSE(engine->isStopped());
    EXPECT_TRUE(QFileInfo::exists(orgFile()));

    // Blocked by the requirement: locked, kept.
    twoFactor->fails = false;
    twoFactor->blocked = {kOrg};
    refuse();
    await(engine->pullNow(QStringLiteral("test")));
    EXPECT_TRUE(engine->isStopped());
    // The section starts at field 2, after two separators: "A(b, c, SyncTwoFactorLocked)" would
    // give "SyncTwoFactorLocked)", with the closing bracket.
    EXPECT_EQ(engine->status().toString().section(QStringLiteral(", "), 2), QStringLiteral("SyncTwoFactorLocked)"));
    EXPECT_TRUE(QFileInfo::exists(orgFile()));
}

TEST_F(SyncBindingTest, AConfirmedRevocationWipes) {
    OrgSyncEngine *engine = liveEngine();
    ASSERT_TRUE(engine);
    api->membershipStatus = QStringLiteral("removed");
    // A list that can be read but names another organisation gives false, the answer that lets the
    // membership be asked and the copy be removed.
    twoFactor->blocked = {QStringLiteral("another-org")};
    api->answers.emplace_back(
        std::make_exception_ptr(PostgrestException(QStringLiteral("denied"), QStringLiteral("42501"))));
    await(engine->pullNow(QStringLiteral("test")));
    EXPECT_EQ(twoFactor->reads, 1);
    EXPECT_EQ(api->membershipReads, 1);
    EXPECT_TRUE(engine->isStopped());
    EXPECT_EQ(engine->status().toString().section(QStringLiteral(", "), 2), QStringLiteral("SyncAccessRevoked)"));
    EXPECT_FALSE(QFileInfo::exists(orgFile()));
}

TEST(TwoFactorLockOf, AnswersNoneWhenTheStatusCannotBeRead) {
    auto repository = std::make_shared<FakeTwoFactor>();
    EXPECT_EQ(await(twoFactorLockOf(nullptr, kOrg)), std::nullopt);
    // An empty list is a real answer, so the result is false and not none.
    EXPECT_EQ(await(twoFactorLockOf(repository, kOrg)), std::optional<bool>(false));
    repository->blocked = {kOrg};
    EXPECT_EQ(await(twoFactorLockOf(repository, kOrg)), std::optional<bool>(true));
    // blocked still names kOrg, so the result shows that a failed read gives none whatever the
    // list holds.
    repository->fails = true;
    EXPECT_EQ(await(twoFactorLockOf(repository, kOrg)), std::nullopt);
}

}  // namespace
}  // namespace vantery::sync
