/*
 * Runs the two-factor status controller and repository against the fake backend of the accounts
 * fixture. The tests change organisations and users in the backend's world, act through the same
 * providers as the app, and then check both the resulting state and the requests that were sent.
 * Injected faults delay or fail the status call to reach the paths for late and failed reads.
 */
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/auth/data/two_factor_repository.h"

namespace vantery {
namespace {

using test::failureOf;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kStatusPath = QStringLiteral("/rest/v1/rpc/two_factor_status");

// Both test users are active owners of one organisation, so its two-factor requirement applies to
// either of them. The base SetUp() has to run before the rows are inserted.
struct TwoFactor : test::AccountsFixture {
    void SetUp() override {
        AccountsFixture::SetUp();
        backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", kOrg}, {"name", "Acme"}});
        for (const QString &user : {test::kAnnId, test::kBenId}) {
            backend.world().insert(
                QStringLiteral("org_members"),
                QJsonObject{{"org_id", kOrg}, {"user_id", user}, {"role", "owner"}, {"status", "active"}});
        }
    }
    // Asks the container on each call, so a test sees the controller that is current after a
    // session change. A test that needs the earlier one has to keep the pointer.
    std::shared_ptr<TwoFactorStatusController> status() { return container->read(twoFactorStatusProvider); }
    std::shared_ptr<TwoFactorRepository> repo() { return container->read(twoFactorRepositoryProvider); }
    // Lets a test prove that a read did or did not happen, which the resulting status alone cannot
    // show.
    int statusReads() { return int(backend.transport().requestsTo("POST", kStatusPath).size()); }
    // Waits for the controller to hold a value.
    TwoFactorStatus settled() {
        // A value from before a sign-in ends this wait at once, so the events are drained before
        // the status is taken.
        EXPECT_TRUE(test::processUntil([this] { return status()->state().value.has_value(); }));
        test::drainEvents();
        return status()->valueOrEmpty();
    }
    QString codeFor(const QString &secret) {
        // The code follows the fake world's clock, cut to whole seconds: 90500000 microseconds
        // give 90.
        return test::Auth::totpCode(secret, backend.world().nowMicros() / 1000000);
    }
    // Enrols and verifies an authenticator for the signed-in user; its secret.
    QString enrol() {
        const TotpEnrollment e = test::await(repo()->startEnrollment());
        test::await(repo()->verifyEnrollment(codeFor(e.secret), e.factorId));
        return e.secret;
    }
};

TEST_F(TwoFactor, StatusFollowsTheSessionAndTheUserChannel) {
    EXPECT_EQ(settled(), TwoFactorStatus::empty());
    EXPECT_EQ(statusReads(), 0) << "nothing is read while signed out";

    // Ann has no authenticator, so once she signs in this requirement makes the organisation a
    // blocked one for her.
    backend.world().update(QStringLiteral("orgs"), kOrg, QJsonObject{{"two_factor_required", true}});
    signIn(test::kAnnEmail, test::kAnnPassword);
    EXPECT_EQ(settled().blockedIds(), QSet<QString>{kOrg});
    EXPECT_EQ(container->read(twoFactorBlockedOrgIdsProvider), QSet<QString>{kOrg});
    const int reads = statusReads();

    const QString topic = QStringLiteral("user:") + test::kAnnId;
    // Neither of these two messages may cause a read. The count of `reads + 1` at the end leaves
    // room for the two_factor_changed broadcast alone.
    feed->emit(topic, FeedBroadcast{QStringLiteral("something_else"), {}});
    feed->emit(topic, FeedChange{DbChange{QStringLiteral("profiles"), DbEvent::Update, {}, {}}});
    // Lifted before the broadcast, so that the read it causes finds nothing blocked and ends the
    // wait below.
    backend.world().update(QStringLiteral("orgs"), kOrg, QJsonObject{{"two_factor_required", false}});
    feed->emit(topic, FeedBroadcast{QStringLiteral("two_factor_changed"), {}});
    EXPECT_TRUE(test::processUntil([this] { return container->read(twoFactorBlockedOrgIdsProvider).isEmpty(); }));
    test::drainEvents();
    EXPECT_EQ(statusReads(), reads + 1) << "exactly one read per broadcast";
}

TEST_F(TwoFactor, AReadFinishingAfterSignOutIsDropped) {
    backend.world().update(QStringLiteral("orgs"), kOrg, QJsonObject{{"two_factor_required", true}});
    signIn(test::kAnnEmail, test::kAnnPassword);
    const TwoFactorStatus before = settled();
    // Holds on to this controller, since status() may hand out another one after the session is
    // gone.
    auto stale = status();
    // Keeps the answer outstanding while the session is replaced.
    backend.faults().add("POST", kStatusPath, test::Fault::delay(200));
    // Makes the late answer differ from `before`; with equal values the check below would pass
    // even if the answer were kept.
    backend.world().update(QStringLiteral("orgs"), kOrg, QJsonObject{{"two_factor_required", false}});
    // A QCoro task starts running when it is called, so refresh() has taken its snapshot before
    // the next line replaces it. keep() then finds the two unequal and drops the answer.
    QCoro::Task<void> reading = stale->refresh();
    auth()->setSnapshot(AuthSnapshot{});
    test::await(std::move(reading));
    EXPECT_EQ(stale->valueOrEmpty(), before) << "the late answer is not kept";
    EXPECT_EQ(settled(), TwoFactorStatus::empty());
    EXPECT_TRUE(container->read(twoFactorBlockedOrgIdsProvider).isEmpty());
}

TEST_F(TwoFactor, IsLockedAnswersFromAFreshReadAndIsFalseWhileTheBackendIsDown) {
    QStringList lines;
    // The sink holds a reference to `lines` and must be removed before that list goes out of
    // scope, which the last line of the test does.
    setLogSink([&lines](const QString &line) { lines << line; });
    backend.world().update(QStringLiteral("orgs"), kOrg, QJsonObject{{"two_factor_required", true}});
    signIn(test::kAnnEmail, test::kAnnPassword);
    settled();
    EXPECT_TRUE(test::await(status()->isLocked(kOrg)));
    EXPECT_FALSE(test::await(status()->isLocked(QStringLiteral("another-org"))));
    // Two failures cover one isLocked() and one refresh(), which accounts for the two log lines
    // expected below.
    backend.faults().add("POST", kStatusPath, test::Fault::failWith(503).times(2));
    EXPECT_FALSE(test::await(status()->isLocked(kOrg)));
    test::await(status()->refresh());
    EXPECT_EQ(status()->valueOrEmpty().blockedIds(), QSet<QString>{kOrg}) << "a failed refresh keeps the last value";
    EXPECT_EQ(lines.filter(QStringLiteral("two-factor: status not read")).size(), 2);
    setLogSink(nullptr);
}

TEST_F(TwoFactor, EnrolmentSecondFactorAndRecovery) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    // A leftover enrolment is removed by the next one; a verified factor stays.
    test::await(repo()->startEnrollment());
    const QString secret = enrol();
    test::await(repo()->startEnrollment());
    const TotpEnrollment third = test::await(repo()->startEnrollment());
    const auto &factors = backend.world().userById(test::kAnnId)->factors;
    // Four enrolments were started and two factors remain: the one enrol() verified and the last
    // one, which replaced the unverified one before it.
    ASSERT_EQ(factors.size(), 2);
    EXPECT_EQ(factors[0].status, QStringLiteral("verified"));
    EXPECT_EQ(factors[1].id, third.factorId);
    EXPECT_FALSE(third.uri.isEmpty());
    EXPECT_FALSE(third.secret.isEmpty());
    const QStringList codes = test::await(repo()->createRecoveryCodes());
    EXPECT_EQ(codes.size(), 10);

    // A new sign-in waits for the second factor; no status is read meanwhile.
    test::await(auth()->signOut());
    signIn(test::kAnnEmail, test::kAnnPassword);
    EXPECT_TRUE(snapshot().secondFactor);
    // Counted after the sign-in: while the second factor is pending, load() stores the empty
    // status without a request, so the number must stand still.
    const int reads = statusReads();
    EXPECT_EQ(settled(), TwoFactorStatus::empty());
    EXPECT_EQ(statusReads(), reads);

    // A wrong code must leave the sign-in pending, so that the right one can still complete it.
    EXPECT_EQ(failureOf(auth()->verifySecondFactor(QStringLiteral("000000"))).first, QStringLiteral("mfa_wrong_code"));
    EXPECT_TRUE(snapshot().secondFactor);
    test::await(auth()->verifySecondFactor(codeFor(secret)));
    EXPECT_FALSE(snapshot().secondFactor);
    EXPECT_EQ(client->realtime().accessToken(), client->auth().currentSession()->accessToken)
        << "realtime joins at the new level";
    EXPECT_TRUE(settled().aal2);

    // A recovery code removes the factor.
    test::await(auth()->signOut());
    signIn(test::kAnnEmail, test::kAnnPassword);
    EXPECT_EQ(test::await(auth()->recoverSecondFactor(QStringLiteral("zzzz-zzzz"))), RecoveryResult(RecoveryWrong{4}));
    EXPECT_TRUE(snapshot().secondFactor);
    // An issued code has to be accepted in upper case as well.
    EXPECT_EQ(test::await(auth()->recoverSecondFactor(codes[0].toUpper())), RecoveryResult(RecoveryAccepted{}));
    EXPECT_FALSE(snapshot().secondFactor);
    EXPECT_FALSE(backend.world().userById(test::kAnnId)->hasVerifiedFactor());
}

TEST_F(TwoFactor, VerifyWithoutAFactorSendsNothingAndTurnOffRemovesEveryFactor) {
    signIn(test::kBenEmail, test::kBenPassword);
    // Marks where verifyCode() begins. Other requests are allowed after it, but no challenge or
    // verify call, as there is no factor to check against.
    const qsizetype from = requestCount();
    EXPECT_EQ(failureOf(repo()->verifyCode(QStringLiteral("123456"))).second,
              QStringLiteral("No authenticator app is set up for this account."));
    for (const QString &path : pathsSince(from)) {
        EXPECT_FALSE(path.contains(QStringLiteral("/challenge")) || path.contains(QStringLiteral("/verify")))
            << path.toStdString();
    }

    enrol();
    test::await(repo()->startEnrollment());
    // One verified factor from enrol() and one unverified from the second start, so turnOff() is
    // tested on both kinds.
    ASSERT_EQ(backend.world().userById(test::kBenId)->factors.size(), 2);
    test::await(repo()->turnOff());
    EXPECT_TRUE(backend.world().userById(test::kBenId)->factors.isEmpty());
}

TEST_F(TwoFactor, OrganisationRequirementCalls) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    // Ann has no factor of her own yet, so she may not demand one of others.
    EXPECT_EQ(failureOf(repo()->setOrgRequired(kOrg, true)),
              std::make_pair(QStringLiteral("own_two_factor_required"),
                             QStringLiteral("Turn on two-factor for your own account, and sign in with it, first.")));
    enrol();
    // Succeeds without a new sign-in: verifying the enrolment is enough for the session to count
    // as signed in with the factor.
    EXPECT_EQ(test::await(repo()->setOrgRequired(kOrg, true)), 1);
    const OrgTwoFactorOverview overview = test::await(repo()->orgOverview(kOrg));
    EXPECT_TRUE(overview.required);
    // Ann has just enrolled, which leaves Ben as the one member without a factor.
    EXPECT_EQ(overview.membersWithout, QStringList{test::kBenId});
    EXPECT_EQ(test::await(repo()->setOrgRequired(kOrg, false)), 1);
    EXPECT_FALSE(test::await(repo()->orgOverview(kOrg)).required);
}

}  // namespace
}  // namespace vantery
