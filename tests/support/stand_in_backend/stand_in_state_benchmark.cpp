// Sends through the standalone stand-in with --state while 500 MB of files are stored: the
// server runs as its own process (as the journeys run it), the files go in through the storage
// API, then each pass sends one message and waits for the answer. Passes are spread over a few
// of the server's save rounds (3 s apart), so a save that holds up requests shows in the p99.
//
// VANTERY_STAND_IN_SERVER_BIN names another server program to measure (an older build).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <chrono>
#include <csignal>
#include <memory>

#include "tests/support/bench_percentiles.h"
#include "tests/support/test_paths.h"

namespace {

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kGeneral = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
constexpr qint64 kStoredBytes = 500LL * 1000 * 1000;
constexpr int kObjects = 4;

struct Answer {
    int status = 0;
    QJsonObject json;
};

Answer call(QNetworkAccessManager &net, const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers,
            const QByteArray &body) {
    QNetworkRequest request(url);
    request.setTransferTimeout(600000);
    for (const auto &[name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply *reply = net.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               QJsonDocument::fromJson(reply->readAll()).object()};
    reply->deleteLater();
    return out;
}

QString serverProgram() {
    const QString other = qEnvironmentVariable("VANTERY_STAND_IN_SERVER_BIN");
    return other.isEmpty() ? vantery::test::besideTest(VANTERY_STAND_IN_SERVER) : other;
}

void BM_SendWithStoredFiles(benchmark::State &state) {
    QTemporaryDir dir;
    QProcess server;
    server.start(serverProgram(),
                 {qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json"),
                  QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json"))});
    if (!server.waitForStarted() || !server.waitForReadyRead(60000)) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const QJsonObject ready = QJsonDocument::fromJson(server.readLine()).object();
    const QUrl base(ready.value(QLatin1String("url")).toString());
    const QByteArray anon = ready.value(QLatin1String("anon_key")).toString().toUtf8();
    const QByteArray service = ready.value(QLatin1String("service_key")).toString().toUtf8();
    QNetworkAccessManager net;

    // The stored files: 500 MB in objects of 125 MB, as videos are.
    QByteArray bytes(int(kStoredBytes / kObjects), '\0');
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
    for (int i = 0; i < kObjects; ++i) {
        const QUrl url = base.resolved(QStringLiteral("/storage/v1/object/files/%1/%2")
                                           .arg(kOrg, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const Answer put = call(net, url,
                                {{"apikey", service}, {"Authorization", "Bearer " + service}, {"Content-Type", "video/mp4"}},
                                bytes);
        if (put.status != 200) {
            state.SkipWithError("a file was not stored");
            return;
        }
    }
    bytes.clear();
    // Written out at least once before the sends start.
    QThread::sleep(4);

    const Answer signedIn =
        call(net, base.resolved(QStringLiteral("/auth/v1/token?grant_type=password")),
             {{"apikey", anon}, {"Content-Type", "application/json"}},
             QJsonDocument(QJsonObject{{QStringLiteral("email"), QStringLiteral("alice@example.test")},
                                       {QStringLiteral("password"), QStringLiteral("alice-pass-1")}})
                 .toJson());
    const QByteArray token = signedIn.json.value(QLatin1String("access_token")).toString().toUtf8();
    if (token.isEmpty()) {
        state.SkipWithError("alice did not sign in");
        return;
    }

    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("p_conversation_id"), kGeneral},
                                                          {QStringLiteral("p_body"), QStringLiteral("send %1").arg(++n)},
                                                          {QStringLiteral("p_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}})
                                   .toJson();
        const auto start = std::chrono::steady_clock::now();
        const Answer sent = call(net, base.resolved(QStringLiteral("/rest/v1/rpc/send_message")),
                                 {{"apikey", anon}, {"Authorization", "Bearer " + token},
                                  {"Content-Type", "application/json"}},
                                 body);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (sent.status != 200) {
            state.SkipWithError("a send was refused");
            break;
        }
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        // Spread over the server's save rounds; not timed.
        QThread::msleep(150);
    }
    state.counters["max_us"] = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
    vantery::test::reportPercentiles(state, micros);

    // How long a SIGTERM takes to end it, with its last save.
    const auto stopping = std::chrono::steady_clock::now();
    server.terminate();
    server.waitForFinished(120000);
    state.counters["stop_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
    state.counters["state_file_mb"] = double(QFileInfo(dir.filePath(QStringLiteral("state.json"))).size()) / 1e6;
}
BENCHMARK(BM_SendWithStoredFiles)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
