// Two clients against one stand-in backend in its own process: one sends 1,300 messages, the
// other pulls them in rounds of three pages and is killed again and again at a chosen point of
// a round (asking for a page, or applying the page that just came); after a last undisturbed
// run it holds exactly the rows of a client never killed.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <cstdio>

#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/api/sync_test_support.h"
#include "vantery/core/sync/pull/pull_test_support.h"
#include "tests/support/test_paths.h"

namespace vantery::sync {
namespace {

using namespace sync_test;

struct ChildRun {
    int exitCode = -1;
    bool killed = false;
};

// Runs the child; with `killAfter`, kills it right after the child's `killAfter`-th report
// ("asking" or "fetched") unless it ended before.
ChildRun runChild(const QStringList &args, std::optional<int> killAfter) {
    QProcess child;
    child.start(vantery::test::besideTest(VANTERY_SYNC_KILL_CHILD), args);
    EXPECT_TRUE(child.waitForStarted());
    ChildRun run;
    if (killAfter) {
        int reports = 0;
        const bool reached = test::processUntil(
            [&] {
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine().trimmed();
                    reports += line == "asking" || line == "fetched" ? 1 : 0;
                }
                return reports >= *killAfter || child.state() == QProcess::NotRunning;
            },
            std::chrono::minutes(2));
        EXPECT_TRUE(reached) << "no progress within two minutes";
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
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER),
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

    EXPECT_EQ(runChild(args(steady), std::nullopt).exitCode, 0);

    // Killed after its 1st to 4th report: during the first ask, while applying a page, or
    // asking for the next one after a commit. The runs go on until one finished on its own
    // (the copy is current) and enough of them were killed; the limit only stops a client that
    // makes no progress.
    int kills = 0;
    int runs = 0;
    bool finished = false;
    for (int run = 0; run < 100 && (!finished || kills < 6); ++run, ++runs) {
        const ChildRun outcome = runChild(args(killed), int(QRandomGenerator::global()->bounded(1, 5)));
        kills += outcome.killed ? 1 : 0;
        if (!outcome.killed) {
            ASSERT_EQ(outcome.exitCode, 0) << "run " << run;
            finished = true;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(kills, 6);
    std::printf("sync kill: %d runs, %d killed\n", runs, kills);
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
