// Kills a device while it sends a message with a PDF: after the ticket, after the PUT, after the
// completion, after the send was answered but before the final writes, and after them. The
// restarted device resumes at the recorded step, never PUTs again once the bytes went up, and
// the stand-in holds the message exactly once, with its file ready.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include "tests/support/task_helpers.h"
#include "tests/support/test_paths.h"

namespace vantery::messages {
namespace {

// Reads with the service key, so the rows are what the server holds rather than what a user may
// see. A reply that isn't a JSON array gives an empty list, which the size checks in the test
// catch.
QJsonArray rowsOf(const QUrl &base, const QString &key, const QString &query) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(base.toString() + QStringLiteral("/rest/v1/") + query));
    request.setRawHeader("apikey", key.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkReply *reply = network.get(request);
    test::processUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    const QJsonArray rows = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    return rows;
}

// A log that can't be opened counts as empty, so a child that died before writing fails the test's
// contains() check.
QStringList logOf(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(AttachmentKillTest, ARestartResumesAtTheRecordedStepAndSendsOnce) {
    QProcess server;
    const QString seed =
        QString::fromLocal8Bit(qgetenv("VANTERY_TEST_DATA")) + QStringLiteral("/stand_in_backend/org_world.json");
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {seed});
    ASSERT_TRUE(server.waitForStarted());
    // The server's first line is JSON with its address and service key, so nothing can start
    // before that line has arrived.
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }, std::chrono::seconds(60)));
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl url(ready.value(QLatin1String("url")).toString());
    const QString serviceKey = ready.value(QLatin1String("service_key")).toString();
    const QString anonKey = QStringLiteral("anon.key.stand-in");

    // Each round has its own database, log and message id while the server is shared, so a message
    // from one round can't satisfy the checks of another.
    for (const char *step : {"ticket", "put", "complete", "send", "finish"}) {
        SCOPED_TRACE(step);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("org.db"));
        const QString log = dir.filePath(QStringLiteral("child.log"));
        const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // True only for a normal exit with code 0. Both runs of a round get the same database, log
        // and message id, which makes the second one a restart of the first.
        const auto runChild = [&](const QString &killAt) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(vantery::test::besideTest(VANTERY_ATTACHMENT_KILL_CHILD),
                        {db, url.toString(), anonKey, log, killAt, messageId});
            EXPECT_TRUE(child.waitForStarted());
            EXPECT_TRUE(
                test::processUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(240)));
            return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        };
        EXPECT_FALSE(runChild(QString::fromLatin1(step))) << "the child was not killed";
        const QStringList first = logOf(log);
        // The log names the step reached, so a child that failed for some other reason isn't taken
        // for the planned kill.
        ASSERT_TRUE(first.contains(QStringLiteral("killed ") + QLatin1String(step))) << first.join(u' ').toStdString();
        // Both runs write to the same log; this count marks where the lines of the second begin.
        const qsizetype seen = first.size();
        EXPECT_TRUE(runChild(QStringLiteral("none")));
        const QStringList second = logOf(log).mid(seen);
        EXPECT_TRUE(second.contains(QStringLiteral("done"))) << second.join(u' ').toStdString();
        // The restarted child has to go on with the stored entry, not queue the message anew.
        EXPECT_FALSE(second.contains(QStringLiteral("queued")));
        const qsizetype puts = second.count(QStringLiteral("put"));
        if (QLatin1String(step) == QLatin1String("ticket")) {
            // The held ticket is used: no second ticket, one PUT.
            EXPECT_EQ(second.count(QStringLiteral("ticket")), 0);
            EXPECT_EQ(puts, 1);
        } else {
            EXPECT_EQ(puts, 0) << "PUT again after the upload";
            EXPECT_EQ(second.count(QStringLiteral("ticket")), 0);
        }
        // Looked up by the id chosen before the first run. One row is expected even after a kill
        // that follows the send, when the restarted child still has to settle a message the server
        // already holds.
        const QJsonArray sent =
            rowsOf(url, serviceKey, QStringLiteral("messages?select=id,file_id&id=eq.") + messageId);
        ASSERT_EQ(sent.size(), 1);
        const QString fileId = sent.first().toObject().value(QLatin1String("file_id")).toString();
        const QJsonArray file = rowsOf(url, serviceKey, QStringLiteral("files?select=id,status&id=eq.") + fileId);
        ASSERT_EQ(file.size(), 1);
        EXPECT_EQ(file.first().toObject().value(QLatin1String("status")).toString(), QStringLiteral("ready"));
    }
    // Reached only when no ASSERT failed, since those return from the test at once.
    server.terminate();
    server.waitForFinished();
}

}  // namespace
}  // namespace vantery::messages
