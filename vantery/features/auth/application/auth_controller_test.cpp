/*
 * Tests how AuthController's snapshot follows session events and operations. The AuthEvents tests
 * send hand-made events through FakeAuthRepository and compare states; the AuthFlow tests run
 * whole operations against the fixture's test backend and also look at its requests, the key store
 * and the log. FakeFeedTest checks the test feed by itself. Waiting is controlled by hand, with a
 * timer gate or the fixture's clock, so a test can look at the state while a coroutine is
 * suspended.
 */
#include <QCoroSignal>
#include <QtCore/QTimer>

#include "tests/support/task_helpers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/application/auth_test_support.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;
using test::failureOf;

// A repository whose session the test sets; it records what the controller asked.
class FakeAuthRepository final : public AuthRepository {
public:
    // Tests change these two fields directly; the controller notices only when it next asks, in
    // its constructor, on an event or in twoFactorChanged.
    std::optional<AppUser> user;
    bool secondFactor = false;
    std::optional<AppUser> currentUser() const override { return user; }
    bool needsSecondFactor() const override { return secondFactor; }
    QCoro::Task<void> signIn(QString, QString) override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<std::chrono::seconds> sendPasswordReset(QString, QString) override { co_return 60s; }
    QCoro::Task<void> verifyRecoveryCode(QString, QString) override { co_return; }
    QCoro::Task<void> updatePassword(QString) override { co_return; }
    QCoro::Task<void> checkPassword(QString, QString) override { co_return; }
    // Sender and receiver share a thread, so the signal is delivered directly: when send returns,
    // onEvent has run, and a hook it started has reached its first wait.
    void send(AuthEventType type, std::optional<AppUser> u) { Q_EMIT authEvent(AuthEvent{type, std::move(u)}); }
};

// The test feed outlives the streams its users drop: a destroyed stream is left, gets no
// events, and a listener that opens a stream while an event is delivered is safe.
TEST(FakeFeedTest, DroppedStreamsAreLeftAndListenersMayOpenStreams) {
    test::FakeFeed feed;
    int heard = 0;
    std::vector<std::unique_ptr<FeedStream>> opened;
    auto kept = feed.watch(QStringLiteral("t"), {}, {}, false, std::nullopt);
    kept->listen([&](const FeedEvent &) {
        ++heard;
        // Opening 40 streams from inside the delivery makes the feed's list grow while the feed is
        // still working through it, which would break a loop that holds on to iterators or
        // references.
        for (int i = 0; i < 40; ++i) opened.push_back(feed.watch(QStringLiteral("u"), {}, {}, false, std::nullopt));
    });
    {
        auto dropped = feed.watch(QStringLiteral("t"), {}, {}, false, std::nullopt);
        // Adds 100 instead of 1, so a delivery to the dropped stream would show up as 101 and
        // could not be mistaken for a second call of the other listener.
        dropped->listen([&](const FeedEvent &) { heard += 100; });
    }
    // The dropped stream keeps its place in the list and is only marked cancelled, so the indexes
    // used below stay valid.
    ASSERT_EQ(feed.streams.size(), 2u);
    EXPECT_TRUE(feed.streams[1]->cancelled);
    feed.emit(QStringLiteral("t"), FeedBroadcast{QStringLiteral("e"), {}});
    EXPECT_EQ(heard, 1);
    // The 2 streams on the first topic plus the 40 opened by one delivery.
    EXPECT_EQ(feed.streams.size(), 42u);
    opened.clear();
    kept.reset();
    // With the last listener on this topic gone, the count must stay at 1. Index 41 is the last of
    // the 40 streams opened above.
    feed.emit(QStringLiteral("t"), FeedBroadcast{QStringLiteral("e"), {}});
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(feed.streams[0]->cancelled && feed.streams[41]->cancelled);
}

TEST(AuthEvents, EventsGiveTheirSnapshots) {
    const AppUser ann(test::kAnnId, test::kAnnEmail);
    const AppUser ben(test::kBenId, test::kBenEmail);
    // One row: the snapshot before, the event with its user, what the repository says about the
    // second factor, and the snapshot expected after.
    struct Case {
        const char *name;
        AuthSnapshot before;
        AuthEventType type;
        std::optional<AppUser> user;
        bool needs;
        AuthSnapshot after;
    };
    const Case cases[] = {
        {"signed in", {}, AuthEventType::signedIn, ann, false, {ann, false, false}},
        {"signed in at aal1 with a factor", {}, AuthEventType::signedIn, ann, true, {ann, false, true}},
        {"signed in without a user", {ann, true, false}, AuthEventType::signedIn, std::nullopt, false, {}},
        {"refresh keeps recovery", {ann, true, false}, AuthEventType::signedIn, ann, false, {ann, true, false}},
        {"user updated keeps recovery", {ann, true, false}, AuthEventType::userUpdated, ben, false, {ben, true, false}},
        {"user updated without a user", {ann, false, false}, AuthEventType::userUpdated, std::nullopt, false, {}},
        {"recovery with a user", {}, AuthEventType::passwordRecovery, ben, true, {ben, true, false}},
        {"recovery keeps the current user",
         {ann, false, true},
         AuthEventType::passwordRecovery,
         std::nullopt,
         true,
         {ann, true, false}},
        {"signed out", {ann, true, true}, AuthEventType::signedOut, ann, false, {}},
        {"other changes nothing", {ann, false, true}, AuthEventType::other, std::nullopt, false, {ann, false, true}},
    };
    for (const Case &c : cases) {
        auto repo = std::make_shared<FakeAuthRepository>();
        // No sessionEnding is given, so the signedOut row takes the direct path and the result can
        // be compared right after the event.
        AuthController controller(AuthController::Deps{repo, {}, {}});
        controller.setSnapshot(c.before);
        // Set after the starting snapshot, so the flag can reach the state only through the event.
        // Both recovery rows set it to true and still expect false.
        repo->secondFactor = c.needs;
        repo->send(c.type, c.user);
        EXPECT_EQ(controller.state(), c.after) << c.name;
    }
}

// A session the service ends (not the user) lets the app keep the user's copy first: the state
// turns signed out only once the hook is done, and a sign-in meanwhile wins.
TEST(AuthEvents, AnEndedSessionRunsItsHookBeforeShowingSignedOut) {
    const AppUser ann(test::kAnnId, test::kAnnEmail);
    auto repo = std::make_shared<FakeAuthRepository>();
    // The hook waits until its gate fires (started with no delay when the test opens it).
    auto gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    QStringList kept;
    AuthController::Deps deps{repo, {}, {}};
    // The captures live in the closure, not in the coroutine frame. The controller's Deps hold a
    // copy of the closure, and the controller outlives both waits in this test.
    deps.sessionEnding = [gate, &kept](QString id, QString email) -> QCoro::Task<void> {
        kept << id + QLatin1Char(' ') + email;
        co_await qCoro(gate.get(), &QTimer::timeout);
    };
    AuthController controller(deps);
    controller.setSnapshot(AuthSnapshot{ann, false, false});
    // When this returns, the hook has noted the user and is suspended at the gate, which the next
    // two checks rely on.
    repo->send(AuthEventType::signedOut, std::nullopt);
    EXPECT_EQ(kept, QStringList{test::kAnnId + QStringLiteral(" ") + test::kAnnEmail});
    EXPECT_EQ(controller.state().user, ann) << "still signed in while the copy is kept";
    // Even with no delay the timer fires only once the event loop runs, which drainEvents brings
    // about.
    gate->start(0);
    test::drainEvents();
    EXPECT_EQ(controller.state(), AuthSnapshot{});
    EXPECT_EQ(controller.sessionEndedFor(), test::kAnnEmail);

    controller.setSnapshot(AuthSnapshot{ann, false, false});
    // The earlier ending had epoch 1; this one gets 2 and the sign-in after it 3. When the gate
    // opens, the ending compares 2 with 3 and leaves the signed-in state alone.
    repo->send(AuthEventType::signedOut, std::nullopt);
    repo->send(AuthEventType::signedIn, ann);
    gate->start(0);
    test::drainEvents();
    EXPECT_EQ(controller.state().user, ann) << "the sign-in came after the ending";
}

TEST(AuthEvents, FirstStateAndTwoFactorChange) {
    auto repo = std::make_shared<FakeAuthRepository>();
    // Set before the controller is built, because its constructor is what reads them here; no
    // event is sent in this test.
    repo->user = AppUser(test::kAnnId, test::kAnnEmail);
    repo->secondFactor = true;
    AuthController controller(AuthController::Deps{repo, {}, {}});
    EXPECT_EQ(controller.state(), (AuthSnapshot{repo->user, false, true}));
    // Changing the repository alone does not move the state; twoFactorChanged makes the controller
    // ask again.
    repo->secondFactor = false;
    controller.twoFactorChanged();
    EXPECT_FALSE(controller.state().secondFactor);

    AuthController signedOut(AuthController::Deps{std::make_shared<FakeAuthRepository>(), {}, {}});
    signedOut.twoFactorChanged();
    EXPECT_EQ(signedOut.state(), AuthSnapshot{}) << "nothing happens without a user";
}

using AuthFlow = test::AccountsFixture;

TEST_F(AuthFlow, SignInSignOutAndRecoveryAgainstTheBackend) {
    EXPECT_EQ(snapshot(), AuthSnapshot{});
    // The address is typed with spaces around it, yet the snapshot must carry it without them.
    signIn(QStringLiteral("  ann@example.com "), test::kAnnPassword);
    EXPECT_EQ(snapshot(), (AuthSnapshot{AppUser(test::kAnnId, test::kAnnEmail), false, false}));

    EXPECT_EQ(failureOf(auth()->signIn(test::kBenEmail, QStringLiteral("nope"))),
              std::make_pair(QStringLiteral("invalid_credentials"), QStringLiteral("Email or password is incorrect.")));

    // A reset session survives a token refresh until the new password is saved.
    auth()->setSnapshot(snapshot().copyWith(true));
    // The refresh raises a session event, and onEvent has to carry the recovery flag over from the
    // current state.
    test::await(client->auth().refreshSession());
    EXPECT_TRUE(snapshot().recovery);
    test::await(auth()->updatePassword(QStringLiteral("a brand new password")));
    EXPECT_EQ(snapshot(), (AuthSnapshot{AppUser(test::kAnnId, test::kAnnEmail), false, false}));
    EXPECT_EQ(backend.world().userById(test::kAnnId)->password, QStringLiteral("a brand new password"));

    test::await(auth()->signOut());
    EXPECT_EQ(snapshot(), AuthSnapshot{});
    EXPECT_FALSE(client->auth().currentSession());
}

TEST_F(AuthFlow, SignOutRunsHooksInOrderSkippingFailuresAndHangsAndForgetsTheStoredSession) {
    QStringList lines;
    setLogSink([&lines](const QString &line) { lines << line; });
    signIn(test::kAnnEmail, test::kAnnPassword);
    // Put there by hand, so the check after the sign-out can tell that the entry was removed.
    keychain->put(keyStore->key(), QStringLiteral("stored session"));

    auto hooks = container->read(signOutHooksProvider);
    QStringList ran;
    // Declared first because the first hook captures it by reference. It gets its real value when
    // the last hook is added, well before any hook runs.
    SignOutHooks::HookId late = 0;
    hooks->add([&] {
        ran << QStringLiteral("first");
        hooks->remove(late);  // removed during the run: still runs this time
    });
    hooks->add([&]() -> QCoro::Task<void> {
        ran << QStringLiteral("throws");
        throw std::runtime_error("hook failed");
        // Never reached, but it makes the lambda a coroutine, so the exception arrives through the
        // task and not from the call itself.
        co_return;
    });
    hooks->add([&]() -> QCoro::Task<void> {
        ran << QStringLiteral("hangs");
        // The hour is counted on the test's clock, which this test never moves that far, so the
        // hook ends only by the time limit.
        co_await delayFor(*time, std::chrono::hours(1));
        ran << QStringLiteral("hang ended");
    });
    late = hooks->add([&] { ran << QStringLiteral("last"); });

    // Runs without a pause up to the hanging hook; the last hook has to wait for it, which shows
    // that hooks run one after another.
    QCoro::Task<void> signingOut = auth()->signOut();
    EXPECT_EQ(ran, (QStringList{"first", "throws", "hangs"}));
    // Stops 1 ms short of the limit, then takes the last one below, so the limit is checked
    // exactly.
    time->advance(SignOutHooks::kHookTimeLimit - 1ms);
    EXPECT_EQ(ran.size(), 3) << "the hanging hook still has time";
    EXPECT_TRUE(snapshot().signedIn());
    time->advance(1ms);
    EXPECT_EQ(ran, (QStringList{"first", "throws", "hangs", "last"}));
    test::await(std::move(signingOut));

    EXPECT_EQ(snapshot(), AuthSnapshot{});
    EXPECT_FALSE(keychain->value(keyStore->key())) << "the key store's session is gone";
    EXPECT_TRUE(lines.filter(QStringLiteral("auth: a sign-out hook failed")).size() == 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("auth: a sign-out hook did not finish in time")).size() == 1);
    // Four hooks were added and one removed. Neither throwing nor running out of time takes a hook
    // off the list.
    EXPECT_EQ(hooks->hooks().size(), 3u);

    // The next run goes without the removed hook.
    ran.clear();
    signIn(test::kAnnEmail, test::kAnnPassword);
    QCoro::Task<void> again = auth()->signOut();
    // The hanging hook is still listed, so this run also needs the full limit to pass before it
    // can finish.
    time->advance(SignOutHooks::kHookTimeLimit);
    test::await(std::move(again));
    EXPECT_EQ(ran, (QStringList{"first", "throws", "hangs"}));
    // The sink holds a reference to the local list, so it must be taken out before the list is
    // destroyed.
    setLogSink(nullptr);
}

TEST_F(AuthFlow, AccountDeletedSignsOutEvenWhenTheBackendFails) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    QStringList ran;
    container->read(signOutHooksProvider)->add([&] { ran << QStringLiteral("wipe"); });
    // The logout answers 500, yet the await below must not throw and the state must still become
    // signed out.
    backend.faults().add("POST", QStringLiteral("/auth/v1/logout"), test::Fault::failWith(500));
    test::await(auth()->accountDeleted());
    EXPECT_EQ(ran, QStringList{"wipe"});
    EXPECT_EQ(snapshot(), AuthSnapshot{});
}

TEST_F(AuthFlow, CurrentUserIdChangesOnlyWithTheId) {
    QList<std::optional<QString>> seen;
    auto sub = container->listen<std::optional<QString>>(
        currentUserIdProvider, [&seen](const std::optional<QString> &id) { seen << id; }, true);
    // Five snapshots follow, but four values are expected: the empty one delivered on listening,
    // Ann's id once for the three snapshots that share it, Ben's, and the empty one at the end.
    auth()->setSnapshot(AuthSnapshot{AppUser(test::kAnnId), false, false});
    auth()->setSnapshot(AuthSnapshot{AppUser(test::kAnnId), true, false});
    auth()->setSnapshot(AuthSnapshot{AppUser(test::kAnnId), true, true});
    auth()->setSnapshot(AuthSnapshot{AppUser(test::kBenId), false, false});
    auth()->setSnapshot(AuthSnapshot{});
    EXPECT_EQ(seen, (QList<std::optional<QString>>{std::nullopt, test::kAnnId, test::kBenId, std::nullopt}));
}

TEST_F(AuthFlow, ChangePasswordChecksTheCurrentOneWithoutTouchingTheSession) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    const QString session = client->auth().currentSession()->accessToken;

    // Marks the current end of the request log, so pathsSince lists only what the next operation
    // sends.
    qsizetype from = requestCount();
    EXPECT_EQ(
        failureOf(auth()->changePassword(QStringLiteral("not it"), QStringLiteral("another password"))),
        std::make_pair(QStringLiteral("wrong_current_password"), QStringLiteral("That isn't your current password.")));
    EXPECT_EQ(pathsSince(from), QStringList{"POST /auth/v1/token"}) << "no PUT /user after a wrong password";

    from = requestCount();
    test::await(auth()->changePassword(test::kAnnPassword, QStringLiteral("another password")));
    // The check signs in to a session of its own and ends it before the new password is sent.
    EXPECT_EQ(pathsSince(from), (QStringList{"POST /auth/v1/token", "POST /auth/v1/logout", "PUT /auth/v1/user"}));
    // The request at from + 1 is the logout. Scope local ends only the session it is sent with,
    // which leaves the app's own signed in.
    EXPECT_EQ(backend.transport().requests()[from + 1].queryValue(QStringLiteral("scope")), QStringLiteral("local"));
    EXPECT_EQ(client->auth().currentSession()->accessToken, session) << "the app's own session is untouched";
    EXPECT_EQ(backend.world().userById(test::kAnnId)->password, QStringLiteral("another password"));
}

TEST_F(AuthFlow, PasswordCheckAnswers) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    struct Case {
        const char *name;
        test::StandInReply reply;
        const char *code;
    };
    const auto body = [](int status, const char *code) {
        return test::StandInReply::json(status, QJsonObject{{"code", status}, {"error_code", code}, {"msg", "x"}});
    };
    // An empty code stands for a failure that passes through without one; only the
    // invalid_credentials reply may be reported as a wrong current password.
    const Case cases[] = {
        {"422 is no verdict", body(422, "validation_failed"), ""},
        {"400 invalid credentials", body(400, "invalid_credentials"), "wrong_current_password"},
        {"401 other", body(401, "bad_jwt"), ""},
        {"429", body(429, "over_request_rate_limit"), "rate_limited"},
        {"500", body(500, "unexpected_failure"), ""},
    };
    for (const Case &c : cases) {
        // Removes the route of the row before, so each row is answered by its own reply.
        backend.transport().clearRoutes();
        backend.transport().on("POST", QStringLiteral("/auth/v1/token"), c.reply);
        const qsizetype from = requestCount();
        // The password given is the right one, so the outcome depends on the forced reply alone.
        const auto [code, text] = failureOf(auth()->changePassword(test::kAnnPassword, QStringLiteral("new one 123")));
        EXPECT_EQ(code, QString::fromLatin1(c.code)) << c.name;
        EXPECT_FALSE(pathsSince(from).contains(QStringLiteral("PUT /auth/v1/user"))) << c.name;
        Q_UNUSED(text);
    }
    backend.transport().clearRoutes();
}

TEST_F(AuthFlow, ThePasswordChecksSessionIsEndedWithOneRetry) {
    QStringList lines;
    setLogSink([&lines](const QString &line) { lines << line; });
    signIn(test::kAnnEmail, test::kAnnPassword);
    // One 503 uses up the first try and the retry succeeds: two logout requests and nothing in the
    // log.
    backend.faults().add("POST", QStringLiteral("/auth/v1/logout"), test::Fault::failWith(503).times(1));
    qsizetype from = requestCount();
    test::await(auth()->changePassword(test::kAnnPassword, QStringLiteral("another password")));
    EXPECT_EQ(pathsSince(from), (QStringList{"POST /auth/v1/token", "POST /auth/v1/logout", "POST /auth/v1/logout",
                                             "PUT /auth/v1/user"}));
    EXPECT_TRUE(lines.filter(QStringLiteral("password check")).isEmpty());

    // Two failures use up both tries. The password change still goes through, and the session left
    // open is logged once.
    backend.faults().add("POST", QStringLiteral("/auth/v1/logout"), test::Fault::failWith(503).times(2));
    from = requestCount();
    test::await(auth()->changePassword(QStringLiteral("another password"), QStringLiteral("third password")));
    EXPECT_EQ(pathsSince(from).count(QStringLiteral("POST /auth/v1/logout")), 2);
    EXPECT_EQ(lines.filter(QStringLiteral("auth: ending the password check's session failed")).size(), 1);
    setLogSink(nullptr);

    // Signing in with the third password proves that the change was made although the logout
    // failed.
    signIn(test::kAnnEmail, QStringLiteral("third password"));
    test::await(auth()->signOut());
    // Without a user there is no address to check the password against, so changePassword throws
    // before it sends a request, with an error that has no code.
    EXPECT_EQ(failureOf(auth()->changePassword(QStringLiteral("x"), QStringLiteral("y"))),
              std::make_pair(QString(), QStringLiteral("Sign in to continue.")));
}

}  // namespace
}  // namespace vantery
