// Queuing messages with files in an encrypted organisation database: ten photos of 3 MiB in
// one message (the rows, the entry and ten blobs of 3 MiB in one transaction), back to back and
// each on a settled log, and how long a
// text send waits while a 250 MiB file on disk is streamed into the outbox's blob, which holds
// the database's one writer for the whole copy. Reports the median and the 99th percentile.
// Run: attachment_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"

namespace vantery::messages {
namespace {

const QString kConversation = QStringLiteral("conv-00");

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto messages = test::seedBenchMessages(db, 10000);
    co_await std::move(messages);
}

struct Bench {
    test::BenchOrgDb org{&seed};
    std::unique_ptr<LocalMessageRepository> store;
    qint64 clock = test::kBenchBase + qint64(20000) * 1000;

    Bench() {
        LocalMessageRepositoryConfig c;
        c.db = org.db;
        c.outbox = org.queue;
        c.orgId = QStringLiteral("org");
        c.userId = QStringLiteral("me");
        c.remote = std::make_shared<SupabaseMessageRepository>(nullptr, nullptr);
        c.now = [this] { return QDateTime::fromMSecsSinceEpoch((clock += 1000) / 1000, Qt::UTC); };
        store = std::make_unique<LocalMessageRepository>(std::move(c));
    }
};

// The log back at its start: what the background checkpoint of the previous send left to copy
// is copied, so one send is measured rather than a run of them.
void settle(local_db::OrgDatabase &db) {
    for (int tries = 0; tries < 500; ++tries) {
        const local_db::SqlResultSet r = test::await(db.customSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        if (!r.rows.empty() && std::get<qint64>(r.rows[0][0]) == 0) return;
        test::processUntil([] { return false; }, std::chrono::milliseconds(10));
    }
}

// Sends back to back: each overlaps the checkpoint of the one before, and every third waits
// for the log to be cut back. With `settled`, every send starts on an emptied log.
void queueTenPhotos(benchmark::State &state, bool settled) {
    Bench b;
    QList<OutgoingPhoto> photos;
    for (int i = 0; i < 10; ++i) {
        OutgoingPhoto photo;
        photo.file.name = QStringLiteral("IMG_%1.jpg").arg(i);
        photo.file.bytes = QByteArray(3 * 1048576, char('a' + i));
        photo.file.contentType = QStringLiteral("image/jpeg");
        photo.meta = ImageMeta{4000, 3000, QStringLiteral("LKO2?U%2Tw=w")};
        photos.append(photo);
    }
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        test::await(
            b.store->sendWithPhotos(kConversation, MessageDraft{}, QStringLiteral("photos-%1").arg(n++), photos));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        test::await(b.org.db->customStatement(QStringLiteral("DELETE FROM outbox_blobs")));
        if (settled) settle(*b.org.db);
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}

void BM_QueueTenPhotosOf3MiB(benchmark::State &state) { queueTenPhotos(state, false); }
void BM_QueueTenPhotosOf3MiBOnASettledLog(benchmark::State &state) { queueTenPhotos(state, true); }

// A text send started while a 250 MiB file is being queued: the time from the Enter to the
// send's commit.
void BM_TextSendWhileA250MiBFileIsQueued(benchmark::State &state) {
    Bench b;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QByteArray mebibyte(1048576, 'b');
        for (int i = 0; i < 250; ++i) f.write(mebibyte);
    }
    std::vector<double> waits;
    std::vector<double> queued;
    int n = 0;
    for (auto _ : state) {
        OutgoingFile file;
        file.name = QStringLiteral("big.bin");
        file.path = path;
        file.size = 250 * 1048576;
        file.contentType = QStringLiteral("application/octet-stream");
        QElapsedTimer whole;
        whole.start();
        auto big = b.store->sendWithAttachment(kConversation, MessageDraft{}, file, QStringLiteral("big-%1").arg(n),
                                               std::nullopt);
        // Let the copy begin, then send a line of text.
        test::processUntil([] { return false; }, std::chrono::milliseconds(200));
        MessageDraft draft;
        draft.body = QStringLiteral("a quick note while the video is queued");
        QElapsedTimer timer;
        timer.start();
        test::await(b.store->send(kConversation, draft, QStringLiteral("text-%1").arg(n++)));
        waits.push_back(double(timer.nsecsElapsed()) / 1000.0);
        test::await(std::move(big));
        queued.push_back(double(whole.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        test::await(b.org.db->customStatement(QStringLiteral("DELETE FROM outbox_blobs")));
        state.ResumeTiming();
    }
    test::reportPercentiles(state, waits);
    std::sort(queued.begin(), queued.end());
    state.counters["queue_250MiB_us"] = queued[queued.size() / 2];
}

BENCHMARK(BM_QueueTenPhotosOf3MiB)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueTenPhotosOf3MiBOnASettledLog)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSendWhileA250MiBFileIsQueued)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::messages

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
