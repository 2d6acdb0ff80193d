// Batched inserts and upserts through the access layer against hand-written prepared
// statements on the same schema, and the latency of a watch query's re-run.
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/test_support.h"

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace vantery::local_db {
namespace {

// Rows written per iteration. Both sides also use it for SetItemsProcessed, so their items per
// second compare directly.
constexpr int kBatch = 500;

// Builds the same column values that handWrittenBatch binds by hand; change both together or the
// two sides stop writing equal rows. The version reaches the description and three of the integer
// columns, so a repeated upsert of one id really changes the row.
AppsCompanion appValue(qint64 n, qint64 version) {
    AppsCompanion app;
    app.serverUpdatedAt = version;
    app.fetchedAt = version;
    app.id = QStringLiteral("app-%1").arg(n);
    app.orgId = QStringLiteral("org-1");
    app.name = QStringLiteral("App number %1").arg(n);
    app.description = QStringLiteral("An app that does things, version %1").arg(version);
    app.createdAt = 1700000000000000 + n;
    app.updatedAt = 1700000000000000 + version;
    app.kind = QStringLiteral("bot");
    app.ownerUserId = std::nullopt;
    return app;
}

void accessLayerBatch(benchmark::State &state, bool upsert) {
    OrgDatabase db(fixtures::makeExecutor());
    test::await(db.ensureOpen());
    // Counts across iterations and has two uses: the next free id when inserting, the next version
    // when upserting.
    qint64 next = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        Batch batch;
        for (int i = 0; i < kBatch; ++i) {
            // Upserts reuse ids 0 to 499 in each iteration: the first iteration inserts them,
            // later ones hit the conflict path. In the third iteration, i = 0 writes app-0 with
            // version 1000. Inserts go on to app-1000 there and never meet an existing id.
            const qint64 n = upsert ? i : next++;
            if (upsert) {
                batch.upsert(db.apps(), appValue(n, next++));
            } else {
                batch.insert(db.apps(), appValue(n, 1));
            }
        }
        test::await(db.runBatch(std::move(batch)));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same rows, bound by hand into one prepared statement inside one transaction.
void handWrittenBatch(benchmark::State &state, bool upsert) {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // The temporary QByteArray lives until the end of the full expression, so the pointer stays
    // valid during the call.
    sqlite3_exec(db, $AppsTable().createStatement().toUtf8().constData(), nullptr, nullptr, nullptr);
    const char *insert =
        "INSERT INTO apps (server_updated_at, fetched_at, id, org_id, name, description, created_at, updated_at, kind, "
        "owner_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The conflict clause reassigns the nine inserted columns other than id, the conflict target.
    // A column added to the insert has to be added here too, or an upsert would leave its old
    // value.
    const std::string sql = std::string(insert) +
                            (upsert ? " ON CONFLICT (id) DO UPDATE SET server_updated_at = excluded.server_updated_at, "
                                      "fetched_at = excluded.fetched_at, org_id = excluded.org_id, name = excluded.name, "
                                      "description = excluded.description, created_at = excluded.created_at, "
                                      "updated_at = excluded.updated_at, kind = excluded.kind, "
                                      "owner_user_id = excluded.owner_user_id"
                                    : "");
    sqlite3_stmt *stmt = nullptr;
    // The statement is compiled once, before timing starts, and reused for each row; the
    // persistent flag tells SQLite that it will be kept for long.
    sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    auto bindText = [&](int index, const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because utf8 is
        // destroyed when the lambda returns, before the statement is stepped.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    qint64 next = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Without the explicit transaction, each step would commit by itself, and the loop would
        // measure 500 commits instead of one.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kBatch; ++i) {
            const qint64 n = upsert ? i : next++;
            const qint64 version = upsert ? next++ : 1;
            // Parameter numbers start at 1 and follow the column list of the insert text. All ten
            // are bound again for each row, since sqlite3_reset keeps old bindings.
            sqlite3_bind_int64(stmt, 1, version);
            sqlite3_bind_int64(stmt, 2, version);
            bindText(3, QStringLiteral("app-%1").arg(n));
            bindText(4, QStringLiteral("org-1"));
            bindText(5, QStringLiteral("App number %1").arg(n));
            bindText(6, QStringLiteral("An app that does things, version %1").arg(version));
            sqlite3_bind_int64(stmt, 7, 1700000000000000 + n);
            sqlite3_bind_int64(stmt, 8, 1700000000000000 + version);
            bindText(9, QStringLiteral("bot"));
            sqlite3_bind_null(stmt, 10);
            sqlite3_step(stmt);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_InsertBatch_AccessLayer(benchmark::State &state) { accessLayerBatch(state, false); }
void BM_InsertBatch_HandWritten(benchmark::State &state) { handWrittenBatch(state, false); }
void BM_UpsertBatch_AccessLayer(benchmark::State &state) { accessLayerBatch(state, true); }
void BM_UpsertBatch_HandWritten(benchmark::State &state) { handWrittenBatch(state, true); }
// The fixed count gives both sides the same growth: 200 iterations of 500 inserts end at 100,000
// rows, while the upserts stay at 500. Real time also counts work done away from the benchmark's
// own thread.
BENCHMARK(BM_InsertBatch_AccessLayer)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertBatch_HandWritten)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpsertBatch_AccessLayer)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpsertBatch_HandWritten)->UseRealTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// One page title changes in a database of 100,000 pages; the watch over that page's
// channel tree (served by pages_tree_idx) re-runs. Measured: the write plus the re-run.
void BM_WatchRerunAfterOneRowWrite(benchmark::State &state) {
    OrgDatabase db(fixtures::makeExecutor());
    test::await(db.ensureOpen());
    constexpr int kRows = 100000;
    constexpr int kPerChannel = 100;
    // Fills the table in 20 batches of 5000 rows before the timed loop.
    for (int start = 0; start < kRows; start += 5000) {
        Batch batch;
        for (int n = start; n < start + 5000; ++n) {
            // Integer division puts 100 consecutive pages in one channel: page-50042 goes to
            // chan-500 at position 42. No parent is set, so the filter on parent_id IS NULL keeps
            // them all.
            PagesCompanion page =
                PagesCompanion::insert(QStringLiteral("page-%1").arg(n), QStringLiteral("chan-%1").arg(n / kPerChannel));
            page.title = QStringLiteral("Page %1").arg(n);
            page.position = n % kPerChannel;
            batch.insert(db.pages(), page);
        }
        test::await(db.runBatch(batch));
    }
    auto watch = db.watch(QStringLiteral("SELECT * FROM pages WHERE conversation_id = ? AND parent_id IS NULL "
                                         "ORDER BY position"),
                          {QStringLiteral("chan-500")}, {QStringLiteral("pages")});
    // Waits for the watch's first run, so that the loop counts re-runs only.
    test::processUntil([&] { return watch->runCount() == 1; });
    auto plan = test::await(db.customSelect(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM pages WHERE conversation_id = ? AND parent_id IS NULL "
                       "ORDER BY position"),
        {QStringLiteral("chan-500")}));
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail text. As the label, it shows beside
    // the timing whether the index served the query.
    state.SetLabel(std::get<QString>(plan.rows.at(0).at(3)).toStdString());
    qint64 version = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Read before the write, because the re-run may already have finished when the update's
        // await returns.
        const int before = watch->runCount();
        PagesCompanion edit;
        edit.id = QStringLiteral("page-50042");
        // The rising number gives each iteration a new title, so no write repeats the stored
        // value.
        edit.title = QStringLiteral("Edited %1").arg(++version);
        test::await(db.update(db.pages(), edit));
        test::processUntil([&] { return watch->runCount() > before; });
    }
    // Checked after timing: editing a title must leave the channel's 100 pages in the result.
    if (watchedRows(db.pages(), *watch).size() != kPerChannel) {
        state.SkipWithError("the watch lost rows");
    }
}
BENCHMARK(BM_WatchRerunAfterOneRowWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::local_db

int main(int argc, char **argv) {
    // The application object must exist before the benchmarks, which wait on Qt events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
