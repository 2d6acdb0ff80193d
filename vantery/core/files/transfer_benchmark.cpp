// 100 MiB through the signed PUT and GET against a server on loopback that keeps nothing:
// the time (p50 and p99 of the passes, with the load average), and how far the resident memory
// grows (bytes are streamed, never collected).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/files/signed_upload.h"

namespace {

using namespace vantery;

// 104,857,600 bytes, which is exactly 1,600 blocks of kChunk. The upload source counts on this: it
// gives whole blocks only, so with a size that is no multiple it would run past the declared
// length.
constexpr qint64 kSize = 100 * 1024 * 1024;
constexpr qint64 kChunk = 65536;

// The second field of statm is the resident set in pages, counted here as 4,096 bytes each. Where
// the file can't be read the result is 0, and the growth then shows as 0 as well.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// Reads a PUT's body and drops it, then answers 200; answers a GET with kSize bytes written
// as the socket drains.
class SinkServer : public QObject {
public:
    SinkServer() {
        _server.listen(QHostAddress::LocalHost);
        // One newConnection may stand for several waiting sockets, hence the loop until none is
        // left.
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection()) serve(s);
        });
    }
    QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }

private:
    // Serves one request per connection. `left` carries the state: -1 while the head is
    // incomplete, then the body bytes still to come, 0 when there are none, and -2 once a PUT is
    // answered. The three values are shared because the handlers outlive this call.
    void serve(QTcpSocket *s) {
        auto head = std::make_shared<QByteArray>();
        auto left = std::make_shared<qint64>(-1);
        auto sent = std::make_shared<qint64>(0);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, head, left, sent] {
            if (*left < 0) {
                head->append(s->readAll());
                const qsizetype end = head->indexOf("\r\n\r\n");
                // The head may arrive in pieces; the handler collects them and waits for the blank
                // line.
                if (end < 0) return;
                const bool put = head->startsWith("PUT");
                if (!put) {
                    s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(kSize) +
                             "\r\n\r\n");
                    *left = 0;
                    const QByteArray block(kChunk, 'd');
                    auto pump = [s, sent, block] {
                        // Keeps at most about four blocks (256 KiB) waiting in the socket. Server
                        // and client share one process, so a body queued all at once would count
                        // as memory growth of the download.
                        while (*sent < kSize && s->bytesToWrite() < 4 * kChunk) {
                            s->write(block);
                            *sent += block.size();
                            // Closes only after the bytes still queued have been written, so the
                            // tail of the body is not cut off.
                            if (*sent >= kSize) s->disconnectFromHost();
                        }
                    };
                    QObject::connect(s, &QTcpSocket::bytesWritten, s, pump);
                    pump();
                    return;
                }
                // 16 is the length of the searched text, so `at` is the first digit. Body bytes
                // that came with the head are taken off at once: with a head of 200 bytes in a
                // first read of 4,096, 3,896 of them are body.
                const qsizetype at = head->indexOf("Content-Length: ") + 16;
                *left = head->mid(at, head->indexOf("\r\n", at) - at).toLongLong() - (head->size() - end - 4);
            } else {
                *left -= s->readAll().size();
            }
            // The test for PUT is needed because a GET also sets `left` to 0.
            if (*left == 0 && head->startsWith("PUT")) {
                s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                s->disconnectFromHost();
                *left = -2;
            }
        });
        // Deleting the socket also drops its handlers and with them the shared state.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
    QTcpServer _server;
};

void BM_Upload100MiBFromAStream(benchmark::State &state) {
    SinkServer server;
    QtSignedLinkClient http(QUrl(server.url(QString())));
    const QByteArray block(kChunk, 'u');
    qint64 growth = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Measured before and after each pass, and the largest difference is kept. It shows what a
        // pass leaves resident, not a peak in the middle of it.
        const qint64 before = residentBytes();
        auto given = std::make_shared<qint64>(0);
        // Gives the same block 1,600 times and then ends. Copies of a QByteArray share their data,
        // so the source itself adds no memory.
        ChunkSource chunks = [given, block]() -> std::optional<QByteArray> {
            if (*given >= kSize) return std::nullopt;
            *given += block.size();
            return block;
        };
        UploadTicket ticket;
        ticket.url = QUrl(server.url(QStringLiteral("/put")));
        test::await(putPresignedStream(http, ticket, chunks, kSize));
        growth = std::max(growth, residentBytes() - before);
    }
    state.counters["rss_growth_MiB"] = double(growth) / (1024 * 1024);
    state.SetBytesProcessed(state.iterations() * kSize);
}
// A fixed three passes, timed by the wall clock because a transfer is largely waiting on sockets,
// which CPU time would leave out.
BENCHMARK(BM_Upload100MiBFromAStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Counts the chunks and lets go of each before asking for the next, so the body is never held as a
// whole. An empty optional marks its end.
QCoro::Task<qint64> drain(DownloadedBody body) {
    qint64 total = 0;
    for (;;) {
        auto reading = body.next();
        std::optional<QByteArray> chunk = co_await std::move(reading);
        if (!chunk) break;
        total += chunk->size();
    }
    co_return total;
}

void BM_Download100MiBIntoASink(benchmark::State &state) {
    SinkServer server;
    QtSignedLinkClient http(QUrl(server.url(QString())));
    qint64 growth = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const qint64 before = residentBytes();
        DownloadedBody body = test::await(getPresigned(http, QUrl(server.url(QStringLiteral("/get")))));
        const qint64 got = test::await(drain(body));
        // Reports a run with a cut body as an error, so that it can't pass for a fast one.
        if (got != kSize) state.SkipWithError("short body");
        growth = std::max(growth, residentBytes() - before);
    }
    state.counters["rss_growth_MiB"] = double(growth) / (1024 * 1024);
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_Download100MiBIntoASink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    // Qt's sockets and event loop need the application object, so it is created before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
