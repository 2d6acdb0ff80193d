// The standalone server's state file: what clients wrote survives a SIGTERM and a SIGKILL
// (through the periodic write), sessions, sync cursors and the port stay the same across a
// restart, and a damaged file stops the start instead of being replaced by the seed.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <memory>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/http_client.h"
#include "tests/support/test_paths.h"

namespace vantery {
namespace {

struct Server {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QUrl url;
    QString anonKey;
    QString serviceKey;

    explicit Server(const QString &state) {
        process->start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER),
                       {qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json"),
                        QStringLiteral("--state"), state});
        EXPECT_TRUE(process->waitForStarted());
        EXPECT_TRUE(test::processUntil(
            [&] { return process->canReadLine() || process->state() == QProcess::NotRunning; },
            std::chrono::minutes(1)));
        const QJsonObject ready = QJsonDocument::fromJson(process->readLine()).object();
        url = QUrl(ready.value(QLatin1String("url")).toString());
        anonKey = ready.value(QLatin1String("anon_key")).toString();
        serviceKey = ready.value(QLatin1String("service_key")).toString();
    }
    // A request with the service key to the storage API below /storage/v1/object/.
    HttpResponse object(const QByteArray &method, const QString &path, const QByteArray &body = {}) const {
        HttpRequest request;
        request.method = method;
        request.url = url.resolved(QStringLiteral("/storage/v1/object/") + path);
        if (!body.isEmpty()) request.body = body;
        request.setHeader("apikey", serviceKey.toUtf8());
        request.setHeader("Authorization", "Bearer " + serviceKey.toUtf8());
        request.setHeader("Content-Type", "video/mp4");
        QtHttpClient http;
        return test::await(http.send(request));
    }
    void stop(int signal) {
        ::kill(pid_t(process->processId()), signal);
        EXPECT_TRUE(process->waitForFinished(60000));
    }
};

QJsonObject pull(SupabaseClient &client, const QJsonValue &cursor) {
    return test::await(client.rpc(QStringLiteral("sync_pull"), QJsonObject{{QStringLiteral("p_org_id"), test::kOrgId},
                                                                            {QStringLiteral("p_cursor"), cursor},
                                                                            {QStringLiteral("p_limit"), 500},
                                                                            {QStringLiteral("p_schema"), 1}}))
        .toObject();
}

struct Member : test::WorldClient {
    Member(const Server &server, const QString &email, const QString &password)
        : WorldClient(server.url, server.anonKey) {
        test::await(client->auth().signInWithPassword(email, password));
    }
    QJsonObject pull(const QJsonValue &cursor) { return vantery::pull(*client, cursor); }
    QString send(const QString &body) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test::await(client->rpc(QStringLiteral("send_message"),
                                QJsonObject{{QStringLiteral("p_conversation_id"), test::kGeneralId},
                                            {QStringLiteral("p_body"), body},
                                            {QStringLiteral("p_id"), id}}));
        return id;
    }
};

// The ids of the messages a page of the change log names.
QStringList messageIds(const QJsonObject &page) {
    QStringList ids;
    for (const QJsonValue &c : page.value(QLatin1String("changes")).toArray()) {
        if (c.toObject().value(QLatin1String("t")).toString() == QLatin1String("messages")) {
            ids << c.toObject().value(QLatin1String("id")).toString();
        }
    }
    return ids;
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(StandInServerState, WritesSurviveRestartsWithTheirSessionsAndCursors) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));

    // A first start has no file yet: the seed, written out at once.
    Server first(state);
    ASSERT_TRUE(first.url.isValid());
    EXPECT_TRUE(QFile::exists(state));
    EXPECT_EQ(QFileInfo(state).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    Member bob(first, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString cursor = bob.pull(QJsonValue::Null).value(QLatin1String("cursor")).toString();
    const QString beforeKill = Member(first, test::aliceEmail(), QStringLiteral("alice-pass-1")).send("before a kill");
    const QString refresh = bob.client->auth().currentSession()->refreshToken;
    // Killed without a chance to write: only the periodic write keeps the message.
    ASSERT_TRUE(test::processUntil([&] { return readAll(state).contains(beforeKill.toUtf8()); },
                                   std::chrono::minutes(1)));
    first.stop(SIGKILL);

    Server second(state);
    ASSERT_TRUE(second.url.isValid());
    // Back on the port the state file kept, where the running apps look for it.
    EXPECT_EQ(second.url.port(), first.url.port());
    // Bob's session from before goes on; his cursor still finds the message.
    test::WorldClient bobAgain(second.url, second.anonKey);
    test::await(bobAgain.client->auth().setSession(refresh));
    EXPECT_EQ(messageIds(pull(*bobAgain.client, cursor)), QStringList{beforeKill});
    // Written and stopped at once: the write on SIGTERM keeps it.
    const QString beforeStop = Member(second, test::aliceEmail(), QStringLiteral("alice-pass-1")).send("before a stop");
    second.stop(SIGTERM);
    EXPECT_EQ(second.process->exitCode(), 0);

    Server third(state);
    EXPECT_EQ(third.url.port(), first.url.port());
    Member bobThird(third, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QJsonObject all = bobThird.pull(cursor);
    EXPECT_EQ(messageIds(all), (QStringList{beforeKill, beforeStop}));
    // New changes follow the old ones in the log.
    const QString after = Member(third, test::aliceEmail(), QStringLiteral("alice-pass-1")).send("after");
    EXPECT_EQ(messageIds(bobThird.pull(all.value(QLatin1String("cursor")))), QStringList{after});
    third.stop(SIGTERM);
}

// Stored files stay out of the state file: each is written once into the folder beside it, which
// the state names; a restart after a SIGKILL serves the same bytes, and a removed file's copy goes.
TEST(StandInServerState, StoredFilesLiveBesideTheStateFile) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QDir objects(state + QStringLiteral(".objects"));
    Server first(state);
    const QByteArray video = QByteArray(3 * 1024 * 1024, 'v') + "the end";
    ASSERT_EQ(first.object("POST", QStringLiteral("files/org/kept.mp4"), video).status, 200);
    ASSERT_EQ(first.object("POST", QStringLiteral("files/org/gone.mp4"), "short").status, 200);
    const auto files = [&] { return objects.entryList(QDir::Files).size(); };
    ASSERT_TRUE(test::processUntil([&] { return files() == 2 && readAll(state).contains("gone.mp4"); },
                                   std::chrono::minutes(1)));
    EXPECT_LT(QFileInfo(state).size(), 1024 * 1024);
    EXPECT_EQ(QFileInfo(objects.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    ASSERT_EQ(first.object("DELETE", QStringLiteral("files/org/gone.mp4")).status, 200);
    ASSERT_TRUE(test::processUntil([&] { return files() == 1 && !readAll(state).contains("gone.mp4"); },
                                   std::chrono::minutes(1)));
    first.stop(SIGKILL);

    Server second(state);
    const HttpResponse kept = second.object("GET", QStringLiteral("authenticated/files/org/kept.mp4"));
    EXPECT_EQ(kept.status, 200);
    EXPECT_TRUE(kept.body == video);
    EXPECT_EQ(second.object("GET", QStringLiteral("authenticated/files/org/gone.mp4")).status / 100, 4);
    second.stop(SIGTERM);
    EXPECT_EQ(second.process->exitCode(), 0);
}

TEST(StandInServerState, ADamagedStateFileStopsTheStartAndIsKept) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"world\": ");
    }
    QProcess server;
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER),
                 {qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json"),
                  QStringLiteral("--state"), state});
    ASSERT_TRUE(server.waitForFinished(60000));
    EXPECT_EQ(server.exitCode(), 2);
    EXPECT_TRUE(server.readAllStandardError().contains("state file"));
    EXPECT_EQ(readAll(state), QByteArray("{\"world\": "));
}

}  // namespace
}  // namespace vantery
