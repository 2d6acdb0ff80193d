// Kills a process that queues and replays entries, 200 times at random moments, then lets a
// last one finish: nothing committed is lost or delivered twice, rows keep their order, and
// an entry caught in flight comes back with one more attempt.

#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <algorithm>
#include <map>
#include <set>

#include "tests/support/task_helpers.h"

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
    server.start(QStringLiteral(VANTERY_STAND_IN_SERVER), {seedFile});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }));
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(ready.value(QLatin1String("url")).toString());
    const QString key = ready.value(QLatin1String("service_key")).toString();
    const QString db = dir.filePath(QStringLiteral("org.db"));
    const QString log = dir.filePath(QStringLiteral("child.log"));

    int kills = 0;
    auto runChild = [&](int count, std::optional<int> killAfterMs) {
        QProcess child;
        child.start(QStringLiteral(VANTERY_OUTBOX_KILL_CHILD), {db, url.toString(), key, log, QString::number(count)});
        EXPECT_TRUE(child.waitForStarted());
        if (killAfterMs) {
            test::processUntil([&] { return child.state() == QProcess::NotRunning; },
                               std::chrono::milliseconds(*killAfterMs));
            const qint64 pid = child.processId();
            if (child.state() != QProcess::NotRunning && pid > 0) {
                ::kill(pid_t(pid), SIGKILL);
                ++kills;
            }
        }
        if (child.state() != QProcess::NotRunning) {
            EXPECT_TRUE(child.waitForFinished(60000));
        }
        return child.exitCode();
    };
    // How long an uninterrupted round takes here, so the kills land inside rounds on a fast
    // machine as on a slow one.
    std::vector<qint64> took;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        runChild(8, std::nullopt);
        took.push_back(timer.elapsed());
    }
    // The fastest of them, so that a round that runs quicker than usual is still killed.
    const int killWindow = std::max(12, int(*std::min_element(took.begin(), took.end()) * 7 / 10));
    // Entries written so far; a busy machine starts children slowly, so more rounds may be
    // needed before enough entries were committed between the kills.
    const auto enqueuedSoFar = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("enqueued ") : qsizetype(0);
    };
    for (int round = 0; round < 200 || (round < 800 && enqueuedSoFar() <= 100); ++round) {
        runChild(8, int(QRandomGenerator::global()->bounded(5, killWindow)));
    }
    EXPECT_EQ(runChild(0, std::nullopt), 0);
    EXPECT_GT(kills, 150);  // most rounds die mid-way, not after draining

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
    EXPECT_GT(enqueued.size(), 100u);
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
