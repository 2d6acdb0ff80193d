// Speed of CSV import and export: parsing a 5 MiB file of 5,000 rows × 40 cells (with the
// process's peak memory), building the rows of 5,000 records, one frame of the columns list
// at 1,000 columns and of a problem list of 5,000 lines, and an export of 5,000 items with all
// fields (written alone, and read from an encrypted organisation database of 50,000 items).
// Reports the median and the 99th percentile. Run: work_transfer_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <sys/resource.h>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work_transfer/domain/import_rows.h"
#include "vantery/features/work_transfer/domain/work_export_columns.h"
#include "vantery/features/work_transfer/presentation/work_import_wizard.h"
#include "vantery/l10n/app_localizations.h"

using namespace vantery;
using namespace vantery::work_transfer;

namespace {

// 5,000 rows of 40 cells, padded to just under 5 MiB.
QByteArray bigFile() {
    QByteArray out = "Summary";
    for (int c = 1; c < 40; ++c) out += ",Column " + QByteArray::number(c);
    out += "\r\n";
    // Integer division gives 5242880 / 5000 = 1048 bytes a row; less 48 that is 1000, and over 40
    // cells it is 25 bytes a cell, counting the comma. With the longer first cell and the line
    // end, a row comes to 999 to 1002 bytes depending on the digits of its number, so the total
    // stays below 5 MiB.
    const int cell = (5 * 1024 * 1024 / 5000 - 48) / 40;
    for (int r = 0; r < 5000; ++r) {
        // The comma inside the quotes makes every row exercise quoted fields: a parser that split
        // there would find 41 cells instead of 40.
        out += "\"Item " + QByteArray::number(r) + ", with a comma\"";
        // The comma and cell - 1 letters make the 25 bytes. The letter shifts with row and column,
        // so neighbouring cells differ: row 0 starts with b, row 25 with a.
        for (int c = 1; c < 40; ++c) out += "," + QByteArray(cell - 1, char('a' + (r + c) % 26));
        out += "\r\n";
    }
    return out;
}

// Times the parse alone. The input is built once before the loop, and each table is destroyed only
// after its elapsed time is taken, so neither cost enters the percentiles.
void BM_ParseFiveMegabytes(benchmark::State &state) {
    const QByteArray bytes = bigFile();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        csv::CsvTable table = csv::CsvParser::parseBytes(bytes);
        // Keeps the optimiser from dropping a result that nothing reads, and with it the work
        // being timed.
        benchmark::DoNotOptimize(table);
        micros.push_back(t.nsecsElapsed() / 1000.0);
    }
    // The peak is a high-water mark of the whole process that never falls, so it covers the input
    // bytes and whatever ran earlier, not just the parser. Linux reports it in KiB, hence the
    // division to get MiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["bytes"] = double(bytes.size());
    state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
    test::reportPercentiles(state, micros);
}

void BM_BuildFiveThousandRows(benchmark::State &state) {
    QByteArray file = "Summary,Issue id,Issue Type,Status,Priority,Due Date,Labels,Parent id\n";
    // Rows whose number is a multiple of ten have no parent and the others name the row just
    // before, which makes chains of ten: row 10 has none, row 11 names 10, row 19 names 18. A
    // parent thus stands above its child in the file.
    for (int r = 0; r < 5000; ++r)
        file += "Item " + QByteArray::number(r) + "," + QByteArray::number(r) + ",Task,In Progress,High,05/Mar/26,a;b," +
                (r % 10 ? QByteArray::number(r - 1) : QByteArray()) + "\n";
    const csv::CsvTable table = csv::CsvParser::parseBytes(file);
    work::ProjectConfig config;
    // The parse and the mapping happen once, outside the loop, so the samples hold only the cost
    // of building the rows.
    const ImportMapping mapping = suggestMapping(table, config, ImportPreset::jira);
    const ImportContext context{config, std::nullopt, work::EstimateScale::points, {}};
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        ImportBuild build = buildImportRows(table, mapping, ImportValueMapping{}, context);
        benchmark::DoNotOptimize(build);
        micros.push_back(t.nsecsElapsed() / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// Serves both list benchmarks. The lines follow one pattern at either count, so a difference
// between the two results comes from the number of lines.
void paintList(benchmark::State &state, int count) {
    QList<WorkImportLine> lines;
    for (int i = 0; i < count; ++i)
        lines.append({QStringLiteral("k") + QString::number(i), QStringLiteral("Column %1").arg(i),
                      QStringLiteral("For example: a, b, c"), QStringLiteral("Skip  ▾"), false, i % 3 == 0});
    WorkImportLines list;
    list.resize(900, 560);
    // Filled once before the loop, so that the first timed pass also replaces an existing list,
    // like the later ones.
    list.setLines(lines);
    // Has the size of the widget, so a render covers the whole frame, and is allocated once to
    // keep that cost out of the samples.
    QImage frame(900, 560, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        list.setLines(lines);  // what the wizard does on an edit
        list.render(&frame);
        micros.push_back(t.nsecsElapsed() / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_ColumnsListFrame(benchmark::State &state) { paintList(state, 1000); }
void BM_ProblemListFrame(benchmark::State &state) { paintList(state, 5000); }

void BM_ExportFiveThousandItems(benchmark::State &state) {
    const AppLocalizations l(QStringLiteral("en"));
    WorkExportData data;
    work::Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ENG");
    data.projects.insert(p.id, p);
    QList<work::WorkItemSummary> items;
    for (int i = 0; i < 5000; ++i) {
        work::WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(i);
        s.projectId = p.id;
        s.number = i + 1;
        // The comma and the quotes mean that the title cannot be written to CSV as it stands: the
        // field has to be quoted and its inner quotes doubled.
        s.title = QStringLiteral("Item %1, with = and \"quotes\"").arg(i);
        s.estimate = i % 8;
        s.createdAt = 1700000000000000 + i;
        s.updatedAt = 1700000000000000 + i * 7;
        items.append(s);
        // Each item goes both into the list that sets the rows and into the map by id that the
        // columns are built from.
        data.items.insert(s.id, s);
    }
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // The columns are built anew in each pass, so their cost counts along with the writing.
        QByteArray bytes = workExportCsv(workExportColumns(l, data, WorkExportScope::all), items);
        benchmark::DoNotOptimize(bytes);
        micros.push_back(t.nsecsElapsed() / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// 50,000 items in ten projects of 5,000, with labels and custom values, in an encrypted database.
QCoro::Task<void> seedItems(local_db::OrgDatabase &db) {
    auto projects = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
        "INSERT INTO projects (id, org_id, channel_id, key) SELECT printf('p-%02d', i), 'org', printf('c-%02d', i), "
        "printf('K%02d', i) FROM n"));
    co_await std::move(projects);
    // Item i belongs to project i % 10 with number i / 10 + 1, so numbers run from 1 to 5000 in
    // each project: item 12 is number 2 of p-02, item 49999 is number 5000 of p-09. The
    // zero-padded rank makes text order equal to the order of i.
    auto items = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
                       "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
                       "title, priority, reporter_id, label_ids, custom, due_date, rank, version, created_at, "
                       "updated_at, local_state, fetched_at) "
                       "SELECT printf('w-%08d', i), 'org', printf('p-%02d', i % 10), i / 10 + 1, 'task', 's1', "
                       "'not_started', printf('Item %d, with = and \"quotes\"', i), 'medium', 'me', "
                       "json_array(printf('l%d', i % 12)), json_object('f1', i % 7), date('2026-01-01', "
                       "printf('+%d days', i % 300)), printf('a%05d', i), 1, 1700000000000000 + i, "
                       "1700000000000000 + i * 7, 'synced', 1 FROM n"));
    co_await std::move(items);
}

void BM_ExportFromEncryptedDatabase(benchmark::State &state) {
    // Seeding runs here, before the loop, and stays out of the samples.
    test::BenchOrgDb org(seedItems);
    const AppLocalizations l(QStringLiteral("en"));
    WorkExportData data;
    work::Project p;
    p.id = QStringLiteral("p-00");
    p.key = QStringLiteral("K00");
    data.projects.insert(p.id, p);
    data.configOrder.append(p.id);
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // As the view's read does: the project's rows become summaries on the database thread.
        work::LocalWorkItemRepository::Statement s = work::LocalWorkItemRepository::projectItemsStatement(
            p.id, work::WorkCondition{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        QList<work::WorkItemSummary> items = test::await(work::selectSummaries(*org.db, std::move(s.sql), std::move(s.args)));
        // Emptied and refilled in each pass, so the samples include building the map. It must be
        // filled before the sort below, which takes the list by move.
        data.items.clear();
        for (const work::WorkItemSummary &i : items) data.items.insert(i.id, i);
        const QList<work::WorkItemSummary> sorted = work::sortWorkItems(std::move(items), work::WorkSort::rank(), work::WorkSortContext{});
        QByteArray bytes = workExportCsv(workExportColumns(l, data, WorkExportScope::all), sorted);
        benchmark::DoNotOptimize(bytes);
        micros.push_back(t.nsecsElapsed() / 1000.0);
        // Lets a reader check that the query found its rows: p-00 owns every tenth item, 5,000 in
        // all.
        state.counters["items"] = double(sorted.size());
    }
    test::reportPercentiles(state, micros);
}

}  // namespace

// A fixed count makes the library call the function once instead of probing for a count, which
// would repeat the setup. With 30 samples the 99th percentile is in effect the slowest pass. The
// unit affects only the library's own times; the samples are in microseconds.
BENCHMARK(BM_ParseFiveMegabytes)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFiveThousandRows)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnsListFrame)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProblemListFrame)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportFiveThousandItems)->Iterations(30)->Unit(benchmark::kMillisecond);
// Last: its database would count in the parse's peak memory otherwise.
BENCHMARK(BM_ExportFromEncryptedDatabase)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // Must be set before the QApplication is constructed, since that is when Qt loads its platform
    // plugin. The offscreen plugin lets the list benchmarks run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
