// Two clients against one stand-in backend in its own process: one sends 1,300 messages, the
// other pulls them in rounds of three pages and is killed at random moments in the middle of
// rounds; after a last undisturbed run it holds exactly the rows of a client never killed.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/api/sync_test_support.h"
#include "vantery/core/sync/pull/pull_test_support.h"

namespace vantery::sync {
namespace {

using namespace sync_test;

struct ChildRun {
    int exitCode = -1;
    bool killed = false;
};

ChildRun runChild(const QStringList &args, std::optional<int> killAfterMs) {
    QProcess child;
    child.start(QStringLiteral(VANTERY_SYNC_KILL_CHILD), args);
    EXPECT_TRUE(child.waitForStarted());
    ChildRun run;
    if (killAfterMs) {
        test::processUntil([&] { return child.state() == QProcess::NotRunning; },
                           std::chrono::milliseconds(*killAfterMs));
        if (child.state() != QProcess::NotRunning && child.processId() > 0) {
            ::kill(pid_t(child.processId()), SIGKILL);
            run.killed = true;
        }
    }
    if (child.state() != QProcess::NotRunning) {
        EXPECT_TRUE(child.waitForFinished(120000));
    }
    run.exitCode = run.killed ? -1 : child.exitCode();
    return run;
}

QStringList rowsOf(const QString &file, const QString &sql) {
    local_db::OrgDatabase db(local_db::openEncryptedExecutor(file, QByteArray(32, '\x17')), std::nullopt);
    test::await(db.ensureOpen());
    return pull_test::texts(db, sql);
}

TEST(SyncKillTest, AClientKilledInTheMiddleOfRoundsEndsWithTheSameRows) {
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(VANTERY_STAND_IN_SERVER),
                 {qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json")});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(ready.value(QLatin1String("url")).toString());
    const QString anon = ready.value(QLatin1String("anon_key")).toString();

    const QString killed = dir.filePath(QStringLiteral("killed.db"));
    const QString steady = dir.filePath(QStringLiteral("steady.db"));
    const auto args = [&](const QString &db) {
        return QStringList{db, url.toString(), anon, bobEmail(), QStringLiteral("bob-pass-1"), kOrg};
    };
    ASSERT_EQ(runChild(args(killed) << QStringLiteral("init"), std::nullopt).exitCode, 0);
    ASSERT_EQ(runChild(args(steady) << QStringLiteral("init"), std::nullopt).exitCode, 0);

    // The other client writes; 1,300 messages make a round of three pages.
    Client alice(url, anon);
    test::await(alice.client->auth().signInWithPassword(aliceEmail(), QStringLiteral("alice-pass-1")));
    for (int i = 0; i < 1300; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test::await(alice.client->rpc(
            QStringLiteral("send_message"),
            QJsonObject{{"p_conversation_id", kGeneral}, {"p_body", QStringLiteral("note %1").arg(i)}, {"p_id", id}}));
    }

    // The client never killed runs first: its time sets the kill window, so that a fast machine
    // (which finishes the whole round in a few dozen milliseconds) still kills mid-round.
    QElapsedTimer steadyTime;
    steadyTime.start();
    EXPECT_EQ(runChild(args(steady), std::nullopt).exitCode, 0);
    const int full = int(steadyTime.elapsed());
    const int earliest = std::max(5, full / 10);
    const int latest = std::max(earliest + 1, full * 9 / 10);

    int kills = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        kills += runChild(args(killed), int(QRandomGenerator::global()->bounded(earliest, latest))).killed ? 1 : 0;
    }
    EXPECT_GT(kills, 0);
    EXPECT_EQ(runChild(args(killed), std::nullopt).exitCode, 0);

    const QString messages = QStringLiteral("SELECT id || ' ' || body || ' ' || local_state FROM messages ORDER BY id");
    const QStringList got = rowsOf(killed, messages);
    EXPECT_EQ(got.size(), 1300);
    EXPECT_EQ(got, rowsOf(steady, messages));
    EXPECT_EQ(rowsOf(killed, QStringLiteral("SELECT cursor || ' ' || ifnull(round_after, '-') FROM sync_state")),
              rowsOf(steady, QStringLiteral("SELECT cursor || ' ' || ifnull(round_after, '-') FROM sync_state")));

    server.terminate();
    server.waitForFinished(10000);
}

}  // namespace
}  // namespace vantery::sync
