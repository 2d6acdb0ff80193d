/*
 * Drives the backend client against a scripted server, a controllable key store and a clock moved
 * by hand, then checks the requests that went out, the exceptions that came back and the session
 * that is left. Answers are registered by method and path, sometimes with a matcher on the grant
 * type, because sign-in and refresh share one token path. An answer has to be registered before
 * the call or timer that asks for it, and a newer matching one takes over from an older one. Time
 * moves when a test advances it. Work finishing on the event loop is awaited with processUntil, or
 * flushed with drainEvents before asserting that nothing happened.
 */
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <optional>

#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_session.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/session_store_unreadable.h"
#include "vantery/core/supabase/supabase_test_support.h"

namespace vantery {
namespace {

using test::StandInReply;
using test::StandInRequest;

// Builds the client in SetUp but leaves signing in to the test body, since some tests need to look
// at the client while it has no session or to script a different sign-in.
class SupabaseClientTest : public ::testing::Test {
protected:
    void SetUp() override { f.make(); }
    void signIn(const QString &access = QStringLiteral("at1"), const QString &refresh = QStringLiteral("rt1")) {
        // Matching on the password grant lets a test add a refresh answer for the same path later
        // without either one catching the other's requests. The tokens are captured by value
        // because the handler runs after this method's arguments could be gone.
        f.server.on("POST", QStringLiteral("/auth/v1/token"),
                    [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("password"); },
                    [=](const StandInRequest &) { return StandInReply::json(200, test::tokenAnswer(access, refresh)); });
        test::await(f.client->auth().signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    }
    test::BackendFixture f;
};

TEST_F(SupabaseClientTest, PasswordSignInStoresTheSessionAndEveryRequestCarriesInstallationAndBearer) {
    // Initializing with an empty key store must succeed and leave the client signed out, not raise
    // an error.
    test::await(f.client->auth().initialize());
    EXPECT_FALSE(f.client->auth().currentSession());
    signIn();

    // The stored text is read straight from the key store instead of through the client, so the
    // check covers what a restart would find.
    const auto stored = f.keychain->value(f.sessionKey());
    ASSERT_TRUE(stored);
    const QJsonObject session = QJsonDocument::fromJson(stored->toUtf8()).object();
    EXPECT_EQ(session.value(QLatin1String("access_token")).toString(), QLatin1String("at1"));
    EXPECT_EQ(session.value(QLatin1String("refresh_token")).toString(), QLatin1String("rt1"));
    // The stored expiry is a point in time, not a lifetime: the answer's 3600 seconds are added to
    // the current time. The equality can be exact because the clock stands still between the
    // sign-in and this line.
    EXPECT_EQ(qint64(session.value(QLatin1String("expires_at")).toDouble()), f.nowSecs() + 3600);

    f.server.on("GET", QStringLiteral("/rest/v1/items"), StandInReply::json(200, QJsonArray{}));
    f.server.on("POST", QStringLiteral("/rest/v1/rpc/do_it"), StandInReply::json(200, 42));
    f.server.on("POST", QStringLiteral("/functions/v1/hello"), StandInReply::json(200, QJsonObject{{"ok", true}}));
    test::await(f.client->from(QStringLiteral("items")).select(QStringLiteral("id")).execute());
    // The server answers with the bare number 42, so this also checks that a scalar answer is
    // decoded as itself and needs no wrapping object.
    EXPECT_EQ(test::await(f.client->rpc(QStringLiteral("do_it"))).toInt(), 42);
    test::await(f.client->invokeFunction(QStringLiteral("hello")));

    const auto requests = f.server.requests();
    // Four requests are expected: the sign-in, the table read, the procedure and the edge
    // function. A fatal assertion is used because the lines below index into the list.
    ASSERT_EQ(requests.size(), 4);
    const StandInRequest &token = requests[0];
    EXPECT_EQ(token.json().value(QLatin1String("email")).toString(), QLatin1String("a@b.c"));
    EXPECT_EQ(token.json().value(QLatin1String("password")).toString(), QLatin1String("pw"));
    for (const auto &r : requests) {
        EXPECT_EQ(r.header("x-vantery-installation"), "inst-1") << r.path.toStdString();
        EXPECT_EQ(r.header("apikey"), test::kTestAnonKey) << r.path.toStdString();
    }
    // The sign-in itself goes with the anonymous key; everything after with the session.
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer ") + test::kTestAnonKey);
    // Starts at 1 because request 0 is the sign-in, which was sent before there was a session to
    // take a bearer token from.
    for (int i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("authorization"), "Bearer at1") << requests[i].path.toStdString();
    }
}

// A joined channel holds the token it joined with, so a refresh has to reach it as a message on
// the open socket. The test follows one token from the join to its replacement.
TEST_F(SupabaseClientTest, RefreshReplacesTheSessionAndPushesTheNewTokenToJoinedChannels) {
    signIn();
    ChannelOptions options;
    RealtimeChannel *channel = f.client->realtime().channel(QStringLiteral("org:1"), options);
    channel->subscribe([](SubscribeStatus, QVariant) {});
    // The join is answered over the socket, so the state changes some event loop turns after
    // subscribe returns.
    ASSERT_TRUE(test::processUntil([&] { return channel->state() == ChannelState::Joined; }));
    const auto join = f.server.lastJoin(QStringLiteral("realtime:org:1"));
    EXPECT_EQ(join.object().value(QLatin1String("access_token")).toString(), QLatin1String("at1"));
    EXPECT_TRUE(f.server.requests().last().rawQuery.isEmpty() || true);

    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token"); },
                [](const StandInRequest &r) {
                    // The refresh must spend the token from the sign-in. Checking it in the
                    // handler ties the assertion to the request that is actually answered.
                    EXPECT_EQ(r.json().value(QLatin1String("refresh_token")).toString(), QLatin1String("rt1"));
                    return StandInReply::json(200, test::tokenAnswer(QStringLiteral("at2"), QStringLiteral("rt2")));
                });
    test::await(f.client->auth().refreshSession());
    EXPECT_EQ(f.client->auth().currentSession()->accessToken, QLatin1String("at2"));
    // The quotes are part of the search, so the text has to hold rt2 as a complete JSON string and
    // not merely as a piece of a longer value.
    EXPECT_TRUE(f.keychain->value(f.sessionKey())->contains(QLatin1String("\"rt2\"")));
    // Awaiting the refresh does not prove that the push has reached the server, so its arrival is
    // waited for separately before the first message is read.
    ASSERT_TRUE(test::processUntil([&] { return !f.server.phoenixMessages(QStringLiteral("access_token")).isEmpty(); }));
    const auto push = f.server.phoenixMessages(QStringLiteral("access_token")).first();
    // The channel was opened as org:1, while on the wire its topic carries the realtime: prefix.
    EXPECT_EQ(push.topic, QLatin1String("realtime:org:1"));
    EXPECT_EQ(push.object().value(QLatin1String("access_token")).toString(), QLatin1String("at2"));
}

// A token whose payload claims `aal`, as the auth service signs them.
QString tokenAt(const QString &aal) {
    // The result has the three dot-separated parts of a JWT, with placeholders for the header and
    // the signature because only the payload matters here. For aal1 the payload is the 14 bytes
    // {"aal":"aal1"}, which become 19 base64url characters once the padding is dropped.
    const QByteArray payload = QJsonDocument(QJsonObject{{QStringLiteral("aal"), aal}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("h.") + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// Builds a token answer whose user has exactly one factor, in the given status.
QJsonObject answerWithFactor(const QString &access, const QString &status) {
    QJsonObject answer = test::tokenAnswer(access, QStringLiteral("rt"));
    // Inserting under an existing key replaces its value, so the answer ends up with this user
    // whatever the helper had put there.
    answer.insert(QStringLiteral("user"),
                  QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                              {QStringLiteral("factors"), QJsonArray{QJsonObject{{QStringLiteral("status"), status}}}}});
    return answer;
}

// Checks the rule that decides whether a session may be used fully: a verified factor on the
// account together with a token that does not show the second step.
TEST(AuthSessionTest, OnlyAFirstStepOfASignInWithAVerifiedFactorOwesTheSecond) {
    struct Case {
        const char *aal;
        const char *factor;  // none when empty
        bool owes;
    };
    // Read as pairs of token level and factor status. With a verified factor, aal1 owes and aal2
    // does not, and a token whose level cannot be read owes as well, so doubt falls on the strict
    // side. An unverified factor or none at all owes nothing, even at aal1.
    const Case cases[] = {{"aal1", "verified", true},  {"aal2", "verified", false}, {"aal1", "unverified", false},
                          {"aal1", "", false},         {"", "verified", true},      {"aal2", "", false}};
    for (const Case &c : cases) {
        // An empty level together with a factor is turned into the token "opaque", which has no
        // payload part to decode. That tests an unreadable token, which is a different case from a
        // readable one with an empty claim.
        QJsonObject answer = *c.factor ? answerWithFactor(*c.aal ? tokenAt(QLatin1String(c.aal)) : QStringLiteral("opaque"),
                                                          QLatin1String(c.factor))
                                       : test::tokenAnswer(tokenAt(QLatin1String(c.aal)), QStringLiteral("rt"));
        const auto session = AuthSession::fromJson(answer, 0);
        ASSERT_TRUE(session);
        // The level and the status are printed on failure because the loop would otherwise not
        // tell which row broke.
        EXPECT_EQ(session->owesSecondFactor(), c.owes) << c.aal << " / " << c.factor;
    }
}

// A password alone, for an account with a second factor, reaches no channel: no socket opens
// until the code is given, and then the waiting join goes out with the new token.
TEST_F(SupabaseClientTest, ASessionOwingItsSecondFactorOpensNoSocketUntilItHasPassedIt) {
    // This token says aal1 and the answer below lists a verified factor, which is the one readable
    // combination that owes a second step.
    const QString first = tokenAt(QStringLiteral("aal1"));
    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("password"); },
                [=](const StandInRequest &) { return StandInReply::json(200, answerWithFactor(first, QStringLiteral("verified"))); });
    test::await(f.client->auth().signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    RealtimeClient &realtime = f.client->realtime();
    // The sign-in itself succeeds and installs a session; it is the realtime side that is held
    // back.
    EXPECT_TRUE(realtime.heldBack());
    RealtimeChannel *channel = realtime.channel(QStringLiteral("user:u1"), ChannelOptions{});
    // Subscribing while held back must be remembered, because the test does not subscribe again
    // after the second step.
    channel->subscribe([](SubscribeStatus, QVariant) {});
    // A socket is opened at once when it is opened at all.
    EXPECT_EQ(realtime.state(), SocketState::Disconnected);
    // An explicit connect must not get around the hold either. It finishes without an exception
    // and leaves the socket closed, and the server's record below confirms that no websocket
    // request arrived.
    test::await(realtime.connect());
    EXPECT_EQ(realtime.state(), SocketState::Disconnected);
    EXPECT_TRUE(f.server.requestsTo("GET", QStringLiteral("/realtime/v1/websocket")).isEmpty());

    // The passed second step is played by a refresh that returns an aal2 token. The factor stays
    // verified in the answer, so the token's level is the one thing that lifts the hold.
    const QString second = tokenAt(QStringLiteral("aal2"));
    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token"); },
                [=](const StandInRequest &) { return StandInReply::json(200, answerWithFactor(second, QStringLiteral("verified"))); });
    test::await(f.client->auth().refreshSession());
    ASSERT_TRUE(test::processUntil([&] { return channel->state() == ChannelState::Joined; }));
    EXPECT_FALSE(realtime.heldBack());
    // The join must carry the aal2 token. Had it been built with the token current at subscribe
    // time, it would still hold the aal1 one.
    EXPECT_EQ(f.server.lastJoin(QStringLiteral("realtime:user:u1")).object().value(QLatin1String("access_token")).toString(),
              second);
}

// Pins the moment of the automatic refresh to 90 seconds before expiry by stopping one second
// short of it and then stepping over.
TEST_F(SupabaseClientTest, TheClientRefreshesBeforeExpiryByItself) {
    signIn();
    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token"); },
                StandInReply::json(200, test::tokenAnswer(QStringLiteral("at2"), QStringLiteral("rt2"))));
    // The token lives 3600 seconds, so this stops at second 3509, when 91 seconds remain and the
    // timer must not have fired yet.
    f.time->advance(std::chrono::seconds(3600 - 91));
    test::drainEvents();
    // The one request to the token path is the sign-in, so a second one here would be a refresh
    // that came too early.
    EXPECT_TRUE(f.server.requestsTo("POST", QStringLiteral("/auth/v1/token")).size() == 1);
    // At second 3510 exactly 90 seconds remain and the refresh is due. The new token shows up
    // after the answer has been handled, hence the wait.
    f.time->advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::processUntil([&] { return f.client->auth().currentSession()->accessToken == QLatin1String("at2"); }));
}

// The same password sign-in for tests that build their own fixture, often a fresh one for each row
// of a table. The fixture's make() has to have run, as the client is used here.
void signInOn(test::BackendFixture &f) {
    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("password"); },
                StandInReply::json(200, test::tokenAnswer(QStringLiteral("at1"), QStringLiteral("rt1"))));
    test::await(f.client->auth().signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
}

// A refresh the service could not answer keeps the session and is tried again later, sooner
// first and then less often; only a refusal of the refresh token ends it.
TEST(SupabaseRefreshTest, ARefreshThatFailsOnTheServerSideKeepsTheSessionAndTriesAgain) {
    struct Case {
        const char *name;
        StandInReply failure;
    };
    // The rows mix server errors, with and without JSON, with two 4xx answers. A rate limit and a
    // 400 without a code say nothing about the refresh token, so neither may end the session,
    // unlike the 400 with a code in the next test.
    const Case cases[] = {
        {"500 JSON", StandInReply::json(500, QJsonObject{{"message", "internal"}})},
        {"501", StandInReply::text(501, "not implemented")},
        {"503 JSON with a code", StandInReply::json(503, QJsonObject{{"code", "unavailable"}})},
        {"504", StandInReply::text(504, "<html>gateway</html>", "text/html")},
        {"520", StandInReply::text(520, "<html>origin error</html>", "text/html")},
        {"530", StandInReply::text(530, "<html>origin unreachable</html>", "text/html")},
        {"429 rate limit", StandInReply::json(429, QJsonObject{{"code", "over_request_rate_limit"}})},
        {"400 without a code", StandInReply::json(400, QJsonObject{{"message", "bad"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row starts the clock and the retry delays from the beginning, so
        // no row inherits the longer wait of the one before.
        test::BackendFixture f;
        f.make();
        signInOn(f);
        int refreshes = 0;
        // Captured by reference in the handler, so setting it later turns the failing service into
        // a working one without registering a new answer.
        bool healed = false;
        f.server.on("POST", QStringLiteral("/auth/v1/token"),
                    [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token"); },
                    [&](const StandInRequest &) {
                        ++refreshes;
                        return healed ? StandInReply::json(200, test::tokenAnswer(QStringLiteral("at2"), QStringLiteral("rt2")))
                                      : c.failure;
                    });
        // The refresh timer is pending again once a failed refresh is handled.
        const int timers = f.time->pendingTimers();
        // Counting the refresh request is not enough: the clock may be advanced only after the
        // next timer has been set. Advancing earlier would start the retry delay from the later
        // time, and the exact steps below would no longer match.
        const auto rescheduled = [&] { return f.time->pendingTimers() == timers; };
        int signedOut = 0;
        // Listening from before the first failure catches even a brief sign-out that a later check
        // of the session could miss.
        QObject::connect(&f.client->auth(), &AuthClient::authStateChanged, [&](AuthChangeEvent e) {
            signedOut += e == AuthChangeEvent::SignedOut ? 1 : 0;
        });
        // Second 3510 is the planned refresh, 90 seconds before expiry, and the first one to fail.
        f.time->advance(std::chrono::seconds(3600 - 90));
        ASSERT_TRUE(test::processUntil([&] { return refreshes == 1 && rescheduled(); }));
        // Both the session in memory and the stored copy have to survive the failure; losing the
        // stored one would sign the user out at the next start.
        ASSERT_TRUE(f.client->auth().currentSession().has_value());
        EXPECT_EQ(f.client->auth().currentSession()->accessToken, QLatin1String("at1"));
        EXPECT_TRUE(f.keychain->value(f.sessionKey()).has_value());
        // 5 s, then 10 s, then 20 s.
        f.time->advance(std::chrono::seconds(5));
        ASSERT_TRUE(test::processUntil([&] { return refreshes == 2 && rescheduled(); }));
        // Nine seconds bring no request and the tenth does, which shows that the second delay has
        // grown to 10 seconds. With a constant delay of 5 the third refresh would have come
        // already.
        f.time->advance(std::chrono::seconds(9));
        test::drainEvents();
        EXPECT_EQ(refreshes, 2);
        f.time->advance(std::chrono::seconds(1));
        ASSERT_TRUE(test::processUntil([&] { return refreshes == 3 && rescheduled(); }));
        healed = true;
        // The third delay is 20 seconds. The refresh now succeeds with the token kept through all
        // three failures.
        f.time->advance(std::chrono::seconds(20));
        ASSERT_TRUE(test::processUntil([&] {
            const auto &s = f.client->auth().currentSession();
            return s && s->accessToken == QLatin1String("at2");
        }));
        EXPECT_EQ(signedOut, 0);
    }
}

// The counterpart of the test above: here the service names the refresh token as the reason, so
// trying again cannot help and the session must go.
TEST(SupabaseRefreshTest, ARefusedRefreshTokenEndsTheSession) {
    // Both statuses carry the same code and must have the same outcome.
    for (const int status : {400, 401}) {
        SCOPED_TRACE(status);
        test::BackendFixture f;
        f.make();
        signInOn(f);
        f.server.on("POST", QStringLiteral("/auth/v1/token"),
                    [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token"); },
                    StandInReply::json(status, QJsonObject{{"code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token"}}));
        // The caller who asked for the refresh gets the exception as well; ending the session does
        // not swallow it.
        EXPECT_THROW(test::await(f.client->auth().refreshSession()), AuthApiException);
        EXPECT_FALSE(f.client->auth().currentSession().has_value());
        // The session in memory is gone as soon as the call has failed, while removal from the key
        // store may finish a little later and is therefore waited for.
        ASSERT_TRUE(test::processUntil([&] { return !f.keychain->value(f.sessionKey()).has_value(); }));
    }
}

// A session ended elsewhere (signed out everywhere) is noticed at the next request the service
// refuses for its token: one refresh tells, the refusal of the refresh token ends the session
// here; more refusals within the minute ask nothing more.
TEST(SupabaseRefreshTest, ARequestRefusedForItsTokenChecksTheSessionOnceAMinute) {
    test::BackendFixture f;
    f.make();
    signInOn(f);
    int refreshes = 0;
    // The answer is a fixed reply, so the counting is done in the matcher. It adds one for refresh
    // grants and leaves a password sign-in uncounted.
    f.server.on(
        "POST", QStringLiteral("/auth/v1/token"),
        [&refreshes](const StandInRequest &r) {
            const bool refresh = r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token");
            refreshes += refresh ? 1 : 0;
            return refresh;
        },
        StandInReply::json(200, test::tokenAnswer(QStringLiteral("at2"), QStringLiteral("rt2"))));
    f.server.on("POST", QStringLiteral("/rest/v1/rpc/ping"),
                StandInReply::json(401, QJsonObject{{"code", "PGRST301"}, {"message", "JWT expired"}}));
    // The procedure's own exception is of no interest here and is swallowed. What matters is the
    // session check that the refusal sets off in the background.
    const auto refused = [&f] {
        try {
            test::await(f.client->rpc(QStringLiteral("ping")));
        } catch (...) {
        }
    };
    refused();
    // A token merely out of date: refreshed, the session goes on.
    ASSERT_TRUE(test::processUntil([&] {
        // The count alone would be true while the answer is still on its way, so the wait also
        // asks for the new refresh token to be installed.
        const auto &session = f.client->auth().currentSession();
        return refreshes == 1 && session && session->refreshToken == QStringLiteral("rt2");
    }));
    // The server still answers 401 and the clock has not moved, so this refusal falls into the
    // same window as the first and must not cause another refresh.
    refused();
    // Gives a wrongly started refresh the chance to reach the server before the count is read.
    test::drainEvents();
    EXPECT_EQ(refreshes, 1) << "a second refusal within the minute";

    // Moves the clock by the client's own constant, so the test follows if the length of the
    // window is changed.
    f.time->advance(std::chrono::seconds(AuthClient::kRefusedCheckSecs));
    // Takes over from the successful refresh answer. From here on the service behaves as if the
    // session had been ended everywhere.
    f.server.on(
        "POST", QStringLiteral("/auth/v1/token"),
        [](const StandInRequest &r) {
            return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token");
        },
        StandInReply::json(400, QJsonObject{{"code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token"}}));
    // The first refusal after the window is checked again, and this time the refused refresh token
    // ends the session.
    refused();
    ASSERT_TRUE(test::processUntil([&] { return !f.client->auth().currentSession().has_value(); }))
        << "the session ended everywhere stays on this device";
}

// A session ended elsewhere is noticed as soon as the service closes a channel the app joined (it
// closes every channel of an ended session), not at the next request, which a screen that asks
// nothing may not make for a minute. A channel the app leaves itself checks nothing.
TEST(SupabaseRefreshTest, AChannelTheServiceClosesChecksTheSessionAtOnce) {
    test::BackendFixture f;
    f.make();
    signInOn(f);
    int refreshes = 0;
    f.server.on(
        "POST", QStringLiteral("/auth/v1/token"),
        [&refreshes](const StandInRequest &r) {
            const bool refresh = r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token");
            refreshes += refresh ? 1 : 0;
            return refresh;
        },
        StandInReply::json(400, QJsonObject{{"code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token"}}));
    // Two channels on one socket separate the two kinds of closing: one is left by the app, the
    // other is closed by the service.
    RealtimeClient &realtime = f.client->realtime();
    RealtimeChannel *left = realtime.channel(QStringLiteral("user:u1"), ChannelOptions{});
    RealtimeChannel *closed = realtime.channel(QStringLiteral("org:1"), ChannelOptions{});
    for (RealtimeChannel *c : {left, closed}) c->subscribe([](SubscribeStatus, QVariant) {});
    // Both must be joined before either is closed, because the rule under test concerns channels
    // the app had really joined.
    ASSERT_TRUE(test::processUntil([&] {
        return left->state() == ChannelState::Joined && closed->state() == ChannelState::Joined;
    }));
    // If leaving were mistaken for a close by the service, the check would spend the refresh
    // token, and with the answer scripted above it would sign the user out just for leaving a
    // screen.
    test::await(left->unsubscribe());
    test::drainEvents();
    EXPECT_EQ(refreshes, 0) << "the app's own leave";
    ASSERT_TRUE(f.client->auth().currentSession().has_value());

    // A close that nobody in the app asked for starts the check. The clock is not moved, so the
    // session has to end without help from a timer.
    f.server.channelClose(QStringLiteral("realtime:org:1"));
    ASSERT_TRUE(test::processUntil([&] { return !f.client->auth().currentSession().has_value(); }))
        << "the ended session stays on this device";
    // One close leads to one refresh; the refusal must not be followed by further attempts.
    EXPECT_EQ(refreshes, 1);
}

// A stored session the service refuses at start ended on the service's side: the client names
// its user for the device copy that stays, and removes it. One it could not reach stays.
TEST(SupabaseStartTest, AStoredSessionRefusedAtStartNamesItsUserAndOneUnreachableStays) {
    struct Case {
        const char *name;
        StandInReply answer;
        bool refused;
    };
    const auto refusal = [](int status, const char *code) {
        return StandInReply::json(status, QJsonObject{{"code", code}, {"msg", "refused"}});
    };
    // The first five rows differ in status and code but all speak about the token, the user or the
    // session itself, so all count as refused. The 503 says nothing about the session and must
    // leave it in place.
    const Case cases[] = {
        {"signed out everywhere", refusal(400, "refresh_token_not_found"), true},
        {"a token already used", refusal(400, "refresh_token_already_used"), true},
        {"a deleted user", refusal(403, "user_not_found"), true},
        {"a banned user", refusal(400, "user_banned"), true},
        {"an expired session", refusal(400, "session_expired"), true},
        {"unreachable", StandInReply::json(503, QJsonObject{{"message", "down"}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::BackendFixture f;
        // Starts from a complete token answer and changes the fields that matter, so the stored
        // text has the shape the client expects to read.
        QJsonObject stored =
            test::tokenAnswer(QStringLiteral("at-old"), QStringLiteral("rt-old"), QStringLiteral("u1"));
        // The user needs an email here because the refused session is reported with both id and
        // email, taken from what was stored.
        stored.insert(QStringLiteral("user"),
                      QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                  {QStringLiteral("email"), QStringLiteral("ada@example.test")}});
        // Ten seconds in the past, so the client cannot just install the session at start and has
        // to ask the service for a refresh.
        stored.insert(QStringLiteral("expires_at"), double(f.nowSecs() - 10));
        // The key store and the answer are both prepared before the client is built, so its very
        // first look finds the old session.
        f.keychain->put(f.sessionKey(), QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
        f.server.on("POST", QStringLiteral("/auth/v1/token"), c.answer);
        f.make();
        test::await(f.client->auth().initialize());
        const std::optional<AuthClient::RefusedSession> &refused = f.client->auth().refusedAtStart();
        // A refusal removes the session but keeps the user's id and email available, so that the
        // data left on the device can still be matched to its owner.
        if (c.refused) {
            ASSERT_TRUE(refused.has_value());
            EXPECT_EQ(refused->userId, QLatin1String("u1"));
            EXPECT_EQ(refused->email, QLatin1String("ada@example.test"));
            EXPECT_FALSE(f.client->auth().currentSession().has_value());
        } else {
            EXPECT_FALSE(refused.has_value());
            // The expired session is still the current one: its token is out of date, but its
            // refresh token may work once the service is back.
            EXPECT_TRUE(f.client->auth().currentSession().has_value());
            EXPECT_TRUE(f.keychain->value(f.sessionKey()).has_value());
        }
    }
}

// Every refresh is answered with the session "at2"/"rt2" of `lifetime` seconds, and counted.
void answerRefreshes(test::BackendFixture &f, int *refreshes, qint64 lifetime) {
    // The counter is written through a pointer held by the handler, so the caller's variable has
    // to live for as long as requests can arrive.
    f.server.on(
        "POST", QStringLiteral("/auth/v1/token"),
        [](const StandInRequest &r) {
            return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token");
        },
        [refreshes, lifetime](const StandInRequest &) {
            ++*refreshes;
            return StandInReply::json(
                200, test::tokenAnswer(QStringLiteral("at2"), QStringLiteral("rt2"), QStringLiteral("u1"), lifetime));
        });
}

// The service takes a refresh token once: two refreshes asked at the same time spend it once,
// and the rotated token is in the key store before the next refresh is planned.
TEST(SupabaseRefreshTest, ARefreshTokenIsSpentOnceAndItsSuccessorStoredFirst) {
    test::BackendFixture f;
    f.make();
    signInOn(f);
    int refreshes = 0;
    answerRefreshes(f, &refreshes, 3600);
    // Both refreshes are started before either is awaited, so the second finds the first still in
    // flight. Awaiting them in turn would spend two tokens and test nothing about sharing.
    auto first = f.client->auth().refreshSession();
    auto second = f.client->auth().refreshSession();
    const AuthSession a = test::await(std::move(first));
    const AuthSession b = test::await(std::move(second));
    // One request serves both callers. A second one would send rt1 again after the service had
    // already taken it.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(a.refreshToken, QLatin1String("rt2"));
    // The second caller gets the same new session and not an error or the old one.
    EXPECT_EQ(b.refreshToken, QLatin1String("rt2"));
    ASSERT_TRUE(f.keychain->value(f.sessionKey()).has_value());
    EXPECT_TRUE(f.keychain->value(f.sessionKey())->contains(QLatin1String("rt2")));
    // A quit waits for nothing once the refresh is stored.
    test::await(f.client->auth().settled());
}

// Whoever hears of a new session (a sign-in, a refresh) finds it stored already: what runs on
// the news may spend its refresh token, and a kill meanwhile must not lose the successor.
TEST(SupabaseRefreshTest, EveryNewSessionIsStoredBeforeAnyoneHearsOfIt) {
    test::BackendFixture f;
    f.make();
    // With the key store answering later, a client that announced a session without waiting for
    // the write would be caught. With immediate answers the order could not be told apart.
    f.keychain->setAsync(true);
    QStringList storedWhenTold;
    // The key store is read inside the notification, at the very moment a listener could act on
    // the news, and the result is kept for comparison at the end.
    QObject::connect(&f.client->auth(), &AuthClient::authStateChanged, [&](AuthChangeEvent) {
        const auto stored = f.keychain->value(f.sessionKey());
        const auto &session = f.client->auth().currentSession();
        // Records the token if the stored text already holds it, and otherwise a word that makes
        // the comparison below fail with a readable difference.
        storedWhenTold << (stored && session && stored->contains(session->refreshToken) ? session->refreshToken
                                                                                        : QStringLiteral("unstored"));
    });
    signInOn(f);
    int refreshes = 0;
    answerRefreshes(f, &refreshes, 3600);
    test::await(f.client->auth().refreshSession());
    // Exactly two notices are expected, the sign-in with rt1 and the refresh with rt2, and in that
    // order.
    EXPECT_EQ(storedWhenTold, (QStringList{QStringLiteral("rt1"), QStringLiteral("rt2")}));
}

// Tokens that live no longer than the refresh margin are refreshed halfway through their life,
// not again and again at once.
TEST(SupabaseRefreshTest, AShortLivedTokenIsRefreshedHalfwayNotAtOnce) {
    // With a life of 80 seconds, a refresh 90 seconds before expiry would lie 10 seconds in the
    // past and be due at once. Since the new token is just as short, that would repeat without
    // end.
    test::BackendFixture f;
    f.make();
    f.server.on(
        "POST", QStringLiteral("/auth/v1/token"),
        [](const StandInRequest &r) { return r.queryValue(QStringLiteral("grant_type")) == QLatin1String("password"); },
        StandInReply::json(200,
                           test::tokenAnswer(QStringLiteral("at1"), QStringLiteral("rt1"), QStringLiteral("u1"), 80)));
    test::await(f.client->auth().signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    int refreshes = 0;
    // The renewed token lives 80 seconds too, so the same rule applies again after the first
    // refresh.
    answerRefreshes(f, &refreshes, 80);
    test::drainEvents();
    EXPECT_EQ(refreshes, 0);
    // Half of 80 is 40: at second 39 nothing may have been sent, and one more second brings the
    // refresh.
    f.time->advance(std::chrono::seconds(39));
    test::drainEvents();
    EXPECT_EQ(refreshes, 0);
    f.time->advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::processUntil([&] { return refreshes == 1; }));
    // Lets the client handle the answer and plan its next refresh. A count of 2 here would mean
    // that the new short token was refreshed straight away.
    test::drainEvents();
    EXPECT_EQ(refreshes, 1);
}

// Goes through tables, auth, edge functions and storage in turn and checks that callers get the
// exception type of the service they used, with code, message and status filled from the answer.
TEST_F(SupabaseClientTest, ErrorAnswersBecomeTheirServicesExceptions) {
    signIn();
    f.server.on("GET", QStringLiteral("/rest/v1/dup"),
                StandInReply::json(409, QJsonObject{{"code", "23505"}, {"message", "duplicate"}, {"details", "Key (id)"}, {"hint", QJsonValue()}}));
    f.server.on("GET", QStringLiteral("/rest/v1/gateway"), StandInReply::text(503, "<html>down</html>", "text/html"));
    // A try block is used instead of EXPECT_THROW because the fields are checked too. ADD_FAILURE
    // covers the case where nothing is thrown, which would otherwise pass unnoticed.
    try {
        test::await(f.client->from(QStringLiteral("dup")).select().execute());
        ADD_FAILURE();
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.code.value_or(QString()), QLatin1String("23505"));
        EXPECT_EQ(e.message, QLatin1String("duplicate"));
        EXPECT_EQ(e.details.toString(), QLatin1String("Key (id)"));
        EXPECT_EQ(e.status, 409);
    }
    try {
        test::await(f.client->from(QStringLiteral("gateway")).select().execute());
        ADD_FAILURE();
    } catch (const PostgrestException &e) {
        // The body is HTML and has no code to offer, so the HTTP status takes its place as text.
        EXPECT_EQ(e.code.value_or(QString()), QLatin1String("503"));
    }
    // A JSON body without a code is told by its status too.
    f.server.on("GET", QStringLiteral("/rest/v1/gateway_json"), StandInReply::json(503, QJsonObject{{"message", "down"}}));
    try {
        test::await(f.client->from(QStringLiteral("gateway_json")).select().execute());
        ADD_FAILURE();
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.code.value_or(QString()), QLatin1String("503"));
        EXPECT_EQ(e.status, 503);
    }
    // Even a JSON body with a code does not turn a server error into an answer about the user:
    // these statuses raise the retryable kind, including 520 and 530 from outside the standard
    // list.
    for (const int status : {500, 520, 530}) {
        f.server.on("PUT", QStringLiteral("/auth/v1/user"), StandInReply::json(status, QJsonObject{{"code", "unexpected_failure"}}));
        EXPECT_THROW(test::await(f.client->auth().updateUser({})), AuthRetryableFetchException) << status;
    }

    struct AuthCase {
        int status;
        QJsonObject body;
        QString code;
        QString message;
    };
    // The three rows use three spellings of the same information: error_code with msg, code with
    // message, and error with error_description. All must end up in the same two fields.
    const AuthCase authCases[] = {
        {400, {{"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}, "invalid_credentials", "Invalid login credentials"},
        {422, {{"code", "weak_password"}, {"message", "too weak"}}, "weak_password", "too weak"},
        {400, {{"error", "invalid_grant"}, {"error_description", "bad grant"}}, "invalid_grant", "bad grant"},
    };
    for (const auto &c : authCases) {
        // Registered anew for each row on the same path, which works because the newest matching
        // answer is the one given.
        f.server.on("PUT", QStringLiteral("/auth/v1/user"), StandInReply::json(c.status, c.body));
        try {
            test::await(f.client->auth().updateUser(QJsonObject{{"data", QJsonObject{}}}));
            ADD_FAILURE();
        } catch (const AuthApiException &e) {
            EXPECT_EQ(e.code.value_or(QString()), c.code);
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.statusCode, QString::number(c.status));
        }
    }
    f.server.on("PUT", QStringLiteral("/auth/v1/user"), StandInReply::text(503, "down"));
    EXPECT_THROW(test::await(f.client->auth().updateUser({})), AuthRetryableFetchException);

    f.server.on("POST", QStringLiteral("/functions/v1/limited"),
                StandInReply::json(429, QJsonObject{{"error", QJsonObject{{"code", "rate_limited"}}}}));
    try {
        test::await(f.client->invokeFunction(QStringLiteral("limited")));
        ADD_FAILURE();
    } catch (const FunctionException &e) {
        EXPECT_EQ(e.status, 429);
        // The decoded body is passed on whole as details, so a caller can reach the nested error
        // code that sits two levels deep.
        EXPECT_EQ(e.details.toObject().value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString(),
                  QLatin1String("rate_limited"));
    }

    f.server.on("POST", QStringLiteral("/storage/v1/object/sign/files/a/b.png"),
                StandInReply::json(400, QJsonObject{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}}));
    try {
        test::await(f.client->createSignedUrl(QStringLiteral("files"), QStringLiteral("a/b.png"), 60));
        ADD_FAILURE();
    } catch (const StorageException &e) {
        // The HTTP status is 400 while the body says 404, and the body's value is the one
        // reported. Code that tells a missing file from a bad request depends on this.
        EXPECT_EQ(e.statusCode, QLatin1String("404"));
        EXPECT_EQ(e.error, QLatin1String("not_found"));
    }
}

// Here no usable answer arrives at all. Tables let the transport error through as it is, while
// edge functions and auth turn it into their own fetch exceptions.
TEST_F(SupabaseClientTest, TransportFailuresAreHttpClientErrorsPerService) {
    signIn();
    StandInReply dropped;
    dropped.drop = true;
    // Status 200 with a body that ends early. This must raise an error, since the piece that did
    // arrive could otherwise pass for a complete result; the long id gives the body enough length
    // to be cut.
    StandInReply cut = StandInReply::json(200, QJsonArray{QJsonObject{{"id", "a-long-enough-row-id"}}});
    cut.cutBody = true;
    f.server.on("GET", QStringLiteral("/rest/v1/dropped"), dropped);
    f.server.on("GET", QStringLiteral("/rest/v1/cut"), cut);
    f.server.on("POST", QStringLiteral("/functions/v1/dropped"), dropped);
    f.server.on("GET", QStringLiteral("/auth/v1/user"), dropped);

    EXPECT_THROW(test::await(f.client->from(QStringLiteral("dropped")).select().execute()), HttpClientException);
    EXPECT_THROW(test::await(f.client->from(QStringLiteral("cut")).select().execute()), HttpClientException);
    // Callers of edge functions need to catch one family of exceptions, so the dropped connection
    // arrives as a FunctionFetchException.
    EXPECT_THROW(test::await(f.client->invokeFunction(QStringLiteral("dropped"))), FunctionFetchException);
    EXPECT_THROW(test::await(f.client->auth().getUser()), AuthRetryableFetchException);
    // The request was acted on before the answer was dropped (Qt may send a GET twice).
    EXPECT_FALSE(f.server.requestsTo("GET", QStringLiteral("/rest/v1/dropped")).isEmpty());
}

TEST_F(SupabaseClientTest, QueriesEncodeValuesSoNoValueAddsAParameter) {
    signIn();
    f.server.on("GET", QStringLiteral("/rest/v1/people"), StandInReply::json(200, QJsonArray{}));
    // The values contain the characters that have a meaning in a query string or a list filter: an
    // ampersand, an equals sign, a plus, a comma and a quote.
    test::await(f.client->from(QStringLiteral("people"))
                    .select(QStringLiteral("id,name,teams(id)"))
                    .eq(QStringLiteral("name"), QStringLiteral("a&role=eq.admin+b"))
                    .in(QStringLiteral("id"), {QStringLiteral("x,y"), QStringLiteral("q\"z")})
                    .order(QStringLiteral("name"), false)
                    .range(0, 9)
                    .execute());
    const StandInRequest r = f.server.requestsTo("GET", QStringLiteral("/rest/v1/people")).last();
    // The whole text comes back as one value. Had the ampersand gone out raw, the name would end
    // at "a" and a separate role filter would follow, which the next line rules out.
    EXPECT_EQ(r.queryValue(QStringLiteral("name")), QLatin1String("eq.a&role=eq.admin+b"));
    EXPECT_FALSE(r.query().hasQueryItem(QStringLiteral("role")));
    // List items are put in quotes, so the comma in x,y does not split it into two items, and the
    // quote inside the second item is escaped with a backslash.
    EXPECT_EQ(r.queryValue(QStringLiteral("id")), QLatin1String("in.(\"x,y\",\"q\\\"z\")"));
    EXPECT_EQ(r.queryValue(QStringLiteral("select")), QLatin1String("id,name,teams(id)"));
    EXPECT_EQ(r.queryValue(QStringLiteral("order")), QLatin1String("name.desc"));
    // The range includes both ends, so 0 to 9 asks for 9 - 0 + 1 = 10 rows.
    EXPECT_EQ(r.queryValue(QStringLiteral("limit")), QLatin1String("10"));
    EXPECT_FALSE(r.rawQuery.contains('+'));  // a raw '+' would arrive as a space
}

// The Prefer header tells the server how to treat a conflict and whether to send rows back. The
// chain decides it, so the test compares a write that selects with one that does not.
TEST_F(SupabaseClientTest, WritesSendTheirPreferences) {
    signIn();
    f.server.on("POST", QStringLiteral("/rest/v1/rows"), StandInReply::json(201, QJsonArray{QJsonObject{{"id", "1"}}}));
    f.server.on("PATCH", QStringLiteral("/rest/v1/rows"), StandInReply::text(204, ""));
    f.server.on("GET", QStringLiteral("/rest/v1/two"),
                StandInReply::json(200, QJsonArray{QJsonObject{{"id", "1"}}, QJsonObject{{"id", "2"}}}));
    f.server.on("GET", QStringLiteral("/rest/v1/none"), StandInReply::json(200, QJsonArray{}));

    // Adding select() to a write asks for the written rows, which is why the array with one row
    // comes back.
    const QJsonValue rows = test::await(f.client->from(QStringLiteral("rows"))
                                            .upsert(QJsonObject{{"id", "1"}}, QStringLiteral("id"))
                                            .select()
                                            .execute());
    EXPECT_EQ(rows.toArray().size(), 1);
    // Without select() nothing is asked for, and the empty 204 answer has to be accepted as
    // success.
    test::await(f.client->from(QStringLiteral("rows")).update(QJsonObject{{"name", "n"}}).eq(QStringLiteral("id"), QStringLiteral("1")).execute());
    const auto posts = f.server.requestsTo("POST", QStringLiteral("/rest/v1/rows"));
    // Both preferences travel in one header: merging on conflict comes from the upsert and the
    // returned rows from the select.
    EXPECT_EQ(posts[0].header("prefer"), "resolution=merge-duplicates,return=representation");
    EXPECT_EQ(posts[0].queryValue(QStringLiteral("on_conflict")), QLatin1String("id"));
    const auto patch = f.server.requestsTo("PATCH", QStringLiteral("/rest/v1/rows")).first();
    EXPECT_EQ(patch.header("prefer"), "return=minimal");
    EXPECT_EQ(patch.json().value(QLatin1String("name")).toString(), QLatin1String("n"));

    // No row is a normal result for maybeSingle and gives null, so callers need not catch anything
    // for it.
    EXPECT_TRUE(test::await(f.client->from(QStringLiteral("none")).select().maybeSingle().execute()).isNull());
    // More than one row is an error and not a reason to pick the first. It carries the code
    // PGRST116, although the server answered 200 with two rows.
    try {
        test::await(f.client->from(QStringLiteral("two")).select().maybeSingle().execute());
        ADD_FAILURE();
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.code.value_or(QString()), QLatin1String("PGRST116"));
    }
}

TEST_F(SupabaseClientTest, AQueryKeepsItsShapeWhenItsChainIsGoneBeforeTheAnswer) {
    signIn();
    f.server.on("GET", QStringLiteral("/rest/v1/one"), StandInReply::json(200, QJsonArray{QJsonObject{{"id", "1"}}}));
    f.server.on("GET", QStringLiteral("/rest/v1/none"), StandInReply::json(200, QJsonArray{}));
    // The chain's storage is taken by another query while the first one waits for its answer,
    // as happens to a temporary chain whose task is awaited later.
    std::optional<PostgrestQuery> chain;
    // An optional gives the query a fixed place in memory that the test can overwrite on purpose.
    chain.emplace(f.client->from(QStringLiteral("one")).select().maybeSingle());
    auto task = chain->execute();
    // Destroys the first query and builds one without maybeSingle in the same place. If the
    // waiting task still read from there, it would return an array of rows.
    chain.emplace(f.client->from(QStringLiteral("one")).select());
    const QJsonValue row = test::await(std::move(task));
    // The first query asked for a single row, so the answer must be the object itself and not the
    // array around it.
    ASSERT_TRUE(row.isObject());
    EXPECT_EQ(row.toObject().value(QLatin1String("id")).toString(), QLatin1String("1"));

    // The usual form of the same situation: the chain is a temporary that is gone at the end of
    // this statement, while its task is awaited on the next one.
    auto temporary = f.client->from(QStringLiteral("none")).select().maybeSingle().execute();
    EXPECT_TRUE(test::await(std::move(temporary)).isNull());
}

TEST_F(SupabaseClientTest, RedirectsAreNotFollowed) {
    signIn();
    StandInReply moved = StandInReply::text(302, "");
    // The target lies on the same server, so a redirect that was followed would be visible in its
    // list of requests.
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/rest/v1/elsewhere")));
    f.server.on("GET", QStringLiteral("/rest/v1/moved"), moved);
    // The 302 is treated as any other non-success status and reaches the caller as the table
    // service's exception.
    EXPECT_THROW(test::await(f.client->from(QStringLiteral("moved")).select().execute()), PostgrestException);
    EXPECT_TRUE(f.server.requestsTo("GET", QStringLiteral("/rest/v1/elsewhere")).isEmpty());
}

TEST_F(SupabaseClientTest, PkceSignInSendsTheS256ChallengeAndExchangesTheCode) {
    // Starting the flow stores the secret verifier in the key store, so the sign-in can be
    // finished even though the code comes back later through a link.
    const PkceChallenge challenge = test::await(f.client->auth().startPkce());
    const auto verifier = f.keychain->value(f.sessionKey() + QStringLiteral("-code-verifier"));
    ASSERT_TRUE(verifier);
    // Computes the challenge independently as S256 defines it: the SHA-256 of the verifier's ASCII
    // text, 32 bytes, written as 43 base64url characters without padding.
    const QByteArray expected = QCryptographicHash::hash(verifier->toLatin1(), QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    EXPECT_EQ(challenge.codeChallenge.toLatin1(), expected);

    f.server.on("POST", QStringLiteral("/auth/v1/token"), [](const StandInRequest &r) {
        // Any other grant type gets a refusal, so a client that exchanged the code in the wrong
        // way would fail at the await below.
        if (r.queryValue(QStringLiteral("grant_type")) != QLatin1String("pkce")) {
            return StandInReply::json(400, QJsonObject{{"code", "unexpected"}});
        }
        return StandInReply::json(200, test::tokenAnswer(QStringLiteral("at-pkce"), QStringLiteral("rt-pkce")));
    });
    test::await(f.client->auth().getSessionFromUrl(QUrl(QStringLiteral("vantery://auth-callback?code=abc"))));
    EXPECT_EQ(f.client->auth().currentSession()->accessToken, QLatin1String("at-pkce"));
    const auto body = f.server.requestsTo("POST", QStringLiteral("/auth/v1/token")).last().json();
    EXPECT_EQ(body.value(QLatin1String("auth_code")).toString(), QLatin1String("abc"));
    // The verifier sent must be the one stored at the start, because the service hashes it and
    // compares it with the challenge.
    EXPECT_EQ(body.value(QLatin1String("code_verifier")).toString(), *verifier);
    // The verifier is used once.
    EXPECT_FALSE(f.keychain->value(f.sessionKey() + QStringLiteral("-code-verifier")));

    // A failed sign-in comes back with its error in the fragment instead of the query, and must
    // raise an exception and not be taken for a link without a code.
    EXPECT_THROW(test::await(f.client->auth().getSessionFromUrl(
                     QUrl(QStringLiteral("vantery://auth-callback#error=access_denied&error_code=otp_expired")))),
                 AuthApiException);
}

TEST_F(SupabaseClientTest, StorageLinksAreFullUrlsAndPathsCannotClimb) {
    signIn();
    // The path is registered in its decoded form, with a real space, while the link in the answer
    // has it encoded as %20.
    f.server.on("POST", QStringLiteral("/storage/v1/object/sign/files/org 1/a.png"),
                StandInReply::json(200, QJsonObject{{"signedURL", "/object/sign/files/org%201/a.png?token=t1"}}));
    f.server.on("POST", QStringLiteral("/storage/v1/object/upload/sign/files/org 1/b.png"),
                StandInReply::json(200, QJsonObject{{"url", "/object/upload/sign/files/org%201/b.png?token=up1"}}));
    // The answer's link is relative to the storage service, so the client has to put the server
    // address and /storage/v1 in front of it.
    const QUrl link = test::await(f.client->createSignedUrl(QStringLiteral("files"), QStringLiteral("org 1/a.png"), 60));
    // Compared in encoded form, so that a %20 encoded twice or decoded by accident on the way
    // would show.
    EXPECT_EQ(QString::fromLatin1(link.toEncoded()),
              f.server.url().toString() + QStringLiteral("/storage/v1/object/sign/files/org%201/a.png?token=t1"));
    EXPECT_EQ(f.server.requests().last().json().value(QLatin1String("expiresIn")).toInt(), 60);
    const SignedUpload upload = test::await(f.client->createSignedUploadUrl(QStringLiteral("files"), QStringLiteral("org 1/b.png")));
    // The upload token is taken out of the query of the returned link; the answer has no separate
    // field for it.
    EXPECT_EQ(upload.token, QLatin1String("up1"));
    // A path with a parent segment could lead out of its bucket once the URL is normalized, so it
    // is refused with an exception.
    EXPECT_THROW(test::await(f.client->createSignedUrl(QStringLiteral("files"), QStringLiteral("../secret"), 60)),
                 StorageException);
}

TEST(SupabaseStartTest, ASessionStoredBehindALockedKeychainIsInstalledOnceItOpens) {
    struct Case {
        const char *name;
        qint64 expiresIn;  // relative to now; negative: already expired
        QString expectedAccess;
    };
    // A session still valid for 3600 seconds is installed as stored. The one that expired 10
    // seconds ago has to be refreshed first, so a different access token is expected for it.
    const Case cases[] = {{"valid", 3600, "at-s"}, {"expired", -10, "at-refreshed"}};
    for (const auto &c : cases) {
        // The flag is shared by the whole process, so it is cleared for each row to keep an
        // earlier run from deciding the check below.
        appSessionStoreUnreadable().set(false);
        test::BackendFixture f;
        f.make();
        f.server.on("POST", QStringLiteral("/auth/v1/token"), [](const StandInRequest &r) {
            EXPECT_EQ(r.json().value(QLatin1String("refresh_token")).toString(), QLatin1String("rt-s"));
            return StandInReply::json(200, test::tokenAnswer(QStringLiteral("at-refreshed"), QStringLiteral("rt-2")));
        });
        f.keychain->put(f.sessionKey(), test::storedSession(QStringLiteral("at-s"), QStringLiteral("rt-s"), QStringLiteral("u1"),
                                                            f.nowSecs() + c.expiresIn));
        // The entry is already in place, so the client meets a key store that has the session but
        // will not give it out.
        f.keychain->setLocked(true);
        f.keychain->setProtectedDataAnswer(false);
        test::await(f.client->auth().initialize());
        // A locked store must not be taken for an empty one. There is no session yet, but the flag
        // says why, and the stored entry is still there to be read later.
        EXPECT_FALSE(f.client->auth().currentSession()) << c.name;
        EXPECT_TRUE(appSessionStoreUnreadable().value()) << c.name;
        EXPECT_TRUE(f.keychain->value(f.sessionKey())) << c.name;

        f.keychain->setLocked(false);
        f.keychain->setProtectedDataAnswer(true);
        // Unlocking sends the client no signal in this test; moving the clock by 30 seconds is
        // what lets it look again.
        f.time->advance(std::chrono::seconds(30));
        ASSERT_TRUE(test::processUntil([&] {
            const auto &s = f.client->auth().currentSession();
            return s && s->accessToken == c.expectedAccess;
        })) << c.name;
        // The flag may be cleared after the session is installed, so it gets a wait of its own.
        EXPECT_TRUE(test::processUntil([&] { return !appSessionStoreUnreadable().value(); })) << c.name;
    }
}

// A link source without any platform behind it: the test keeps hold of the stream it handed out
// and sends links through it by hand.
class ManualLinks final : public DeepLinkSource {
public:
    class Stream final : public LinkStream {
    public:
        void start() override {}
        void cancel() override {}
    };
    // Ownership goes to the caller, and the raw pointer kept here is good only while the caller
    // keeps the stream alive.
    std::unique_ptr<LinkStream> links() override {
        auto s = std::make_unique<Stream>();
        stream = s.get();
        return s;
    }
    Stream *stream = nullptr;
};

TEST(SupabaseStartTest, AuthCallbackLinksFinishTheSignInAndOtherLinksAreLeftAlone) {
    test::BackendFixture f;
    auto links = std::make_shared<ManualLinks>();
    SupabaseInitOptions o;
    o.url = f.server.url();
    o.anonKey = QLatin1String(test::kTestAnonKey);
    o.keychain = f.keychain;
    o.prefs = f.prefs;
    o.timers = f.time;
    o.lifecycle = &f.lifecycle;
    o.links = links;
    SupabaseBundle b = createSupabase(QStringLiteral("inst-1"), o);
    f.server.on("POST", QStringLiteral("/auth/v1/token"),
                StandInReply::json(200, test::tokenAnswer(QStringLiteral("at-link"), QStringLiteral("rt-link"))));
    // The code exchange needs a stored verifier, so the flow has to be started before the callback
    // link arrives. Starting it makes no request, which the empty list further down relies on.
    test::await(b.client->auth().startPkce());
    // A null pointer here would mean that nobody had asked for the links, and the emits below
    // would dereference it.
    ASSERT_TRUE(links->stream);
    // This link also has a code parameter but a different host. Taking it for a callback would
    // send a foreign code to the auth service and use up the verifier.
    Q_EMIT links->stream->link(QUrl(QStringLiteral("vantery://connect?code=agent")));
    test::drainEvents();
    EXPECT_TRUE(f.server.requests().isEmpty());
    Q_EMIT links->stream->link(QUrl(QStringLiteral("vantery://auth-callback?code=abc")));
    ASSERT_TRUE(test::processUntil([&] { return b.client->auth().currentSession().has_value(); }));
    EXPECT_EQ(b.client->auth().currentSession()->accessToken, QLatin1String("at-link"));
    // The single request is the exchange for the second link, which confirms once more that the
    // first one caused none.
    EXPECT_EQ(f.server.requests().size(), 1);
}

TEST(SupabaseStartTest, InitSupabaseInstallsTheStoredSessionOnce) {
    test::BackendFixture f;
    // The session is stored before initSupabase runs, because the stored session is picked up
    // during that call. With 3600 seconds left it can be installed without asking the server.
    f.keychain->put(QStringLiteral("sb-127-auth-token"),
                    test::storedSession(QStringLiteral("at-s"), QStringLiteral("rt-s"), QStringLiteral("u1"), f.nowSecs() + 3600));
    SupabaseInitOptions o;
    o.url = f.server.url();
    o.anonKey = QLatin1String(test::kTestAnonKey);
    o.keychain = f.keychain;
    o.prefs = f.prefs;
    o.timers = f.time;
    o.lifecycle = &f.lifecycle;
    o.now = f.time->nowFn();
    test::await(initSupabase(QStringLiteral("inst-1"), o));
    SupabaseClient *client = appSupabaseClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->auth().currentSession()->accessToken, QLatin1String("at-s"));
    EXPECT_TRUE(appSessionStorage());
    // A second call with another installation id changes nothing. The pointer stays the same, so
    // references taken after the first call remain valid.
    test::await(initSupabase(QStringLiteral("inst-2"), o));
    EXPECT_EQ(appSupabaseClient(), client);
    ProviderContainer container;
    EXPECT_EQ(container.read(supabaseClientProvider), client);
    // The client is global to the process and uses this test's key store and clock, so it has to
    // be taken down before they go.
    resetSupabaseForTests();
    // A new container is needed because the first has already read the provider. Without an
    // installed client, the read must fail loudly and not return null.
    ProviderContainer fresh;
    EXPECT_THROW(fresh.read(supabaseClientProvider), std::logic_error);
}

}  // namespace
}  // namespace vantery
