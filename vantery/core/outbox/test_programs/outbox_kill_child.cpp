// A process that queues writes and replays them against the stand-in backend, to be killed
// at random moments by outbox_kill_test.
//   outbox_kill_child <db file> <backend url> <service key> <log file> <entries to queue>
// Log lines (each one write(2), so a kill never leaves half a line):
//   "inflight <seq> <attempts>"  found in flight at start
//   "enqueued <seq> <entity>"    committed
//   "replayed <seq> <attempts>"  handed to the handler, before the request
//   "transient <seq> <status> <error>"  the request failed; the queue pauses before its next try
//   "left <n>"                   the queue drained; n entries remain
// Each line ends in " t=<ms since the epoch>", for a failure's account of where the time went.

#include <fcntl.h>
#include <unistd.h>

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <cstdio>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"

namespace {

using namespace vantery;
using namespace vantery::outbox;

int logFd = -1;

void logLine(const QString &line) {
    const QString stamped = line + QStringLiteral(" t=%1\n").arg(QDateTime::currentMSecsSinceEpoch());
    const QByteArray bytes = stamped.toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(logFd, bytes.constData(), size_t(bytes.size()));
}

// Upserts one server row per entry: replaying an entry twice leaves one row.
class ScheduleUpsertHandler final : public OutboxHandler {
public:
    ScheduleUpsertHandler(QString url, QString key) : _url(std::move(url)), _key(std::move(key)) {}
    OutboxOp op() const override { return OutboxOp::upsertSchedule; }

    QCoro::Task<OutboxResult> replay(OutboxEntry entry) override {
        logLine(QStringLiteral("replayed %1 %2").arg(entry.seq).arg(entry.attempts));
        QNetworkRequest request(QUrl(_url + QStringLiteral("/rest/v1/schedules?on_conflict=id")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("apikey", _key.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + _key.toUtf8());
        request.setRawHeader("Prefer", "resolution=merge-duplicates,return=minimal");
        // The service types its ids: one uuid per entry, the same at every replay.
        const QString id = QUuid::createUuidV5(QUuid(), QStringLiteral("s%1").arg(entry.seq)).toString(QUuid::WithoutBraces);
        const QJsonObject row{{QStringLiteral("id"), id},
                              {QStringLiteral("entity"), entry.entityId},
                              {QStringLiteral("seq"), entry.seq},
                              {QStringLiteral("attempts"), entry.attempts}};
        // await-safe: the handler's, whose manager the queue holds past its dispose; deleted only later
        QNetworkReply *reply = _network.post(request, QJsonDocument(row).toJson(QJsonDocument::Compact));
        co_await qCoro(reply).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status >= 200 && status < 300) {
            co_return OutboxResult::done();
        }
        logLine(QStringLiteral("transient %1 %2 %3").arg(entry.seq).arg(status).arg(int(reply->error())));
        co_return OutboxResult::transient(std::make_exception_ptr(HttpClientException(QStringLiteral("refused"))));
    }

private:
    QString _url;
    QString _key;
    QNetworkAccessManager _network;
};

QCoro::Task<int> run(QStringList args) {
    const QString dbFile = args.at(1);
    auto executor = local_db::openEncryptedExecutor(dbFile, QByteArray(32, 'o'));
    auto db = std::make_shared<local_db::OrgDatabase>(executor);
    co_await db->ensureOpen();
    const auto inflight =
        co_await db->customSelect(QStringLiteral("SELECT seq, attempts FROM outbox WHERE state = 'inflight'"));
    for (const auto &row : inflight.rows) {
        logLine(QStringLiteral("inflight %1 %2").arg(std::get<qint64>(row[0])).arg(std::get<qint64>(row[1])));
    }
    OutboxHandlerList handlers{std::make_shared<ScheduleUpsertHandler>(args.at(2), args.at(3))};
    auto queue = std::make_shared<OutboxQueue>(db, handlers, QStringLiteral("org"));
    queue->setOnline(true);
    co_await queue->start();
    const int toQueue = args.at(5).toInt();
    for (int i = 0; i < toQueue; ++i) {
        const QString entity = QStringLiteral("row%1").arg(QRandomGenerator::global()->bounded(3));
        auto queuing =
            queue->enqueue(OutboxOp::upsertSchedule, entity, QStringLiteral("schedules"), local_db::JsonMap::object());
        const qint64 seq = co_await std::move(queuing);
        logLine(QStringLiteral("enqueued %1 %2").arg(seq).arg(entity));
        co_await QCoro::sleepFor(std::chrono::milliseconds(QRandomGenerator::global()->bounded(3)));
    }
    while (true) {
        const auto left = co_await db->customSelect(QStringLiteral("SELECT COUNT(*) FROM outbox"));
        const qint64 n = std::get<qint64>(left.rows.front().front());
        if (n == 0 && !queue->isDraining()) {
            logLine(QStringLiteral("left 0"));
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    co_await queue->dispose();
    co_await executor->close();
    co_return 0;
}

// await-safe: `rc` is main()'s, which returns only after this ends its loop
QCoro::Task<void> main2(QStringList args, int &rc) {
    try {
        rc = co_await run(std::move(args));
    } catch (...) {
        std::fprintf(stderr, "outbox child: failed\n");
        rc = 1;
    }
    QCoreApplication::exit(rc);
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: outbox_kill_child <db> <url> <key> <log> <count>\n");
        return 2;
    }
    logFd = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        return 2;
    }
    int rc = 0;
    QTimer::singleShot(0, &app, [&] { main2(app.arguments(), rc); });
    const int exitCode = app.exec();
    return exitCode;
}
