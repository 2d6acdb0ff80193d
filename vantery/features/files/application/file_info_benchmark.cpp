// File facts for the 50 attachments of a screen from an encrypted organisation database of
// 100,000 varied files: one stored read, as the file facts loader makes it.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include "tests/support/bench_org_db.h"
#include "vantery/features/files/application/file_info_loader.h"

namespace {

using namespace vantery;

// The recursion yields i from 0 to 99999, so 100,000 rows, whose type follows i % 4. Row 6, for
// example, is 'file 6.mp4' in conv-06 with 1222 bytes, 1920 by 1080, 12006 ms and status 'ready';
// text and PDF rows leave the size in pixels and the duration null.
QCoro::Task<void> seedFiles(local_db::OrgDatabase &db) {
    auto files = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO files (id, org_id, conversation_id, file_name, content_type, size_bytes, width, height, "
        "blurhash, status, duration_ms) SELECT printf('f-%08d', i), 'org', printf('conv-%02d', i % 40), "
        "printf('file %d.%s', i, CASE i % 4 WHEN 0 THEN 'jpg' WHEN 1 THEN 'pdf' WHEN 2 THEN 'mp4' ELSE 'txt' END), "
        "CASE i % 4 WHEN 0 THEN 'image/jpeg' WHEN 1 THEN 'application/pdf' WHEN 2 THEN 'video/mp4' "
        "ELSE 'text/plain' END, 1000 + i * 37, CASE WHEN i % 4 IN (0, 2) THEN 1920 END, "
        "CASE WHEN i % 4 IN (0, 2) THEN 1080 END, CASE WHEN i % 4 = 0 THEN 'LEHV6nWB2yk8pyo0adR*.7kCMdnj' END, "
        "CASE WHEN i % 10 = 0 THEN 'pending' ELSE 'ready' END, CASE WHEN i % 4 = 2 THEN 12000 + i END FROM n"));
    co_await std::move(files);
}

void BM_FileInfoOf50From100000(benchmark::State &state) {
    test::BenchOrgDb org(seedFiles);
    std::vector<double> micros;
    int round = 0;
    for (auto _ : state) {
        QStringList ids;
        for (int k = 0; k < 50; ++k) {
            // The 50 ids of a round are distinct, because the largest step, 49 * 1999 = 97951,
            // stays below 100000; the row count check relies on this. Each round shifts the start
            // by 7919, so round 13 begins at 102947 % 100000, which is f-00002947.
            ids.append(QStringLiteral("f-%1").arg((round * 7919 + k * 1999) % 100000, 8, 10, QLatin1Char('0')));
        }
        ++round;
        // Started after the ids are built, so the percentiles cover the read alone.
        QElapsedTimer t;
        t.start();
        const auto rows = test::await(files::storedFileInfo(org.db, ids));
        micros.push_back(double(t.nsecsElapsed()) / 1000.0);
        if (rows.size() != 50) state.SkipWithError("rows missing");
    }
    test::reportPercentiles(state, micros);
}
// The fixed count gives the percentiles 200 samples.
BENCHMARK(BM_FileInfoOf50From100000)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
