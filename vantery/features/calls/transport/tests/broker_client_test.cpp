#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPromise>
#include <QCoroFuture>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/calls/transport/broker_headers.h"
#include "vantery/features/calls/transport/http_broker_client.h"

using namespace vantery;
using namespace vantery::calls;
namespace broker = vantery::calls::broker;
using broker::CloseTracksRequest;
using broker::DataChannelObject;
using broker::DataChannelsRequest;
using broker::EstablishDataChannelsResponse;
using broker::IceServer;
using broker::ResourceStatus;
using broker::RtcIceServer;
using broker::SessionState;
using broker::TrackLocation;
using broker::TracksRequest;
using broker::TracksResponse;
using test::StandInBackend;
using test::StandInReply;
using test::StandInRequest;

namespace {

// Used twice on purpose: as the path of the client's base URL and as the prefix of each scripted
// answer. Paths given to answer() are therefore relative to the broker, and the two sides cannot
// drift apart.
const QString kBase = QStringLiteral("/functions/v1/realtime-broker");

// The client's header function captures this fixture's address, so an instance has to stay where
// it was built. The server is declared before the client, so the client is destroyed first, while
// the server it talks to still exists.
struct Broker {
    StandInBackend server;
    BrokerHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer user-token")}};
    std::unique_ptr<HttpBrokerClient> client;

    explicit Broker(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
        BrokerOptions o;
        QUrl base = server.url();
        base.setPath(kBase);
        o.baseUri = base;
        // Reads the member when it is called, not when the client is built. A test can therefore
        // append to headers after construction and see the change in its next request.
        o.headers = [this]() -> QCoro::Task<BrokerHeaders> { co_return headers; };
        o.requestTimeout = timeout;
        client = std::make_unique<HttpBrokerClient>(o, QStringLiteral("room-1"));
    }
    // Tests call this again with the same method and path to change the answer for the next call,
    // as the table loop below does.
    void answer(const QByteArray &method, const QString &path, StandInReply reply) { server.on(method, kBase + path, reply); }
    // Needs at least one recorded request, since last() on an empty list is invalid. The copy it
    // returns is not affected by later requests.
    StandInRequest last() const { return server.requests().last(); }
};

// For calls that should succeed: an exception from the task is not caught here, so it ends the
// test as a failure.
template <class T>
T run(QCoro::Task<T> task) {
    return test::await(std::move(task));
}

// The error a call fails with, as its text.
template <class T>
QString failure(QCoro::Task<T> task) {
    // Handlers are tried in order, so a BrokerException gives its text() and other standard
    // exceptions give what(). Refused arguments and calls on a disposed client are compared
    // through the same helper.
    try {
        test::await(std::move(task));
    } catch (const BrokerException &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // Matches none of the expected error texts, so a call that succeeds by mistake shows up as a
    // failed comparison and not as a silent pass.
    return QStringLiteral("no failure");
}

// Sends the bytes as they are, labelled as JSON whatever they hold. That allows bodies such as
// "<html>oops" or an empty one, which a JSON builder could not produce.
StandInReply raw(int status, const QByteArray &body) { return StandInReply::text(status, body, "application/json"); }

}  // namespace

// How answers map to results and errors, first match wins.
TEST(HttpBrokerClient, MapsAnswersToTheErrorFamily) {
    Broker b;
    struct Case {
        StandInReply reply;
        QString text;
    };
    // The rows fix the order of the checks. With 401 the code session_error still means
    // unauthorized, while with 200 the same code means the session is gone. An unreadable body is
    // a protocol error only on a success status: "[1,2]" with 200 is one, "<html>oops" with 500 is
    // a plain response error. An errorCode that is not a string, such as 7, is left out of the
    // text, and so is the description "busy".
    const QList<Case> cases{
        {raw(200, "[1,2]"), "BrokerProtocolException(sessions/{id}, status: 200, Response body is not a JSON object.)"},
        {raw(200, R"({"errorCode":"session_error"})"), "SessionGoneException(sessions/{id}, status: 200, errorCode: session_error)"},
        {raw(401, R"({"errorCode":"session_error"})"), "BrokerUnauthorizedException(sessions/{id}, status: 401, errorCode: session_error)"},
        {raw(403, "{}"), "BrokerForbiddenException(sessions/{id}, status: 403)"},
        {raw(410, "{}"), "SessionGoneException(sessions/{id}, status: 410)"},
        {raw(500, "<html>oops"), "BrokerResponseException(sessions/{id}, status: 500)"},
        {raw(503, R"({"errorCode":7,"errorDescription":"busy"})"), "BrokerResponseException(sessions/{id}, status: 503)"},
        {raw(200, R"({"tracks":[{"status":"active","mid":3}]})"),
         "BrokerProtocolException(sessions/{id}, status: 200, Expected a string for \"mid\".)"},
        {raw(200, R"({"dataChannels":[{"id":4.5}]})"),
         "BrokerProtocolException(sessions/{id}, status: 200, Expected an integer for \"id\".)"},
        {raw(200, R"({"dataChannels":[{"id":"4"}]})"),
         "BrokerProtocolException(sessions/{id}, status: 200, Expected an integer for \"id\".)"},
    };
    // One client serves all rows, so a failed call must leave it able to make the next one. The
    // texts name the path pattern sessions/{id} and never the real id s1.
    for (const Case &c : cases) {
        b.answer("GET", QStringLiteral("/sessions/s1"), c.reply);
        EXPECT_EQ(failure(b.client->getSessionState(QStringLiteral("s1"))), c.text) << c.reply.body.constData();
    }
    // An empty body on a success status counts as an empty object, so both lists come back empty
    // and no protocol error is raised.
    b.answer("GET", QStringLiteral("/sessions/s1"), raw(200, ""));
    const SessionState empty = run(b.client->getSessionState(QStringLiteral("s1")));
    EXPECT_TRUE(empty.tracks.isEmpty());
    EXPECT_TRUE(empty.dataChannels.isEmpty());
    // Numbers are judged by value: 4.0 is accepted as the integer 4, while 4.5 and the string "4"
    // were refused above. A status word the client does not know becomes Unknown, so a new word
    // from the service does not fail the whole answer.
    b.answer("GET", QStringLiteral("/sessions/s1"), raw(200, R"({"dataChannels":[{"id":4.0,"status":"gone"}],"tracks":[{"status":"active"}]})"));
    const SessionState state = run(b.client->getSessionState(QStringLiteral("s1")));
    EXPECT_EQ(state.dataChannels.first().id, 4);
    EXPECT_EQ(state.dataChannels.first().status, ResourceStatus::Unknown);
    EXPECT_EQ(state.tracks.first().status, ResourceStatus::Active);
    // Unlike an unknown status, an unknown SDP type is an error: a description of type "pranswer"
    // is refused even though its sdp field is present.
    b.answer("PUT", QStringLiteral("/sessions/s1/renegotiate"), raw(200, R"({"sessionDescription":{"type":"pranswer","sdp":"v=0"}})"));
    EXPECT_EQ(failure(b.client->renegotiate(QStringLiteral("s1"), {{broker::SdpType::Answer, QStringLiteral("v=0")}})),
              "BrokerProtocolException(renegotiate, status: 200, Missing or unknown SDP \"type\".)");
}

// The session token: read whatever its header's case, kept per session, sent only for that
// session; the header function cannot set the room or a token, and Accept is ours.
TEST(HttpBrokerClient, KeepsEachSessionsTokenAndOwnsItsHeaders) {
    Broker b;
    // These names differ in case from the ones read back below, so the client has to compare
    // header names without regard to case. An exact comparison would let the values through beside
    // its own.
    b.headers << QPair<QString, QString>{QStringLiteral("x-realtime-room"), QStringLiteral("evil")}
              << QPair<QString, QString>{QStringLiteral("X-REALTIME-SESSION-TOKEN"), QStringLiteral("forged")}
              << QPair<QString, QString>{QStringLiteral("accept"), QStringLiteral("text/html")};
    StandInReply made = raw(201, R"({"sessionId":"s1"})");
    made.headers.append(std::pair<QByteArray, QByteArray>("x-ReAlTiMe-session-token", "tok-1"));
    b.answer("POST", QStringLiteral("/sessions/new"), made);
    EXPECT_EQ(run(b.client->newSession()).sessionId, QStringLiteral("s1"));
    EXPECT_EQ(b.last().header("x-realtime-room"), QByteArray("room-1"));
    EXPECT_EQ(b.last().header("accept"), QByteArray("application/json"));
    // A session that is still being made has no token yet, and the forged one from the header
    // function must not fill the gap. Authorization, which the client does not own, passes through
    // unchanged.
    EXPECT_TRUE(b.last().header("x-realtime-session-token").isEmpty());
    EXPECT_EQ(b.last().header("authorization"), QByteArray("Bearer user-token"));
    EXPECT_TRUE(b.last().body.isEmpty());

    StandInReply second = raw(201, R"({"sessionId":"s2"})");
    // An empty token header counts as no token: s2 is made normally, but hasToken() stays false
    // for it and later requests for s2 carry no token header.
    second.headers.append(std::pair<QByteArray, QByteArray>("X-Realtime-Session-Token", ""));
    b.answer("POST", QStringLiteral("/sessions/new"), second);
    run(b.client->newSession());
    EXPECT_TRUE(b.client->hasToken(QStringLiteral("s1")));
    EXPECT_FALSE(b.client->hasToken(QStringLiteral("s2")));

    b.answer("POST", QStringLiteral("/sessions/s1/tracks/new"), raw(200, R"({"tracks":[]})"));
    b.answer("POST", QStringLiteral("/sessions/s2/tracks/new"), raw(200, R"({"tracks":[]})"));
    // An empty request still writes its "tracks" key, so the body is {"tracks":[]}. The calls for
    // s1 and then s2 show that the token is chosen by the session in the call, not by the one used
    // last.
    run(b.client->newTracks(QStringLiteral("s1"), {}));
    EXPECT_EQ(b.last().header("x-realtime-session-token"), QByteArray("tok-1"));
    EXPECT_EQ(b.last().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(QJsonDocument::fromJson(b.last().body).object(), (QJsonObject{{"tracks", QJsonArray{}}}));
    run(b.client->newTracks(QStringLiteral("s2"), {}));
    EXPECT_TRUE(b.last().header("x-realtime-session-token").isEmpty());
    // Forgetting drops only the stored token. A later call for s1 is still sent, just without the
    // token header.
    b.client->forgetSession(QStringLiteral("s1"));
    run(b.client->newTracks(QStringLiteral("s1"), {}));
    EXPECT_TRUE(b.last().header("x-realtime-session-token").isEmpty());
}

TEST(HttpBrokerClient, NewSessionAndIceServers) {
    Broker b;
    // An error code fails the call only when no session id came with it. Code alone gives a
    // response error although the status is 200, neither gives a missing field error, and both
    // together give a usable session whose errorCode the caller can read.
    b.answer("POST", QStringLiteral("/sessions/new"), raw(200, R"({"errorCode":"quota","errorDescription":"full"})"));
    EXPECT_EQ(failure(b.client->newSession()), "BrokerResponseException(sessions/new, status: 200, errorCode: quota)");
    b.answer("POST", QStringLiteral("/sessions/new"), raw(200, "{}"));
    EXPECT_EQ(failure(b.client->newSession()),
              "BrokerProtocolException(sessions/new, status: 200, Missing required field \"sessionId\".)");
    b.answer("POST", QStringLiteral("/sessions/new"), raw(200, R"({"sessionId":"s9","errorCode":"late"})"));
    EXPECT_EQ(run(b.client->newSession()).errorCode, QStringLiteral("late"));

    // Each URL becomes its own entry: the first server has one and the second has two, which makes
    // 3. The key may be "urls" or "url", its value a string or a list, and a server without
    // credentials gets empty optionals.
    b.answer("POST", QStringLiteral("/generate-ice-servers"),
             raw(200, R"({"iceServers":[{"urls":"turn:a","username":"u","credential":"c"},{"url":["stun:b","stun:c"]}]})"));
    const QList<RtcIceServer> ice = run(b.client->getIceServers());
    ASSERT_EQ(ice.size(), 3);
    EXPECT_EQ(ice[0], (RtcIceServer{QStringLiteral("turn:a"), QStringLiteral("u"), QStringLiteral("c")}));
    EXPECT_EQ(ice[1], (RtcIceServer{QStringLiteral("stun:b"), std::nullopt, std::nullopt}));
    EXPECT_EQ(ice[2].url, QStringLiteral("stun:c"));
    EXPECT_EQ(b.last().path, kBase + QStringLiteral("/generate-ice-servers"));
    // A single object in place of the array is read as a list of one, whereas a plain string there
    // is refused.
    b.answer("POST", QStringLiteral("/generate-ice-servers"), raw(200, R"({"iceServers":{"urls":"stun:one"}})"));
    EXPECT_EQ(run(b.client->getIceServers()).size(), 1);
    b.answer("POST", QStringLiteral("/generate-ice-servers"), raw(200, R"({"iceServers":"stun:x"})"));
    EXPECT_EQ(failure(b.client->getIceServers()),
              "BrokerProtocolException(generate-ice-servers, status: 200, Expected an array for \"iceServers\".)");
    // The text form says only whether a credential is present, so the value "secret" does not end
    // up in logs.
    EXPECT_EQ((IceServer{{QStringLiteral("turn:a")}, QStringLiteral("u"), QStringLiteral("secret")}).text(),
              QStringLiteral("IceServer(urls: [turn:a], hasCredential: true)"));
}

// Arguments refused before anything is sent; a disposed client refuses everything.
TEST(HttpBrokerClient, RefusesBadArgumentsAndWorkAfterDispose) {
    // The room travels as the x-realtime-room header, so a name with a line break, like an empty
    // name, is refused in the constructor before a request exists.
    EXPECT_THROW(HttpBrokerClient({}, QStringLiteral("a\nb")), BrokerArgumentError);
    EXPECT_THROW(HttpBrokerClient({}, QString()), BrokerArgumentError);
    // Two separate rules: a close must name at least one mid even when forced, and with the second
    // argument empty it must be forced. The case after these meets both and is written out with
    // its mid and its force flag.
    EXPECT_THROW(CloseTracksRequest({}, std::nullopt, true), BrokerArgumentError);
    EXPECT_THROW(CloseTracksRequest({QStringLiteral("0")}, std::nullopt, false), BrokerArgumentError);
    EXPECT_EQ(CloseTracksRequest({QStringLiteral("0")}, std::nullopt, true).toJson(),
              (QJsonObject{{"tracks", QJsonArray{QJsonObject{{"mid", "0"}}}}, {"force", true}}));
    Broker b;
    // Compared again at the end of the test. An equal count proves that the refusals happened
    // before anything was sent.
    const auto before = b.server.requests().size();
    EXPECT_EQ(failure(b.client->getSessionState(QString())), QStringLiteral("\"sessionId\" must not be empty"));
    // Disposing twice is allowed and has no further effect. Afterwards each call fails with the
    // same text, whichever method is used.
    b.client->dispose();
    b.client->dispose();
    EXPECT_EQ(failure(b.client->newSession()), QStringLiteral("HttpBrokerClient has been disposed."));
    EXPECT_EQ(failure(b.client->getSessionState(QStringLiteral("s1"))), QStringLiteral("HttpBrokerClient has been disposed."));
    EXPECT_EQ(b.server.requests().size(), before);
}

// The limit holds from the header function to the answer's last byte; answers over 1 MiB are
// refused.
TEST(HttpBrokerClient, BoundsTimeAndAnswerSize) {
    Broker b(std::chrono::milliseconds(400));
    StandInReply hanging;
    hanging.later = [](std::function<void(StandInReply)>) {};  // never answers
    b.answer("POST", QStringLiteral("/sessions/s1/tracks/new"), hanging);
    EXPECT_EQ(failure(b.client->newTracks(QStringLiteral("s1"), {})), "BrokerTimeoutException(tracks/new, timeout: 400 ms)");

    // A header function (a token refresh) that hangs uses up the same limit.
    BrokerOptions o;
    QUrl base = b.server.url();
    base.setPath(kBase);
    o.baseUri = base;
    o.requestTimeout = std::chrono::milliseconds(300);
    // The promise is started but never finished. The header function holds a share of it, because
    // a QPromise destroyed while unfinished cancels its future and would end the wait early.
    auto never = std::make_shared<QPromise<BrokerHeaders>>();
    never->start();
    o.headers = [never]() -> QCoro::Task<BrokerHeaders> {
        QFuture<BrokerHeaders> f = never->future();
        BrokerHeaders h = co_await f;
        co_return h;
    };
    // Its 300 ms differ from the 400 ms of the first client, so the error text shows which limit
    // ran out.
    HttpBrokerClient stuck(o, QStringLiteral("room-1"));
    EXPECT_EQ(failure(stuck.newSession()), "BrokerTimeoutException(sessions/new, timeout: 300 ms)");

    Broker big;
    // The JSON around the letters adds 8 bytes, so this body is 8 over the limit of 1048576. The
    // accepted one below has 16 letters fewer and is 1048568 bytes long. Its unknown key "x" is
    // ignored.
    big.answer("GET", QStringLiteral("/sessions/s1"), raw(200, "{\"x\":\"" + QByteArray(HttpBrokerClient::kMaxAnswerBytes, 'a') + "\"}"));
    EXPECT_EQ(failure(big.client->getSessionState(QStringLiteral("s1"))),
              "BrokerProtocolException(sessions/{id}, status: 200, Response body is larger than 1048576 bytes.)");
    big.answer("GET", QStringLiteral("/sessions/s1"), raw(200, "{\"x\":\"" + QByteArray(HttpBrokerClient::kMaxAnswerBytes - 16, 'a') + "\"}"));
    EXPECT_NO_THROW(run(big.client->getSessionState(QStringLiteral("s1"))));
}

// Written records: only present keys, the always-written ones always; text forms hide SDP.
TEST(BrokerRecords, WriteWhatThePeerExpects) {
    TracksRequest push;
    // Empty optionals leave no key behind: the local track is written without a sessionId and the
    // remote one without a mid. Inside the simulcast options the unset ordering disappears in the
    // same way.
    push.tracks = {{TrackLocation::Local, QStringLiteral("0"), std::nullopt, QStringLiteral("camera-x"), std::nullopt},
                   {TrackLocation::Remote, std::nullopt, QStringLiteral("s2"), QStringLiteral("mic-y"),
                    SimulcastOptions{QStringLiteral("b"), std::nullopt, SimulcastOrdering::Asciibetical}}};
    push.sessionDescription = broker::SessionDescription{broker::SdpType::Offer, QStringLiteral("v=0\r\na=ice-pwd:secret\r\n")};
    const QJsonObject json = push.toJson();
    EXPECT_EQ(json.value("tracks").toArray()[0].toObject(),
              (QJsonObject{{"location", "local"}, {"mid", "0"}, {"trackName", "camera-x"}}));
    EXPECT_EQ(json.value("tracks").toArray()[1].toObject(),
              (QJsonObject{{"location", "remote"},
                           {"sessionId", "s2"},
                           {"trackName", "mic-y"},
                           {"simulcast", QJsonObject{{"preferredRid", "b"}, {"ridNotAvailable", "asciibetical"}}}}));
    // The description is 5 characters for its first line and 18 for the second, 23 in all. Only
    // that count is shown, so the ice-pwd value stays out of the text.
    EXPECT_EQ(push.sessionDescription->text(), QStringLiteral("SessionDescription(type: offer, sdp: 23 chars)"));
    // These two keys are written even at their default values, unlike the optional ones above.
    EXPECT_EQ(TracksResponse{}.toJson(), (QJsonObject{{"requiresImmediateRenegotiation", false}, {"tracks", QJsonArray{}}}));
    // Only the id is set, which is enough to name an existing channel, so the written object has
    // that single key.
    DataChannelsRequest close{{DataChannelObject{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5}}};
    EXPECT_EQ(close.toJson(), (QJsonObject{{"dataChannels", QJsonArray{QJsonObject{{"id", 5}}}}}));
    const EstablishDataChannelsResponse e = EstablishDataChannelsResponse::fromJson(
        QJsonDocument::fromJson(R"({"dataChannel":{"id":3,"dataChannelName":"server-events","location":"remote"}})").object());
    EXPECT_FALSE(e.requiresImmediateRenegotiation);
    EXPECT_EQ(e.dataChannel->id, 3);
    EXPECT_EQ(e.dataChannel->location, TrackLocation::Remote);
}

// The broker headers: a token close to its expiry is refreshed first; no session, no call.
TEST(BrokerHeaders, RefreshAShortLivedTokenAndNameTheDevice) {
    test::WorldBackend backend;
    // Set before the client signs in, so the token it is given lasts only 30 seconds and is
    // already too close to its expiry when the headers are asked for.
    backend.auth().tokenLifetimeSecs = 30;
    backend.world().addUser(QStringLiteral("carol@example.test"), QStringLiteral("pw-123456"));
    test::WorldClient app(backend, QStringLiteral("carol@example.test"), QStringLiteral("pw-123456"));
    // Counted after sign-in, so requests made while signing in are not mistaken for the refresh.
    // The difference of 1 below is the refresh alone.
    const auto refreshesBefore = backend.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size();
    auto now = [] { return QDateTime::currentSecsSinceEpoch(); };
    auto headers = brokerHeaders(app.client->auth(), backend.anonKey(), now, [] { return QStringLiteral("install-1"); });
    const BrokerHeaders h = test::await(headers());
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size(), refreshesBefore + 1);
    ASSERT_EQ(h.size(), 3);
    // The session is read after the call, so the header has to carry the token that the refresh
    // brought, not the one that was replaced.
    EXPECT_EQ(h[0].second, QStringLiteral("Bearer ") + app.client->auth().currentSession()->accessToken);
    EXPECT_EQ(h[1], (QPair<QString, QString>{QStringLiteral("apikey"), backend.anonKey()}));
    EXPECT_EQ(h[2], (QPair<QString, QString>{QStringLiteral("X-Vantery-Device"), QStringLiteral("install-1")}));

    // A long-lived one is used as it is.
    backend.auth().tokenLifetimeSecs = 3600;
    test::WorldClient fresh(backend, QStringLiteral("carol@example.test"), QStringLiteral("pw-123456"));
    const auto before = backend.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size();
    test::await(freshAccessToken(fresh.client->auth(), now));
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size(), before);

    // Built without an account, so there is no session to take a token from. The call throws and
    // does not return an empty token.
    test::WorldClient nobody(backend.url(), backend.anonKey());
    EXPECT_THROW(test::await(freshAccessToken(nobody.client->auth(), now)), NotSignedInError);
    EXPECT_EQ(realtimeBrokerUrl(QUrl(QStringLiteral("https://h.example/"))).toString(),
              QStringLiteral("https://h.example/functions/v1/realtime-broker"));
}
