// The page list, the tree, the linked-image check and the queued save over an encrypted organisation
// database of 5,000 pages of varied depth and bodies.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include "tests/support/bench_org_db.h"
#include "vantery/features/pages/data/local_page_repository.h"
#include "vantery/features/pages/domain/markdown_images.h"
#include "vantery/features/pages/domain/page_tree.h"

namespace vantery::pages {
namespace {

// Seeding and the id arithmetic below share this count, so the ids they build exist: page-00000 to
// page-04999.
constexpr int kPages = 5000;

// 5,000 pages over 10 channels; each page's parent is an earlier page of its channel (about
// one in eight a root), so depths vary from 0 to a few dozen; bodies of 200 to 4,000 bytes.
QCoro::Task<void> seedPages(local_db::OrgDatabase &db) {
    // The parent expression picks an earlier group of ten and keeps the last digit, which is the
    // channel. For i = 25 it is (2 - 1 - 175 % 2) * 10 + 5 = 5, so page-00025 hangs under
    // page-00005. The first ten pages are roots because i / 10 is 0 there and leaves no earlier
    // group. The zeroblob makes 2,000 repeats of a word, more than enough for the longest cut of
    // 3,999 characters.
    auto seeding = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO pages (id, org_id, conversation_id, parent_id, title, body, position, version, is_home, "
        "created_at, updated_at, local_state, fetched_at) "
        "SELECT printf('page-%05d', i), 'org', printf('c-%02d', i % 10), "
        "CASE WHEN i < 10 OR i % 8 = 0 THEN NULL ELSE printf('page-%05d', (i / 10 - 1 - (i * 7) % (i / 10)) * 10 + i % 10) END, "
        "printf('Page %d about topic %d', i, i % 97), "
        "substr(replace(hex(zeroblob(2000)), '00', printf('word%d ', i % 31)), 1, 200 + (i * 37) % 3800), "
        "i % 13, 1, 0, 1700000000000000 + i, 1700000000000000 + i, 'synced', 1 FROM n"),
        {qint64(kPages - 1)});
    co_await std::move(seeding);
}

// The store is built from org.db, so org must stay declared before it. The lambda keeps this, so a
// Fixture must not be copied or moved.
struct Fixture {
    test::BenchOrgDb org{seedPages};
    std::shared_ptr<LocalPageRepository> store = std::make_shared<LocalPageRepository>(
        LocalPageDeps{org.db, [this] { return std::shared_ptr<outbox::Outbox>(org.queue); }, nullptr, {}, nullptr});
    QList<PageSummary> summaries() { return test::await(store->fetchSummaries(QStringLiteral("org"))); }
};

void BM_ForestRebuild(benchmark::State &state) {
    Fixture f;
    // Read once outside the loop, so the database has no part in the timing.
    const QList<PageSummary> list = f.summaries();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The forest is destroyed at the end of the turn, after the time has been taken, so the
        // percentiles cover building it and one lookup of roots.
        const PageForest forest(list);
        benchmark::DoNotOptimize(forest.rootsOf(QStringLiteral("c-00")).size());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// The list of every page as the tree reads it again after each change to a page or a draft.
void BM_PageListRead(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(f.summaries().size());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_SubtreeOf(benchmark::State &state) {
    Fixture f;
    const PageForest forest(f.summaries());
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // Multiples of 8 are the seeded roots, so each lookup starts at the top of a tree. As
        // 5,000 divides by 8, wrapping keeps to roots: the 625 of them are visited in turn, then
        // again from page-00000. The id is made before the timer starts.
        const QString id = QStringLiteral("page-%1").arg((n++ * 8) % kPages, 5, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(forest.subtreeOf(id).size());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// 1 MiB of prose with images, code spans, fences and tables; no linked image, so every step runs.
QString largeMarkdown() {
    QString out;
    int i = 0;
    // Counts UTF-16 units, and the text ends with the first section that reaches the limit. One
    // arg call fills both places marked %1.
    while (out.size() < 1024 * 1024) {
        out += QStringLiteral("## Section %1\n\nSome text with `code [x]` and a [link](https://example.com/%1) and an "
                              "![image](file:0a1b2c3d-0000-4000-8000-00000000abcd).\n\n| a | b |\n|---|---|\n| `[c]` | d |\n\n"
                              "```\nlet list = [1, 2, 3]\n```\n\n")
                   .arg(i++);
    }
    return out;
}

void BM_LinkedImageCheck(benchmark::State &state) {
    const QString body = largeMarkdown();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(hasMarkdownImageUrl(body));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_MaskCode(benchmark::State &state) {
    const QString body = largeMarkdown();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Using the size of the result keeps the compiler from removing the call.
        benchmark::DoNotOptimize(maskMarkdownCode(body).size());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_QueueSave(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // 13 and 5,000 share no factor, so the 500 turns save 500 different pages and no save
        // meets an earlier entry for its own page.
        const QString id = QStringLiteral("page-%1").arg((n * 13) % kPages, 5, 10, QLatin1Char('0'));
        // Fetched before the timer starts, so only the queued save is measured.
        const WikiPage page = *test::await(f.store->fetchPage(id));
        QElapsedTimer timer;
        timer.start();
        // The appended number makes the body differ from its base, while the title stays as it
        // was.
        test::await(f.store->queueSave(id, page, PageEdit{page.summary.title.written(), page.body.markdown + QString::number(n)}));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        ++n;
    }
    test::reportPercentiles(state, micros);
}

// Fixed counts keep the library from choosing its own by running a function several times, each
// run seeding a new database. For the queued save the count also limits how far the outbox grows.
BENCHMARK(BM_ForestRebuild)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageListRead)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtreeOf)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkedImageCheck)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskCode)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueSave)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::pages

int main(int argc, char **argv) {
    // Created first, since Qt's event loop needs an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
