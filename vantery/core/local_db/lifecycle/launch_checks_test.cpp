/*
 * Runs the launch checks, the organisation reconciler, the org-list answers and the membership
 * records against temporary files and a fake clock. The fixture builds a provider container in
 * which the clock and the timers come from one FakeTime, so advancing it makes due timers fire.
 * start() subscribes to the checks and settle() waits for the run the provider currently holds.
 * Tests that look at files keep the container's own wiper; those that look at decisions first call
 * useRecordingWiper(), which builds a new container around a wiper that only logs. The fixture's
 * user and unreadable values have to be set before the checks start.
 */
#include "vantery/core/local_db/lifecycle/launch_checks.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/lifecycle/org_list_answers.h"
#include "vantery/core/local_db/lifecycle/org_reconciler.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/core/supabase/session_store_unreadable.h"

namespace vantery::local_db {
namespace {

using namespace std::chrono_literals;
using test::await;

const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString V = QStringLiteral("1f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString B = QStringLiteral("22222222-2222-4333-8444-555555555555");
// One day in microseconds, the unit of membership_confirmed_at: 86'400 s times 1'000'000 is
// 86'400'000'000. That is beyond 32 bits, hence the LL on the first factor.
constexpr qint64 kDay = 86'400LL * 1'000'000;

// Records what it is asked to wipe; can fail on request.
class RecordingWiper final : public LocalDataWiper {
public:
    QCoro::Task<void> wipeOrg(QString, QString orgId) override {
        // The prefix tells the two ways of wiping an organisation apart: "org " for this one,
        // "files " for wipeOrgFiles(). The reconciler tests expect the second.
        log << QStringLiteral("org ") + orgId;
        co_return;
    }
    QCoro::Task<void> wipeOrgFiles(QString, QString orgId) override {
        log << QStringLiteral("files ") + orgId;
        // Logged before the throw, so a failed attempt still shows in the log. The reconciler test
        // counts on this to see the first try and the retry.
        if (failing.contains(orgId)) {
            throw std::runtime_error("locked file");
        }
        co_return;
    }
    QCoro::Task<void> wipeUser(QString userId) override {
        log << QStringLiteral("user ") + userId;
        co_return;
    }
    QCoro::Task<void> wipeLeftovers(std::optional<QString> keep) override {
        // Counted before the locked check, so runs also includes the runs that end in the
        // exception.
        ++runs;
        kept = keep;
        if (locked) {
            throw LocalDbKeysUnavailable();
        }
        co_return;
    }
    QCoro::Task<void> purgeConversation(OrgDatabase &, QString) override { co_return; }

    QStringList log;
    // Organisation ids whose wipeOrgFiles() throws; the other methods ignore it.
    QSet<QString> failing;
    int runs = 0;
    bool locked = false;
    // Empty both before the first wipeLeftovers() and after a call that had nobody to keep, so a
    // test that expects nullopt needs another sign that the call took place.
    std::optional<QString> kept;
};

// Each test gets its own folder, clock and container. The container holds a bare pointer to
// lifecycle and lambdas that read the fixture's members, so it must go before they do.
class LaunchChecksTest : public ::testing::Test {
protected:
    LaunchChecksTest() {
        const QString root = dir.path();
        time->setNow(QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate));
        // The lambdas for user and unreadable read the members when the provider is built, not
        // here. That is why a test can still change them between construction and start().
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            nativeSecureValuesProvider.overrideWithValue(keychain),
            localDbLocationProvider.overrideWith(
                [root](Ref &) { return std::make_shared<LocalDbLocation>([root] { return rootAt(root); }); }),
            timerFactoryProvider.overrideWithValue(time),
            clockProvider.overrideWithValue(time->nowFn()),
            localDataUserIdProvider.overrideWith([this](Ref &) { return user; }),
            localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>()),
            launchChecksLifecycleProvider.overrideWithValue(static_cast<AppLifecycleSource *>(&lifecycle)),
            sessionStoreUnreadableProvider.overrideWith([this](Ref &) { return unreadable; }),
        });
    }
    ~LaunchChecksTest() override {
        // The order matters: the subscription ends first, then the store is closed while its
        // container still exists, then the container goes. The last drain lets queued work finish
        // before the members, and with them the temporary folder, are destroyed.
        checks.close();
        store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }
    // Takes the path by value, so the coroutine owns its copy and does not depend on the lambda
    // that called it.
    static QCoro::Task<QString> rootAt(QString root) { co_return root; }

    void useRecordingWiper() {
        // Replaces the container built by the constructor, so it has to be the first call of a
        // test: providers read earlier belong to the container that is destroyed here.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            localDbLocationProvider.overrideWith([root = dir.path()](Ref &) {
                return std::make_shared<LocalDbLocation>([root] { return rootAt(root); });
            }),
            timerFactoryProvider.overrideWithValue(time),
            clockProvider.overrideWithValue(time->nowFn()),
            localDataUserIdProvider.overrideWith([this](Ref &) { return user; }),
            localDataWiperProvider.overrideWithValue(std::shared_ptr<LocalDataWiper>(wiper)),
            launchChecksLifecycleProvider.overrideWithValue(static_cast<AppLifecycleSource *>(&lifecycle)),
            sessionStoreUnreadableProvider.overrideWith([this](Ref &) { return unreadable; }),
        });
    }
    void start() {
        // The subscription is kept in a member so that the checks stay listened to for the whole
        // test. The callback is empty because the tests look at the results, not at the
        // notifications.
        checks = container->listen<SharedTask<LaunchCheckReport>>(localDataLaunchChecksProvider,
                                                                  [](const SharedTask<LaunchCheckReport> &) {});
        settle();
    }
    void settle() {
        // The provider is read anew on each call, so after a timer or a resume has started another
        // run, it is that run which is awaited and not the finished one.
        await(waitFor(container->read(localDataLaunchChecksProvider)));
        test::drainEvents();
    }
    static QCoro::Task<void> waitFor(SharedTask<LaunchCheckReport> run) { co_await run.wait(); }

    // Declared first and so destroyed last: QTemporaryDir deletes the folder in its destructor,
    // when the members that may hold files in it are already gone.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<RecordingWiper> wiper = std::make_shared<RecordingWiper>();
    ManualAppLifecycleSource lifecycle;
    std::optional<QString> user = U;
    bool unreadable = false;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription checks;
};

TEST_F(LaunchChecksTest, CopiesConfirmedMoreThanThirtyDaysAgoAreWipedWithTheirMembership) {
    // Milliseconds times 1000, to match the microseconds of kDay.
    const qint64 now = time->now().toMSecsSinceEpoch() * 1000;
    // One copy on each side of the 30-day limit. With the clock at 1 June 12:00 the limit falls on
    // 2 May 12:00: A was confirmed on 1 May and is too old, B on 3 May and stays.
    for (const auto &[org, age] : {std::pair{A, 31}, std::pair{B, 29}}) {
        await(container->read(orgDbProvider(org))
                  ->customStatement(QStringLiteral("INSERT INTO sync_state (id, membership_confirmed_at) VALUES (1, ") +
                                    QString::number(now - age * kDay) + QLatin1Char(')')));
        // The membership row lives in the user's database, apart from the confirmation time in the
        // organisation's own one. It is added so that the end of the test can see the row go
        // together with the file.
        await(container->read(userDbProvider)
                  ->customStatement(QStringLiteral("INSERT INTO memberships (org_id, name) VALUES ('") + org +
                                    QStringLiteral("', 'x')")));
    }
    // An empty folder is enough to stand for the data of another user.
    QDir().mkpath(LocalDataPaths(dir.path()).userDir(V));
    start();

    // Until the backend has answered, the device's clock alone decides nothing.
    const LocalDataPaths paths(dir.path());
    EXPECT_TRUE(QFileInfo::exists(paths.orgDb(U, A)));
    EXPECT_FALSE(QFileInfo::exists(paths.userDir(V))) << "other users' data goes at once";
    container->read(serverReachedProvider)->reached();
    // Lets the first answer of the backend start its run before settle() picks the run to wait
    // for.
    test::drainEvents();
    settle();

    EXPECT_FALSE(QFileInfo::exists(paths.orgDb(U, A)));
    EXPECT_TRUE(QFileInfo::exists(paths.orgDb(U, B)));
    EXPECT_FALSE(QFileInfo::exists(paths.userDir(V))) << "other users' data goes";
    // A's row has to go with its file, while B's row has to stay.
    const auto rows =
        await(container->read(userDbProvider)->customSelect(QStringLiteral("SELECT org_id FROM memberships")));
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(std::get<QString>(rows.rows[0][0]), B);
}

TEST_F(LaunchChecksTest, RunsAgainOnTheTwelveHourTimerAndOnALateResume) {
    useRecordingWiper();
    start();
    EXPECT_EQ(wiper->runs, 1);
    time->advance(59min);
    lifecycle.set(AppLifecycleState::resumed);
    // Drained before counting, so that a run started by this resume would have had its turn and
    // would show in the number.
    test::drainEvents();
    EXPECT_EQ(wiper->runs, 1) << "59 minutes after the run began";
    // 59 + 1 minutes is exactly the 3'600 s of kLaunchChecksOnResumeAfter: the limit itself
    // already counts as late enough.
    time->advance(1min);
    lifecycle.set(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(wiper->runs, 2);
    // The second run began one hour after the start, so its timer is due at hour 13, which is
    // where this takes the clock.
    time->advance(12h);
    settle();
    EXPECT_EQ(wiper->runs, 3);
}

TEST_F(LaunchChecksTest, ALockedKeyStoreIsRetriedAfterAMinuteOnly) {
    useRecordingWiper();
    wiper->locked = true;
    start();
    EXPECT_EQ(wiper->runs, 1);
    // One second short of kLaunchChecksLockedRetry, so nothing may have run yet; the next second
    // makes it 60.
    time->advance(59s);
    test::drainEvents();
    EXPECT_EQ(wiper->runs, 1);
    time->advance(1s);
    settle();
    EXPECT_EQ(wiper->runs, 2);
    // The second run was locked too, so another retry is already due in 60 s. The third run is the
    // first to succeed and goes back to the 12-hour rhythm.
    wiper->locked = false;
    time->advance(60s);
    settle();
    EXPECT_EQ(wiper->runs, 3);
    time->advance(12h);
    settle();
    EXPECT_EQ(wiper->runs, 4) << "only the last run's 12-hour timer counts";
}

TEST_F(LaunchChecksTest, SignedOutWithAnUnreadableSessionNothingIsChecked) {
    useRecordingWiper();
    user.reset();
    unreadable = true;
    start();
    // Longer than both the 60 s retry and the 12-hour timer, so neither of them may lead to a run.
    // A count of 0 also shows that wipeLeftovers() was not reached.
    time->advance(13h);
    test::drainEvents();
    EXPECT_EQ(wiper->runs, 0);
    EXPECT_TRUE(wiper->log.isEmpty());
}

// The service ended U's session (not U): with nobody signed in, U's copy stays for the next
// sign-in; the copy of anyone else goes.
TEST_F(LaunchChecksTest, SignedOutTheCopyOfAnEndedSessionStays) {
    useRecordingWiper();
    // Folders named after the user ids, directly under the root, are what makes both users present
    // on the device.
    ASSERT_TRUE(QDir(dir.path()).mkpath(U) && QDir(dir.path()).mkpath(V));
    std::shared_ptr<PrefsStore> prefs = container->read(prefsStoreProvider);
    await(keepSession(*prefs, KeptSession{U, QStringLiteral("ada@example.test"), 1}));
    user.reset();
    start();
    // Both parts of the run have to spare U: no wipeUser() for its folder, and its id handed to
    // wipeLeftovers() as the one to keep.
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("user ") + V});
    EXPECT_EQ(wiper->kept, U);
    // Nobody's session kept: everything goes, as before.
    await(forgetKeptSession(*prefs));
    // The recording wiper deletes nothing, so both folders are still there for the second run,
    // which the invalidation below starts.
    wiper->log.clear();
    container->invalidate(localDataLaunchChecksProvider);
    settle();
    EXPECT_EQ(wiper->log, (QStringList{QStringLiteral("user ") + U, QStringLiteral("user ") + V}));
    EXPECT_EQ(wiper->kept, std::nullopt);
}

// Builds a snapshot as the reconciler would get it from a loaded list. Each member pairs an id
// with its offline limit in days, nullopt for none set; fetched is the newest confirmation time.
// The empty case is tested with a plain OrgsOnDevice{} instead.
OrgsOnDevice orgs(std::initializer_list<std::pair<QString, std::optional<qint64>>> members, qint64 fetched = 1,
                  bool keep = true) {
    OrgsOnDevice o;
    for (const auto &[id, days] : members) {
        o.offlineMaxDays.insert(id, days);
    }
    o.latestFetchedAt = fetched;
    o.hasNames = true;
    o.keepOnDevice = keep;
    return o;
}

// An organisation is wiped as left only when an org-list answer asked after the one it first
// went missing from still lacks it: one odd answer (or one read twice, or followed by pulls that
// confirm another organisation's membership) wipes nothing, an empty list never.
TEST_F(LaunchChecksTest, TheReconcilerWipesOnlyOrganisationsMissingFromTwoOrgListAnswersAFetchApart) {
    useRecordingWiper();
    auto registry = container->read(localDatabasesProvider);
    auto answers = std::make_shared<OrgListAnswers>();
    auto reconciler =
        std::make_shared<OrgReconciler>(registry, container->read(localDbLocationProvider), U, wiper, answers);
    const QString C = QStringLiteral("33333333-2222-4333-8444-555555555555");
    // Waits until the reconciler is idle, so the log is complete when the expectations after it
    // are checked.
    const auto apply = [&](OrgsOnDevice snapshot) {
        reconciler->add(std::move(snapshot));
        await(reconciler->idle());
    };
    qint64 clock = 0;
    // Each answer is asked 10 after the one before and comes 1 later: 10/11, 20/21, 30/31. Every
    // one is thus asked after the previous one came and can confirm what that one lacked.
    const auto answer = [&](std::initializer_list<QString> ids) {
        clock += 10;
        answers->record(U, OrgListAnswer{clock, clock + 1, QSet<QString>(ids)});
    };

    answer({A, B, C});
    apply(orgs({{A, std::nullopt}, {B, 0}, {C, 5}}, 1));
    EXPECT_TRUE(wiper->log.isEmpty());
    EXPECT_TRUE(registry->isInMemory(B)) << "an offline limit of 0 keeps nothing on disk";
    EXPECT_FALSE(registry->isInMemory(A));

    apply(OrgsOnDevice{});  // empty: not loaded, or failed
    EXPECT_TRUE(wiper->log.isEmpty()) << "an empty list wipes nothing";

    // Makes the coming wipe of A fail, so that the retry can be seen further down.
    wiper->failing.insert(A);
    answer({B, C});
    apply(orgs({{B, 0}, {C, 5}}, 1));
    apply(orgs({{B, 0}, {C, 5}}, 1));
    // Pulls of the organisation on screen confirm its membership and move the newest time on.
    apply(orgs({{B, 0}, {C, 5}}, 2));
    apply(orgs({{B, 0}, {C, 5}}, 3));
    EXPECT_TRUE(wiper->log.isEmpty()) << "missing from one answer, read again and pulled after: only a doubt";
    // Asked at 30, after the answer that first lacked A came at 21, so this one confirms the loss.
    // The higher fetch times in between did not.
    answer({B, C});
    apply(orgs({{B, 0}, {C, 5}}, 4));
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("files ") + A}) << "still missing a fetch later: A left";

    wiper->log.clear();
    answer({B});
    apply(orgs({{B, 0}}, 5));
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("files ") + A}) << "the failed wipe is retried; C is a doubt";
    wiper->failing.clear();
    wiper->log.clear();
    // C is listed again, which clears its doubt, and A's retry can now succeed. The log has A just
    // once after two snapshots, so a wipe that worked is not repeated.
    answer({B, C});
    apply(orgs({{B, 0}, {C, 5}}, 6));
    answer({B});
    apply(orgs({{B, 0}}, 7));
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("files ") + A}) << "C came back in between: a doubt again";
    wiper->log.clear();
    apply(orgs({{B, 0}}, 8));
    EXPECT_TRUE(wiper->log.isEmpty()) << "a pull is no second answer";
    // Asked at 70, after the answer that lacked C came at 61: the second in a row without C, so C
    // goes now.
    answer({B});
    apply(orgs({{B, 0}}, 9));
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("files ") + C});

    wiper->log.clear();
    answer({A, B});
    apply(orgs({{A, std::nullopt}, {B, 0}}, 10));
    EXPECT_TRUE(wiper->log.isEmpty()) << "rejoining drops the retry";

    // With keepOnDevice off, even A, which has no offline limit, moves to memory.
    apply(orgs({{A, std::nullopt}, {B, 0}}, 10, false));
    EXPECT_TRUE(registry->isInMemory(A)) << "keeping nothing on the device";
}

// A copy a run left on the device after hearing only once that its organisation was gone (a
// removal, the organisation deleted, while the app was closed or quiet) is found by the first list
// of the next run: the service is asked again at once, once, and the answer that confirms it
// wipes the copy (which names what waited in it), rather than waiting for a second answer that
// may never come.
TEST_F(LaunchChecksTest, ACopyMissingFromTheFirstListOfARunIsAskedAboutAgainAndThenWiped) {
    useRecordingWiper();
    auto registry = container->read(localDatabasesProvider);
    auto answers = std::make_shared<OrgListAnswers>();
    int asked = 0;
    // Stands in for the request to the service: it only counts, and the test records the next
    // answer itself.
    answers->setAskAgain([&asked](const QString &user) {
        EXPECT_EQ(user, U);
        ++asked;
    });
    auto reconciler =
        std::make_shared<OrgReconciler>(registry, container->read(localDbLocationProvider), U, wiper, answers);
    const QString D = QStringLiteral("44444444-2222-4333-8444-555555555555");
    const QString file = LocalDataPaths(dir.path()).orgDb(U, D);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // An empty file at the database path counts as a copy left on the device. D is in no snapshot,
    // so this file is the only trace of it.
    QFile copy(file);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    const auto apply = [&](OrgsOnDevice snapshot) {
        reconciler->add(std::move(snapshot));
        await(reconciler->idle());
    };
    answers->record(U, OrgListAnswer{10, 11, {A}});
    apply(orgs({{A, std::nullopt}}, 1));
    EXPECT_TRUE(wiper->log.isEmpty()) << "missing from one answer: a doubt";
    EXPECT_EQ(asked, 1) << "the doubt asks for the next answer";
    // The same answer read again neither confirms the loss nor asks a second time.
    apply(orgs({{A, std::nullopt}}, 1));
    EXPECT_EQ(asked, 1) << "asked once";
    // Asked at 20, after the first answer came at 11, so it can confirm that D is gone.
    answers->record(U, OrgListAnswer{20, 21, {A}});
    apply(orgs({{A, std::nullopt}}, 2));
    EXPECT_EQ(wiper->log, QStringList{QStringLiteral("files ") + D});
}

TEST(OrgListAnswersTest, TwoAnswersCountOnlyWhenTheSecondWasAskedAfterTheFirstCame) {
    const QString U = QStringLiteral("u");
    OrgListAnswers answers;
    EXPECT_FALSE(answers.missingTwiceAFetchApart(U, QStringLiteral("a"))) << "no answer yet";
    // The two numbers are when the answer was asked for and when it came: asked at 100, came at
    // 200.
    answers.record(U, OrgListAnswer{100, 200, {QStringLiteral("b")}});
    EXPECT_FALSE(answers.missingTwiceAFetchApart(U, QStringLiteral("a")));
    answers.record(U, OrgListAnswer{150, 250, {QStringLiteral("b")}});
    EXPECT_FALSE(answers.missingTwiceAFetchApart(U, QStringLiteral("a"))) << "asked while the first was on its way";
    EXPECT_FALSE(answers.missingTwiceAFetchApart(QStringLiteral("v"), QStringLiteral("a"))) << "another user's answers";
    // Asked at 200, just when the first answer came, which is late enough. It is earlier than 250,
    // when the second one came, so the time is measured from the answer that first lacked "a" and
    // not from the latest.
    answers.record(U, OrgListAnswer{200, 300, {QStringLiteral("b")}});
    EXPECT_TRUE(answers.missingTwiceAFetchApart(U, QStringLiteral("a")));
    EXPECT_FALSE(answers.missingTwiceAFetchApart(U, QStringLiteral("b")));
    // Listing "a" starts the count over, so the answer asked at 600 is the first without it again,
    // and one is not enough.
    answers.record(U, OrgListAnswer{400, 500, {QStringLiteral("a")}});
    answers.record(U, OrgListAnswer{600, 700, {QStringLiteral("b")}});
    EXPECT_FALSE(answers.missingTwiceAFetchApart(U, QStringLiteral("a"))) << "listed again in between";
}

TEST_F(LaunchChecksTest, MembershipsAreRecordedAndWatched) {
    auto userDb = container->read(userDbProvider);
    // Starts with a row that has a name and another role, so that the first call below has to
    // update and the second, for "b", has to insert.
    await(userDb->customStatement(
        QStringLiteral("INSERT INTO memberships (org_id, name, role) VALUES ('a', 'Acme', 'guest')")));
    await(recordMembership(*userDb, QStringLiteral("a"), 42, 7, QStringLiteral("admin")));
    await(recordMembership(*userDb, QStringLiteral("b"), 40, std::nullopt, QStringLiteral("member")));
    const auto rows = await(userDb->customSelect(
        QStringLiteral("SELECT org_id, name, role, offline_max_days, fetched_at FROM memberships ORDER BY org_id")));
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(std::get<QString>(rows.rows[0][1]), QStringLiteral("Acme")) << "the name stays";
    EXPECT_EQ(std::get<QString>(rows.rows[0][2]), QStringLiteral("admin"));
    EXPECT_EQ(std::get<qint64>(rows.rows[0][3]), 7);
    EXPECT_EQ(std::get<qint64>(rows.rows[0][4]), 42);

    auto watch = watchOrgsOnDevice(userDb);
    // The watch delivers its first value through the event loop, so events are processed until it
    // is there.
    ASSERT_TRUE(test::processUntil([&] { return bool(watch->state().value); }));
    const OrgsOnDevice seen = *watch->state().value;
    EXPECT_EQ(seen.offlineMaxDays.size(), 2);
    EXPECT_EQ(seen.offlineMaxDays.value(QStringLiteral("a")), 7);
    // The newer of the two recorded times, 42 and 40.
    EXPECT_EQ(seen.latestFetchedAt, 42);
    EXPECT_TRUE(seen.hasNames);
    EXPECT_TRUE(seen.keepOnDevice) << "no settings row";
}

}  // namespace
}  // namespace vantery::local_db
