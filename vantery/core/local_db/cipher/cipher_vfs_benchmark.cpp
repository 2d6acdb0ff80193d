// The same workload on plain SQLite and through the encrypting VFS, and the ratio of each pair;
// each case reports the p50 and p99 of its passes and the load average.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bench_percentiles.h"
#include "tests/support/load_average.h"
#include "vantery/core/local_db/cipher/cipher_vfs.h"

namespace {

using vantery::local_db::kCipherVfsName;
using vantery::local_db::registerCipherVfs;

// Rows of the write benchmark and of the database whose pages stay in the 16 MiB page cache.
constexpr int kRows = 100000;
constexpr int kSmallRows = 20000;
// Rows of the database several times the page cache (about 150 MB): --rows=N changes it.
int g_largeRows = 1000000;
constexpr int kBatch = 500;
constexpr int kPointReads = 100000;
constexpr const char *kKeyPragma =
    "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";
const char *const kWords[] = {"alpha",  "budget", "canvas", "design", "engine", "feature", "garden", "harbor",
                              "island", "jungle", "kernel", "ladder", "meadow", "number",  "orange", "planet",
                              "quartz", "review", "signal", "timber", "update", "vessel",  "window", "yellow"};

std::string folder() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/cipher-bench-XXXXXX";
        const char *made = mkdtemp(name.data());
        return std::string(made ? made : "/tmp");
    }();
    return path;
}

void exec(sqlite3 *db, const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "benchmark: %s: %s\n", sql, error ? error : "?");
        std::abort();
    }
}

// Opens with the setup the app uses: key (when encrypted), probe, WAL, synchronous NORMAL; the
// cache stays at 16 MiB (the app allows 64) so the large database is several times its size.
sqlite3 *openDb(const std::string &path, bool encrypted) {
    registerCipherVfs();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        encrypted ? kCipherVfsName : nullptr) != SQLITE_OK) {
        std::abort();
    }
    if (encrypted) {
        exec(db, "PRAGMA cipher = 'sqlcipher'");
        exec(db, "PRAGMA legacy = 4");
        exec(db, kKeyPragma);
    }
    exec(db, "SELECT count(*) FROM sqlite_master");
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = NORMAL");
    exec(db, "PRAGMA cache_size = -16384");
    return db;
}

std::string body(std::mt19937 &random, int n) {
    std::string text = "row " + std::to_string(n);
    for (int i = 0; i < 12; ++i) {
        text += ' ';
        text += kWords[random() % (sizeof kWords / sizeof *kWords)];
    }
    return text;
}

void insertRows(sqlite3 *db, int rows) {
    exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, n INTEGER NOT NULL, body TEXT)");
    exec(db, "CREATE VIRTUAL TABLE items_fts USING fts5(body, content='items', content_rowid='id')");
    exec(db,
         "CREATE TRIGGER items_ai AFTER INSERT ON items BEGIN "
         "INSERT INTO items_fts(rowid, body) VALUES (new.id, new.body); END");
    std::mt19937 random(7);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items(id, n, body) VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int row = 1; row <= rows;) {
        exec(db, "BEGIN");
        for (int i = 0; i < kBatch && row <= rows; ++i, ++row) {
            const std::string text = body(random, row);
            sqlite3_bind_int(insert, 1, row);
            sqlite3_bind_int(insert, 2, int(random() % 1000));
            sqlite3_bind_text(insert, 3, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        exec(db, "COMMIT");
    }
    sqlite3_finalize(insert);
}

std::string dbPath(bool encrypted, const std::string &what) {
    return folder() + "/" + what + (encrypted ? "-cipher.db" : "-plain.db");
}

void removeDb(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(path + suffix);
    }
}

// A database of `rows` rows per variant, made once, checkpointed and closed.
std::string filledPath(bool encrypted, int rows) {
    static std::set<std::string> made;
    const std::string path = dbPath(encrypted, "filled-" + std::to_string(rows));
    if (made.insert(path).second) {
        removeDb(path);
        sqlite3 *db = openDb(path, encrypted);
        insertRows(db, rows);
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
    }
    return path;
}

// The small database kept open with every page in the cache, as the app keeps its connection:
// after warm-up these cases never decrypt a page and measure SQLite itself.
sqlite3 *cached(bool encrypted) {
    static std::map<bool, sqlite3 *> dbs;
    auto it = dbs.find(encrypted);
    if (it != dbs.end()) {
        return it->second;
    }
    sqlite3 *db = openDb(filledPath(encrypted, kSmallRows), encrypted);
    exec(db, "SELECT sum(length(body)) FROM items");
    exec(db, "SELECT count(*) FROM items_fts WHERE items_fts MATCH 'garden AND quartz'");
    dbs[encrypted] = db;
    return db;
}

long long scalar(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    long long value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

// Pages the connection had to read from the file, and the load of the machine meanwhile.
void report(benchmark::State &state, long long misses) {
    state.counters["cache_misses"] = benchmark::Counter(double(misses), benchmark::Counter::kAvgIterations);
    state.counters["load1"] = vantery::test::loadAverage();
}

int cacheMisses(sqlite3 *db) {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    return current;
}

void BM_Insert(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = dbPath(encrypted, "insert");
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        removeDb(path);
        sqlite3 *db = openDb(path, encrypted);
        laps.resume();
        insertRows(db, kRows);
        laps.pause();
        sqlite3_close(db);
        laps.resume();
    }
    removeDb(path);
    report(state, 0);
}

// A checkpoint alone: the log of a bulk insert copied into the database file.
void BM_Checkpoint(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = dbPath(encrypted, "checkpoint");
    long long pages = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        removeDb(path);
        sqlite3 *db = openDb(path, encrypted);
        exec(db, "PRAGMA wal_autocheckpoint = 0");
        exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
        exec(db,
             "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 40000) "
             "INSERT INTO t SELECT n, hex(randomblob(100)) FROM c");
        pages = scalar(db, "PRAGMA page_count");
        laps.resume();
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        laps.pause();
        sqlite3_close(db);
        laps.resume();
    }
    removeDb(path);
    state.counters["db_pages"] = double(pages);
    report(state, 0);
}

long long pointReads(sqlite3 *db, int rows, unsigned seed) {
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT n, body FROM items WHERE id = ?", -1, &select, nullptr);
    std::mt19937 random(seed);
    long long sum = 0;
    for (int i = 0; i < kPointReads; ++i) {
        sqlite3_bind_int(select, 1, int(random() % unsigned(rows)) + 1);
        if (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0);
        }
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
}

constexpr const char *kScan = "SELECT sum(length(body)) + sum(n) FROM items";
constexpr const char *kFts = "SELECT count(*) FROM items_fts WHERE items_fts MATCH 'garden AND quartz'";

// Cache hits: the small database on its warm connection.
void BM_PointReadsCacheHit(benchmark::State &state) {
    sqlite3 *db = cached(state.range(0) != 0);
    const int before = cacheMisses(db);
    unsigned seed = 11;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(pointReads(db, kSmallRows, seed++));
    }
    report(state, cacheMisses(db) - before);
}

void BM_FullScanCacheHit(benchmark::State &state) {
    sqlite3 *db = cached(state.range(0) != 0);
    const int before = cacheMisses(db);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(scalar(db, kScan));
    }
    report(state, cacheMisses(db) - before);
}

void BM_FtsCacheHit(benchmark::State &state) {
    sqlite3 *db = cached(state.range(0) != 0);
    const int before = cacheMisses(db);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(scalar(db, kFts));
    }
    report(state, cacheMisses(db) - before);
}

// Cache misses: the large database on a new connection each time, so pages come through the
// VFS (from the operating system's file cache: this measures the VFS, not the disk).
template <typename Work>
void onNewConnection(benchmark::State &state, Work work) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = filledPath(encrypted, g_largeRows);
    long long misses = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        sqlite3 *db = openDb(path, encrypted);
        laps.resume();
        benchmark::DoNotOptimize(work(db));
        laps.pause();
        misses += cacheMisses(db);
        sqlite3_close(db);
        laps.resume();
    }
    report(state, misses);
}

void BM_PointReadsCacheMiss(benchmark::State &state) {
    unsigned seed = 11;
    onNewConnection(state, [&](sqlite3 *db) { return pointReads(db, g_largeRows, seed++); });
}

void BM_FullScanCacheMiss(benchmark::State &state) {
    onNewConnection(state, [](sqlite3 *db) { return scalar(db, kScan); });
}

void BM_FtsCacheMiss(benchmark::State &state) {
    onNewConnection(state, [](sqlite3 *db) { return scalar(db, kFts); });
}

void BM_OpenWithKey(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = filledPath(encrypted, kSmallRows);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        sqlite3 *db = openDb(path, encrypted);
        sqlite3_close(db);
    }
    report(state, 0);
}

// One commit of a transaction that changed `pages` table pages (a send changes about 20, a
// page of sync changes about 400), on the warm small database: the COMMIT alone is timed, its
// log written (and, encrypted, its frames sealed); the log is copied back between rounds,
// untimed. Reports the median and the 99th percentile of the commits, and the median CPU time
// of a commit over every thread of the process (less at the mercy of a loaded machine).
void BM_Commit(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const int pages = int(state.range(1));
    sqlite3 *db = cached(encrypted);
    exec(db, "PRAGMA wal_autocheckpoint = 0");
    const long long rows = scalar(db, "SELECT count(*) FROM items");
    long long leaves = scalar(db, "SELECT count(*) FROM dbstat WHERE name = 'items' AND pagetype = 'leaf'");
    if (leaves <= 0) {
        leaves = scalar(db, "PRAGMA page_count") / 2;  // no dbstat: about half the file is the table
    }
    const long long rowsPerPage = std::max(1LL, rows / std::max(1LL, leaves));
    sqlite3_stmt *update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE items SET n = n + 1 WHERE id = ?", -1, &update, nullptr);
    std::vector<double> micros;
    std::vector<double> cpuMicros;
    auto processCpu = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    };
    for (auto _ : state) {
        exec(db, "BEGIN");
        for (int i = 0; i < pages; ++i) {
            sqlite3_bind_int64(update, 1, 1 + (i * rowsPerPage) % rows);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        const double cpuStart = processCpu();
        const auto start = std::chrono::steady_clock::now();
        exec(db, "COMMIT");
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuMicros.push_back(processCpu() - cpuStart);
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
        if (micros.size() % 16 == 0) {
            exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        }
    }
    sqlite3_finalize(update);
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec(db, "PRAGMA wal_autocheckpoint = 1000");
    vantery::test::reportPercentiles(state, micros);
    std::sort(cpuMicros.begin(), cpuMicros.end());
    state.counters["cpu_p50_us"] = cpuMicros.empty() ? 0 : cpuMicros[cpuMicros.size() / 2];
}
BENCHMARK(BM_Commit)
    ->ArgsProduct({{0, 1}, {20, 400}})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Wall time and the CPU time of the whole process (the read-ahead and write helper threads
// included) for every case.
#define PAIR(name) BENCHMARK(name)->Arg(0)->Arg(1)->UseRealTime()->MeasureProcessCPUTime()
PAIR(BM_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
PAIR(BM_Checkpoint)->Iterations(3)->Unit(benchmark::kMillisecond);
PAIR(BM_PointReadsCacheHit)->Unit(benchmark::kMillisecond);
PAIR(BM_FullScanCacheHit)->Unit(benchmark::kMillisecond);
PAIR(BM_FtsCacheHit)->Unit(benchmark::kMillisecond);
PAIR(BM_PointReadsCacheMiss)->Iterations(1)->Unit(benchmark::kMillisecond);
PAIR(BM_FullScanCacheMiss)->Iterations(1)->Unit(benchmark::kMillisecond);
PAIR(BM_FtsCacheMiss)->Iterations(3)->Unit(benchmark::kMillisecond);
PAIR(BM_OpenWithKey)->Unit(benchmark::kMicrosecond);
#undef PAIR

// The crypto a page read from the file cannot avoid on this machine now, in microseconds: a
// SHA-512 of a whole page and an AES-256-CBC decryption of it (median of a few rounds).
double cryptoFloorMicros() {
    static unsigned char page[4096];
    unsigned char out[4096];
    unsigned char digest[64];
    const unsigned char key[32] = {1};
    const unsigned char iv[16] = {2};
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        constexpr int kPages = 500;
        for (int i = 0; i < kPages; ++i) {
            unsigned int length = 0;
            int produced = 0;
            EVP_DigestInit_ex(md, EVP_sha512(), nullptr);
            EVP_DigestUpdate(md, page, sizeof page);
            EVP_DigestFinal_ex(md, digest, &length);
            EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
            EVP_DecryptUpdate(cipher, out, &produced, page, int(sizeof page));
            page[i % sizeof page] ^= out[i % sizeof out] ^ digest[i % sizeof digest];
        }
        rounds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                         kPages);
    }
    EVP_MD_CTX_free(md);
    EVP_CIPHER_CTX_free(cipher);
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// After the usual table: each encrypted/plain ratio of the medians, wall and process CPU.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || run.aggregate_name == "median") {
                Times &times = times_[run.run_name.function_name][run.run_name.args];
                times.wall = run.GetAdjustedRealTime();
                times.cpu = run.GetAdjustedCPUTime();
                times.repetitions = int(run.repetitions);
                const auto misses = run.counters.find("cache_misses");
                times.misses = misses == run.counters.end() ? 0 : double(misses->second);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("medians of %d interleaved repetitions, load average %.1f at the end\n",
                    times_.empty() ? 0 : times_.begin()->second.begin()->second.repetitions,
                    vantery::test::loadAverage());
        for (const auto &[name, byArgs] : times_) {
            const auto plain = byArgs.find("0");
            const auto cipher = byArgs.find("1");
            if (plain != byArgs.end() && cipher != byArgs.end() && plain->second.wall > 0 && plain->second.cpu > 0) {
                std::printf("ratio %-24s encrypted/plain wall %.2f  process cpu %.2f\n", name.c_str(),
                            cipher->second.wall / plain->second.wall, cipher->second.cpu / plain->second.cpu);
            }
        }
        // Point reads that miss the cache: what each miss costs encrypted beyond plain, against
        // the crypto floor measured now.
        const auto reads = times_.find("BM_PointReadsCacheMiss");
        if (reads != times_.end()) {
            const auto plain = reads->second.find("0");
            const auto cipher = reads->second.find("1");
            if (plain != reads->second.end() && cipher != reads->second.end() && plain->second.misses > 0 &&
                cipher->second.misses > 0) {
                // Times are in milliseconds per iteration; misses per iteration.
                const double plainMicros = plain->second.wall * 1000 / plain->second.misses;
                const double cipherMicros = cipher->second.wall * 1000 / cipher->second.misses;
                const double floor = cryptoFloorMicros();
                std::printf(
                    "point read per miss: plain %.2f us, encrypted %.2f us (%.0f and %.0f misses); difference %.2f us, "
                    "crypto floor %.2f us, over the floor %.2f us\n",
                    plainMicros, cipherMicros, plain->second.misses, cipher->second.misses, cipherMicros - plainMicros,
                    floor, cipherMicros - plainMicros - floor);
            }
        }
    }

private:
    struct Times {
        double wall = 0;
        double cpu = 0;
        int repetitions = 1;
        double misses = 0;
    };
    std::map<std::string, std::map<std::string, Times>> times_;
};

}  // namespace

int main(int argc, char **argv) {
    // Our own flag first, then defaults that make the ratios stand: repetitions run interleaved
    // (plain and encrypted take turns under the same load) and medians, not means.
    std::vector<char *> args;
    bool repetitionsGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rows=", 0) == 0) {
            g_largeRows = std::max(kBatch, std::atoi(arg.c_str() + 7));
            continue;
        }
        repetitionsGiven = repetitionsGiven || arg.rfind("--benchmark_repetitions", 0) == 0;
        args.push_back(argv[i]);
    }
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    if (!repetitionsGiven) {
        args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder());
    return 0;
}
