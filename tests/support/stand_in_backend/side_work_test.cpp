// What a write does beside its rows (numbering, name checks, key references, preview cards and
// their pictures, badges, realtime fan-out) must not grow with what the organisation holds or
// with what another member listens to: each such write of 2,000 rows beside 20,000 held, with
// one member's sockets and change bindings at their bounds, takes the standalone server less
// than a read of another member sent 300 ms into it may wait for. Measured as the processor time
// the server takes (which a busy machine stretches little), beside the read's own wait.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <cstdio>
#include <functional>
#include <memory>

#include "tests/support/load_allowance.h"
#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "tests/support/test_paths.h"

namespace vantery::side_work {
namespace {

using namespace std::chrono_literals;

constexpr int kHeld = 20000;
constexpr int kWritten = 2000;
// A read of another member sent this long into a write, as the stand-in's slow writes were
// measured: the server answers one request at a time, so it waits for the rest of the write.
constexpr int kReadAfterMs = 300;
constexpr double kReadWaitMs = 100;
// The server's processor time a filter, an import, a lookup or a search may take of one request.
constexpr double kSideWorkCpuMs = 500;
// How many times the processor time of 2,000 messages nobody listens to a write may take.
constexpr double kTimesAlone = 10;

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One HTTP exchange on a connection of its own, carried by the event loop.
struct Exchange {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray got;
    QElapsedTimer took;
    qint64 ms = -1;
    int status = 0;
    QByteArray body;

    Exchange(quint16 port, const QByteArray &method, const QString &path, const QByteArray &headers,
             const QByteArray &json) {
        took.start();
        const QByteArray bytes =
            method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
        QObject::connect(socket.get(), &QTcpSocket::connected, [this, bytes] { socket->write(bytes); });
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] {
            got += socket->readAll();
            const int end = got.indexOf("\r\n\r\n");
            if (end < 0 || ms >= 0) return;
            const QByteArray head = got.left(end).toLower();
            const int at = head.indexOf("content-length:");
            const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
            if (got.size() < end + 4 + length) return;
            status = got.mid(9, 3).toInt();
            body = got.mid(end + 4, length);
            ms = took.elapsed();
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    bool done() const { return ms >= 0; }
    QJsonValue json() const {
        const QJsonDocument d = QJsonDocument::fromJson(body);
        return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
    }
};

struct Server {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    quint16 port = 0;
    QString anonKey;

    explicit Server(const QString &seed) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(test::besideTest(VANTERY_STAND_IN_SERVER), {seed});
        EXPECT_TRUE(process->waitForStarted());
        EXPECT_TRUE(test::processUntil(
            [&] { return process->canReadLine() || process->state() == QProcess::NotRunning; }, 2min));
        const QJsonObject ready = QJsonDocument::fromJson(process->readLine()).object();
        port = quint16(ready.value(QLatin1String("port")).toInt());
        anonKey = ready.value(QLatin1String("anon_key")).toString();
    }
    ~Server() {
        process->terminate();
        process->waitForFinished(30000);
    }
    // The processor time the server has had, in milliseconds (user and system, all its threads).
    double cpuMs() const {
        QFile f(QStringLiteral("/proc/%1/stat").arg(process->processId()));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000.0 /
               double(sysconf(_SC_CLK_TCK));
    }
    QByteArray keys(const QString &token) const {
        return "apikey: " + anonKey.toUtf8() + "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n";
    }
    // One exchange, waited for: its status and body.
    struct Reply {
        int status = 0;
        QJsonValue body;
        QJsonValue json() const { return body; }
    };
    Reply call(const QString &token, const QByteArray &method, const QString &path, const QJsonValue &body = {}) {
        const QByteArray json = body.isObject()  ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                : body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                                 : QByteArray();
        Exchange e(port, method, path, keys(token), json);
        test::processUntil([&] { return e.done(); }, 2min);
        return {e.status, e.json()};
    }
    QString signIn(const QString &email, const QString &password) {
        return call(anonKey, "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                    QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .json()
            .toObject()
            .value(QLatin1String("access_token"))
            .toString();
    }
};

// What one write cost: the server's processor time, its own wall time and the wait of another
// member's read sent kReadAfterMs into it.
struct Cost {
    int status = 0;
    double cpuMs = 0;
    qint64 wallMs = 0;
    qint64 readMs = 0;
    QJsonValue body;
};

Cost measure(Server &server, const QString &token, const QString &reader, const QByteArray &method, const QString &path,
             const QJsonValue &body, int readAfterMs = kReadAfterMs) {
    const double before = server.cpuMs();
    const QByteArray json = body.isObject()  ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                            : body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                             : QByteArray();
    Exchange write(server.port, method, path, server.keys(token), json);
    std::unique_ptr<Exchange> read;
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] {
        read = std::make_unique<Exchange>(server.port, "GET", QStringLiteral("/rest/v1/orgs?select=id"),
                                          server.keys(reader), QByteArray());
    });
    later.start(readAfterMs);
    test::processUntil([&] { return write.done() && read && read->done(); }, 3min);
    Cost c;
    c.status = write.status;
    c.cpuMs = server.cpuMs() - before;
    c.wallMs = write.ms;
    c.readMs = read ? read->ms : -1;
    c.body = write.json();
    return c;
}

QJsonObject seedWorld(const QString &projectId) {
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    const auto add = [&](const char *table, const std::function<QJsonObject(int)> &row) {
        QJsonArray rows = tables.value(QLatin1String(table)).toArray();
        for (int i = 0; i < kHeld; ++i) {
            QJsonObject r = row(i);
            r.insert(QStringLiteral("id"), newId());
            rows.append(r);
        }
        tables.insert(QLatin1String(table), rows);
    };
    tables.insert(QStringLiteral("projects"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), projectId},
                                         {QStringLiteral("org_id"), test::kOrgId},
                                         {QStringLiteral("channel_id"), test::kGeneralId},
                                         {QStringLiteral("key"), QStringLiteral("ENG")},
                                         {QStringLiteral("name"), QStringLiteral("Engineering")},
                                         {QStringLiteral("sprints_enabled"), true},
                                         {QStringLiteral("releases_enabled"), true},
                                         {QStringLiteral("archived_at"), QJsonValue::Null}}});
    const auto inProject = [&](int i, QJsonObject more) {
        more.insert(QStringLiteral("org_id"), test::kOrgId);
        more.insert(QStringLiteral("project_id"), projectId);
        more.insert(QStringLiteral("number"), i + 1);
        return more;
    };
    add("work_items", [&](int i) {
        return inProject(i, {{QStringLiteral("title"), QStringLiteral("Held %1").arg(i)},
                             {QStringLiteral("status_category"), QStringLiteral("not_started")},
                             {QStringLiteral("version"), 1}});
    });
    add("sprints", [&](int i) {
        return inProject(i, {{QStringLiteral("name"), QStringLiteral("Sprint %1").arg(i + 1)},
                             {QStringLiteral("state"), QStringLiteral("closed")}});
    });
    add("releases", [&](int i) {
        QJsonObject r = inProject(i, {{QStringLiteral("name"), QStringLiteral("Held %1").arg(i)},
                                      {QStringLiteral("status"), QStringLiteral("released")}});
        r.remove(QStringLiteral("number"));
        return r;
    });
    add("initiatives", [&](int i) {
        return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                           {QStringLiteral("number"), i + 1},
                           {QStringLiteral("name"), QStringLiteral("Held %1").arg(i)},
                           {QStringLiteral("status"), QStringLiteral("planned")}};
    });
    add("messages", [&](int i) {
        return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                           {QStringLiteral("conversation_id"), test::kGeneralId},
                           {QStringLiteral("sender_id"), test::kBobId},
                           {QStringLiteral("kind"), QStringLiteral("text")},
                           {QStringLiteral("body"), QStringLiteral("held %1").arg(i)},
                           {QStringLiteral("parent_id"), QJsonValue::Null}};
    });
    add("saved_filters", [&](int i) {
        return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                           {QStringLiteral("project_id"), projectId},
                           {QStringLiteral("owner_id"), test::kBobId},
                           {QStringLiteral("user_id"), test::kBobId},
                           {QStringLiteral("name"), QStringLiteral("Held %1").arg(i)},
                           {QStringLiteral("shared"), false},
                           {QStringLiteral("view"), QJsonObject{}}};
    });
    QJsonArray events;
    for (int i = 1; i <= kHeld; ++i) {
        events.append(QJsonObject{
            {QStringLiteral("id"), QString::number(i)},
            {QStringLiteral("org_id"), test::kOrgId},
            {QStringLiteral("project_id"), projectId},
            {QStringLiteral("work_item_id"),
             tables.value(QLatin1String("work_items")).toArray().at(i - 1).toObject().value(QLatin1String("id"))},
            {QStringLiteral("kind"), QStringLiteral("created")}});
    }
    tables.insert(QStringLiteral("work_item_events"), events);
    // Projects on, and Ben's inbox full: his badge, worked out at each message he may hear, counts it.
    tables.insert(QStringLiteral("org_features"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), newId()},
                                         {QStringLiteral("org_id"), test::kOrgId},
                                         {QStringLiteral("feature"), QStringLiteral("projects")},
                                         {QStringLiteral("enabled_at"), QStringLiteral("2026-01-01T00:00:00Z")}}});
    add("work_inbox", [&](int i) {
        return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                           {QStringLiteral("user_id"), test::kBobId},
                           {QStringLiteral("project_id"), projectId},
                           {QStringLiteral("event"), QStringLiteral("assigned")},
                           {QStringLiteral("detail"), QJsonObject{{QStringLiteral("n"), i}}},
                           {QStringLiteral("read_at"), QJsonValue::Null}};
    });
    seed.insert(QStringLiteral("tables"), tables);
    return seed;
}

// A member's realtime joins: as many channels as the member's bounds take, each with change
// bindings on the written tables, on sockets that read what they are sent.
struct Listener {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int joins = 0;
    int bindings = 0;
    int replies = 0;
    int refused = 0;
    QString refusal;
    qint64 frames = 0;
    int beats = 0;

    // Joins each of `topics` on each of `count` new sockets, the next join with a binding on each
    // table `bindingsOf(joins so far)` names.
    void join(const Server &server, const QString &token, const QStringList &topics, int count,
              const std::function<QStringList(int)> &bindingsOf) {
        for (int t = 0; t < count; ++t) {
            auto ws = std::make_unique<QWebSocket>();
            QWebSocket *raw = ws.get();
            QObject::connect(raw, &QWebSocket::textMessageReceived, [this](const QString &text) {
                if (!text.contains(QLatin1String("\"phx_reply\""))) {
                    ++frames;
                    return;
                }
                const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
                if (reply.value(QLatin1String("topic")).toString() == QLatin1String("phoenix")) {
                    ++beats;
                    return;
                }
                const QJsonObject payload = reply.value(QLatin1String("payload")).toObject();
                ++replies;
                if (payload.value(QLatin1String("status")).toString() != QLatin1String("ok")) {
                    ++refused;
                    refusal =
                        payload.value(QLatin1String("response")).toObject().value(QLatin1String("reason")).toString();
                }
            });
            raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=1.0.0")
                               .arg(server.port)
                               .arg(server.anonKey)));
            EXPECT_TRUE(test::processUntil([&] { return raw->state() == QAbstractSocket::ConnectedState; }, 30s));
            for (const QString &topic : topics) joinOn(*raw, token, topic, bindingsOf(joins++));
            sockets.push_back(std::move(ws));
        }
    }
    // One join on a socket held, with a binding on each of `tables`.
    void joinOn(QWebSocket &socket, const QString &token, const QString &topic, const QStringList &tables) {
        QJsonArray changes;
        bindings += int(tables.size());
        for (const QString &table : tables) {
            changes.append(QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                       {QStringLiteral("schema"), QStringLiteral("public")},
                                       {QStringLiteral("table"), table}});
        }
        const int before = replies;
        socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                                      {QStringLiteral("event"), QStringLiteral("phx_join")},
                                      {QStringLiteral("payload"),
                                       QJsonObject{{QStringLiteral("access_token"), token},
                                                   {QStringLiteral("config"),
                                                    QJsonObject{{QStringLiteral("postgres_changes"), changes}}}}},
                                      {QStringLiteral("ref"), QStringLiteral("1")},
                                      {QStringLiteral("join_ref"), QStringLiteral("1")}})
                .toJson(QJsonDocument::Compact)));
        EXPECT_TRUE(test::processUntil([&] { return replies > before; }, 60s));
    }
    // Waits until the server has answered a heartbeat on every socket it kept: then it has
    // sent all it meant to and cut off those it did not keep.
    void settle() {
        const int before = beats;
        int sent = 0;
        for (const auto &ws : sockets) {
            if (ws->state() != QAbstractSocket::ConnectedState) continue;
            ws->sendTextMessage(
                QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"beat","join_ref":null})"));
            ++sent;
        }
        EXPECT_TRUE(test::processUntil([&] { return beats - before + (sent - open()) >= sent; }, 60s));
    }
    int open() const {
        return int(std::count_if(sockets.begin(), sockets.end(),
                                 [](const auto &ws) { return ws->state() == QAbstractSocket::ConnectedState; }));
    }
};

TEST(StandInSideWork, AWritesSideWorkStaysSmallWhateverIsHeldOrListened) {
    QTemporaryDir dir;
    const QString projectId = newId();
    const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile f(seedPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(seedWorld(projectId)).toJson(QJsonDocument::Compact));
    }
    Server server(seedPath);
    ASSERT_NE(server.port, 0);
    const QString ada = server.signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString ben = server.signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    ASSERT_FALSE(ada.isEmpty());
    ASSERT_FALSE(ben.isEmpty());

    // Ben listens as widely as his bounds let him: every topic he may join, on as many sockets as
    // he may hold, with as many bindings on each written table as he may keep, one a socket (each
    // matching channel is sent every change; a socket holding more would be cut off for what
    // waits for it). Of Ada's private saved filters he may read none.
    constexpr int kSockets = test::Realtime::kMaxSocketsPerMember;
    static_assert(test::Realtime::kMaxBindingsPerTable == kSockets, "one binding of each table a socket");
    const QStringList written{QStringLiteral("messages"),   QStringLiteral("saved_filters"),
                              QStringLiteral("sprints"),    QStringLiteral("releases"),
                              QStringLiteral("work_items"), QStringLiteral("work_item_events"),
                              QStringLiteral("initiatives")};
    const QStringList topics{QStringLiteral("room:") + test::kGeneralId, QStringLiteral("user:") + test::kBobId,
                             QStringLiteral("org:") + test::kOrgId, QStringLiteral("project:") + projectId};
    std::unique_ptr<Listener> benHears;
    // Ben's joins, again once the server has cut his sockets off for what waited for them (a
    // socket is sent at most its bound's worth of one write).
    const auto listen = [&] {
        if (benHears) {
            EXPECT_TRUE(test::processUntil([&] { return benHears->open() == 0; }, 30s));
        }
        benHears = std::make_unique<Listener>();
        benHears->join(server, ben, topics, kSockets,
                       [&](int join) { return join % topics.size() == 0 ? written : QStringList(); });
        EXPECT_EQ(benHears->refused, 0) << qPrintable(benHears->refusal);
        EXPECT_EQ(benHears->bindings, kSockets * written.size());
    };
    const auto rows = [](const std::function<QJsonObject(int)> &row) {
        QJsonArray out;
        for (int i = 0; i < kWritten; ++i) out.append(row(i));
        return out;
    };
    const auto messages = [&] {
        return rows([&](int i) {
            return QJsonObject{{QStringLiteral("id"), newId()},
                               {QStringLiteral("org_id"), test::kOrgId},
                               {QStringLiteral("conversation_id"), test::kGeneralId},
                               {QStringLiteral("kind"), QStringLiteral("text")},
                               {QStringLiteral("body"), QStringLiteral("new %1").arg(i)}};
        });
    };
    // The same kind of write with nobody listening, on this machine now: the bounds below are
    // a multiple of it, so a slower processor is not taken for side work that grew. Side work
    // growing with what is held or heard takes seconds, a hundred times this.
    const Cost alone = measure(server, ada, ben, "POST", QStringLiteral("/rest/v1/messages"), messages());
    ASSERT_EQ(alone.status, 201);
    std::printf("figure: 2,000 messages nobody listens to: server %.0f ms of processor\n", alone.cpuMs);
    listen();
    const QString repeated = QStringLiteral("ENG-0 ").repeated(40000 / 6);
    QString distinct;
    for (int n = 1; distinct.size() < 39990; ++n) distinct += QStringLiteral("ENG-%1 ").arg(n);
    QJsonArray cards;
    for (int i = 0; i < 1000; ++i) cards.append(QStringLiteral("https://h%1.example.org/p").arg(i));
    // Ada's messages of as many cards as the app previews, each of a site of its own.
    QJsonArray carded;
    for (int m = 0; m < 50; ++m) {
        const QString id = newId();
        QJsonArray links;
        for (int i = 0; i < 5; ++i) links.append(QStringLiteral("https://m%1-h%2.example.org/p").arg(m).arg(i));
        ASSERT_EQ(server
                      .call(ada, "POST", QStringLiteral("/rest/v1/rpc/send_message"),
                            QJsonObject{{QStringLiteral("p_conversation_id"), test::kGeneralId},
                                        {QStringLiteral("p_body"), QStringLiteral("links")},
                                        {QStringLiteral("p_link_previews"), links},
                                        {QStringLiteral("p_id"), id}})
                      .status,
                  200);
        carded.append(id);
    }

    struct Case {
        const char *what;
        QByteArray method;
        QString path;
        QJsonValue body;
        int status = 0;  // refused with this, else taken
    };
    const std::vector<Case> cases{
        {"2,000 messages Ben listens to", "POST", QStringLiteral("/rest/v1/messages"), messages()},
        {"2,000 private saved filters Ben may not hear", "POST", QStringLiteral("/rest/v1/saved_filters"),
         rows([&](int i) {
             return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                {QStringLiteral("project_id"), projectId},
                                {QStringLiteral("name"), QStringLiteral("New %1").arg(i)}};
         })},
        {"2,000 sprints", "POST", QStringLiteral("/rest/v1/sprints"), rows([&](int) {
             return QJsonObject{{QStringLiteral("project_id"), projectId}};
         })},
        {"2,000 releases", "POST", QStringLiteral("/rest/v1/releases"), rows([&](int i) {
             return QJsonObject{{QStringLiteral("project_id"), projectId},
                                {QStringLiteral("name"), QStringLiteral("New %1").arg(i)}};
         })},
        {"2,000 work items", "POST", QStringLiteral("/rest/v1/work_items"), rows([&](int i) {
             return QJsonObject{{QStringLiteral("id"), newId()},
                                {QStringLiteral("project_id"), projectId},
                                {QStringLiteral("title"), QStringLiteral("New %1").arg(i)}};
         })},
        {"2,000 work items' descriptions changed", "PATCH",
         QStringLiteral("/rest/v1/work_items?project_id=eq.") + projectId + QStringLiteral("&title=like.New*"),
         QJsonObject{{QStringLiteral("description"), QStringLiteral("changed")}}},
        {"2,000 initiatives", "POST", QStringLiteral("/rest/v1/initiatives"), rows([&](int i) {
             return QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                {QStringLiteral("name"), QStringLiteral("New %1").arg(i)}};
         })},
        {"a 40,000-character body naming ENG-0 over and over", "POST", QStringLiteral("/rest/v1/rpc/send_message"),
         QJsonObject{{QStringLiteral("p_conversation_id"), test::kGeneralId},
                     {QStringLiteral("p_body"), repeated},
                     {QStringLiteral("p_id"), newId()}}},
        {"a 40,000-character body naming thousands of items", "POST", QStringLiteral("/rest/v1/rpc/send_message"),
         QJsonObject{{QStringLiteral("p_conversation_id"), test::kGeneralId},
                     {QStringLiteral("p_body"), distinct},
                     {QStringLiteral("p_id"), newId()}}},
        {"a message with 1,000 preview links", "POST", QStringLiteral("/rest/v1/rpc/send_message"),
         QJsonObject{{QStringLiteral("p_conversation_id"), test::kGeneralId},
                     {QStringLiteral("p_body"), QStringLiteral("links")},
                     {QStringLiteral("p_link_previews"), cards},
                     {QStringLiteral("p_id"), newId()}},
         400},
        {"the pictures of a request's 50 messages of 5 cards each, none drawn before", "POST",
         QStringLiteral("/functions/v1/link-preview"),
         QJsonObject{{QStringLiteral("action"), QStringLiteral("images")}, {QStringLiteral("message_ids"), carded}}},
        {"the pictures of 51 messages", "POST", QStringLiteral("/functions/v1/link-preview"),
         QJsonObject{{QStringLiteral("action"), QStringLiteral("images")},
                     {QStringLiteral("message_ids"), QJsonArray(carded) += newId()}},
         400},
    };
    for (const Case &c : cases) {
        benHears->settle();
        benHears->settle();
        if (benHears->open() < kSockets) listen();
        const Cost cost = measure(server, ada, ben, c.method, c.path, c.body);
        std::printf(
            "figure: %s: %d, server %.0f ms of processor, %lld ms; Ben's read sent %d ms in waited %lld ms; "
            "Ben heard %lld frames, %d of his sockets kept\n",
            c.what, cost.status, cost.cpuMs, qint64(cost.wallMs), kReadAfterMs, qint64(cost.readMs),
            qint64(benHears->frames), benHears->open());
        std::fflush(stdout);
        if (c.status) {
            EXPECT_EQ(cost.status, c.status) << c.what;
        } else {
            EXPECT_GE(cost.status, 200) << c.what;
            EXPECT_LT(cost.status, 300)
                << c.what << ": " << QJsonDocument::fromVariant(cost.body.toVariant()).toJson().left(300).constData();
        }
        // A read sent kReadAfterMs into the write waits for the rest of it. The processor time a
        // write takes is what a busy machine stretches least; a machine loaded past its
        // processors still stretches it some (its caches are shared), so the bound grows with
        // that load, up to twice.
        const double load = std::min(2.0, test::currentSlowdown());
        const double bound = std::max(kReadAfterMs + kReadWaitMs, kTimesAlone * alone.cpuMs) * load;
        EXPECT_LT(cost.cpuMs, bound) << c.what << " (machine " << load << "x slower now, " << alone.cpuMs
                                     << " ms with nobody listening)";
    }
    if (benHears->open() < kSockets) listen();

    // Past his bounds a join is refused as the service refuses a channel: a socket more, or one
    // binding more on a socket he holds.
    Listener more;
    more.join(server, ben, {QStringLiteral("room:") + test::kGeneralId}, 1, [](int) { return QStringList(); });
    EXPECT_EQ(more.refused, 1);
    benHears->joinOn(*benHears->sockets.front(), ben, QStringLiteral("org:") + test::kOrgId,
                     {QStringLiteral("messages")});
    EXPECT_EQ(benHears->refused, 1);
    EXPECT_TRUE(benHears->refusal.startsWith(QLatin1String("ChannelRateLimitReached")))
        << qPrintable(benHears->refusal);
    std::printf("figure: past Ben's bounds: \"%s\", \"%s\"\n", qPrintable(more.refusal), qPrintable(benHears->refusal));
}

// The server's resident memory, in MiB.
double residentMiB(const Server &server) {
    QFile f(QStringLiteral("/proc/%1/status").arg(server.process->processId()));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

QJsonObject importRow(int n, const QJsonArray &labels, const QJsonObject &custom = {}) {
    QJsonObject row{{QStringLiteral("row"), n}, {QStringLiteral("id"), newId()},
                    {QStringLiteral("title"), QStringLiteral("Imported %1").arg(n)}, {QStringLiteral("labels"), labels}};
    if (!custom.isEmpty()) row.insert(QStringLiteral("custom"), custom);
    return row;
}

QJsonArray labelNames(const QString &prefix, int count) {
    QJsonArray out;
    for (int i = 0; i < count; ++i) out.append(QStringLiteral("%1 %2").arg(prefix).arg(i));
    return out;
}

// What a filter's pattern, an import, a key lookup and a search cost is counted by what they do,
// and the table's caps hold for every writer: each case below, with 20,000 items held, leaves
// another member's plain read sent just after it waiting no more than 100 ms beyond that read
// alone. An import meets the caps REST meets, with the cap named in the row's error.
TEST(StandInSideWork, NoFilterImportLookupOrSearchHoldsAnotherMember) {
    QTemporaryDir dir;
    const QString projectId = newId();
    QJsonObject seed = seedWorld(projectId);
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    // Ada has reported all but ten of the items a member keeps.
    constexpr int kFree = 10;
    QJsonArray items = tables.value(QLatin1String("work_items")).toArray();
    for (int i = 0; i < items.size() && i < kHeld - kFree; ++i) {
        QJsonObject item = items.at(i).toObject();
        item.insert(QStringLiteral("reporter_id"), test::kAliceId);
        items.replace(i, item);
    }
    tables.insert(QStringLiteral("work_items"), items);
    // Ten of her messages of 40,000 a's, and 1,600 long ones, half of them with accents to fold, in
    // #board (which Ben is not in).
    QJsonArray messages = tables.value(QLatin1String("messages")).toArray();
    const auto message = [&](const QString &body) {
        messages.append(QJsonObject{{QStringLiteral("id"), newId()},
                                    {QStringLiteral("org_id"), test::kOrgId},
                                    {QStringLiteral("conversation_id"), test::kBoardId},
                                    {QStringLiteral("sender_id"), test::kAliceId},
                                    {QStringLiteral("kind"), QStringLiteral("text")},
                                    {QStringLiteral("body"), body},
                                    {QStringLiteral("parent_id"), QJsonValue::Null}});
    };
    for (int i = 0; i < 10; ++i) message(QString(40000, QLatin1Char('a')));
    for (int i = 0; i < 1600; ++i)
        message((i % 2 ? QStringLiteral("Déjà vu %1 ").arg(i) : QStringLiteral("Plain words %1 ").arg(i)).repeated(800));
    tables.insert(QStringLiteral("messages"), messages);
    seed.insert(QStringLiteral("tables"), tables);
    const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile f(seedPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(seed).toJson(QJsonDocument::Compact));
    }
    Server server(seedPath);
    ASSERT_NE(server.port, 0);
    const QString ada = server.signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString ben = server.signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));
    ASSERT_FALSE(ada.isEmpty());
    ASSERT_FALSE(ben.isEmpty());
    const Server::Reply enabled = server.call(ada, "POST", QStringLiteral("/rest/v1/rpc/enable_project"),
                                              QJsonObject{{QStringLiteral("p_channel_id"), test::kBoardId},
                                                          {QStringLiteral("p_key"), QStringLiteral("BRD")},
                                                          {QStringLiteral("p_template_key"), QStringLiteral("design")},
                                                          {QStringLiteral("p_options"), QJsonObject{}}});
    ASSERT_EQ(enabled.status, 200) << QJsonDocument(enabled.body.toObject()).toJson().constData();
    const QString board = server.call(ada, "GET", QStringLiteral("/rest/v1/projects?select=id&channel_id=eq.") + test::kBoardId)
                              .body.toArray()
                              .at(0)
                              .toObject()
                              .value(QLatin1String("id"))
                              .toString();
    ASSERT_FALSE(board.isEmpty());
    const QString fieldId = newId();
    const Server::Reply field = server.call(ada, "POST", QStringLiteral("/rest/v1/custom_field_defs"),
                                            QJsonObject{{QStringLiteral("id"), fieldId},
                                                        {QStringLiteral("project_id"), board},
                                                        {QStringLiteral("name"), QStringLiteral("Colours")},
                                                        {QStringLiteral("kind"), QStringLiteral("multi_select")},
                                                        {QStringLiteral("options"), QJsonArray{}}});
    ASSERT_EQ(field.status, 201) << QJsonDocument(field.body.toObject()).toJson().constData();

    // Ben's read alone, the slowest of a few: what the cases' reads are measured against.
    qint64 idle = 0;
    for (int i = 0; i < 5; ++i) {
        Exchange e(server.port, "GET", QStringLiteral("/rest/v1/orgs?select=id"), server.keys(ben), QByteArray());
        test::processUntil([&] { return e.done(); }, 1min);
        idle = std::max(idle, e.ms);
    }
    const QString longPiece = QStringLiteral("*") + QString(19999, QLatin1Char('a')) + QStringLiteral("_b*");
    const QString inBoard = QStringLiteral("&conversation_id=eq.") + test::kBoardId;
    const auto importing = [&](const QJsonArray &rows, bool dryRun) {
        return QJsonObject{{QStringLiteral("p_project_id"), board},
                           {QStringLiteral("p_rows"), rows},
                           {QStringLiteral("p_options"),
                            QJsonObject{{QStringLiteral("dry_run"), dryRun},
                                        {QStringLiteral("create"), QJsonObject{{QStringLiteral("labels"), true},
                                                                               {QStringLiteral("options"), true}}}}}};
    };
    QJsonArray manyRows;
    for (int r = 0; r < 250; ++r) manyRows.append(importRow(r, labelNames(QStringLiteral("many %1").arg(r), 15)));
    QJsonArray plainRows;
    for (int r = 0; r < 250; ++r) plainRows.append(importRow(r, {}));
    QJsonArray refs;
    for (int n = 1; n <= 100; ++n) refs.append(QStringLiteral("ENG-%1").arg(n * 150));
    struct Case {
        const char *what;
        const QString &token;
        QByteArray method;
        QString path;
        QJsonValue body;
        std::function<void(const Server::Reply &)> check;
    };
    const auto results = [](const Server::Reply &r) { return r.body.toObject().value(QLatin1String("results")).toArray(); };
    const auto error = [&](const Server::Reply &r, int i) {
        return results(r).at(i).toObject().value(QLatin1String("error")).toString();
    };
    const std::vector<Case> cases{
        {"a like pattern of 20,000 characters with '_' over 40,000-character bodies", ada, "GET",
         QStringLiteral("/rest/v1/messages?select=id&body=like.") + longPiece + inBoard, {}, {}},
        {"the same as ilike in an or group", ada, "GET",
         QStringLiteral("/rest/v1/messages?select=id&or=(body.ilike.") + longPiece + QStringLiteral(",kind.eq.none)") + inBoard,
         {}, {}},
        {"the same as a PATCH's filter", ada, "PATCH",
         QStringLiteral("/rest/v1/messages?body=like.") + longPiece + inBoard,
         QJsonObject{{QStringLiteral("body"), QStringLiteral("changed")}}, {}},
        {"the same as an embed's filter", ada, "GET",
         QStringLiteral("/rest/v1/conversations?select=id,messages(id)&id=eq.") + test::kBoardId +
             QStringLiteral("&messages.body=ilike.") + longPiece,
         {}, {}},
        {"an import row naming 3,900 new labels", ada, "POST", QStringLiteral("/rest/v1/rpc/import_work_items"),
         importing(QJsonArray{importRow(0, labelNames(QStringLiteral("wide"), 3900))}, false),
         [&](const Server::Reply &r) { EXPECT_EQ(error(r, 0), QStringLiteral("work_limit_reached:labels")); }},
        {"a dry run of 250 rows of 15 new labels each", ada, "POST", QStringLiteral("/rest/v1/rpc/import_work_items"),
         importing(manyRows, true), {}},
        {"a row of the project's 100 labels and three new options, then one more label", ada, "POST",
         QStringLiteral("/rest/v1/rpc/import_work_items"),
         importing(QJsonArray{importRow(0, labelNames(QStringLiteral("kept"), 100),
                                        QJsonObject{{fieldId, QJsonArray{QStringLiteral("Red"), QStringLiteral("Green"),
                                                                         QStringLiteral("Blue")}}}),
                              importRow(1, QJsonArray{QStringLiteral("one too many")})},
                   false),
         [&](const Server::Reply &r) {
             EXPECT_EQ(results(r).at(0).toObject().value(QLatin1String("status")).toString(), QStringLiteral("ok"))
                 << error(r, 0).toStdString();
             EXPECT_EQ(error(r, 1), QStringLiteral("work_limit_reached:labels"));
         }},
        {"250 rows, past the items Ada keeps", ada, "POST", QStringLiteral("/rest/v1/rpc/import_work_items"),
         importing(plainRows, false),
         [&](const Server::Reply &r) {
             EXPECT_EQ(r.body.toObject().value(QLatin1String("totals")).toObject().value(QLatin1String("imported")).toInt(),
                       kFree - 1);
             EXPECT_EQ(error(r, kFree - 1), QStringLiteral("work_items keeps at most 20000 rows of a member"));
         }},
        {"100 item keys peeked", ben, "POST", QStringLiteral("/rest/v1/rpc/work_ref_peeks"),
         QJsonObject{{QStringLiteral("p_org_id"), test::kOrgId}, {QStringLiteral("p_refs"), refs}},
         [](const Server::Reply &r) { EXPECT_EQ(r.body.toArray().size(), 100); }},
        {"the first search over 1,600 long messages", ada, "POST", QStringLiteral("/rest/v1/rpc/search_messages"),
         QJsonObject{{QStringLiteral("p_org_id"), test::kOrgId}, {QStringLiteral("p_query"), QStringLiteral("deja")},
                     {QStringLiteral("p_limit"), 100}},
         [](const Server::Reply &r) { EXPECT_EQ(r.body.toArray().size(), 100); }},
    };
    const double before = residentMiB(server);
    for (const Case &c : cases) {
        const Cost cost = measure(server, c.token, ben, c.method, c.path, c.body, 20);
        const double load = std::min(2.0, test::currentSlowdown());
        std::printf("figure: %s: %d, server %.0f ms of processor, %lld ms; Ben's read waited %lld ms (alone %lld ms)\n",
                    c.what, cost.status, cost.cpuMs, qint64(cost.wallMs), qint64(cost.readMs), qint64(idle));
        std::fflush(stdout);
        EXPECT_LT(cost.status, 500) << c.what;
        // The server answers one request at a time, so Ben waits for what the request costs it;
        // that cost is counted in its processor time, which a loaded machine stretches far less
        // than the time on the clock (printed above). The faults this holds off took seconds.
        EXPECT_LT(cost.cpuMs, kSideWorkCpuMs * load) << c.what << " (Ben waited " << cost.readMs << " ms)";
        if (c.check) c.check({cost.status, cost.body});
    }
    const double after = residentMiB(server);
    std::printf("figure: resident memory around the cases %.0f -> %.0f MiB\n", before, after);
    EXPECT_LT(after - before, 200.0);
    // What the imports left: the project's 100 labels, the three options all kept and named by the
    // item, and REST refusing Ada one item more, as the import did.
    const Server::Reply labels = server.call(ada, "GET", QStringLiteral("/rest/v1/labels?select=id&project_id=eq.") + board);
    EXPECT_EQ(labels.body.toArray().size(), 100);
    const Server::Reply def =
        server.call(ada, "GET", QStringLiteral("/rest/v1/custom_field_defs?select=options&id=eq.") + fieldId);
    const QJsonArray options = def.body.toArray().at(0).toObject().value(QLatin1String("options")).toArray();
    EXPECT_EQ(options.size(), 3);
    const Server::Reply item = server.call(
        ada, "GET", QStringLiteral("/rest/v1/work_items?select=custom&title=eq.Imported%200&project_id=eq.") + board);
    const QJsonArray chosen =
        item.body.toArray().at(0).toObject().value(QLatin1String("custom")).toObject().value(fieldId).toArray();
    ASSERT_EQ(chosen.size(), 3);
    for (const QJsonValue &id : chosen) {
        EXPECT_TRUE(std::any_of(options.begin(), options.end(),
                                [&](const QJsonValue &o) { return o.toObject().value(QLatin1String("id")) == id; }))
            << "an option id that is nowhere: " << id.toString().toStdString();
    }
    const Server::Reply more = server.call(ada, "POST", QStringLiteral("/rest/v1/work_items"),
                                           QJsonObject{{QStringLiteral("id"), newId()},
                                                       {QStringLiteral("project_id"), board},
                                                       {QStringLiteral("title"), QStringLiteral("One more")}});
    EXPECT_EQ(more.status, 400);
}

}  // namespace
}  // namespace vantery::side_work
