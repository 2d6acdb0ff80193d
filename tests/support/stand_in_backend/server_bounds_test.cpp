// The stand-in as a server that anyone who reaches its port may talk to: malformed heads and
// lengths, what it keeps of requests, peers that read nothing, a password-only session where
// two-factor sign-in is required, and guesses. Sent as raw bytes where the form of the bytes is
// what is tried, else as plain HTTP.

#include <gtest/gtest.h>

#include <iostream>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>

#include "tests/support/load_allowance.h"
#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/world_client.h"

namespace vantery::server_bounds {
namespace {

using namespace std::chrono_literals;
using test::kAliceId;
using test::kBobId;
using test::kGeneralId;
using test::kOrgId;

const QString kAnother = QStringLiteral("127.0.0.2");  // a second address on the loopback

struct RawAnswer {
    int status = 0;
    QByteArray body;
    bool closed = false;
};

// One connection from `from` (a loopback address): sends `bytes`, reads one answer; with
// `untilClosed`, also waits for the server to close the connection.
RawAnswer exchange(quint16 port, const QByteArray &bytes, bool untilClosed = false, const QString &from = {}) {
    QTcpSocket s;
    if (!from.isEmpty()) s.bind(QHostAddress(from));
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(test::processUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5s));
    s.write(bytes);
    QByteArray got;
    const auto complete = [&] {
        const int end = got.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QByteArray head = got.left(end).toLower();
        const int at = head.indexOf("content-length:");
        const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
        return got.size() >= end + 4 + length;
    };
    test::processUntil([&] {
        got += s.readAll();
        return complete() || s.state() == QAbstractSocket::UnconnectedState;
    }, 10s);
    RawAnswer a;
    a.status = got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    a.body = got.mid(got.indexOf("\r\n\r\n") + 4);
    if (untilClosed) {
        a.closed = test::processUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 5s);
    }
    return a;
}

QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &headers, const QByteArray &body = {}) {
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

struct Answer {
    int status = 0;
    QJsonValue body;
    QJsonObject object() const { return body.toObject(); }
    QString code() const {
        const QJsonObject o = object().value(QLatin1String("error")).isObject()
                                  ? object().value(QLatin1String("error")).toObject()
                                  : object();
        for (const char *key : {"error_code", "code", "message"}) {
            if (o.value(QLatin1String(key)).isString()) return o.value(QLatin1String(key)).toString();
        }
        return {};
    }
};

class StandInServerBounds : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};

    quint16 port() const { return quint16(backend.url().port()); }
    QByteArray keyHeaders(const QString &token) const {
        return "apikey: " + backend.anonKey().toUtf8() + "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n";
    }
    // A JSON call over raw HTTP, from `from` when given.
    Answer call(const QString &token, const QByteArray &method, const QString &path, const QJsonValue &body = {},
                const QString &from = {}) {
        const QByteArray json = body.isObject()  ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                : body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                                 : QByteArray();
        const RawAnswer r = exchange(port(),
                                     request(method, path.toUtf8(),
                                             keyHeaders(token) + "Content-Type: application/json\r\nContent-Length: " +
                                                 QByteArray::number(json.size()) + "\r\n",
                                             json),
                                     false, from);
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        return {r.status, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object())};
    }
    Answer signIn(const QString &email, const QString &password, const QString &from = {}) {
        return call(backend.anonKey(), "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                    QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, from);
    }
    QString tokenOf(const Answer &a) { return a.object().value(QLatin1String("access_token")).toString(); }
    QString totp(const QString &secret) { return test::Auth::totpCode(secret, backend.world().nowMicros() / 1000000); }
    // Challenges and verifies a factor with `code`.
    Answer verify(const QString &token, const QString &factor, const QString &code, const QString &from = {}) {
        const QString challenge = call(token, "POST", QStringLiteral("/auth/v1/factors/") + factor + QStringLiteral("/challenge"),
                                       QJsonObject{}, from)
                                      .object()
                                      .value(QLatin1String("id"))
                                      .toString();
        return call(token, "POST", QStringLiteral("/auth/v1/factors/") + factor + QStringLiteral("/verify"),
                    QJsonObject{{QStringLiteral("challenge_id"), challenge}, {QStringLiteral("code"), code}}, from);
    }
    // Alice with a verified factor: its id and secret, and her aal2 token.
    struct Enrolled {
        QString factor;
        QString secret;
        QString aal2;
    };
    Enrolled enrolAlice() {
        const QString aal1 = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
        const QJsonObject f = call(aal1, "POST", QStringLiteral("/auth/v1/factors"),
                                   QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}})
                                  .object();
        Enrolled e{f.value(QLatin1String("id")).toString(),
                   f.value(QLatin1String("totp")).toObject().value(QLatin1String("secret")).toString(), {}};
        e.aal2 = tokenOf(verify(aal1, e.factor, totp(e.secret)));
        return e;
    }
    // The organisation requiring two-factor sign-in (set with Alice's code), and a file of hers in
    // #general: its id, or none when the requirement was not set.
    QString requireTwoFactorWithAFile(const Enrolled &ada) {
        if (call(ada.aal2, "POST", QStringLiteral("/rest/v1/rpc/set_org_two_factor_required"),
                 QJsonObject{{QStringLiteral("p_org_id"), kOrgId}, {QStringLiteral("p_required"), true}})
                .status != 200)
            return {};
        const QString fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test::seedStoredFile(backend, fileId, kGeneralId, kAliceId);
        return fileId;
    }
    // The answer to a join of `topic` with `token`: "ok" or "error".
    QString join(const QString &token, const QString &topic) {
        QWebSocket ws;
        QString status;
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(QLatin1String("event")).toString() == QLatin1String("phx_reply") &&
                o.value(QLatin1String("ref")).toString() == QLatin1String("1"))
                status = o.value(QLatin1String("payload")).toObject().value(QLatin1String("status")).toString();
        });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                         .arg(port())
                         .arg(backend.anonKey())));
        EXPECT_TRUE(test::processUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 5s));
        ws.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                                      {QStringLiteral("event"), QStringLiteral("phx_join")},
                                      {QStringLiteral("payload"), QJsonObject{{QStringLiteral("access_token"), token}}},
                                      {QStringLiteral("ref"), QStringLiteral("1")},
                                      {QStringLiteral("join_ref"), QStringLiteral("1")}})
                .toJson(QJsonDocument::Compact)));
        test::processUntil([&] { return !status.isEmpty(); }, 5s);
        return status;
    }
    int messagesIn(const QString &conversation) {
        int n = 0;
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            n += m.value(QLatin1String("conversation_id")).toString() == conversation;
        return n;
    }
};

QJsonObject sendParams(const QString &conversation, const QString &body) {
    return QJsonObject{{QStringLiteral("p_conversation_id"), conversation},
                       {QStringLiteral("p_body"), body},
                       {QStringLiteral("p_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

TEST_F(StandInServerBounds, AMalformedHeadOrLengthIsAnsweredOnceAndTheConnectionClosed) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QByteArray send = QJsonDocument(sendParams(kGeneralId, QStringLiteral("sent past its length")))
                                .toJson(QJsonDocument::Compact);
    struct Case {
        const char *what;
        QByteArray bytes;
        int status;
    };
    const QList<Case> cases{
        {"a negative length", request("GET", "/rest/v1/nothing", "Content-Length: -100000\r\n"), 400},
        {"a negative length on a procedure with a body",
         request("POST", "/rest/v1/rpc/send_message", keyHeaders(alice) + "Content-Length: -100000\r\n", send), 400},
        {"a length that is no number", request("GET", "/rest/v1/messages", "Content-Length: 12abc\r\n"), 400},
        {"a length past any body", request("GET", "/rest/v1/messages", "Content-Length: 99999999999999999999\r\n"), 400},
        {"two lengths that differ",
         request("POST", "/rest/v1/rpc/send_message",
                 keyHeaders(alice) + "Content-Length: 2\r\nContent-Length: " + QByteArray::number(send.size()) + "\r\n",
                 send),
         400},
        {"a chunked body", request("POST", "/rest/v1/rpc/send_message", keyHeaders(alice) + "Transfer-Encoding: chunked\r\n",
                                   QByteArray::number(send.size(), 16) + "\r\n" + send + "\r\n0\r\n\r\n"),
         501},
        {"a header line without a name", request("GET", "/rest/v1/messages", ": nameless\r\n"), 400},
        {"a request line without a target", "GET\r\nHost: x\r\n\r\n", 400},
        {"a head that does not end", "GET /rest/v1/messages HTTP/1.1\r\nX-Long: " + QByteArray(80 * 1024, 'a'), 431},
        {"a head past the bound", request("GET", "/rest/v1/messages", "X-Long: " + QByteArray(70 * 1024, 'a') + "\r\n"),
         431},
        {"a body past the bound, announced",
         request("POST", "/rest/v1/rpc/send_message",
                 keyHeaders(alice) + "Content-Length: " + QByteArray::number(test::StandInBackend::kMaxBodyBytes + 1) + "\r\n"),
         413},
    };
    const int before = messagesIn(kGeneralId);
    for (const Case &c : cases) {
        const qsizetype logged = backend.transport().requests().size();
        const RawAnswer a = exchange(port(), c.bytes, true);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_TRUE(a.closed) << c.what;
        EXPECT_EQ(backend.transport().requests().size(), logged) << c.what << ": refused before it is routed or kept";
    }
    EXPECT_EQ(messagesIn(kGeneralId), before) << "no procedure ran";
    // A well-formed call still goes through, and an upgrade head that does not end is refused too.
    EXPECT_EQ(call(alice, "POST", QStringLiteral("/rest/v1/rpc/send_message"), sendParams(kGeneralId, QStringLiteral("ok"))).status,
              200);
    EXPECT_EQ(exchange(port(), "GET /realtime/v1/websocket HTTP/1.1\r\nUpgrade: websocket\r\nX: " + QByteArray(80 * 1024, 'b'),
                       true)
                  .status,
              431);
}

TEST_F(StandInServerBounds, ARequestWithoutAKeyIsAnsweredWithoutItsBodyKeptAndTheLogIsBounded) {
    const QByteArray big(2 * 1024 * 1024, 'x');
    for (int i = 0; i < 5; ++i) {
        const RawAnswer a = exchange(port(), request("POST", "/rest/v1/rpc/send_message",
                                                     "apikey: forged\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n",
                                                     big));
        EXPECT_EQ(a.status, 401);
    }
    qint64 kept = 0;
    for (const test::StandInRequest &r : backend.transport().requests()) kept += r.body.size();
    EXPECT_EQ(kept, 0) << "a refused body is never kept";
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/send_message")).size(), 5)
        << "the refused requests are logged by their heads";

    // The log keeps the latest requests and realtime messages, within its bounds.
    backend.transport().setLogLimits(40, 1024 * 1024);
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    for (int i = 0; i < 100; ++i) call(alice, "GET", QStringLiteral("/rest/v1/messages?select=id"));
    EXPECT_LE(backend.transport().requests().size(), 40);
    EXPECT_EQ(backend.transport().requests().last().path, QStringLiteral("/rest/v1/messages"));
    QWebSocket ws;
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2").arg(port()).arg(backend.anonKey())));
    ASSERT_TRUE(test::processUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 5s));
    int answered = 0;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &) { ++answered; });
    const QString beat = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("phoenix")},
                                  {QStringLiteral("event"), QStringLiteral("heartbeat")},
                                  {QStringLiteral("payload"), QJsonObject{{QStringLiteral("pad"), QString(900 * 1024, u'p')}}},
                                  {QStringLiteral("ref"), QStringLiteral("1")}})
            .toJson(QJsonDocument::Compact));
    for (int i = 0; i < 12; ++i) ws.sendTextMessage(beat);
    ASSERT_TRUE(test::processUntil([&] { return answered == 12; }, 20s));
    EXPECT_LE(backend.transport().phoenixLog().size(), 2) << "about 1 MiB of realtime messages kept";
}

// A raw WebSocket client that reads nothing after its handshake: what the server sends it
// piles up in the server's buffers.
struct DeafSocket {
    QTcpSocket s;
    explicit DeafSocket(quint16 port, const QString &anonKey) {
        s.setReadBufferSize(4096);
        s.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(test::processUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5s));
        s.write("GET /realtime/v1/websocket?apikey=" + anonKey.toUtf8() +
                "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray got;
        EXPECT_TRUE(test::processUntil([&] {
            got += s.readAll();
            return got.contains("\r\n\r\n");
        }, 5s));
        EXPECT_TRUE(got.startsWith("HTTP/1.1 101"));
    }
    // One masked text frame.
    void send(const QByteArray &text) {
        QByteArray frame(1, char(0x81));
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126)).append(char(text.size() >> 8)).append(char(text.size() & 0xff));
        }
        const QByteArray mask("\x11\x22\x33\x44", 4);
        frame += mask;
        for (int i = 0; i < text.size(); ++i) frame.append(char(text[i] ^ mask[i % 4]));
        s.write(frame);
    }
};

TEST_F(StandInServerBounds, APeerThatReadsNothingIsCutOffOnceItsBacklogPassesTheBound) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    DeafSocket deaf(port(), backend.anonKey());
    deaf.send(QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:user:") + kAliceId},
                                        {QStringLiteral("event"), QStringLiteral("phx_join")},
                                        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("access_token"), alice}}},
                                        {QStringLiteral("ref"), QStringLiteral("1")},
                                        {QStringLiteral("join_ref"), QStringLiteral("1")}})
                  .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(test::processUntil([&] { return backend.realtime().joined(QStringLiteral("user:") + kAliceId) == 1; }, 5s));
    const QJsonObject blob{{QStringLiteral("pad"), QString(200 * 1024, u'z')}};
    for (int i = 0; i < 300 && backend.transport().openSockets() > 0; ++i) {
        backend.realtime().broadcast(QStringLiteral("user:") + kAliceId, QStringLiteral("flood"), blob);
        test::drainEvents();
    }
    EXPECT_TRUE(test::processUntil([&] { return backend.transport().openSockets() == 0; }, 10s));
    EXPECT_EQ(backend.transport().socketsDroppedForBacklog(), 1);

    // The same over HTTP: answers asked for in one go and never read.
    backend.transport().on("GET", QStringLiteral("/big"), test::StandInReply::text(200, QByteArray(1024 * 1024, 'b')));
    QTcpSocket s;
    s.setReadBufferSize(4096);
    s.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(test::processUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5s));
    QByteArray pipelined;
    for (int i = 0; i < 80; ++i) pipelined += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    s.write(pipelined);
    EXPECT_TRUE(test::processUntil([&] { return backend.transport().socketsDroppedForBacklog() == 2; }, 10s));
    EXPECT_LT(backend.transport().requestsTo("GET", QStringLiteral("/big")).size(), 80);
}

TEST_F(StandInServerBounds, BelowAal2AnOrganisationThatRequiresTwoFactorIsClosedOnEveryPath) {
    const Enrolled ada = enrolAlice();
    const QString fileId = requireTwoFactorWithAFile(ada);
    ASSERT_FALSE(fileId.isEmpty());
    const QString object = QStringLiteral("/storage/v1/object/authenticated/files/") + kOrgId + QLatin1Char('/') + fileId;

    const QString adaAal1 = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QString ben = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));  // no factor at all
    EXPECT_FALSE(call(adaAal1, "POST", QStringLiteral("/rest/v1/rpc/two_factor_status")).object().value("session_ok").toBool());
    EXPECT_EQ(call(ben, "POST", QStringLiteral("/rest/v1/rpc/two_factor_status")).object().value("blocked").toArray().size(), 1);
    const int before = messagesIn(kGeneralId);
    for (const QString &token : {adaAal1, ben}) {
        const QString who = token == ben ? QStringLiteral("Ben: ") : QStringLiteral("Ada at aal1: ");
        EXPECT_EQ(call(token, "GET", QStringLiteral("/rest/v1/messages?select=id")).body.toArray().size(), 0) << who.toStdString() << "table";
        EXPECT_EQ(call(token, "GET", QStringLiteral("/rest/v1/orgs?select=id")).body.toArray().size(), 0) << who.toStdString() << "table";
        EXPECT_EQ(call(token, "GET", QStringLiteral("/rest/v1/org_members?select=user_id")).body.toArray().size(), 1)
            << who.toStdString() << "one's own membership only";
        EXPECT_GE(call(token, "POST", QStringLiteral("/rest/v1/rpc/send_message"), sendParams(kGeneralId, QStringLiteral("as Ada"))).status,
                  400)
            << who.toStdString() << "procedure";
        EXPECT_GE(call(token, "POST", QStringLiteral("/rest/v1/messages"),
                       QJsonObject{{QStringLiteral("org_id"), kOrgId},
                                   {QStringLiteral("conversation_id"), kGeneralId},
                                   {QStringLiteral("sender_id"), token == ben ? kBobId : kAliceId},
                                   {QStringLiteral("kind"), QStringLiteral("text")},
                                   {QStringLiteral("body"), QStringLiteral("through the table")}})
                      .status,
                  400)
            << who.toStdString() << "table write";
        EXPECT_GE(call(token, "GET", object).status, 400) << who.toStdString() << "storage";
        EXPECT_EQ(call(token, "POST", QStringLiteral("/functions/v1/files-download"),
                       QJsonObject{{QStringLiteral("file_id"), fileId}, {QStringLiteral("disposition"), QStringLiteral("inline")}})
                      .status,
                  404)
            << who.toStdString() << "function";
        EXPECT_EQ(join(token, QStringLiteral("org:") + kOrgId), QStringLiteral("error")) << who.toStdString() << "topic";
        EXPECT_EQ(join(token, QStringLiteral("room:") + kGeneralId), QStringLiteral("error")) << who.toStdString() << "topic";
    }
    EXPECT_EQ(messagesIn(kGeneralId), before);
    EXPECT_EQ(join(adaAal1, QStringLiteral("user:") + kAliceId), QStringLiteral("ok")) << "her own channel tells her of changes";

    // A password alone neither adds a factor nor removes one, nor changes how the account signs in.
    EXPECT_EQ(call(adaAal1, "POST", QStringLiteral("/auth/v1/factors"), QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}})
                  .code(),
              QStringLiteral("insufficient_aal"));
    EXPECT_EQ(call(adaAal1, "DELETE", QStringLiteral("/auth/v1/factors/") + ada.factor).code(), QStringLiteral("insufficient_aal"));
    EXPECT_EQ(call(adaAal1, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("password"), QStringLiteral("taken-over-1")}})
                  .code(),
              QStringLiteral("insufficient_aal"));
    EXPECT_EQ(call(adaAal1, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("eve@example.test")}})
                  .code(),
              QStringLiteral("insufficient_aal"));
    const test::UserAccount *u = backend.world().userById(kAliceId);
    EXPECT_EQ(u->factors.size(), 1);
    EXPECT_EQ(u->password, QStringLiteral("alice-pass-1"));
    EXPECT_EQ(u->email, test::aliceEmail());

    // The code opens it all again.
    const QString adaAal2 = tokenOf(verify(adaAal1, ada.factor, totp(ada.secret)));
    EXPECT_GT(call(adaAal2, "GET", QStringLiteral("/rest/v1/messages?select=id")).body.toArray().size(), 0);
    EXPECT_EQ(call(adaAal2, "POST", QStringLiteral("/functions/v1/files-download"),
                   QJsonObject{{QStringLiteral("file_id"), fileId}, {QStringLiteral("disposition"), QStringLiteral("inline")}})
                  .status,
              200);
    EXPECT_EQ(call(adaAal2, "GET", object).status, 200);
    EXPECT_EQ(join(adaAal2, QStringLiteral("room:") + kGeneralId), QStringLiteral("ok"));
    EXPECT_EQ(call(adaAal2, "POST", QStringLiteral("/rest/v1/rpc/send_message"), sendParams(kGeneralId, QStringLiteral("with the code"))).status,
              200);
}

// The same rule walked over everything the server serves, not a list of paths: every table, every
// procedure and function (their parameters named by what they declare or read), every bucket and
// every topic kind. Below aal2 nothing of the organisation comes back and nothing of it changes.
TEST_F(StandInServerBounds, BelowAal2EveryServedPathReachesNothingOfAnOrganisationThatRequiresTwoFactor) {
    const Enrolled ada = enrolAlice();
    const QString fileId = requireTwoFactorWithAFile(ada);
    ASSERT_FALSE(fileId.isEmpty());
    test::World &world = backend.world();
    const auto compact = [](const QJsonValue &v) {
        return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    };
    // What is the organisation's: its id, its rows' ids, and the ids of rows that name those.
    QSet<QString> marks{kOrgId};
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &table : world.tableNames()) {
            for (const QJsonObject &row : world.rows(table)) {
                const QString id = row.value(QLatin1String("id")).toString();
                if (id.size() < 8 || marks.contains(id)) continue;
                bool named = row.value(QLatin1String("org_id")).toString() == kOrgId;
                for (auto it = row.begin(); !named && pass == 1 && it != row.end(); ++it)
                    named = it.value().isString() && marks.contains(it.value().toString()) && it.key() != QLatin1String("id");
                if (named) marks.insert(id);
            }
        }
    }
    const auto leaked = [&](const QByteArray &text) {
        for (const QString &m : std::as_const(marks))
            if (text.contains(m.toUtf8())) return m;
        return QString();
    };
    const auto snapshot = [&] {
        QSet<QByteArray> out;
        for (const QString &table : world.tableNames())
            for (const QJsonObject &row : world.rows(table)) {
                const QByteArray text = compact(row);
                if (!leaked(text).isEmpty()) out.insert(table.toUtf8() + ' ' + text);
            }
        return out;
    };
    // A parameter named after a table ("p_work_item_id", "project_ids") gets one of the
    // organisation's rows of it; anything else a plain value.
    const auto valueFor = [&](QString name) -> QJsonValue {
        if (name.startsWith(QLatin1String("p_"))) name = name.mid(2);
        const bool many = name.endsWith(QLatin1String("_ids"));
        if (name.endsWith(QLatin1String("_id")) || many) {
            const QString stem = name.left(name.lastIndexOf(QLatin1Char('_')));
            QString id = stem == QLatin1String("org") ? kOrgId : QString();
            for (const QString &table : {stem + u's', stem + QLatin1String("es"), stem}) {
                for (const QJsonObject &row : world.rows(table))
                    if (id.isEmpty() && marks.contains(row.value(QLatin1String("id")).toString()))
                        id = row.value(QLatin1String("id")).toString();
            }
            if (id.isEmpty()) id = stem == QLatin1String("file") ? fileId : kGeneralId;
            return many ? QJsonValue(QJsonArray{id}) : QJsonValue(id);
        }
        return QStringLiteral("x");
    };
    QStringList everyKey{QStringLiteral("org_id"), QStringLiteral("conversation_id"), QStringLiteral("file_id"),
                         QStringLiteral("message_id"), QStringLiteral("project_id"), QStringLiteral("work_item_id"),
                         QStringLiteral("page_id"), QStringLiteral("call_id"), QStringLiteral("thread_id")};
    QJsonObject functionBody;
    for (const QString &k : everyKey) functionBody.insert(k, valueFor(k));

    const QString adaAal1 = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QString ben = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    int served = 0;
    for (const QString &token : {adaAal1, ben}) {
        const std::string who = token == ben ? "Ben" : "Ada at aal1";
        const QString me = token == ben ? kBobId : kAliceId;
        const QSet<QByteArray> before = snapshot();
        for (const QString &table : world.tableNames()) {
            QJsonArray rows = call(token, "GET", QStringLiteral("/rest/v1/") + table + QStringLiteral("?select=*")).body.toArray();
            // One's own membership stays readable: it is how the app learns which organisation asks.
            for (qsizetype i = rows.size() - 1; i >= 0; --i)
                if ((table == QLatin1String("org_members") || table == QLatin1String("org_member_profiles")) &&
                    rows.at(i).toObject().value(QLatin1String("user_id")).toString() == me)
                    rows.removeAt(i);
            EXPECT_EQ(leaked(compact(rows)), QString()) << who << ", table " << table.toStdString();
            ++served;
        }
        for (const QString &name : backend.rpcs().names()) {
            QJsonObject params;
            for (const QString &p : backend.rpcs().params(name)) params.insert(p, valueFor(p));
            const Answer a = call(token, "POST", QStringLiteral("/rest/v1/rpc/") + name, params);
            // The one answer that names the organisation: which one asks for the code.
            if (name != QLatin1String("two_factor_status")) {
                EXPECT_EQ(leaked(compact(a.body)), QString()) << who << ", procedure " << name.toStdString();
            }
            ++served;
        }
        for (const QString &name : backend.functions().names()) {
            QJsonObject body = functionBody;
            const Answer a = call(token, "POST", QStringLiteral("/functions/v1/") + name, body);
            EXPECT_EQ(leaked(compact(a.body)), QString()) << who << ", function " << name.toStdString();
            ++served;
        }
        for (const QString &bucket : backend.storage().buckets().keys()) {
            for (const QString &prefix : {QString(), kOrgId, kOrgId + QLatin1Char('/') + kGeneralId}) {
                const Answer a = call(token, "POST", QStringLiteral("/storage/v1/object/list/") + bucket,
                                      QJsonObject{{QStringLiteral("prefix"), prefix}});
                EXPECT_EQ(leaked(compact(a.body)), QString()) << who << ", bucket " << bucket.toStdString();
            }
            EXPECT_GE(call(token, "GET", QStringLiteral("/storage/v1/object/authenticated/") + bucket + u'/' + kOrgId +
                                             u'/' + fileId).status, 400)
                << who << ", bucket " << bucket.toStdString();
            ++served;
        }
        for (const QString &kind : test::Realtime::topicKinds()) {
            if (kind == QLatin1String("user")) continue;  // one's own topic: it tells the app of changes
            for (const QString &id : std::as_const(marks))
                if (join(token, kind + u':' + id) == QLatin1String("ok")) {
                    ADD_FAILURE() << who << " joined " << kind.toStdString() << ':' << id.toStdString();
                    break;
                }
            ++served;
        }
        const QSet<QByteArray> after = snapshot();
        for (const QByteArray &row : after - before) ADD_FAILURE() << who << " changed " << row.toStdString();
        for (const QByteArray &row : before - after) ADD_FAILURE() << who << " changed or removed " << row.toStdString();
    }
    EXPECT_GT(served, 200);
    // The walk's values reach the organisation: with the code, procedures take them and some answer
    // with its rows, and the organisation's rows change.
    int taken = 0;
    int reached = 0;
    const QSet<QByteArray> before = snapshot();
    // A value of each argument's declared type: an id as valueFor names one.
    const auto typedValue = [&](const QString &name, const QString &p) -> QJsonValue {
        switch (backend.rpcs().type(name, p)) {
            case test::ArgType::Boolean:
                return true;
            case test::ArgType::Integer:
                return 1;
            case test::ArgType::Object:
                return QJsonObject{};
            case test::ArgType::List:
                return QJsonArray{};
            default:
                return valueFor(p);
        }
    };
    for (const QString &name : backend.rpcs().names()) {
        QJsonObject params;
        for (const QString &p : backend.rpcs().params(name)) params.insert(p, typedValue(name, p));
        const Answer a = call(ada.aal2, "POST", QStringLiteral("/rest/v1/rpc/") + name, params);
        taken += a.status < 300;
        reached += !leaked(compact(a.body)).isEmpty();
    }
    std::cout << "procedures " << backend.rpcs().names().size() << ", taken with the code " << taken
              << ", answering with the organisation's rows " << reached << ", its rows changed "
              << (snapshot() - before).size() << "\n";
    EXPECT_GT(taken, 30);
    EXPECT_FALSE((snapshot() - before).isEmpty());
}

TEST_F(StandInServerBounds, AnEmailChangeIsConfirmedAtTheOldAddressAndAnAddressIsOneAccounts) {
    const QString ben = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    EXPECT_EQ(call(ben, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ALICE@example.test")}})
                  .code(),
              QStringLiteral("email_exists"));
    const Answer asked =
        call(ben, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ben@new.test")}});
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.object().value("email").toString(), test::bobEmail()) << "unchanged until confirmed";
    ASSERT_FALSE(backend.accounts().mail.isEmpty());
    const test::SentMail mail = backend.accounts().mail.last();
    EXPECT_EQ(mail.to, test::bobEmail());
    EXPECT_EQ(mail.kind, QStringLiteral("email_change"));
    EXPECT_EQ(call(ben, "POST", QStringLiteral("/auth/v1/verify"),
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("email_change")}, {QStringLiteral("token"), QStringLiteral("000000x")}})
                  .status,
              403);
    EXPECT_EQ(call(ben, "POST", QStringLiteral("/auth/v1/verify"),
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("email_change")}, {QStringLiteral("token"), mail.code}})
                  .status,
              200);
    EXPECT_EQ(backend.world().userById(kBobId)->email, QStringLiteral("ben@new.test"));
}

TEST_F(StandInServerBounds, GuessesAreBoundedPerAccountAndAddressWithoutLockingTheOwnerOut) {
    // Codes of a factor: a few a challenge, then a bound for the account from that address.
    const Enrolled ada = enrolAlice();
    const QString aal1 = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QString wrong = totp(ada.secret) == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const QString challenge = call(aal1, "POST", QStringLiteral("/auth/v1/factors/") + ada.factor + QStringLiteral("/challenge"))
                                  .object()
                                  .value("id")
                                  .toString();
    const auto onChallenge = [&](const QString &code) {
        return call(aal1, "POST", QStringLiteral("/auth/v1/factors/") + ada.factor + QStringLiteral("/verify"),
                    QJsonObject{{QStringLiteral("challenge_id"), challenge}, {QStringLiteral("code"), code}});
    };
    for (int i = 0; i < test::Auth::kCodesPerChallenge; ++i) EXPECT_EQ(onChallenge(wrong).status, 422);
    EXPECT_EQ(onChallenge(totp(ada.secret)).code(), QStringLiteral("mfa_challenge_expired"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(aal1, ada.factor, wrong).status, 422);
    EXPECT_EQ(verify(aal1, ada.factor, totp(ada.secret)).status, 429) << "the right code after ten wrong ones";
    EXPECT_EQ(verify(aal1, ada.factor, totp(ada.secret), kAnother).status, 200) << "from her own machine";

    // Passwords: per account from an address, and per address.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(signIn(test::bobEmail(), QStringLiteral("guess-%1").arg(i)).status, 400);
    EXPECT_EQ(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")).status, 429);
    EXPECT_EQ(signIn(test::bobEmail(), QStringLiteral("bob-pass-1"), kAnother).status, 200);

    // Account deletion's password is under the sign-in's bound: the address that guessed is
    // refused at once, his own machine after its own wrong ones.
    const QString ben = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1"), kAnother));
    const auto deleteWith = [&](const QString &password, const QString &from) {
        return call(ben, "POST", QStringLiteral("/functions/v1/account-delete"),
                    QJsonObject{{QStringLiteral("password"), password}}, from)
            .status;
    };
    EXPECT_EQ(deleteWith(QStringLiteral("no"), {}), 429);
    for (int i = 0; i < test::SecretGuesses::kPerAccount; ++i) EXPECT_EQ(deleteWith(QStringLiteral("no"), kAnother), 401);
    EXPECT_EQ(deleteWith(QStringLiteral("bob-pass-1"), kAnother), 429);
    EXPECT_NE(backend.world().userById(kBobId), nullptr);

    // A mailed code: another's request and another's wrong codes leave the owner's own alone.
    const auto reset = [&](const QString &from) {
        return call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/password-reset-request"),
                    QJsonObject{{QStringLiteral("email"), QStringLiteral("carol@example.test")}}, from);
    };
    EXPECT_EQ(reset(kAnother).status, 200);
    EXPECT_EQ(reset(kAnother).status, 429) << "the same address waits";
    EXPECT_EQ(reset({}).status, 200) << "her own request is not held up";
    const QString code = backend.accounts().mail.last().code;
    const auto check = [&](const QString &typed, const QString &from) {
        return call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/password-reset-verify"),
                    QJsonObject{{QStringLiteral("email"), QStringLiteral("carol@example.test")}, {QStringLiteral("code"), typed}},
                    from);
    };
    const QString badCode = code == QLatin1String("999999") ? QStringLiteral("888888") : QStringLiteral("999999");
    for (int i = 0; i < 5; ++i) check(badCode, kAnother);
    EXPECT_EQ(check(code, kAnother).code(), QStringLiteral("code_voided")) << "for the guesser";
    EXPECT_EQ(check(code, {}).status, 200) << "her code still works for her";
}

TEST_F(StandInServerBounds, ASignedOutOrStolenSessionEndsWithItsTokens) {
    const Answer first = signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString access = tokenOf(first);
    EXPECT_EQ(call(access, "GET", QStringLiteral("/rest/v1/messages?select=id")).status, 200);
    EXPECT_EQ(call(access, "POST", QStringLiteral("/auth/v1/logout")).status, 204);
    EXPECT_EQ(call(access, "GET", QStringLiteral("/rest/v1/messages?select=id")).status, 401) << "after a global sign-out";

    // A rotated refresh token used again later: the session's newer tokens end too.
    qint64 now = backend.world().nowMicros();
    backend.world().setClock([&now] { return now; });
    const Answer second = signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString refresh = second.object().value("refresh_token").toString();
    const auto refreshWith = [&](const QString &token) {
        return call(backend.anonKey(), "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    QJsonObject{{QStringLiteral("refresh_token"), token}});
    };
    const Answer rotated = refreshWith(refresh);
    ASSERT_EQ(rotated.status, 200);
    now += (test::Auth::kReuseGraceSecs + 1) * 1000000;
    EXPECT_EQ(refreshWith(refresh).code(), QStringLiteral("refresh_token_already_used"));
    EXPECT_EQ(call(tokenOf(rotated), "GET", QStringLiteral("/rest/v1/messages?select=id")).status, 401);
    EXPECT_EQ(refreshWith(rotated.object().value("refresh_token").toString()).status, 400);
}

// A realtime connection of one member, in the test's own thread: joins and presence.
struct Member {
    QWebSocket ws;
    QHash<QString, QString> answers;  // ref -> "ok" / "error"
    int ref = 0;
    Member(quint16 port, const QString &anonKey) {
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(QLatin1String("event")).toString() == QLatin1String("phx_reply"))
                answers.insert(o.value(QLatin1String("ref")).toString(),
                               o.value(QLatin1String("payload")).toObject().value(QLatin1String("status")).toString());
        });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0").arg(port).arg(anonKey)));
        EXPECT_TRUE(test::processUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 5s));
    }
    QString push(const QString &topic, const QString &event, const QJsonObject &payload) {
        const QString r = QString::number(++ref);
        ws.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                                                                       {QStringLiteral("event"), event},
                                                                       {QStringLiteral("payload"), payload},
                                                                       {QStringLiteral("ref"), r},
                                                                       {QStringLiteral("join_ref"), r}})
                                                 .toJson(QJsonDocument::Compact)));
        test::processUntil([&] { return answers.contains(r) || ws.state() != QAbstractSocket::ConnectedState; }, 10s);
        return answers.value(r);
    }
};

TEST_F(StandInServerBounds, OneMembersWorkIsBoundedPerMemberNotPerRoomOrMessage) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    // Presence: a few hundred KiB in all of a member's channels, however many they join.
    const QStringList topics{QStringLiteral("room:") + kGeneralId, QStringLiteral("org:") + kOrgId,
                             QStringLiteral("user:") + kAliceId, QStringLiteral("room:") + test::kBoardId};
    Member devices(port(), backend.anonKey());
    const QJsonObject config{{QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), kAliceId},
                                                                      {QStringLiteral("enabled"), true}}}};
    const QJsonObject meta{{QStringLiteral("pad"), QString(200 * 1024, u'm')}};
    QStringList tracked;
    for (const QString &topic : topics) {
        ASSERT_EQ(devices.push(topic, QStringLiteral("phx_join"),
                               QJsonObject{{QStringLiteral("access_token"), alice}, {QStringLiteral("config"), config}}),
                  QStringLiteral("ok"))
            << topic.toStdString();
        tracked << devices.push(topic, QStringLiteral("presence"),
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                                            {QStringLiteral("event"), QStringLiteral("track")},
                                            {QStringLiteral("payload"), meta}});
    }
    EXPECT_EQ(tracked, (QStringList{QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("error"), QStringLiteral("error")}));

    // Joins: a bounded number of channels a member, on however many sockets: Alice's rooms are
    // more than her sockets can take.
    QStringList rooms = topics;
    for (int i = rooms.size(); i * (test::Realtime::kMaxSocketsPerMember - 1) <= test::Realtime::kMaxJoinsPerMember;
         ++i) {
        const QString room = QUuid::createUuid().toString(QUuid::WithoutBraces);
        backend.world().insert(QStringLiteral("conversations"),
                               QJsonObject{{QStringLiteral("id"), room},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("kind"), QStringLiteral("channel")},
                                           {QStringLiteral("name"), QStringLiteral("room-%1").arg(i)}});
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{QStringLiteral("conversation_id"), room},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("user_id"), kAliceId},
                                           {QStringLiteral("role"), QStringLiteral("member")}});
        rooms << QStringLiteral("room:") + room;
    }
    std::vector<std::unique_ptr<Member>> sockets;
    int joins = int(topics.size());
    QString answer = QStringLiteral("ok");
    while (answer == QLatin1String("ok") && joins <= test::Realtime::kMaxJoinsPerMember) {
        sockets.push_back(std::make_unique<Member>(port(), backend.anonKey()));
        for (const QString &topic : rooms) {
            answer = sockets.back()->push(topic, QStringLiteral("phx_join"),
                                          QJsonObject{{QStringLiteral("access_token"), alice}});
            if (answer != QLatin1String("ok")) break;
            ++joins;
        }
    }
    EXPECT_EQ(joins, test::Realtime::kMaxJoinsPerMember);
    Member &many = *sockets.back();
    const QString ben = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    EXPECT_EQ(many.push(QStringLiteral("user:") + kBobId, QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("access_token"), ben}}),
              QStringLiteral("ok"))
        << "another member's own bound";

    // The device-code budget is each client's: the anonymous key from one address refuses nobody else.
    const QJsonObject start{{QStringLiteral("action"), QStringLiteral("start")},
                            {QStringLiteral("project_keys"), QJsonArray{QStringLiteral("ENG")}},
                            {QStringLiteral("label"), QStringLiteral("laptop")},
                            {QStringLiteral("machine"), QStringLiteral("box")},
                            {QStringLiteral("client"), QStringLiteral("cli")},
                            {QStringLiteral("client_version"), QStringLiteral("1")}};
    for (int i = 0; i < backend.agents().startsPerMinute; ++i)
        EXPECT_EQ(call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/agent-connect"), start).status, 200);
    EXPECT_EQ(call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/agent-connect"), start).status, 429);
    EXPECT_EQ(call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/agent-connect"), start, kAnother).status, 200);
    EXPECT_EQ(call(alice, "POST", QStringLiteral("/functions/v1/agent-connect"), start).status, 200);

    // Uploads: a link takes the size its upload declared; uploads begun and not completed are bounded.
    const auto begin = [&](qint64 size) {
        return call(alice, "POST", QStringLiteral("/functions/v1/files-upload"),
                    QJsonObject{{QStringLiteral("conversation_id"), kGeneralId},
                                {QStringLiteral("file_name"), QStringLiteral("a.pdf")},
                                {QStringLiteral("content_type"), QStringLiteral("application/pdf")},
                                {QStringLiteral("size_bytes"), double(size)}});
    };
    const QUrl link(begin(5).object().value("upload").toObject().value("url").toString());
    const QByteArray tooMuch(2 * 1024 * 1024, 'u');
    EXPECT_EQ(exchange(port(),
                       request("PUT", link.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8(),
                               "Content-Type: application/pdf\r\nContent-Length: " + QByteArray::number(tooMuch.size()) + "\r\n",
                               tooMuch),
                       true)
                  .status,
              413);
    int begun = 1;
    while (begun < 60 && begin(5).status == 200) ++begun;
    EXPECT_EQ(begun, 50);
}

TEST_F(StandInServerBounds, InvitationsMakeNoOwnersAndLiveBoundedAndDownloadNamesAreCleaned) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    struct Case {
        const char *what;
        QJsonObject body;
        int status;
    };
    const auto invite = [](const QString &role, const QJsonValue &hours) {
        QJsonObject o{{QStringLiteral("org_id"), kOrgId},
                      {QStringLiteral("email"), QStringLiteral("new-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128))},
                      {QStringLiteral("role"), role}};
        if (!hours.isUndefined()) o.insert(QStringLiteral("expires_in_hours"), hours);
        return o;
    };
    const QList<Case> cases{
        {"an owner", invite(QStringLiteral("owner"), 24), 400},
        {"a made-up role", invite(QStringLiteral("superuser"), 24), 400},
        {"a past expiry", invite(QStringLiteral("member"), -5), 400},
        {"an endless expiry", invite(QStringLiteral("member"), 2000000000.0), 400},
        {"a part of an hour", invite(QStringLiteral("member"), 1.5), 400},
        {"an admin for thirty days", invite(QStringLiteral("admin"), 720), 200},
        {"a guest, the default lifetime", invite(QStringLiteral("guest"), QJsonValue()), 200},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(alice, "POST", QStringLiteral("/functions/v1/invite-create"), c.body).status, c.status) << c.what;
    }
    for (const QJsonObject &i : backend.world().rows(QStringLiteral("invites"))) {
        EXPECT_NE(i.value(QLatin1String("role")).toString(), QStringLiteral("owner"));
    }

    backend.storage().putObject(QStringLiteral("avatars"), kAliceId + QStringLiteral("/a.png"), "png", QStringLiteral("image/png"));
    const auto disposition = [&](const QString &name) {
        const QByteArray path = "/storage/v1/object/authenticated/avatars/" + kAliceId.toUtf8() +
                                "/a.png?download=" + QUrl::toPercentEncoding(name);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port());
        test::processUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5s);
        s.write(request("GET", path, keyHeaders(alice)));
        QByteArray got;
        test::processUntil([&] {
            got += s.readAll();
            return got.contains("\r\n\r\n");
        }, 5s);
        const int at = got.toLower().indexOf("content-disposition: ");
        return got.mid(at + 21, got.indexOf("\r\n", at) - at - 21);
    };
    EXPECT_EQ(disposition(QStringLiteral("../../../.bashrc")), QByteArray("attachment; filename=\"bashrc\""));
    EXPECT_EQ(disposition(QStringLiteral("a b.mp4")), QByteArray("attachment; filename=\"a b.mp4\""));
    EXPECT_EQ(disposition(QStringLiteral("invoice\u202Efdp.exe")), QByteArray("attachment; filename=\"invoicefdp.exe\""));
    EXPECT_EQ(disposition(QStringLiteral("r\u00e9sum\u00e9\r\nSet-Cookie: x.pdf")),
              QByteArray("attachment; filename=\"r_sum_Set-Cookie_ x.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9Set-Cookie_%20x.pdf"));
}

TEST_F(StandInServerBounds, AChannelEndsWhenItsTokenExpiresOrItsSessionIsSignedOut) {
    qint64 now = backend.world().nowMicros();
    backend.world().setClock([&now] { return now; });
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    Member on(port(), backend.anonKey());
    ASSERT_EQ(on.push(QStringLiteral("org:") + kOrgId, QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("access_token"), alice}}),
              QStringLiteral("ok"));
    backend.realtime().closeLapsedJoins();
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrgId), 1);
    now += qint64(backend.auth().tokenLifetimeSecs + 1) * 1000000;
    backend.realtime().closeLapsedJoins();
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrgId), 0) << "past its token's expiry";

    const QString again = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    ASSERT_EQ(on.push(QStringLiteral("org:") + kOrgId, QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("access_token"), again}}),
              QStringLiteral("ok"));
    EXPECT_EQ(call(again, "POST", QStringLiteral("/auth/v1/logout")).status, 204);
    backend.realtime().closeLapsedJoins();
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrgId), 0) << "after its session was signed out";
}

// A new password, set in a session or through a reset code, ends every other session of the
// account (its access token, its refresh token, its realtime joins); the session that set it goes on.
TEST_F(StandInServerBounds, ANewPasswordEndsTheAccountsOtherSessions) {
    const auto refreshWith = [&](const QString &token) {
        return call(backend.anonKey(), "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    QJsonObject{{QStringLiteral("refresh_token"), token}});
    };
    const auto resetSession = [&]() {
        call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/password-reset-request"),
             QJsonObject{{QStringLiteral("email"), test::aliceEmail()}});
        return call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/password-reset-verify"),
                    QJsonObject{{QStringLiteral("email"), test::aliceEmail()},
                                {QStringLiteral("code"), backend.accounts().mail.last().code}});
    };
    struct Way {
        const char *what;
        bool reset;
        QString before;
        QString after;
    };
    const std::vector<Way> ways{{"a change in a signed-in session", false, QStringLiteral("alice-pass-1"),
                                 QStringLiteral("alice-pass-2")},
                                {"a reset code's session", true, QStringLiteral("alice-pass-2"), QStringLiteral("alice-pass-3")}};
    const QString topic = QStringLiteral("org:") + kOrgId;
    for (const Way &way : ways) {
        const Answer changing = way.reset ? resetSession() : signIn(test::aliceEmail(), way.before);
        ASSERT_EQ(changing.status, 200) << way.what;
        const QString changer = tokenOf(changing);
        const Answer other = signIn(test::aliceEmail(), way.before);
        const QString otherAccess = tokenOf(other);
        const QString otherRefresh = other.object().value("refresh_token").toString();
        Member on(port(), backend.anonKey());
        ASSERT_EQ(on.push(topic, QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("access_token"), otherAccess}}),
                  QStringLiteral("ok"))
            << way.what;
        EXPECT_EQ(backend.realtime().joined(topic), 1) << way.what;

        EXPECT_EQ(call(changer, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("password"), way.after}})
                      .status,
                  200)
            << way.what;
        EXPECT_EQ(call(otherAccess, "GET", QStringLiteral("/rest/v1/messages?select=id")).status, 401) << way.what;
        EXPECT_EQ(refreshWith(otherRefresh).status, 400) << way.what;
        EXPECT_EQ(backend.realtime().joined(topic), 0) << way.what << ": the other session's join";
        EXPECT_EQ(call(changer, "GET", QStringLiteral("/rest/v1/messages?select=id")).status, 200)
            << way.what << ": the changing session goes on";
        EXPECT_EQ(refreshWith(changing.object().value("refresh_token").toString()).status, 200) << way.what;
        EXPECT_EQ(signIn(test::aliceEmail(), way.after).status, 200) << way.what;
    }
}

TEST_F(StandInServerBounds, EveryResourceOneMemberHoldsIsBoundedWhateverItsKind) {
    qint64 now = backend.world().nowMicros();
    backend.world().setClock([&now] { return now; });
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    // Every kind of upload ticket: at most 50 live a member; a lapsed one is forgotten with its bytes.
    struct Kind {
        const char *function;
        QString table;
        std::function<QJsonObject(int)> body;
    };
    const std::vector<Kind> kinds{
        {"files-upload", QStringLiteral("files"),
         [](int) {
             return QJsonObject{{QStringLiteral("conversation_id"), kGeneralId},
                                {QStringLiteral("file_name"), QStringLiteral("a.pdf")},
                                {QStringLiteral("content_type"), QStringLiteral("application/pdf")},
                                {QStringLiteral("size_bytes"), 5}};
         }},
        {"files-emoji", QStringLiteral("emoji_uploads"),
         [](int i) {
             return QJsonObject{{QStringLiteral("action"), QStringLiteral("upload")},
                                {QStringLiteral("org_id"), kOrgId},
                                {QStringLiteral("name"), QStringLiteral("pic_%1").arg(i)},
                                {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                {QStringLiteral("size_bytes"), 5}};
         }},
        {"files-avatar", QStringLiteral("avatar_uploads"),
         [](int) {
             return QJsonObject{{QStringLiteral("action"), QStringLiteral("upload")},
                                {QStringLiteral("target"), QStringLiteral("profile")},
                                {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                {QStringLiteral("size_bytes"), 5}};
         }},
    };
    const auto begin = [&](const Kind &kind, int i) {
        return call(alice, "POST", QStringLiteral("/functions/v1/") + QLatin1String(kind.function), kind.body(i));
    };
    const auto held = [&](const QString &table) {
        int n = 0;
        for (const QJsonObject &r : backend.world().rows(table))
            n += (r.value(QLatin1String("uploaded_by")).toString() == kAliceId ||
                  r.value(QLatin1String("user_id")).toString() == kAliceId) &&
                 r.value(QLatin1String("status")).toString() != QLatin1String("ready");
        return n;
    };
    QString putKey;
    for (const Kind &kind : kinds) {
        int begun = 0;
        Answer last;
        while (begun <= test::kMaxOpenUploadsPerMember && (last = begin(kind, begun)).status == 200) {
            if (begun == 0 && kind.table == QLatin1String("files")) {
                // The bytes of an upload that is never completed.
                const QUrl link(last.object().value("upload").toObject().value("url").toString());
                putKey = link.path().section(QLatin1Char('/'), -2);
                EXPECT_EQ(exchange(port(), request("PUT", link.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8(),
                                                   "Content-Type: application/pdf\r\nContent-Length: 5\r\n", "bytes"))
                              .status,
                          200);
            }
            ++begun;
        }
        EXPECT_EQ(begun, test::kMaxOpenUploadsPerMember) << kind.function;
        EXPECT_EQ(last.status, 429) << kind.function;
        EXPECT_EQ(held(kind.table), test::kMaxOpenUploadsPerMember) << kind.function;
    }
    ASSERT_TRUE(backend.storage().object(QStringLiteral("files"), putKey));
    now += 1801LL * 1000000;  // past twice the longest link
    for (const Kind &kind : kinds) {
        EXPECT_EQ(begin(kind, 100).status, 200) << kind.function;
        EXPECT_EQ(held(kind.table), 1) << kind.function << ": the lapsed tickets are forgotten";
    }
    EXPECT_FALSE(backend.storage().object(QStringLiteral("files"), putKey)) << "with the bytes they had";
    // And in bytes declared: a few of the largest videos.
    const QJsonObject video{{QStringLiteral("conversation_id"), kGeneralId},
                            {QStringLiteral("file_name"), QStringLiteral("v.mp4")},
                            {QStringLiteral("content_type"), QStringLiteral("video/mp4")},
                            {QStringLiteral("size_bytes"), 190.0 * 1024 * 1024}};
    QList<int> videos;
    for (int i = 0; i < 6; ++i) videos << call(alice, "POST", QStringLiteral("/functions/v1/files-upload"), video).status;
    EXPECT_EQ(videos, (QList<int>{200, 200, 200, 200, 200, 429}));

    // Sockets: a member's channels live on a bounded number of sockets.
    std::vector<std::unique_ptr<Member>> sockets;
    QStringList answers;
    for (int i = 0; i <= test::Realtime::kMaxSocketsPerMember; ++i) {
        sockets.push_back(std::make_unique<Member>(port(), backend.anonKey()));
        answers << sockets.back()->push(QStringLiteral("user:") + kAliceId, QStringLiteral("phx_join"),
                                        QJsonObject{{QStringLiteral("access_token"), alice}});
    }
    EXPECT_EQ(answers.count(QStringLiteral("ok")), test::Realtime::kMaxSocketsPerMember);
    EXPECT_EQ(answers.last(), QStringLiteral("error"));
    // And each join's change bindings, which every write reads (spread over the tables: one
    // member's on one table have a bound of their own).
    const QStringList tables = backend.world().tableNames();
    const auto bindings = [&](int n) {
        QJsonArray changes;
        for (int i = 0; i < n; ++i)
            changes.append(QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                       {QStringLiteral("schema"), QStringLiteral("public")},
                                       {QStringLiteral("table"), tables.at(i % tables.size())}});
        return sockets.front()->push(QStringLiteral("org:") + kOrgId, QStringLiteral("phx_join"),
                                     QJsonObject{{QStringLiteral("access_token"), alice},
                                                 {QStringLiteral("config"), QJsonObject{{QStringLiteral("postgres_changes"), changes}}}});
    };
    EXPECT_EQ(bindings(test::Realtime::kMaxBindingsPerJoin + 1), QStringLiteral("error"));
    EXPECT_EQ(bindings(test::Realtime::kMaxBindingsPerJoin), QStringLiteral("ok"));
    sockets.clear();

    // Bodies on their way in: bounded per bucket, and over all of an address's connections.
    const QByteArray keys = keyHeaders(alice);
    EXPECT_EQ(exchange(port(), request("POST", "/storage/v1/object/emoji/" + kOrgId.toUtf8() + "/big.png",
                                       keys + "Content-Type: image/png\r\nContent-Length: 3145728\r\n"),
                       true)
                  .status,
              413);
    // The service's key: a member's bytes for a place they may not write are refused at the head.
    const QByteArray service = keyHeaders(backend.serviceKey());
    const qint64 part = 240LL * 1024 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (qint64 announced = 0; announced + part <= test::StandInBackend::kMaxInFlightBytesPerAddress;
         announced += part) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QHostAddress::LocalHost, port());
        waiting.back()->write(request("POST", "/storage/v1/object/files/" + kOrgId.toUtf8() + "/x.bin",
                                      service + "Content-Length: " + QByteArray::number(part) + "\r\n"));
        const qint64 expected = announced + part;
        ASSERT_TRUE(test::processUntil([&] { return backend.transport().bodyBytesAwaited() == expected; }, 10s));
    }
    EXPECT_EQ(exchange(port(), request("POST", "/storage/v1/object/files/" + kOrgId.toUtf8() + "/y.bin",
                                       service + "Content-Length: " + QByteArray::number(part) + "\r\n"),
                       true)
                  .status,
              429);
    QTcpSocket other;
    other.bind(QHostAddress(kAnother));
    other.connectToHost(QHostAddress::LocalHost, port());
    other.write(request("POST", "/storage/v1/object/files/" + kOrgId.toUtf8() + "/z.bin",
                        service + "Content-Length: " + QByteArray::number(part) + "\r\n"));
    EXPECT_TRUE(test::processUntil([&] { return backend.transport().bodyBytesAwaited() == 5 * part; }, 10s))
        << "another address has its own bound";

    // Sessions: a new one past a member's bound ends the oldest; factors: a bounded number.
    const QString first = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    for (int i = 1; i < test::Auth::kMaxSessionsPerMember; ++i) signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    EXPECT_EQ(call(first, "GET", QStringLiteral("/rest/v1/orgs?select=id")).status, 200);
    const QString latest = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    EXPECT_EQ(call(first, "GET", QStringLiteral("/rest/v1/orgs?select=id")).status, 401) << "the oldest session ended";
    EXPECT_EQ(call(latest, "GET", QStringLiteral("/rest/v1/orgs?select=id")).status, 200);
    QList<int> enrolled;
    for (int i = 0; i <= test::Auth::kMaxFactorsPerMember; ++i)
        enrolled << call(latest, "POST", QStringLiteral("/auth/v1/factors"),
                         QJsonObject{{QStringLiteral("factor_type"), QStringLiteral("totp")}})
                        .status;
    EXPECT_EQ(enrolled.count(200), test::Auth::kMaxFactorsPerMember);
    EXPECT_EQ(enrolled.last(), 422);
}

TEST_F(StandInServerBounds, ALikeFilterMatchesPieceByPieceAndManyWildcardsAnswerAtOnce) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QStringList bodies{QStringLiteral("Harbour opens at nine"), QStringLiteral("harbour"), QStringLiteral("a_b%c"),
                             QStringLiteral("aaaaaaaaab"), QStringLiteral("\u00dcn\u00efcode")};
    for (const QString &body : bodies) {
        ASSERT_EQ(call(alice, "POST", QStringLiteral("/rest/v1/rpc/send_message"), sendParams(kGeneralId, body)).status, 200);
    }
    const auto matched = [&](const char *op, const QString &pattern) {
        const Answer a = call(alice, "GET",
                              QStringLiteral("/rest/v1/messages?select=body&conversation_id=eq.") + kGeneralId +
                                  QStringLiteral("&body=") + QLatin1String(op) + QLatin1Char('.') +
                                  QString::fromUtf8(QUrl::toPercentEncoding(pattern, "*")));
        QStringList out;
        for (const QJsonValue &row : a.body.toArray()) {
            if (bodies.contains(row.toObject().value(QLatin1String("body")).toString()))
                out << row.toObject().value(QLatin1String("body")).toString();
        }
        out.sort();
        return a.status == 200 ? out : QStringList{QStringLiteral("status %1").arg(a.status)};
    };
    struct Case {
        const char *op;
        QString pattern;
        QStringList want;
    };
    QStringList all = bodies;
    all.sort();
    const QList<Case> cases{
        {"like", QStringLiteral("harbour"), {QStringLiteral("harbour")}},
        {"like", QStringLiteral("harbou"), {}},
        {"like", QStringLiteral("Harbour*"), {QStringLiteral("Harbour opens at nine")}},
        {"ilike", QStringLiteral("HARBOUR%"), {QStringLiteral("Harbour opens at nine"), QStringLiteral("harbour")}},
        {"like", QStringLiteral("*nine"), {QStringLiteral("Harbour opens at nine")}},
        {"like", QStringLiteral("h_rbour"), {QStringLiteral("harbour")}},
        {"like", QStringLiteral("*r_our*"), {QStringLiteral("Harbour opens at nine"), QStringLiteral("harbour")}},
        {"like", QStringLiteral("*a*b*"),
         {QStringLiteral("Harbour opens at nine"), QStringLiteral("a_b%c"), QStringLiteral("aaaaaaaaab"), QStringLiteral("harbour")}},
        {"like", QStringLiteral("aaaa*aaaab"), {QStringLiteral("aaaaaaaaab")}},
        {"like", QStringLiteral("aaaaa*aaaaab"), {}},  // its two ends would overlap
        {"like", QStringLiteral("a_b%"), {QStringLiteral("a_b%c")}},
        {"like", QStringLiteral("*"), all},
        {"ilike", QStringLiteral("\u00fcN\u00cf*"), {QStringLiteral("\u00dcn\u00efcode")}},
        {"like", QString(5000, u'*') + QStringLiteral("nine"), {QStringLiteral("Harbour opens at nine")}},
        {"like", QString(3000, u'*') + QStringLiteral("a") + QString(3000, u'%') + QStringLiteral("z"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(matched(c.op, c.pattern), c.want) << c.op << " " << c.pattern.left(40).toStdString();
    }
}

// A head with `headers` declaring a body of `length` bytes of which none is sent: the answer, or 0
// when none came while the body was awaited.
int answeredBeforeItsBody(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &headers,
                          qint64 length) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!test::processUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5s)) return 0;
    s.write(request(method, path, headers + "Content-Length: " + QByteArray::number(length) + "\r\n"));
    QByteArray got;
    test::processUntil([&] {
        got += s.readAll();
        return got.contains("\r\n\r\n") || s.state() == QAbstractSocket::UnconnectedState;
    }, 5s);
    return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
}

// Every parser of what anyone sends has a depth and a size, and past them answers 400 at once:
// a select nested 15 000 deep overflowed the stack. Each declared parser has its case here.
TEST_F(StandInServerBounds, EveryParserHasItsBoundsAndRefusesPastThemBeforeWork) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const auto nested = [](const QString &open, int depth, const QString &leaf) {
        return open.repeated(depth) + leaf + QStringLiteral(")").repeated(depth);
    };
    const auto get = [&](const QString &query) {
        return call(alice, "GET", QStringLiteral("/rest/v1/orgs?") + query).status;
    };
    struct Case {
        QString parser;
        std::function<int()> past;  // the status of input past the bound
        std::function<int()> within;  // and of input within it (0: none tried)
    };
    const QByteArray anon = keyHeaders(backend.anonKey());
    const std::vector<Case> cases{
        {QStringLiteral("request head"),
         [&] {
             return exchange(port(),
                             request("GET", "/rest/v1/orgs", anon + "X-Pad: " + QByteArray(70 * 1024, 'p') + "\r\n"))
                 .status;
         },
         [&] { return get(QStringLiteral("select=id")); }},
        {QStringLiteral("request body"),
         [&] {
             return answeredBeforeItsBody(port(), "POST", "/rest/v1/messages", keyHeaders(alice),
                                          test::StandInBackend::kMaxBodyBytes + 1);
         },
         {}},
        {QStringLiteral("select"),
         [&] { return get(QStringLiteral("select=") + nested(QStringLiteral("a("), 15000, QStringLiteral("id"))); },
         [&] { return get(QStringLiteral("select=id,conversations(id,messages(id))")); }},
        {QStringLiteral("select"),
         [&] {
             return get(QStringLiteral("select=") +
                        nested(QStringLiteral("conversations("), test::bounds::kSelectDepth + 1, QStringLiteral("id")));
         },
         {}},
        {QStringLiteral("select"),
         [&] {
             return get(QStringLiteral("select=") + QStringLiteral("id,").repeated(test::bounds::kSelectItems) +
                        QStringLiteral("id"));
         },
         [&] { return get(QStringLiteral("select=") + QStringLiteral("id,").repeated(10) + QStringLiteral("id")); }},
        {QStringLiteral("logic tree"),
         [&] { return get(QStringLiteral("or=") + nested(QStringLiteral("or("), 15000, QStringLiteral("id.eq.1"))); },
         [&] { return get(QStringLiteral("or=(id.eq.1,and(id.eq.2,name.is.null))")); }},
        {QStringLiteral("logic tree"),
         [&] {
             return get(QStringLiteral("or=(") + QStringLiteral("id.eq.1,").repeated(test::bounds::kLogicItems) +
                        QStringLiteral("id.eq.1)"));
         },
         {}},
        {QStringLiteral("filter"),
         [&] { return get(QStringLiteral("name=like.") + QStringLiteral("*a").repeated(5000)) == 200 ? 400 : 0; },
         {}},
        {QStringLiteral("order"),
         [&] { return get(QStringLiteral("order=") + QStringLiteral("id,").repeated(6000) + QStringLiteral("id")); },
         [&] { return get(QStringLiteral("order=") + QStringLiteral("id,").repeated(50) + QStringLiteral("id")); }},
        {QStringLiteral("request cost"),
         [&] {
             return get(QStringLiteral("id=in.(") + QStringLiteral("1,").repeated(int(test::bounds::kRequestItems)) +
                        QStringLiteral("1)"));
         },
         [&] { return get(QStringLiteral("id=in.(") + QStringLiteral("1,").repeated(100) + QStringLiteral("1)")); }},
        {QStringLiteral("json body"),
         [&] {
             const QByteArray deep = QByteArray("[").repeated(test::bounds::kJsonDepth + 1) + QByteArray("]").repeated(test::bounds::kJsonDepth + 1);
             return exchange(port(), request("POST", "/rest/v1/messages", keyHeaders(alice) + "Content-Length: " + QByteArray::number(deep.size()) + "\r\n", deep)).status;
         },
         {}},
        {QStringLiteral("websocket message"),
         [&] {
             Member m(port(), backend.anonKey());
             m.ws.sendTextMessage(QString(int(test::StandInBackend::kMaxRealtimeMessage) + 1, QLatin1Char('x')));
             return test::processUntil([&] { return m.ws.state() == QAbstractSocket::UnconnectedState; }, 10s) &&
                            m.ws.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData
                        ? 400
                        : 0;
         },
         {}},
        {QStringLiteral("multipart form"),
         [&] {
             QByteArray form;
             for (int i = 0; i <= test::bounds::kMultipartParts; ++i)
                 form += "--b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n";
             form += "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\npng\r\n--b--\r\n";
             const RawAnswer a = exchange(port(), request("POST", "/storage/v1/object/avatars/" + QByteArray(kAliceId.toUtf8()) + "/a.png",
                                                          keyHeaders(alice) + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                                                              QByteArray::number(form.size()) + "\r\n",
                                                          form));
             return a.status;
         },
         {}},
        {QStringLiteral("user metadata"),
         [&] {
             // Each request within the body's bound; together past the metadata's.
             const auto put = [&](const QString &key) {
                 const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                                                    QJsonObject{{key, QString(40 * 1024, QLatin1Char('m'))}}}})
                                             .toJson(QJsonDocument::Compact);
                 return exchange(port(), request("PUT", "/auth/v1/user",
                                                 keyHeaders(alice) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n",
                                                 body))
                     .status;
             };
             const bool first = put(QStringLiteral("a")) == 200;
             const int second = put(QStringLiteral("b"));
             const bool kept = backend.world().userById(kAliceId)->userMetadata.contains(QLatin1String("a")) &&
                               !backend.world().userById(kAliceId)->userMetadata.contains(QLatin1String("b"));
             return first && kept && second == 422 ? 400 : 0;
         },
         {}},
    };
    QSet<QString> covered;
    for (const Case &c : cases) {
        covered.insert(c.parser);
        const int past = c.past();
        EXPECT_TRUE(past == 400 || past == 413 || past == 431) << c.parser.toStdString() << " past its bound: " << past;
        if (c.within) {
            EXPECT_EQ(c.within(), 200) << c.parser.toStdString() << " within its bound";
        }
        EXPECT_EQ(get(QStringLiteral("select=id")), 200) << "the stand-in is still there after " << c.parser.toStdString();
    }
    for (const test::DeclaredBound &b : test::declaredBounds()) {
        if (b.kind == QLatin1String("parser")) {
            EXPECT_TRUE(covered.contains(b.name)) << "no case for the parser " << b.name.toStdString();
        }
    }
}

// A request's cost is counted before its work, whatever list or path holds it: over 8,000 of a
// member's own rows a 3,990-item in-list took 4.4 s (the list split again for each row), 3,999
// equalities 4.2 s, 6,000 order keys 7 s, a delete of them all grew with the square of its size
// and one POST kept 100,000 rows; the stand-in answers one request at a time, so every other
// member waited as long. Within the bounds each answers at once; past them it is refused untouched.
TEST_F(StandInServerBounds, ARequestsCostIsCountedAndRefusedBeforeItsWork) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    constexpr int kRows = 8000;
    const QString gifs = QStringLiteral("/rest/v1/user_gifs");
    // Alice's saved GIFs "<prefix>0", "<prefix>1", ..., as the service would have kept them.
    const auto seed = [&](const QString &prefix, int count) {
        test::World::Transaction seeding(backend.world());
        for (int i = 0; i < count; ++i)
            backend.world().insert(QStringLiteral("user_gifs"),
                                   QJsonObject{{QStringLiteral("user_id"), kAliceId},
                                               {QStringLiteral("kind"), QStringLiteral("recent")},
                                               {QStringLiteral("provider"), QStringLiteral("p")},
                                               {QStringLiteral("provider_id"), prefix + QString::number(i)}});
        seeding.commit();
    };
    seed(QStringLiteral("g"), kRows);
    const auto held = [&] {
        int n = 0;
        for (const QJsonObject &r : backend.world().rows(QStringLiteral("user_gifs")))
            n += r.value(QLatin1String("user_id")).toString() == kAliceId ? 1 : 0;
        return n;
    };
    const auto items = [](int from, int count) {
        QStringList ids;
        for (int i = from; i < from + count; ++i) ids.append(QStringLiteral("g%1").arg(i));
        return QStringLiteral("in.(") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
    };
    QElapsedTimer took;
    const auto timed = [&](const char *what, const QByteArray &method, const QString &path,
                           const QJsonValue &body = {}) {
        took.start();
        const Answer a = call(alice, method, path, body);
        std::cout << "figure: " << what << ": " << a.status << " in " << took.elapsed() << " ms\n";
        return a;
    };
    // Within: one in-list read once into a set; a read near the bound of rows times predicates.
    const Answer listed = timed("3,990-item in-list over 8,000 rows", "GET",
                                gifs + QStringLiteral("?select=id&provider_id=") + items(0, 3990));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.toArray().size(), 3990);
    const int within = int(test::bounds::kRowTests / kRows) - 2;
    const Answer near =
        timed("an or of the most equalities within the bound", "GET",
              gifs + QStringLiteral("?select=id&or=(") + QStringLiteral("kind.eq.a,").repeated(within - 1) +
                  QStringLiteral("kind.eq.recent)"));
    EXPECT_EQ(near.status, 200);
    EXPECT_EQ(near.body.toArray().size(), kRows);
    // Past: refused, the same way on every path a filter reaches.
    struct Past {
        const char *what;
        QByteArray method;
        QString path;
        int status;
    };
    const QString equalities =
        QStringLiteral("or=(") + QStringLiteral("kind.eq.a,").repeated(3998) + QStringLiteral("kind.eq.a)");
    const QString manyItems = QStringLiteral("id=in.(") +
                              QStringLiteral("1,").repeated(int(test::bounds::kRequestItems)) + QStringLiteral("1)");
    const std::vector<Past> past{
        {"3,999 equalities over 8,000 rows", "GET", gifs + QStringLiteral("?select=id&") + equalities, 413},
        {"the same in a PATCH's filter", "PATCH", gifs + QStringLiteral("?") + equalities, 413},
        {"the same in a DELETE's filter", "DELETE", gifs + QStringLiteral("?") + equalities, 413},
        {"4,001 items in one in-list", "GET", gifs + QStringLiteral("?select=id&") + manyItems, 400},
        {"4,001 items in a DELETE's in-list", "DELETE", gifs + QStringLiteral("?") + manyItems, 400},
        {"4,001 items in an embed's filter", "GET",
         QStringLiteral("/rest/v1/conversations?select=id,messages(id)&messages.") + manyItems, 400},
        {"items spread over the lists of one request", "GET",
         gifs + QStringLiteral("?select=id&order=") + QStringLiteral("id,").repeated(2100) +
             QStringLiteral("id&id=in.(") + QStringLiteral("1,").repeated(2000) + QStringLiteral("1)"),
         400},
        {"6,000 order keys", "GET",
         gifs + QStringLiteral("?select=id&order=") + QStringLiteral("id,").repeated(5999) + QStringLiteral("id"), 400},
        {"a DELETE of 8,000 rows", "DELETE", gifs + QStringLiteral("?user_id=eq.") + kAliceId, 413},
        {"a PATCH of 8,000 rows", "PATCH", gifs + QStringLiteral("?user_id=eq.") + kAliceId, 413},
        {"4,001 items in a procedure's lists", "POST", QStringLiteral("/rest/v1/rpc/list_agent_item_threads"), 400},
    };
    // A body's list items are counted in its bytes as the parsed lists hold them.
    for (const auto &[json, items] : std::vector<std::pair<QByteArray, qint64>>{
             {"{}", 0}, {"[]", 0}, {"{\"a\":[1,2,[3,4]],\"b\":{\"c\":[\"x,]\\\"\", {}]}}", 7}, {"[[],[[]]]", 3}})
        EXPECT_EQ(test::jsonListItems(json), items) << json.constData();
    QJsonArray callItems;
    for (int i = 0; i <= test::bounds::kRequestItems; ++i) callItems.append(QStringLiteral("i%1").arg(i));
    for (const Past &p : past) {
        const QJsonValue body = p.method == "PATCH"
                                    ? QJsonValue(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")}})
                                : p.method == "POST" ? QJsonValue(QJsonObject{{QStringLiteral("p_items"), callItems}})
                                                     : QJsonValue();
        const Answer refused = timed(p.what, p.method, p.path, body);
        EXPECT_EQ(refused.status, p.status) << p.what;
        EXPECT_EQ(held(), kRows) << p.what << " wrote";
    }
    QJsonArray tooMany;
    for (int i = 0; i <= int(test::bounds::kRowsWritten); ++i)
        tooMany.append(QJsonObject{{QStringLiteral("user_id"), kAliceId},
                                   {QStringLiteral("kind"), QStringLiteral("recent")},
                                   {QStringLiteral("provider"), QStringLiteral("p")},
                                   {QStringLiteral("provider_id"), QStringLiteral("n%1").arg(i)}});
    EXPECT_EQ(timed("a POST of one row past the bound", "POST", gifs, tooMany).status, 413);
    EXPECT_EQ(held(), kRows);
    // A delete is linear in what it removes: 2,000 rows a request, each at once.
    for (int from = 0; from < kRows; from += int(test::bounds::kRowsWritten)) {
        EXPECT_EQ(timed("a DELETE of 2,000 rows", "DELETE",
                        gifs + QStringLiteral("?provider_id=") + items(from, int(test::bounds::kRowsWritten)))
                      .status,
                  204);
    }
    EXPECT_EQ(held(), 0);
    // The rows a member keeps in a table are bounded: the bound's last rows are taken, one more is not.
    seed(QStringLiteral("k"), int(test::bounds::kRowsPerMember) - 1);
    const auto gif = [](const QString &id) {
        return QJsonArray{QJsonObject{{QStringLiteral("user_id"), kAliceId},
                                      {QStringLiteral("kind"), QStringLiteral("recent")},
                                      {QStringLiteral("provider"), QStringLiteral("p")},
                                      {QStringLiteral("provider_id"), id}}};
    };
    EXPECT_EQ(call(alice, "POST", gifs, gif(QStringLiteral("last"))).status, 201);
    const Answer kept = call(alice, "POST", gifs, gif(QStringLiteral("one more")));
    EXPECT_EQ(kept.status, 400);
    EXPECT_EQ(kept.object().value(QLatin1String("code")).toString(), QStringLiteral("54000"));
    EXPECT_EQ(held(), test::bounds::kRowsPerMember);
}

// A procedure that takes another row's id answers a row the caller cannot read as one that is not
// there: naming another organisation's app, token, emoji or project told Alice it existed (a
// "not a member" refusal where a made-up id was "not found").
TEST_F(StandInServerBounds, AnotherOrganisationsRowIsAnsweredAsOneThatIsNotThere) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QString elsewhere = test::kOtherOrgId;
    const QString carol = QStringLiteral("33333333-3333-4333-8333-333333333333");
    const auto put = [&](const char *table, QJsonObject row) {
        row.insert(QStringLiteral("org_id"), elsewhere);
        return backend.world().insert(QLatin1String(table), row, true).value(QLatin1String("id")).toString();
    };
    const QString app = put("apps", {{QStringLiteral("name"), QStringLiteral("Carol's helper")},
                                     {QStringLiteral("kind"), QStringLiteral("agent")},
                                     {QStringLiteral("owner_user_id"), carol}});
    const QString token =
        put("agent_tokens", {{QStringLiteral("user_id"), carol}, {QStringLiteral("token_hash"), QStringLiteral("h")}});
    const QString emoji = put("custom_emoji", {{QStringLiteral("name"), QStringLiteral("wave")}});
    const QString project = put("projects", {{QStringLiteral("name"), QStringLiteral("Elsewhere")}});
    struct Case {
        const char *procedure;
        const char *param;
        QString id;
        QJsonObject rest;
    };
    const std::vector<Case> cases{
        {"list_agent_sessions", "p_app", app, {}},
        {"revoke_agent_token", "p_token", token, {}},
        {"rename_custom_emoji", "p_id", emoji, {{QStringLiteral("p_name"), QStringLiteral("hello")}}},
        {"set_project_git_settings",
         "p_project",
         project,
         {{QStringLiteral("p_on_merge"), QStringLiteral("none")}, {QStringLiteral("p_repo_ids"), QJsonValue::Null}}},
    };
    for (const Case &c : cases) {
        const auto answer = [&](const QString &id) {
            QJsonObject params = c.rest;
            params.insert(QLatin1String(c.param), id);
            const Answer a = call(alice, "POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(c.procedure), params);
            return std::pair{a.status, a.code()};
        };
        const auto made = answer(QUuid::createUuid().toString(QUuid::WithoutBraces));
        EXPECT_GE(made.first, 400) << c.procedure;
        EXPECT_EQ(answer(c.id), made) << c.procedure << " tells another organisation's row from a made-up one";
    }
}

// A stored column keeps the service's type and length whoever writes it: a favourite GIF's size
// took a 100,000-character text or an object and its title a million characters, and 200 of them
// kept 200 times the body's bound.
TEST_F(StandInServerBounds, AFavouriteGifsColumnsAreTypedAndBounded) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const auto favourite = [&](const QJsonValue &w, const QJsonValue &h, const QJsonValue &title) {
        return call(alice, "POST", QStringLiteral("/rest/v1/rpc/add_favorite_gif"),
                    QJsonObject{{QStringLiteral("p_provider"), QStringLiteral("tenor")},
                                {QStringLiteral("p_id"), QStringLiteral("g1")},
                                {QStringLiteral("p_title"), title},
                                {QStringLiteral("p_w"), w},
                                {QStringLiteral("p_h"), h}});
    };
    struct Case {
        const char *what;
        QJsonValue w, h, title;
        bool kept;
    };
    const std::vector<Case> cases{
        {"a width of text", QString(100000, u'9'), 200, QStringLiteral("cat"), false},
        {"a height of an object", 200, QJsonObject{{QStringLiteral("a"), 1}}, QStringLiteral("cat"), false},
        {"a fractional width", 2.5, 200, QStringLiteral("cat"), false},
        {"a title of a million characters", 200, 200, QString(1000000, u't'), false},
        {"a title as an object", 200, 200, QJsonObject{{QStringLiteral("t"), QString(300, u't')}}, false},
        {"sizes and a title", 320, 200, QStringLiteral("cat"), true},
        {"no sizes", QJsonValue::Null, QJsonValue::Null, QStringLiteral("cat"), true},
    };
    for (const Case &c : cases) {
        const Answer a = favourite(c.w, c.h, c.title);
        EXPECT_EQ(a.status < 300, c.kept) << c.what << ": " << a.status;
    }
    // What a sent GIF says of itself is kept only as the columns take it.
    const Answer sent =
        call(alice, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
             QJsonObject{{QStringLiteral("p_conversation_id"), kGeneralId},
                         {QStringLiteral("p_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                         {QStringLiteral("p_body"), QStringLiteral("look")},
                         {QStringLiteral("p_gif"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("tenor")},
                                                               {QStringLiteral("id"), QStringLiteral("g2")},
                                                               {QStringLiteral("w"), QString(100000, u'9')},
                                                               {QStringLiteral("h"), 240},
                                                               {QStringLiteral("title"), QString(5000, u't')}}}});
    EXPECT_LT(sent.status, 300);
    for (const QJsonObject &r : backend.world().rows(QStringLiteral("user_gifs"))) {
        EXPECT_FALSE(r.value(QLatin1String("w")).isString()) << "an untyped width was kept";
        EXPECT_LE(r.value(QLatin1String("title")).toString().size(), 200);
    }
}

// An answer is bounded before it is built: embeds that multiply answered 1 GB from a 160-byte GET
// and held every other request until they were done.
TEST_F(StandInServerBounds, EmbedsThatMultiplyAreRefusedBeforeTheyAreBuilt) {
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    const QString bob = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1"), kAnother));
    for (int i = 0; i < 30; ++i)
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("conversation_id"), kGeneralId},
                                           {QStringLiteral("sender_id"), kAliceId},
                                           {QStringLiteral("kind"), QStringLiteral("text")},
                                           {QStringLiteral("body"), QStringLiteral("message %1").arg(i)}});
    // 30 messages a level, three levels: 27 000 objects.
    const QString multiplying = QStringLiteral("/rest/v1/conversations?select=id,m:messages(c:conversations(m:messages(c:conversations(m:messages(id,body)))))");
    QElapsedTimer took;
    took.start();
    const Answer refused = call(alice, "GET", multiplying);
    test::reportMs("embeds past their bound refused", double(took.elapsed()), 1000);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.object().value(QLatin1String("code")).toString(), QStringLiteral("54000"));
    const Answer within = call(alice, "GET", QStringLiteral("/rest/v1/conversations?select=id,m:messages(id,c:conversations(id))"));
    EXPECT_EQ(within.status, 200);
    EXPECT_EQ(call(bob, "GET", QStringLiteral("/rest/v1/messages?select=id&conversation_id=eq.") + kGeneralId, {}, kAnother).status, 200);
    EXPECT_TRUE(test::boundDeclared(QStringLiteral("answer"), QStringLiteral("table read")));
}

// Every route checks its key at the head and answers before its body, whatever the body's size:
// the walk goes over the router's own lists, so a route added without the check is named here.
TEST_F(StandInServerBounds, EveryRouteChecksItsKeyAtItsHeadBeforeItsBody) {
    QStringList routes;
    for (const QString &name : backend.rpcs().names()) routes << QStringLiteral("POST /rest/v1/rpc/") + name;
    for (const QString &name : backend.functions().names()) routes << QStringLiteral("POST /functions/v1/") + name;
    routes << QStringLiteral("POST /functions/v1/agent-api") << QStringLiteral("POST /functions/v1/app-api")
           << QStringLiteral("POST /functions/v1/realtime-broker/session");
    for (const QString &table : test::declaredTables()) {
        for (const char *method : {"POST", "PATCH", "DELETE"}) routes << QLatin1String(method) + QStringLiteral(" /rest/v1/") + table;
    }
    for (const QString &path : {QStringLiteral("token?grant_type=password"), QStringLiteral("user"), QStringLiteral("logout"),
                                QStringLiteral("verify"), QStringLiteral("factors")})
        routes << QStringLiteral("POST /auth/v1/") + path;
    routes << QStringLiteral("PUT /auth/v1/user");
    for (auto it = backend.storage().buckets().cbegin(); it != backend.storage().buckets().cend(); ++it) {
        const QString object = it.key() + QLatin1Char('/') + kOrgId + QStringLiteral("/x.bin");
        routes << QStringLiteral("POST /storage/v1/object/") + object << QStringLiteral("PUT /storage/v1/object/") + object
               << QStringLiteral("POST /storage/v1/object/upload/sign/") + object + QStringLiteral("?token=forged")
               << QStringLiteral("PUT /storage/v1/object/upload/sign/") + object + QStringLiteral("?token=forged")
               << QStringLiteral("POST /storage/v1/object/upload/sign/") + object << QStringLiteral("POST /storage/v1/object/sign/") + object
               << QStringLiteral("POST /storage/v1/object/list/") + it.key();
    }
    routes << QStringLiteral("POST /storage/v1/bucket") << QStringLiteral("POST /nowhere");
    const QByteArray forged = "apikey: forged\r\nAuthorization: Bearer forged\r\n";
    QStringList unanswered;
    for (const QString &route : routes) {
        const QByteArray method = route.section(QLatin1Char(' '), 0, 0).toUtf8();
        const QByteArray path = route.section(QLatin1Char(' '), 1).toUtf8();
        const int status = answeredBeforeItsBody(port(), method, path, forged, 20 * 1024 * 1024);
        if (status < 400) unanswered << route + QStringLiteral(" (") + QString::number(status) + QLatin1Char(')');
    }
    EXPECT_TRUE(unanswered.isEmpty()) << "answered only once the body is in: " << unanswered.join(QStringLiteral(", ")).toStdString();
    EXPECT_GT(routes.size(), 300);
    std::cout << "routes walked with a bad key and 20 MiB announced: " << routes.size() << " (procedures "
              << backend.rpcs().names().size() << ", functions " << backend.functions().names().size() << ", tables "
              << test::declaredTables().size() << " x 3, buckets " << backend.storage().buckets().size() << " x 7)\n";
    // A member's bytes for a place they may not write are refused at the head too.
    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    EXPECT_EQ(answeredBeforeItsBody(port(), "POST", "/storage/v1/object/files/" + kOrgId.toUtf8() + "/x.bin", keyHeaders(alice),
                                    200 * 1024 * 1024),
              403);
    EXPECT_EQ(backend.transport().bodyBytesAwaited(), 0);
}

// An upsert names only a unique key: a conflict on any columns named told whether a row the
// caller may not read held a body.
TEST_F(StandInServerBounds, AnUpsertNamesOnlyAUniqueKeyAndTellsNothingOfUnreadableRows) {
    backend.world().insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                                   {QStringLiteral("org_id"), kOrgId},
                                                                   {QStringLiteral("conversation_id"), test::kBoardId},
                                                                   {QStringLiteral("sender_id"), kAliceId},
                                                                   {QStringLiteral("kind"), QStringLiteral("text")},
                                                                   {QStringLiteral("body"), QStringLiteral("the launch slips a week")}});
    const QString bob = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    const auto upsert = [&](const QString &body, const QString &onConflict, const char *resolution) {
        QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                    {QStringLiteral("org_id"), kOrgId},
                                                    {QStringLiteral("conversation_id"), kGeneralId},
                                                    {QStringLiteral("kind"), QStringLiteral("text")},
                                                    {QStringLiteral("body"), body}})
                              .toJson(QJsonDocument::Compact);
        const RawAnswer a = exchange(port(), request("POST", "/rest/v1/messages?on_conflict=" + onConflict.toUtf8(),
                                                     keyHeaders(bob) + "Prefer: return=representation,resolution=" + resolution +
                                                         "\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n",
                                                     json));
        return std::make_pair(a.status, a.body);
    };
    for (const char *resolution : {"ignore-duplicates", "merge-duplicates"}) {
        const auto hidden = upsert(QStringLiteral("the launch slips a week"), QStringLiteral("body"), resolution);
        const auto other = upsert(QStringLiteral("lunch at noon"), QStringLiteral("body"), resolution);
        EXPECT_EQ(hidden, other) << resolution << ": the same answer whether a hidden row holds the body";
        EXPECT_EQ(hidden.first, 400) << resolution;
        EXPECT_TRUE(hidden.second.contains("42P10")) << hidden.second.constData();
    }
    EXPECT_EQ(upsert(QStringLiteral("by its key"), QStringLiteral("id"), "merge-duplicates").first, 201);
    const Answer settings = call(bob, "POST", QStringLiteral("/rest/v1/user_settings?on_conflict=user_id"),
                                 QJsonObject{{QStringLiteral("user_id"), kBobId}, {QStringLiteral("link_previews"), false}});
    EXPECT_TRUE(settings.status == 201 || settings.status == 200) << settings.status;
}

// Every comparison with a secret goes through one bound per account and address, counted over
// re-issued codes: sign-up's verify step compared an account's password without limit (and told
// that the account exists), and each new e-mail change code took five more guesses.
TEST_F(StandInServerBounds, EverySecretsGuessesGoThroughOneBoundOverReissuedCodes) {
    const auto signup = [&](const QString &email, const QString &code, const QString &password) {
        return call(backend.anonKey(), "POST", QStringLiteral("/functions/v1/signup"),
                    QJsonObject{{QStringLiteral("action"), code.isEmpty() ? QStringLiteral("start") : QStringLiteral("verify")},
                                {QStringLiteral("email"), email},
                                {QStringLiteral("name"), QStringLiteral("Ada")},
                                {QStringLiteral("org_name"), QStringLiteral("Ada's")},
                                {QStringLiteral("turnstile_token"), QStringLiteral("t")},
                                {QStringLiteral("code"), code},
                                {QStringLiteral("password"), password}},
                    kAnother);
    };
    ASSERT_EQ(signup(test::aliceEmail(), {}, {}).status, 200);
    // A wrong code answers alike whether the address has an account, whatever the password.
    const Answer existing = signup(test::aliceEmail(), QStringLiteral("000001"), QStringLiteral("not hers"));
    const Answer none = signup(QStringLiteral("nobody@example.test"), QStringLiteral("000001"), QStringLiteral("not hers"));
    EXPECT_EQ(existing.status, 400);
    EXPECT_EQ(existing.code(), none.code());
    // Her password through the verify step is a sign-in's guess, under its bound.
    const QString code = backend.accounts().mail.last().code;
    QList<int> statuses;
    for (int i = 0; i < test::SecretGuesses::kPerAccount + 2; ++i)
        statuses << signup(test::aliceEmail(), code, QStringLiteral("guess %1").arg(i)).status;
    EXPECT_TRUE(statuses.contains(429)) << "guesses of her password through sign-up";
    EXPECT_EQ(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"), kAnother).status, 429) << "the same bound as the sign-in's";
    EXPECT_EQ(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")).status, 200) << "from her own machine";

    // The e-mail change: new codes do not start the count again.
    const QString bob = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    int wrong = 0;
    bool bounded = false;
    for (int round = 0; round < 10 && !bounded; ++round) {
        ASSERT_EQ(call(bob, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ben%1@example.test").arg(round)}}).status, 200);
        for (int i = 0; i < 5 && !bounded; ++i, ++wrong)
            bounded = call(bob, "POST", QStringLiteral("/auth/v1/verify"),
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("email_change")}, {QStringLiteral("token"), QStringLiteral("x")}})
                          .status == 429;
    }
    EXPECT_TRUE(bounded) << wrong << " wrong codes over new codes";
    EXPECT_LE(wrong, test::SecretGuesses::kPerAccount + 1);
    // And the codes mailed to him are a few a window.
    QList<int> asked;
    for (int i = 0; i < 6; ++i)
        asked << call(bob, "PUT", QStringLiteral("/auth/v1/user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ben@new.test")}}).status;
    EXPECT_TRUE(asked.contains(429)) << "e-mail change codes mailed without end";
    // Each kind compared is declared with its bound.
    for (const QString &kind : backend.world().secretGuesses().kinds())
        EXPECT_TRUE(test::boundDeclared(QStringLiteral("secret"), kind)) << "no declared bound for the secret " << kind.toStdString();
}

// The planning tables' typed and checked columns refuse what the service's refuse.
TEST_F(StandInServerBounds, PlanningDatesAndStatesAreTypedAsTheServicesColumns) {
    const QString eng = backend.world()
                            .insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                                            {QStringLiteral("org_id"), kOrgId},
                                                                            {QStringLiteral("channel_id"), kGeneralId},
                                                                            {QStringLiteral("name"), QStringLiteral("Eng")},
                                                                            {QStringLiteral("key"), QStringLiteral("ENG")}})
                            .value(QLatin1String("id"))
                            .toString();
    const QString bob = tokenOf(signIn(test::bobEmail(), QStringLiteral("bob-pass-1")));
    struct Case {
        QString table;
        QString column;
        QJsonValue value;
        int status;
    };
    const QList<Case> cases{
        {QStringLiteral("sprints"), QStringLiteral("starts_on"), QStringLiteral("soon"), 400},
        {QStringLiteral("sprints"), QStringLiteral("ends_on"), 20260101, 400},
        {QStringLiteral("sprints"), QStringLiteral("state"), QStringLiteral("paused"), 400},
        {QStringLiteral("sprints"), QStringLiteral("starts_on"), QStringLiteral("2026-03-02"), 201},
        {QStringLiteral("initiatives"), QStringLiteral("start_date"), QStringLiteral("Q3"), 400},
        {QStringLiteral("initiatives"), QStringLiteral("target_date"), QStringLiteral("2026-02-30"), 400},
        {QStringLiteral("initiatives"), QStringLiteral("status"), QStringLiteral("someday"), 400},
        {QStringLiteral("initiatives"), QStringLiteral("target_date"), QStringLiteral("2026-06-30"), 201},
        {QStringLiteral("sprints"), QStringLiteral("ends_on"), QStringLiteral("99999-12-31"), 201},
        {QStringLiteral("sprints"), QStringLiteral("ends_on"), QStringLiteral("0000-01-01"), 400},
    };
    for (const Case &c : cases) {
        QJsonObject row{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}, {QStringLiteral("name"), QStringLiteral("n")},
                        {c.column, c.value}};
        const bool sprint = c.table == QLatin1String("sprints");
        row.insert(sprint ? QStringLiteral("project_id") : QStringLiteral("org_id"), sprint ? eng : kOrgId);
        const Answer a = call(bob, "POST", QStringLiteral("/rest/v1/") + c.table, row);
        EXPECT_EQ(a.status, c.status) << c.table.toStdString() << "." << c.column.toStdString() << ": " << a.code().toStdString();
        if (a.status != 201) continue;
        // And an update to a value outside the type, of the row just made.
        const Answer patched = call(bob, "PATCH", QStringLiteral("/rest/v1/%1?id=eq.%2").arg(c.table, row.value(QLatin1String("id")).toString()),
                                    QJsonObject{{c.column, QStringLiteral("later")}});
        EXPECT_EQ(patched.status, 400) << c.table.toStdString() << "." << c.column.toStdString() << " patched";
    }
    // A row an older service let in is still its writers' to mend: the type is checked on what
    // is written, not on the row the write finds.
    const QString undated = QUuid::createUuid().toString(QUuid::WithoutBraces);
    backend.world().insert(QStringLiteral("sprints"),
                           QJsonObject{{QStringLiteral("id"), undated}, {QStringLiteral("name"), QStringLiteral("n")},
                                       {QStringLiteral("project_id"), eng}, {QStringLiteral("starts_on"), QStringLiteral("not-a-date")}},
                           true);
    const Answer mended = call(bob, "PATCH", QStringLiteral("/rest/v1/sprints?id=eq.") + undated,
                               QJsonObject{{QStringLiteral("starts_on"), QStringLiteral("2026-02-04")}});
    EXPECT_EQ(mended.status / 100, 2) << mended.status;
    EXPECT_EQ(backend.world().row(QStringLiteral("sprints"), undated)->value(QLatin1String("starts_on")).toString(),
              QStringLiteral("2026-02-04"));
}

// A connection that asks to close is closed after its answer; a sign-out ends what its socket
// hears before it is answered.
TEST_F(StandInServerBounds, AClosingConnectionClosesAndASignOutEndsTheSocketsHearingFirst) {
    const QByteArray anon = keyHeaders(backend.anonKey());
    const RawAnswer closing = exchange(port(), request("GET", "/rest/v1/orgs?select=id", anon + "Connection: close\r\n"), true);
    EXPECT_EQ(closing.status, 200);
    EXPECT_TRUE(closing.closed) << "Connection: close";
    const RawAnswer old = exchange(port(), "GET /rest/v1/orgs?select=id HTTP/1.0\r\nHost: 127.0.0.1\r\n" + anon + "\r\n", true);
    EXPECT_EQ(old.status, 200);
    EXPECT_TRUE(old.closed) << "HTTP/1.0";
    const RawAnswer kept = exchange(port(), request("GET", "/rest/v1/orgs?select=id", anon), true);
    EXPECT_FALSE(kept.closed) << "HTTP/1.1 keeps its connection";

    const QString alice = tokenOf(signIn(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    Member on(port(), backend.anonKey());
    ASSERT_EQ(on.push(QStringLiteral("org:") + kOrgId, QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("access_token"), alice}}),
              QStringLiteral("ok"));
    EXPECT_EQ(call(alice, "POST", QStringLiteral("/auth/v1/logout")).status, 204);
    EXPECT_EQ(backend.realtime().joined(QStringLiteral("org:") + kOrgId), 0) << "once the sign-out is answered";
}

}  // namespace
}  // namespace vantery::server_bounds
