// The encrypted store against the reference encrypted SQLite (SQLCipher 4.5.5's amalgamation,
// built for this benchmark only), side by side in one process: the same statements on files of
// the same format (4096-byte pages, AES-256-CBC with an HMAC-SHA512 per page, a raw 32-byte key)
// and the same connection settings (the store's own setup on one side, its pragmas on the other).
// Each pass runs the phase on both, the order swapped every pass; the counters give each side's
// p50 and p99 (ms) and their ratios (store over reference), with the load and the cores.
//
// Read phases run at 200,000 and 1,000,000 rows, cached (the connection kept open) and uncached
// (a connection opened for the pass).
//
// Run: store_vs_reference_benchmark [--benchmark_filter=Insert|PointReads|FullScan|SyncPage].
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bench_percentiles.h"
#include "tests/support/load_average.h"
#include "vantery/core/local_db/cipher/reference/sqlcipher_reference.h"
#include "vantery/core/local_db/open/open_database_native.h"

namespace {

namespace fs = std::filesystem;

const char *const kKeyHex = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
constexpr int kBatch = 500;
constexpr int kReadRows = 200000;
constexpr int kPointReads = 100000;
constexpr int kPageStore = 100000;  // messages in the store a sync page lands in
constexpr int kPageRows = 500;      // messages, and as many reactions, per page

class Stmt {
public:
    virtual ~Stmt() = default;
    virtual void bind(int index, long long value) = 0;
    virtual void bind(int index, const std::string &text) = 0;
    virtual bool step() = 0;  // a row
    virtual long long integer(int column) = 0;
    virtual int bytes(int column) = 0;
    virtual void reset() = 0;
};

class Db {
public:
    virtual ~Db() = default;
    virtual void exec(const char *sql) = 0;
    virtual std::unique_ptr<Stmt> prepare(const char *sql) = 0;
};

// The store: the app's own SQLite through the encrypting file layer, with the store's setup.
class StoreDb final : public Db {
    class S final : public Stmt {
    public:
        S(sqlite3 *db, const char *sql) {
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &_s, nullptr) != SQLITE_OK)
                throw std::runtime_error(sqlite3_errmsg(db));
        }
        ~S() override { sqlite3_finalize(_s); }
        void bind(int i, long long v) override { sqlite3_bind_int64(_s, i, v); }
        void bind(int i, const std::string &t) override { sqlite3_bind_text(_s, i, t.data(), int(t.size()), SQLITE_TRANSIENT); }
        bool step() override {
            const int rc = sqlite3_step(_s);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error("store: step failed");
            return rc == SQLITE_ROW;
        }
        long long integer(int c) override { return sqlite3_column_int64(_s, c); }
        int bytes(int c) override { return sqlite3_column_bytes(_s, c); }
        void reset() override { sqlite3_reset(_s); }

    private:
        sqlite3_stmt *_s = nullptr;
    };

public:
    explicit StoreDb(const std::string &path) {
        const QByteArray vfs = vantery::local_db::encryptingVfsName();
        if (vfs.isEmpty()) throw std::runtime_error("no encrypting file layer in this build");
        if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs.constData()) != SQLITE_OK)
            throw std::runtime_error("store: cannot open");
        vantery::local_db::EncryptedSetup{QByteArray(kKeyHex)}.apply(_db);
    }
    ~StoreDb() override { sqlite3_close_v2(_db); }
    void exec(const char *sql) override {
        if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(_db));
    }
    std::unique_ptr<Stmt> prepare(const char *sql) override { return std::make_unique<S>(_db, sql); }

private:
    sqlite3 *_db = nullptr;
};

// The reference, with the pragmas the store's setup sets.
class ReferenceDb final : public Db {
    class S final : public Stmt {
    public:
        S(sqlcref_db *db, const char *sql) {
            if (sqlcref_prepare(db, sql, &_s) != 0) throw std::runtime_error(sqlcref_errmsg(db));
        }
        ~S() override { sqlcref_finalize(_s); }
        void bind(int i, long long v) override { sqlcref_bind_int64(_s, i, v); }
        void bind(int i, const std::string &t) override { sqlcref_bind_text(_s, i, t.data(), int(t.size())); }
        bool step() override {
            const int rc = sqlcref_step(_s);
            if (rc != 100 && rc != 101) throw std::runtime_error("reference: step failed");
            return rc == 100;
        }
        long long integer(int c) override { return sqlcref_column_int64(_s, c); }
        int bytes(int c) override { return sqlcref_column_bytes(_s, c); }
        void reset() override { sqlcref_reset(_s); }

    private:
        sqlcref_stmt *_s = nullptr;
    };

public:
    explicit ReferenceDb(const std::string &path) {
        if (sqlcref_open(path.c_str(), kKeyHex, &_db) != 0) throw std::runtime_error("reference: cannot open");
        for (const char *pragma :
             {"PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
              "PRAGMA wal_autocheckpoint = 4000", "PRAGMA journal_size_limit = 67108864",
              "PRAGMA temp_store = MEMORY", "PRAGMA foreign_keys = ON", "PRAGMA cache_size = -65536"}) {
            exec(pragma);
        }
    }
    ~ReferenceDb() override { sqlcref_close(_db); }
    void exec(const char *sql) override {
        if (sqlcref_exec(_db, sql) != 0) throw std::runtime_error(sqlcref_errmsg(_db));
    }
    std::unique_ptr<Stmt> prepare(const char *sql) override { return std::make_unique<S>(_db, sql); }

private:
    sqlcref_db *_db = nullptr;
};

std::string folder() {
    static const std::string dir = [] {
        const fs::path p = fs::temp_directory_path() / ("vantery-store-vs-reference-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return dir;
}

void removeDb(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix);
}

std::unique_ptr<Db> open(bool store, const std::string &path) {
    if (store) return std::make_unique<StoreDb>(path);
    return std::make_unique<ReferenceDb>(path);
}

std::string body(std::mt19937 &random, int n) {
    static const char *const kWords[] = {"harbour", "schedule", "release", "board", "review", "deploy",
                                         "customer", "invoice", "sprint", "meeting", "draft", "budget"};
    std::string text = "row " + std::to_string(n);
    const int words = 4 + int(random() % 40);
    for (int w = 0; w < words; ++w) text += std::string(" ") + kWords[random() % 12];
    return text;
}

// `rows` rows in transactions of 500, as a sync writes them, with the index a store keeps.
void insertRows(Db &db, int rows) {
    db.exec("CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, key TEXT NOT NULL, n INTEGER, body TEXT)");
    db.exec("CREATE INDEX IF NOT EXISTS items_key ON items(key)");
    std::mt19937 random(7);
    auto insert = db.prepare("INSERT INTO items(id, key, n, body) VALUES (?, ?, ?, ?)");
    for (int start = 0; start < rows; start += kBatch) {
        db.exec("BEGIN");
        for (int row = start; row < std::min(rows, start + kBatch); ++row) {
            insert->bind(1, row + 1);
            insert->bind(2, std::to_string(random()) + "-" + std::to_string(row));
            insert->bind(3, (long long)(random() % 1000));
            insert->bind(4, body(random, row));
            insert->step();
            insert->reset();
        }
        db.exec("COMMIT");
    }
}

double ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Runs `phase` on the store and on the reference in every pass, first one then the other.
void sideBySide(benchmark::State &state, const std::function<double(bool store, int pass)> &phase) {
    std::vector<double> store, reference;
    int pass = 0;
    for (auto _ : state) {
        const bool storeFirst = pass % 2 == 0;
        const double a = phase(storeFirst, pass);
        const double b = phase(!storeFirst, pass);
        (storeFirst ? store : reference).push_back(a);
        (storeFirst ? reference : store).push_back(b);
        state.SetIterationTime((a + b) / 1000.0);
        ++pass;
    }
    vantery::test::reportPercentilesAs(state, "store", store, "ms");
    vantery::test::reportPercentilesAs(state, "reference", reference, "ms");
    state.counters["ratio_p50"] = state.counters["store_p50_ms"] / state.counters["reference_p50_ms"];
    state.counters["ratio_p99"] = state.counters["store_p99_ms"] / state.counters["reference_p99_ms"];
    state.counters["load1"] = vantery::test::loadAverage();
    state.counters["cores"] = double(QThread::idealThreadCount());
}

void BM_Insert(benchmark::State &state) {
    const int rows = int(state.range(0));
    sideBySide(state, [rows](bool store, int) {
        const std::string path = folder() + (store ? "/insert-store.db" : "/insert-reference.db");
        removeDb(path);
        const auto start = std::chrono::steady_clock::now();
        {
            auto db = open(store, path);
            insertRows(*db, rows);
        }
        const double took = ms(start);
        removeDb(path);
        return took;
    });
}
BENCHMARK(BM_Insert)->Arg(200000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert)->Arg(1000000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string readPath(bool store, int rows) {
    return folder() + (store ? "/read-store-" : "/read-reference-") + std::to_string(rows) + ".db";
}

// A filled database of each kind and size, open for the read phases.
Db &filled(bool store, int rows) {
    static std::map<std::pair<bool, int>, std::unique_ptr<Db>> dbs;
    std::unique_ptr<Db> &db = dbs[{store, rows}];
    if (!db) {
        const std::string path = readPath(store, rows);
        removeDb(path);
        db = open(store, path);
        insertRows(*db, rows);
    }
    return *db;
}

// Runs a read phase on the connection kept open (cached: its pages are in its cache after the
// first pass) or on one opened for the pass (uncached: every page is read and checked again;
// the system's file cache still holds the file).
double onReader(bool store, int rows, bool cached, const std::function<double(Db &)> &phase) {
    Db &kept = filled(store, rows);
    if (cached) return phase(kept);
    auto fresh = open(store, readPath(store, rows));
    return phase(*fresh);
}

void BM_PointReads(benchmark::State &state) {
    const int rows = int(state.range(0));
    const bool cached = state.range(1) != 0;
    sideBySide(state, [rows, cached](bool store, int pass) {
        return onReader(store, rows, cached, [rows, pass](Db &db) {
            auto select = db.prepare("SELECT n, body FROM items WHERE id = ?");
            std::mt19937 random{unsigned(pass)};
            long long sum = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPointReads; ++i) {
                select->bind(1, (long long)(random() % rows) + 1);
                if (select->step()) sum += select->integer(0);
                select->reset();
            }
            benchmark::DoNotOptimize(sum);
            return ms(start);
        });
    });
}
BENCHMARK(BM_PointReads)
    ->ArgsProduct({{kReadRows, 1000000}, {1, 0}})
    ->ArgNames({"rows", "cached"})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State &state) {
    const int rows = int(state.range(0));
    const bool cached = state.range(1) != 0;
    sideBySide(state, [rows, cached](bool store, int) {
        return onReader(store, rows, cached, [](Db &db) {
            auto scan = db.prepare("SELECT n, body FROM items");
            long long bytes = 0;
            const auto start = std::chrono::steady_clock::now();
            while (scan->step()) bytes += scan->bytes(1) + scan->integer(0);
            benchmark::DoNotOptimize(bytes);
            return ms(start);
        });
    });
}
BENCHMARK(BM_FullScan)
    ->ArgsProduct({{kReadRows, 1000000}, {1, 0}})
    ->ArgNames({"rows", "cached"})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A sync page as the store takes one: 500 messages upserted with random v4 ids and their search
// row written by a trigger into a full-text table, and 500 reactions, in one transaction, into a
// store that already holds 100,000 messages. Each pass lands a new page on both sides.
std::string uuid4(std::mt19937_64 &random) {
    static const char *const kHex = "0123456789abcdef";
    std::string id(36, '-');
    const unsigned long long a = random(), b = random();
    for (int i = 0, bit = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const unsigned long long word = bit < 64 ? a : b;
        id[i] = kHex[(word >> (bit % 64)) & 15];
        bit += 4;
    }
    id[14] = '4';
    id[19] = kHex[8 + (random() & 3)];
    return id;
}

void createMessages(Db &db) {
    db.exec("CREATE TABLE IF NOT EXISTS messages(id TEXT PRIMARY KEY NOT NULL, conversation_id TEXT NOT NULL,"
            " sender_id TEXT NOT NULL, body TEXT, created_at INTEGER NOT NULL, updated_at INTEGER)");
    db.exec("CREATE INDEX IF NOT EXISTS messages_conversation ON messages(conversation_id, created_at)");
    db.exec("CREATE TABLE IF NOT EXISTS reactions(message_id TEXT NOT NULL, user_id TEXT NOT NULL, emoji TEXT NOT NULL,"
            " created_at INTEGER NOT NULL, PRIMARY KEY(message_id, user_id, emoji))");
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(body, content='', tokenize='unicode61')");
    db.exec("CREATE TRIGGER IF NOT EXISTS messages_search AFTER INSERT ON messages BEGIN"
            " INSERT INTO messages_fts(rowid, body) VALUES (new.rowid, new.body); END");
}

// One page of `rows` messages and as many reactions, from `seed`; the reactions go to the
// page's own messages.
void writePage(Db &db, unsigned seed, int rows, long long at) {
    std::mt19937_64 random(seed);
    std::mt19937 words(seed);
    auto message = db.prepare(
        "INSERT INTO messages(id, conversation_id, sender_id, body, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(id) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at");
    auto reaction = db.prepare("INSERT OR IGNORE INTO reactions(message_id, user_id, emoji, created_at) VALUES (?, ?, ?, ?)");
    std::vector<std::string> ids;
    db.exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
        ids.push_back(uuid4(random));
        message->bind(1, ids.back());
        message->bind(2, "conversation-" + std::to_string(random() % 50));
        message->bind(3, "user-" + std::to_string(random() % 20));
        message->bind(4, body(words, i));
        message->bind(5, at + i);
        message->bind(6, at + i);
        message->step();
        message->reset();
    }
    for (int i = 0; i < rows; ++i) {
        reaction->bind(1, ids[random() % ids.size()]);
        reaction->bind(2, "user-" + std::to_string(random() % 20));
        reaction->bind(3, std::string(1, char('a' + random() % 8)));
        reaction->bind(4, at + i);
        reaction->step();
        reaction->reset();
    }
    db.exec("COMMIT");
}

Db &pageStore(bool store) {
    static std::unique_ptr<Db> dbs[2];
    std::unique_ptr<Db> &db = dbs[store ? 1 : 0];
    if (!db) {
        const std::string path = folder() + (store ? "/page-store.db" : "/page-reference.db");
        removeDb(path);
        db = open(store, path);
        createMessages(*db);
        for (int page = 0; page < kPageStore / kPageRows; ++page) writePage(*db, 1000 + page, kPageRows, page * kPageRows);
    }
    return *db;
}

void BM_SyncPage(benchmark::State &state) {
    sideBySide(state, [](bool store, int pass) {
        Db &db = pageStore(store);
        const auto start = std::chrono::steady_clock::now();
        writePage(db, 1u << 20 | unsigned(pass), kPageRows, kPageStore + pass * kPageRows);
        return ms(start);
    });
}
BENCHMARK(BM_SyncPage)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("reference: SQLCipher on SQLite %s\n", sqlcref_version());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    return 0;
}
