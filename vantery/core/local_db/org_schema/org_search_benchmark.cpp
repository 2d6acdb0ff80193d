// Writing messages into an encrypted organisation database with every search trigger active,
// then searching them. Run: local_db_org_search_benchmark [--benchmark_filter=...]; the
// 1,000,000-message growth takes minutes (--benchmark_filter=InsertMessages/300000 skips it).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>

#include "tests/support/bench_percentiles.h"
#include "tests/support/load_average.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::local_db {
namespace {

constexpr int kSearchMessages = 100000;
constexpr int kPerTransaction = 500;

// A vocabulary of made-up words; "lighthouse" is in about one message in a hundred.
QStringList vocabulary() {
    QStringList words;
    std::mt19937 rng(7);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzéü");
    for (int i = 0; i < 5000; ++i) {
        QString w;
        for (int n = 3 + int(rng() % 7); n > 0; --n) w += letters[int(rng() % unsigned(letters.size()))];
        words << w;
    }
    return words;
}

// A random version-4 UUID as the server makes message ids (from `rng`, so runs repeat).
QString randomId(std::mt19937_64 &rng) {
    std::uint64_t high = rng();
    std::uint64_t low = rng();
    high = (high & ~0xf000ull) | 0x4000ull;
    low = (low & ~(0xc000ull << 48)) | (0x8000ull << 48);
    const QString hex = QStringLiteral("%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 16, 16, QLatin1Char('0'));
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

MessagesCompanion message(int i, std::mt19937 &rng, std::mt19937_64 &ids, const QStringList &words) {
    QStringList body;
    for (int n = 6 + int(rng() % 14); n > 0; --n) body << words[int(rng() % unsigned(words.size()))];
    if (i % 100 == 0) body << QStringLiteral("Lighthouse");
    MessagesCompanion c;
    c.id = randomId(ids);
    c.orgId = std::optional<QString>(QStringLiteral("org"));
    c.conversationId = QStringLiteral("conv-%1").arg(i % 40);
    c.senderId = std::optional<QString>(QStringLiteral("user-%1").arg(i % 25));
    c.body = body.join(QLatin1Char(' '));
    c.createdAt = qint64(1700000000000000) + qint64(i) * 1000;
    return c;
}

// The messages as they would arrive from the server, made before the clock starts.
std::vector<MessagesCompanion> messages(int count, unsigned seed) {
    const QStringList words = vocabulary();
    std::mt19937 rng(seed);
    std::mt19937_64 ids(seed);
    std::vector<MessagesCompanion> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        out.push_back(message(i, rng, ids, words));
    }
    return out;
}

// Inserts messages[from, to), 500 per transaction.
QCoro::Task<void> insertRange(OrgDatabase &db, const std::vector<MessagesCompanion> &messages, size_t from, size_t to) {
    for (size_t start = from; start < to; start += kPerTransaction) {
        Batch batch;
        for (size_t i = start; i < std::min(to, start + kPerTransaction); ++i) {
            batch.insert(db.messages(), messages[i]);
        }
        // One batch is one transaction of its own: no savepoint inside an outer transaction.
        auto run = db.runBatch(std::move(batch));
        co_await std::move(run);
    }
}

// A new encrypted organisation database in a folder of its own, removed with it.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<OrgDatabase> db;

    Store() {
        db = std::make_unique<OrgDatabase>(
            openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')));
        vantery::test::await(db->ensureOpen());
    }
};

// Messages with random ids into a new database until it holds range(0), 500 per transaction,
// through the typed batch path with every search trigger. Each repetition starts from an
// empty database; the rate over the whole growth and over its last tenth are reported.
void BM_InsertMessages(benchmark::State &state) {
    const int count = int(state.range(0));
    const std::vector<MessagesCompanion> all = messages(count, 11);
    double lastTenth = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        auto store = std::make_unique<Store>();
        const size_t tail = size_t(count) - size_t(count) / 10 / kPerTransaction * kPerTransaction;
        laps.resume();
        vantery::test::await(insertRange(*store->db, all, 0, tail));
        QElapsedTimer timer;
        timer.start();
        vantery::test::await(insertRange(*store->db, all, tail, all.size()));
        lastTenth += double(all.size() - tail) / (double(timer.nsecsElapsed()) / 1e9);
        laps.pause();
        store.reset();
        laps.resume();
    }
    state.counters["messages_per_second"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["last_tenth_per_second"] = lastTenth / double(state.iterations());
    state.counters["load1"] = vantery::test::loadAverage();
}
BENCHMARK(BM_InsertMessages)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kSecond);

// The database the searches run on, made once and removed at exit.
std::unique_ptr<Store> g_searched;

OrgDatabase &searched() {
    if (!g_searched) {
        g_searched = std::make_unique<Store>();
        const std::vector<MessagesCompanion> all = messages(kSearchMessages, 11);
        vantery::test::await(insertRange(*g_searched->db, all, 0, all.size()));
    }
    return *g_searched->db;
}

// Runs a search for "lighthouse" (the message search's join, then `tail`) and counts its hits.
void searchWord(benchmark::State &state, const char *tail) {
    OrgDatabase &db = searched();
    const QString sql = QStringLiteral(
                            "SELECT s.message_id FROM messages_fts JOIN messages_search AS s ON s.id = "
                            "messages_fts.rowid WHERE messages_fts MATCH ?") +
                        QString::fromLatin1(tail);
    qint64 hits = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const SqlArgs args{QStringLiteral("lighthouse")};
        const SqlResultSet result = vantery::test::await(db.customSelect(sql, args));
        hits = qint64(result.rows.size());
    }
    state.counters["hits"] = double(hits);
    state.counters["load1"] = vantery::test::loadAverage();
}

// One word, best matches first, as the message search asks for them.
void BM_SearchWord(benchmark::State &state) { searchWord(state, " ORDER BY messages_fts.rank LIMIT 50"); }
BENCHMARK(BM_SearchWord)->Unit(benchmark::kMillisecond);

// Every match of a word, unranked.
void BM_SearchWordAllHits(benchmark::State &state) { searchWord(state, ""); }
BENCHMARK(BM_SearchWordAllHits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::local_db

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const vantery::local_db::SqliteException &e) {
        qCritical("org search benchmark: %s", qPrintable(e.message));
        status = 1;
    }
    benchmark::Shutdown();
    vantery::local_db::g_searched.reset();  // the database and its folder
    return status;
}
