// A sync page against its floor: the app applies a page of 500 messages and 500 reactions to a
// store of 100,000 messages while every statement its connection runs is recorded (its text and
// the values bound to it); then plain SQLite, with no app code, runs exactly those statements on
// a copy of the same store (same schema, triggers, pragmas and, when encrypted, the same
// encrypting file layer), each prepared once and bound as the app bound it. Both stores take
// the same pages and, between pages untimed, the same search index merge steps, so they stay
// alike. The recording's own cost is taken out of the app's time.
//
// Run: sync_floor_benchmark. Argument 0: encrypted with random v4 ids (as real messages have),
// 1: encrypted with ids growing in order, 2: plain with random ids. Counters: app_* and floor_*
// (p50, p99 over the pages, ms), ratio_p50 and ratio_p99 (app over floor), statements per page,
// load1 and cores.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/bench_dirs.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/sync/pull/pull_bench_pages.h"
#include "vantery/core/sync/pull/pull_round.h"
#include "vantery/core/sync/pull/search_merge.h"

namespace vantery::sync {
namespace {

using local_db::OrgDatabase;

const QByteArray kKeyHex = QByteArray(32, '\x5a').toHex();

// A value as bound to a statement.
using Bound = std::variant<std::monostate, qint64, double, QByteArray /*text*/, std::vector<unsigned char> /*blob*/>;

struct Statement {
    QByteArray sql;
    std::vector<std::pair<int, Bound>> values;  // parameter index, value
};

// A literal as sqlite3_expanded_sql writes a bound value, read at `at`; `at` moves past it.
Bound readLiteral(const char *text, size_t &at) {
    if (std::strncmp(text + at, "NULL", 4) == 0) {
        at += 4;
        return std::monostate{};
    }
    if (text[at] == '\'') {
        QByteArray out;
        for (++at; text[at]; ++at) {
            if (text[at] == '\'') {
                if (text[at + 1] != '\'') break;
                ++at;
            }
            out += text[at];
        }
        ++at;
        return out;
    }
    if ((text[at] == 'x' || text[at] == 'X') && text[at + 1] == '\'') {
        std::vector<unsigned char> out;
        at += 2;
        while (text[at] && text[at] != '\'') {
            out.push_back((unsigned char)(std::stoi(std::string(text + at, 2), nullptr, 16)));
            at += 2;
        }
        ++at;
        return out;
    }
    const size_t start = at;
    bool real = false;
    if (text[at] == '-' || text[at] == '+') ++at;
    while (text[at] && (std::isalnum((unsigned char)text[at]) || text[at] == '.' ||
                        ((text[at] == '-' || text[at] == '+') && (text[at - 1] == 'e' || text[at - 1] == 'E')))) {
        real = real || text[at] == '.' || text[at] == 'e' || text[at] == 'E' || text[at] == 'I' || text[at] == 'N';
        ++at;
    }
    const std::string number(text + start, at - start);
    if (real) return std::stod(number);
    return qint64(std::stoll(number));
}

// The values bound to `stmt`, read back from its expanded text against its template.
std::vector<std::pair<int, Bound>> boundValues(sqlite3_stmt *stmt) {
    std::vector<std::pair<int, Bound>> out;
    if (sqlite3_bind_parameter_count(stmt) == 0) return out;
    const char *templ = sqlite3_sql(stmt);
    char *expanded = sqlite3_expanded_sql(stmt);
    if (!expanded) throw std::runtime_error("no expanded text");
    size_t t = 0, e = 0;
    int next = 1;
    while (templ[t]) {
        const char c = templ[t];
        if (c == '\'' || c == '"') {  // a quoted run stands as it is in both
            const size_t from = t;
            for (++t; templ[t]; ++t) {
                if (templ[t] == c) {
                    if (templ[t + 1] != c) break;
                    ++t;
                }
            }
            ++t;
            e += t - from;
            continue;
        }
        const bool named = (c == ':' || c == '@' || c == '$') && std::isalpha((unsigned char)templ[t + 1]);
        if (c == '?' || named) {
            int index = 0;
            const size_t from = t++;
            while (templ[t] && (std::isalnum((unsigned char)templ[t]) || templ[t] == '_')) ++t;
            if (named) {
                index = sqlite3_bind_parameter_index(stmt, std::string(templ + from, t - from).c_str());
            } else if (t > from + 1) {
                index = std::stoi(std::string(templ + from + 1, t - from - 1));
            } else {
                index = next;
            }
            next = std::max(next, index + 1);
            out.emplace_back(index, readLiteral(expanded, e));
            continue;
        }
        ++t;
        ++e;
    }
    sqlite3_free(expanded);
    return out;
}

// What the app's connection runs while `on`, from its own thread.
struct Recorder {
    std::mutex lock;
    bool on = false;
    std::vector<Statement> statements;
    qint64 spentNs = 0;

    static int trace(unsigned type, void *self, void *p, void *x) {
        auto *r = static_cast<Recorder *>(self);
        if (type != SQLITE_TRACE_STMT) return 0;
        std::lock_guard<std::mutex> guard(r->lock);
        if (!r->on) return 0;
        QElapsedTimer clock;
        clock.start();
        const char *text = static_cast<const char *>(x);
        if (!(text && text[0] == '-' && text[1] == '-')) {  // a trigger's start: the replay runs it by itself
            auto *stmt = static_cast<sqlite3_stmt *>(p);
            r->statements.push_back(Statement{QByteArray(sqlite3_sql(stmt)), boundValues(stmt)});
        }
        r->spentNs += clock.nsecsElapsed();
        return 0;
    }
    void start() {
        std::lock_guard<std::mutex> guard(lock);
        on = true;
        statements.clear();
        spentNs = 0;
    }
    std::vector<Statement> stop() {
        std::lock_guard<std::mutex> guard(lock);
        on = false;
        return std::move(statements);
    }
};

// Plain SQLite on the floor's copy: each statement prepared once, bound and stepped.
class Floor {
public:
    Floor(const QString &file, bool encrypted) {
        const QByteArray vfs = encrypted ? local_db::encryptingVfsName() : QByteArray();
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &_db, SQLITE_OPEN_READWRITE,
                            vfs.isEmpty() ? nullptr : vfs.constData()) != SQLITE_OK) {
            throw std::runtime_error("floor: cannot open");
        }
        if (encrypted) {
            local_db::EncryptedSetup{kKeyHex}.apply(_db);
        } else {
            bench::plainSetup(_db);
        }
    }
    ~Floor() {
        for (sqlite3_stmt *s : _cache) sqlite3_finalize(s);
        sqlite3_close_v2(_db);
    }
    void run(const std::vector<Statement> &statements) {
        for (const Statement &st : statements) {
            sqlite3_stmt *&stmt = _cache[st.sql];
            if (!stmt && sqlite3_prepare_v3(_db, st.sql.constData(), int(st.sql.size()), SQLITE_PREPARE_PERSISTENT,
                                            &stmt, nullptr) != SQLITE_OK) {
                throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(_db) + " in " + st.sql.toStdString());
            }
            for (const auto &[index, value] : st.values) bind(stmt, index, value);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(_db) + " in " + st.sql.toStdString());
            }
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }

private:
    static void bind(sqlite3_stmt *stmt, int index, const Bound &value) {
        if (std::holds_alternative<qint64>(value)) {
            sqlite3_bind_int64(stmt, index, std::get<qint64>(value));
        } else if (std::holds_alternative<double>(value)) {
            sqlite3_bind_double(stmt, index, std::get<double>(value));
        } else if (const auto *text = std::get_if<QByteArray>(&value)) {
            sqlite3_bind_text(stmt, index, text->constData(), int(text->size()), SQLITE_TRANSIENT);
        } else if (const auto *blob = std::get_if<std::vector<unsigned char>>(&value)) {
            sqlite3_bind_blob(stmt, index, blob->data(), int(blob->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(stmt, index);
        }
    }
    sqlite3 *_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> _cache;
};

std::shared_ptr<local_db::QueryExecutor> appExecutor(const QString &file, bool encrypted, Recorder *recorder) {
    local_db::BackgroundConnectionOptions options;
    options.path = file;
    if (encrypted) options.vfsName = local_db::encryptingVfsName();
    options.setup = [encrypted, recorder](sqlite3 *db) {
        if (encrypted) {
            local_db::EncryptedSetup{kKeyHex}.apply(db);
        } else {
            bench::plainSetup(db);
        }
        if (recorder) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Recorder::trace, recorder);
    };
    return local_db::createBackgroundExecutor(std::move(options));
}

struct Pair {
    QTemporaryDir dir;
    Recorder recorder;
    std::shared_ptr<OrgDatabase> app;
    std::unique_ptr<SearchIndexMerger> merger;
    std::unique_ptr<Floor> floor;
    bench::Ids ids{true};
    int next = 0;
};

// The store filled through the app, closed, copied for the floor and opened again with the recorder.
Pair *made(bool encrypted, bool random) {
    auto *out = new Pair;
    out->ids = bench::Ids(random);
    test::keptBenchDirs() << out->dir.path();
    const QString appFile = out->dir.filePath(QStringLiteral("app.db"));
    const QString floorFile = out->dir.filePath(QStringLiteral("floor.db"));
    {
        auto db = std::make_shared<OrgDatabase>(appExecutor(appFile, encrypted, nullptr), QStringLiteral("me"));
        test::await(db->ensureOpen());
        SearchIndexMerger merger(db);
        bench::fill(*db, out->ids, [&merger] { test::await(merger.mergeUntilSettled()); });
    }
    // The last connection's close folds the log into the file; the checkpoint connection may
    // still be letting go of it.
    for (int i = 0; i < 200 && QFile::exists(appFile + QStringLiteral("-wal")); ++i) QThread::msleep(10);
    if (!QFile::copy(appFile, floorFile)) throw std::runtime_error("cannot copy the store");
    out->app = std::make_shared<OrgDatabase>(appExecutor(appFile, encrypted, &out->recorder), QStringLiteral("me"));
    test::await(out->app->ensureOpen());
    out->merger = std::make_unique<SearchIndexMerger>(out->app);
    out->floor = std::make_unique<Floor>(floorFile, encrypted);
    return out;
}

Pair &pair(int variant) {
    static Pair *made3[3] = {};
    if (!made3[variant]) made3[variant] = made(variant != 2, variant != 1);
    return *made3[variant];
}

QCoro::Task<void> applyInTransaction(OrgDatabase &db, const SyncPullPage &p, qint64 fetchedAt) {
    PurgeConversation purge = [](OrgDatabase &d, QString c, local_db::Transaction *outer) {
        return local_db::purgeConversationRows(d, std::move(c), outer);
    };
    auto tx = db.transaction();
    auto applying = applyPullPage(db, p, fetchedAt, bench::kOrg, purge, tx.get());
    co_await std::move(applying);
    co_await tx->commit();
}

void BM_PageAgainstItsFloor(benchmark::State &state) {
    Pair &s = pair(int(state.range(0)));
    std::vector<double> app, floor, ratios;
    double statements = 0;
    for (auto _ : state) {
        const int n = s.next++;
        const SyncPullPage p = bench::page(n, s.ids);
        s.recorder.start();
        QElapsedTimer clock;
        clock.start();
        test::await(applyInTransaction(*s.app, p, qint64(n + 1)));
        const qint64 appNs = clock.nsecsElapsed();
        const qint64 recordNs = s.recorder.spentNs;
        const std::vector<Statement> ran = s.recorder.stop();
        clock.restart();
        s.floor->run(ran);
        const double floorMs = double(clock.nsecsElapsed()) / 1e6;
        const double appMs = double(appNs - recordNs) / 1e6;
        app.push_back(appMs);
        floor.push_back(floorMs);
        statements += double(ran.size());
        // The idle merge steps, on both, untimed.
        s.recorder.start();
        test::await(s.merger->mergeUntilSettled());
        s.floor->run(s.recorder.stop());
        state.SetIterationTime(appMs / 1000.0);
    }
    test::reportPercentilesAs(state, "app", app, "ms");
    test::reportPercentilesAs(state, "floor", floor, "ms");
    if (!app.empty()) {
        state.counters["ratio_p50"] = state.counters["app_p50_ms"] / state.counters["floor_p50_ms"];
        state.counters["ratio_p99"] = state.counters["app_p99_ms"] / state.counters["floor_p99_ms"];
        state.counters["statements"] = statements / double(app.size());
    }
    state.counters["load1"] = test::loadAverage();
    state.counters["cores"] = double(QThread::idealThreadCount());
}
BENCHMARK(BM_PageAgainstItsFloor)
    ->ArgName("variant")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::sync

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantery::test::removeKeptBenchDirs();
    return 0;
}
