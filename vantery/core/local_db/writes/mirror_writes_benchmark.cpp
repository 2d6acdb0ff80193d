// One pull page into an encrypted organisation database that already holds 100,000 messages,
// with every search trigger active. Run: local_db_writes_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <random>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/local_db/writes/mirror_writes.h"

namespace vantery::local_db {
namespace {

// Must stay a multiple of kPage: store() fills whole batches, so 100,000 / 500 gives exactly 200
// of them. A remainder would make the last batch run past kStored into the ids that page(0) uses.
constexpr int kStored = 100000;
constexpr int kPage = 500;

// Makes 6 to 19 words of 3 to 9 letters each. Every call advances the caller's generator, so a
// text depends on the seed and on how many bodies were drawn before it.
QString body(std::mt19937 &rng) {
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QStringList words;
    for (int n = 6 + int(rng() % 14); n > 0; --n) {
        QString w;
        for (int k = 3 + int(rng() % 7); k > 0; --k) w += letters[int(rng() % 26)];
        words << w;
    }
    return words.join(QLatin1Char(' '));
}

// Zero-pads the number to 12 digits: id("m", 42) gives "m-0000-4000-8000-000000000042". The prefix
// keeps message, reaction and file ids apart when they share a number.
QString id(const char *prefix, int i) {
    return QStringLiteral("%1-0000-4000-8000-%2").arg(QLatin1String(prefix)).arg(i, 12, 10, QLatin1Char('0'));
}

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<OrgDatabase> db;
};

// Built on the first call and then shared, so rows written by one benchmark are still there for
// the next. Callers fetch it before their timed loop, which keeps the seeding out of the
// measurement.
Store &store() {
    static Store *s = [] {
        auto *out = new Store;
        out->db = std::make_unique<OrgDatabase>(
            openEncryptedExecutor(out->dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')),
            QStringLiteral("me"));
        test::await(out->db->ensureOpen());
        std::mt19937 rng(3);
        for (int start = 0; start < kStored; start += kPage) {
            Batch batch;
            for (int i = start; i < start + kPage; ++i) {
                MessagesCompanion c;
                c.id = id("m", i);
                c.conversationId = QStringLiteral("conv-%1").arg(i % 40);
                c.body = body(rng);
                // Increases with i, so the seeded messages have the same order by creation time as
                // by id.
                c.createdAt = qint64(1700000000000000) + qint64(i) * 1000;
                // A plain insert, not an upsert through the mirror; only the four columns set
                // above are given.
                batch.insert(out->db->messages(), c);
            }
            test::await(out->db->runBatch(std::move(batch)));
        }
        return out;
    }();
    return *s;
}

struct Page {
    QList<ServerRow> messages, reactions, files;
};

// A page as the server sends it: messages with their photo embeds, their reactions and files.
Page page(int n, std::mt19937 &rng) {
    Page p;
    for (int k = 0; k < kPage; ++k) {
        // Pages with different n never share ids with each other or with the seeded rows: page 0
        // covers 100000 to 100499, page 29 ends at 114999 and page 100 starts at 150000.
        const int i = kStored + n * kPage + k;
        const QString messageId = id("m", i);
        const QString fileId = id("f", i);
        p.messages << ServerRow{{"id", messageId},
                                {"org_id", "org"},
                                {"conversation_id", QStringLiteral("conv-%1").arg(i % 40)},
                                {"sender_id", QStringLiteral("user-%1").arg(i % 25)},
                                {"kind", "text"},
                                {"body", body(rng)},
                                {"created_at", QStringLiteral("2026-12-01T10:00:00.123456+00:00")},
                                {"updated_at", QStringLiteral("2026-12-01T10:00:01.123456+00:00")},
                                {"mention_ids", QJsonArray{}},
                                {"reply_count", 0},
                                {"message_files", QJsonArray{QJsonObject{{"file_id", fileId}, {"position", 0}}}}};
        // Each reaction belongs to a different message, so no two share message, user and emoji
        // although the last two are constant.
        p.reactions << ServerRow{{"id", id("r", i)},          {"message_id", messageId},
                                 {"user_id", "user-1"},       {"emoji", "thumbsup"},
                                 {"conversation_id", "conv"}, {"created_at", QStringLiteral("2026-12-01T10:00:02Z")}};
        p.files << ServerRow{{"id", fileId},
                             {"file_name", "photo.jpg"},
                             {"content_type", "image/jpeg"},
                             {"size_bytes", 120000},
                             {"status", "ready"},
                             {"purpose", "message"},
                             {"width", 800},
                             {"height", 600},
                             {"thumbnail_key", "t"},
                             {"created_at", QStringLiteral("2026-12-01T10:00:00Z")}};
    }
    return p;
}

// Each table is finished before the next one starts, and each runs in its own transaction because
// no outer one is passed. The page is held by reference, so the caller must keep it alive until
// the task completes.
QCoro::Task<void> writePage(OrgDatabase &db, const Page &p, qint64 fetchedAt) {
    auto messages = upsertRowsAt(db, QStringLiteral("messages"), p.messages, fetchedAt);
    co_await std::move(messages);
    auto reactions = upsertRowsAt(db, QStringLiteral("reactions"), p.reactions, fetchedAt);
    co_await std::move(reactions);
    auto files = upsertRowsAt(db, QStringLiteral("files"), p.files, fetchedAt);
    co_await std::move(files);
}

// New rows: 500 messages with photos, 500 reactions and 500 files, each table one call.
void BM_UpsertNewPage(benchmark::State &state) {
    OrgDatabase &db = *store().db;
    std::mt19937 rng(5);
    std::vector<Page> pages;
    // Prepared ahead so that generating text is not timed. The count has to cover the iterations
    // registered below, since each one consumes a fresh page.
    for (int n = 0; n < 30; ++n) pages.push_back(page(n, rng));
    size_t next = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        if (next == pages.size()) {
            state.SkipWithError("ran out of prepared pages");
            break;
        }
        const Page &p = pages[next];
        ++next;
        // `next` has already moved on, so the fetch times run from 1 to 30.
        test::await(writePage(db, p, qint64(next)));
    }
    // Each iteration writes 500 rows to each of three tables, 1,500 in all.
    state.counters["rows_per_second"] =
        benchmark::Counter(double(state.iterations()) * kPage * 3, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpsertNewPage)->Iterations(30)->Unit(benchmark::kMillisecond);

// The same page again (a repeated pull): every row is stored, so each becomes an update.
void BM_UpsertStoredPage(benchmark::State &state) {
    OrgDatabase &db = *store().db;
    std::mt19937 rng(5);
    // The same seed and page number as the first page of BM_UpsertNewPage, so ids and texts match
    // it. The rows are already stored because that benchmark is registered earlier; run alone, the
    // first iteration inserts them.
    const Page p = page(0, rng);
    // Starts above the fetch times 1 to 30 used by BM_UpsertNewPage and grows per iteration, so
    // every write carries a later one than the last.
    qint64 fetched = 100;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        test::await(writePage(db, p, ++fetched));
    }
}
BENCHMARK(BM_UpsertStoredPage)->Iterations(20)->Unit(benchmark::kMillisecond);

// Only the 500 messages of a page.
void BM_UpsertMessagesOnly(benchmark::State &state) {
    OrgDatabase &db = *store().db;
    std::mt19937 rng(9);
    std::vector<Page> pages;
    // Numbers 100 to 129 stay clear of pages 0 to 29, so these messages are inserts too.
    for (int n = 100; n < 130; ++n) pages.push_back(page(n, rng));
    size_t next = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const Page &p = pages[next];
        ++next;
        test::await(upsertRowsAt(db, QStringLiteral("messages"), p.messages, 1));
    }
}
// The iteration count must not exceed the 30 pages prepared, as the loop indexes them without a
// check.
BENCHMARK(BM_UpsertMessagesOnly)->Iterations(30)->Unit(benchmark::kMillisecond);

// Mapping alone: 500 message rows to their columns, no database.
void BM_MapMessagePage(benchmark::State &state) {
    std::mt19937 rng(13);
    const Page p = page(900, rng);
    // Looked up once outside the loop, so only the mapping itself is timed.
    const ServerRowMapping &mapping = *mirrorOf(QStringLiteral("messages")).mapping;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        for (const ServerRow &row : p.messages) {
            // Keeps the compiler from discarding the unused result and the work behind it.
            benchmark::DoNotOptimize(mapServerRow(mapping, row, 1));
        }
    }
}
// No fixed iteration count is needed: the same page is mapped again each time and nothing is
// stored.
BENCHMARK(BM_MapMessagePage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::local_db

int main(int argc, char **argv) {
    // Created before the benchmarks run and alive until they end, so the application object exists
    // when store() first opens the database.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
