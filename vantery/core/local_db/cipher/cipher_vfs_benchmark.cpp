// The same workload on plain SQLite and through the encrypting VFS, and the ratio of each pair.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "vantery/core/local_db/cipher/cipher_vfs.h"

namespace {

using vantery::local_db::kCipherVfsName;
using vantery::local_db::registerCipherVfs;

constexpr int kRows = 100000;
constexpr int kBatch = 500;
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

// Opens with the setup the app uses: key (when encrypted), probe, WAL, synchronous NORMAL, 16 MiB cache.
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

void insertRows(sqlite3 *db) {
    exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, n INTEGER NOT NULL, body TEXT)");
    exec(db, "CREATE VIRTUAL TABLE items_fts USING fts5(body, content='items', content_rowid='id')");
    exec(db,
         "CREATE TRIGGER items_ai AFTER INSERT ON items BEGIN "
         "INSERT INTO items_fts(rowid, body) VALUES (new.id, new.body); END");
    std::mt19937 random(7);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items(id, n, body) VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int row = 1; row <= kRows;) {
        exec(db, "BEGIN");
        for (int i = 0; i < kBatch; ++i, ++row) {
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

std::string dbPath(bool encrypted, const char *what) {
    return folder() + "/" + what + (encrypted ? "-cipher.db" : "-plain.db");
}

void removeDb(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(path + suffix);
    }
}

// One filled database per variant, opened once and kept open like the app does.
sqlite3 *filled(bool encrypted) {
    static std::map<bool, sqlite3 *> dbs;
    auto it = dbs.find(encrypted);
    if (it != dbs.end()) {
        return it->second;
    }
    const std::string path = dbPath(encrypted, "filled");
    removeDb(path);
    sqlite3 *db = openDb(path, encrypted);
    insertRows(db);
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    // Kept open with a warm cache, as the app keeps its connection; cold reads are measured apart.
    db = openDb(path, encrypted);
    exec(db, "SELECT sum(length(body)) FROM items");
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

void BM_Insert(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = dbPath(encrypted, "insert");
    for (auto _ : state) {
        state.PauseTiming();
        removeDb(path);
        sqlite3 *db = openDb(path, encrypted);
        state.ResumeTiming();
        insertRows(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// A checkpoint alone: the log of a bulk insert copied into the database file.
void BM_Checkpoint(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = dbPath(encrypted, "checkpoint");
    long long pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeDb(path);
        sqlite3 *db = openDb(path, encrypted);
        exec(db, "PRAGMA wal_autocheckpoint = 0");
        exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
        exec(db,
             "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 40000) "
             "INSERT INTO t SELECT n, hex(randomblob(100)) FROM c");
        pages = scalar(db, "PRAGMA page_count");
        state.ResumeTiming();
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["db_pages"] = double(pages);
}

void BM_PrimaryKeyReads(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    sqlite3 *db = filled(encrypted);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT n, body FROM items WHERE id = ?", -1, &select, nullptr);
    std::mt19937 random(11);
    for (auto _ : state) {
        long long sum = 0;
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(select, 1, int(random() % kRows) + 1);
            if (sqlite3_step(select) == SQLITE_ROW) {
                sum += sqlite3_column_int(select, 0);
            }
            sqlite3_reset(select);
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    state.counters["db_pages"] = double(scalar(db, "PRAGMA page_count"));
}

void BM_FtsQuery(benchmark::State &state) {
    sqlite3 *db = filled(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            scalar(db, "SELECT count(*) FROM items_fts WHERE items_fts MATCH 'garden AND quartz'"));
    }
}

void BM_FullScan(benchmark::State &state) {
    sqlite3 *db = filled(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scalar(db, "SELECT sum(length(body)) + sum(n) FROM items"));
    }
}

// Cold reads: a new connection each time, so every page goes through the VFS.
void BM_ColdFullScan(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    filled(encrypted);
    const std::string path = dbPath(encrypted, "filled");
    for (auto _ : state) {
        sqlite3 *db = openDb(path, encrypted);
        benchmark::DoNotOptimize(scalar(db, "SELECT sum(length(body)) + sum(n) FROM items"));
        sqlite3_close(db);
    }
}

void BM_OpenWithKey(benchmark::State &state) {
    const bool encrypted = state.range(0) != 0;
    filled(encrypted);
    const std::string path = dbPath(encrypted, "filled");
    for (auto _ : state) {
        sqlite3 *db = openDb(path, encrypted);
        sqlite3_close(db);
    }
}

BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checkpoint)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimaryKeyReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtsQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithKey)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Prints each encrypted/plain ratio after the usual table (from the means when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
                times_[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[name, byArgs] : times_) {
            const auto plain = byArgs.find("0");
            const auto cipher = byArgs.find("1");
            if (plain != byArgs.end() && cipher != byArgs.end() && plain->second > 0) {
                std::printf("ratio %-20s encrypted/plain = %.2f\n", name.c_str(), cipher->second / plain->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder());
    return 0;
}
