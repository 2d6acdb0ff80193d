// Kills a process that queues and replays entries again and again, each time right after it
// reported a chosen number of committed or replayed entries, until enough entries were
// committed; then lets a last one finish: nothing committed is lost or delivered twice, rows
// keep their order, and an entry caught in flight comes back with one more attempt.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "tests/support/task_helpers.h"
#include "tests/support/test_paths.h"

namespace vantery::outbox {
namespace {

QJsonArray serverRows(const QUrl &base, const QString &key) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(base.toString() + QStringLiteral("/rest/v1/schedules?select=*")));
    request.setRawHeader("apikey", key.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkReply *reply = network.get(request);
    test::processUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10));
    const QJsonArray rows = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    return rows;
}

TEST(OutboxKillTest, CommittedEntriesSurviveKillsAndReplayExactlyOnceInOrder) {
    QTemporaryDir dir;
    const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile seed(seedFile);
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write("{}");
    }
    QProcess server;
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {seedFile});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(ready.value(QLatin1String("url")).toString());
    const QString key = ready.value(QLatin1String("service_key")).toString();
    const QString db = dir.filePath(QStringLiteral("org.db"));
    const QString log = dir.filePath(QStringLiteral("child.log"));

    // Lines of `kind` the children wrote from byte `from` of the log on (the newline before
    // `from` is read too, as every line is found after one).
    const auto logged = [&](qint64 from, const QByteArray &kind) {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(std::max<qint64>(0, from - 1))) {
            return qsizetype(0);
        }
        return f.readAll().count("\n" + kind + ' ');
    };
    const auto logSize = [&] { return QFileInfo(log).size(); };
    const auto runChild = [&](int count) {
        auto child = std::make_unique<QProcess>();
        child->start(vantery::test::besideTest(VANTERY_OUTBOX_KILL_CHILD),
                     {db, url.toString(), key, log, QString::number(count)});
        EXPECT_TRUE(child->waitForStarted());
        return child;
    };
    {
        // Every line starts after a newline, the first one too.
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\n");
    }

    // Each round is killed right after its child reported 1 to 8 entries committed, or 1 to 8
    // handed to the handler (the one just handed over is then in flight). Rounds go on until
    // enough entries were committed, however slow the machine; the limit only stops a child
    // that makes no progress at all.
    constexpr qsizetype kEntries = 120;
    int rounds = 0;
    int kills = 0;
    while (logged(0, "enqueued") < kEntries && rounds < 2000) {
        ++rounds;
        const qint64 from = logSize();
        const QByteArray kind = QRandomGenerator::global()->bounded(2) ? "enqueued" : "replayed";
        const int reports = int(QRandomGenerator::global()->bounded(1, 9));
        const auto child = runChild(8);
        const bool reached = test::processUntil(
            [&] { return child->state() == QProcess::NotRunning || logged(from, kind) >= reports; },
            std::chrono::minutes(2));
        EXPECT_TRUE(reached) << "round " << rounds << ": no " << kind.constData() << " line within two minutes";
        if (child->state() != QProcess::NotRunning && child->processId() > 0) {
            ::kill(pid_t(child->processId()), SIGKILL);
            ++kills;
            EXPECT_TRUE(child->waitForFinished(60000));
        } else {
            // Entries of one row folded into fewer replays than were waited for: the child
            // drained its queue and ended, as it should.
            EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << "round " << rounds;
            EXPECT_EQ(child->exitCode(), 0) << "round " << rounds << ": " << child->readAllStandardError().constData();
        }
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(kills, rounds / 2);
    std::printf("outbox kill: %d rounds, %d killed, %lld entries committed\n", rounds, kills,
                static_cast<long long>(logged(0, "enqueued")));
    // The last child replays what the killed ones left: on a loaded machine a backlog of dozens
    // at a second or more each. It is waited on as long as it makes progress: no line for longer
    // than the longest pause between tries (a minute) is a stall.
    const qint64 lastFrom = logSize();
    const auto lastStarted = std::chrono::steady_clock::now();
    const auto last = runChild(0);
    qint64 seen = logSize();
    std::chrono::steady_clock::time_point moved = lastStarted;
    const bool finished = test::processUntil(
        [&] {
            if (logSize() != seen) {
                seen = logSize();
                moved = std::chrono::steady_clock::now();
            }
            return last->state() == QProcess::NotRunning ||
                   std::chrono::steady_clock::now() - moved > std::chrono::seconds(90);
        },
        std::chrono::hours(1));
    EXPECT_TRUE(finished && last->state() == QProcess::NotRunning) << "the last child stopped making progress";
    if (last->state() != QProcess::NotRunning) {
        last->kill();
        last->waitForFinished(10000);
    }
    std::printf("outbox kill: the last child replayed %lld entries in %.1f s\n",
                static_cast<long long>(logged(lastFrom, "replayed")),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - lastStarted).count());
    if (HasFailure()) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = f.readAll().split('\n');
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - 80); i < lines.size(); ++i) {
                std::printf("child log: %s\n", lines[i].constData());
            }
        }
    }
    EXPECT_EQ(last->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(last->exitCode(), 0);

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    std::set<qint64> enqueued;
    std::set<qint64> replayed;
    std::map<qint64, qint64> expectAttempts;  // seq -> attempts its next replay must carry
    int inflightSeen = 0;
    int checkedReplays = 0;
    bool drained = false;
    for (const QByteArray &line : logFile.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2) {
            continue;
        }
        const qint64 seq = parts[1].toLongLong();
        if (parts[0] == "enqueued") {
            enqueued.insert(seq);
        } else if (parts[0] == "inflight") {
            ++inflightSeen;
            expectAttempts[seq] = parts[2].toLongLong() + 1;
        } else if (parts[0] == "replayed") {
            replayed.insert(seq);
            if (const auto it = expectAttempts.find(seq); it != expectAttempts.end()) {
                EXPECT_EQ(parts[2].toLongLong(), it->second) << "seq " << seq;
                expectAttempts.erase(it);
                ++checkedReplays;
            }
        } else if (parts[0] == "left") {
            drained = seq == 0;
        }
    }
    EXPECT_TRUE(drained);
    EXPECT_GE(qsizetype(enqueued.size()), kEntries);
    EXPECT_GT(inflightSeen, 0);
    EXPECT_GT(checkedReplays, 0);

    const QJsonArray rows = serverRows(url, key);
    std::map<qint64, int> delivered;
    std::map<QString, qint64> lastSeqOfRow;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const qint64 seq = row.value(QLatin1String("seq")).toInteger();
        delivered[seq] += 1;
        // The server keeps rows in first-insert order: one row's entries arrived in seq order.
        const QString entity = row.value(QLatin1String("entity")).toString();
        EXPECT_GT(seq, lastSeqOfRow[entity]) << entity.toStdString();
        lastSeqOfRow[entity] = seq;
        EXPECT_TRUE(enqueued.count(seq) || replayed.count(seq)) << "unknown seq " << seq;
    }
    for (qint64 seq : enqueued) {
        EXPECT_EQ(delivered[seq], 1) << "seq " << seq;
    }

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(5000));
}

}  // namespace
}  // namespace vantery::outbox
