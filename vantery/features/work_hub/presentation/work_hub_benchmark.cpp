// The Work area's device reads: an organisation-wide filter matching 5,000 of 50,000 items
// (50 projects of 1,000) read and sorted by the latest change, and a typed key resolved on the
// device, from an encrypted organisation database.
// My work with 5,000 items over 50 projects: grouped and painted (a frame as the list shows it
// after a change), and the work inbox's painted list of 10,000 entries: its first frame and a
// scroll frame. p50 and p99 per frame, and the load average.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/local_work_key_reads.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/work_hub/presentation/my_work_screen.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"
#include "vantery/features/work_hub/presentation/work_hub_item_table.h"
#include "vantery/core/widgets/pinned_grid.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work_hub;
using vantery::work::WorkDate;
using vantery::work::WorkItemSummary;

// A fixed day, so that due dates and the grouping by them come out the same whenever the benchmark
// is run.
const WorkDate kToday{2026, 12, 16};

// Everything follows from the index, so each run sees the same list. Item 124 is number 3 of p24
// (124 / 50 + 1), has category 0 and priority 4, and is due six days before kToday (124 % 40 - 10
// = -6).
QList<WorkItemSummary> myItems() {
    QList<WorkItemSummary> out;
    for (int i = 0; i < 5000; ++i) {
        WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(i);
        s.projectId = QStringLiteral("p%1").arg(i % 50);
        s.number = i / 50 + 1;
        s.title = QStringLiteral("Item %1 of the plan for the quarter").arg(i);
        s.statusCategory = static_cast<work::WorkStatusCategory>(i % 4);
        // Due dates run from 10 days before kToday to 29 after; every third item, from the first,
        // has none.
        if (i % 3) s.dueDate = kToday.addDays(i % 40 - 10);
        s.priority = static_cast<work::WorkPriority>(i % 5);
        s.version = 1;
        out.push_back(s);
    }
    return out;
}

// The ids are unpadded and the keys padded to two digits: p7 has the key P07. The database seed
// below uses the same form.
QHash<QString, QString> projectKeys() {
    QHash<QString, QString> out;
    for (int i = 0; i < 50; ++i) out.insert(QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

// The list comes out newest first, each entry 60,000,000 older than the one before it. seedInbox()
// writes the same pattern in SQL, so a change to one calls for the same change in the other if the
// inbox figures are to stay comparable.
QList<work::InboxEntry> inboxEntries() {
    QList<work::InboxEntry> out;
    for (int i = 0; i < 10000; ++i) {
        work::InboxEntry e;
        e.id = QStringLiteral("e%1").arg(i);
        // Entries 0, 7, 14 and so on are bulk changes, 1,429 of the 10,000; these alone carry a
        // detail.
        e.event = i % 7 == 0 ? work::InboxEvent::bulkChanged : work::InboxEvent::assigned;
        e.actorId = QStringLiteral("u%1").arg(i % 40);
        // Two entries share each item: e1 and e5001 both point at i1.
        e.workItemId = QStringLiteral("i%1").arg(i % 5000);
        e.createdAt = 1797000000000000 - qint64(i) * 60000000;
        // Every third entry stays unread, 3,334 in all, so both kinds of row are mixed throughout
        // the list.
        if (i % 3) e.readAt = 1;
        if (e.event == work::InboxEvent::bulkChanged) e.detail = work::Json::parse(R"({"count": 4, "items": [{"id": "a", "key": "ENG-1"}]})");
        out.push_back(e);
    }
    return out;
}

// Takes the times measured by hand inside the loops. The library's own time covers the whole loop
// body, including any setup for the iteration, so the two figures can differ.
void report(benchmark::State &state, std::vector<double> micros) { test::reportPercentiles(state, micros); }

// A window and one view drawn into an image. The window owns the view and is never shown, so both
// sizes are set by hand. The localisation scope is installed before the view is made, so the view
// can find it from its constructor on.
template <class View>
struct Host {
    QWidget window;
    View *view;
    // Allocated once per host and drawn over, so no frame pays for a new image.
    QImage frame{900, 700, QImage::Format_ARGB32_Premultiplied};
    Host() {
        L10nScope::install(&window, ResolvedLocale{});
        view = new View(&window);
        window.resize(900, 700);
        view->resize(900, 700);
    }
    // render() draws at once instead of queueing a paint event, which puts the cost of the frame
    // inside the caller's timed stretch. Only the viewport is drawn, without the scroll bars or
    // the frame around it.
    void paint() {
        QPainter p(&frame);
        view->viewport()->render(&p);
    }
};

// Times the full path from items to pixels: grouping, turning groups into lines, setting them on
// the view and painting.
void BM_MyWorkGroupedAndPainted(benchmark::State &state) {
    const QList<WorkItemSummary> items = myItems();
    const QHash<QString, QString> keys = projectKeys();
    Host<projects::WorkListView> host;
    host.view->setRowMenus(false);
    host.view->setKeyWidth(84);
    host.view->setProjects(keys, {});
    const AppLocalizations l = AppLocalizations::of(&host.window);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // A change of one item (its version) regroups the whole list, as a database change does.
        QList<WorkItemSummary> changed = items;
        // The new version starts at 2 while every seeded one is 1, so the list always differs from
        // the seed. Writing to the copy also detaches it from `items`, and that cost falls before
        // the timer starts.
        changed[n % 5000].version = n + 2;
        ++n;
        QElapsedTimer timer;
        timer.start();
        host.view->setLines(myWorkListLines(myWorkLines(changed, kToday, true), l), QString(), std::nullopt, {});
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// Each iteration gets a new host, so no layout or cache held by an earlier view helps. Making the
// host comes before the timer starts and is not counted.
void BM_InboxFirstFrame(benchmark::State &state) {
    const QList<work::InboxEntry> entries = inboxEntries();
    std::vector<double> micros;
    for (auto _ : state) {
        Host<WorkInboxListView> host;
        QElapsedTimer timer;
        timer.start();
        host.view->setEntries(entries);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// Unlike the first-frame run, this keeps one view and sets the list on it again. The marks walk
// over the first 20 entries, and each value is new: entry 0 gets 1, then 21 on the next round. The
// first list is set and painted outside the loop, so it is not among the samples.
void BM_InboxAfterOneReadMark(benchmark::State &state) {
    QList<work::InboxEntry> entries = inboxEntries();
    Host<WorkInboxListView> host;
    host.view->setEntries(entries);
    host.paint();
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // The list read again after one entry became read: set anew, then painted.
        entries[n % 20].readAt = n + 1;
        ++n;
        QElapsedTimer timer;
        timer.start();
        host.view->setEntries(entries);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// The entries are set once; the timed part is moving the scroll bar and drawing the frame that
// follows.
void BM_InboxScrollFrame(benchmark::State &state) {
    Host<WorkInboxListView> host;
    host.view->setEntries(inboxEntries());
    host.paint();
    QScrollBar *bar = host.view->verticalScrollBar();
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        // Wraps round at the end of the list: with a maximum of 100 the positions would be 40, 80,
        // 20. The lower bound of 1 avoids a remainder by zero when there is nothing to scroll.
        y = (y + 40) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(y);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// The same after a read mark stored in an encrypted organisation database of 50,000 items and
// 10,000 inbox rows: the watch reads the list again and the view is set and painted.
QCoro::Task<void> seedInbox(local_db::OrgDatabase &db) {
    // The recursive query counts from 0 to 49,999, so one statement fills the table. Integer
    // division numbers the items within their project: i = 123 becomes number 3 of p23, and each
    // project gets 1,000.
    auto items = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
        "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, title, "
        "priority, reporter_id, rank, version, created_at, updated_at, local_state, fetched_at) "
        "SELECT printf('i%d', i), 'org', printf('p%d', i % 50), i / 50 + 1, 'task', 's1', 'not_started', "
        "printf('Item %d of the plan', i), 'medium', 'me', printf('a%08d', i), 1, 1700000000000000 + i, "
        "1700000000000000 + i, 'synced', 1 FROM n"));
    // The inbox rows name items i0 to i4999, so the items are put in place first.
    co_await std::move(items);
    // The SQL twin of inboxEntries(): every seventh row a bulk change, every third unread. All
    // rows belong to the user 'me', the id the repository is given below.
    auto inbox = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
        "INSERT INTO work_inbox (id, org_id, user_id, project_id, work_item_id, event, actor_id, detail, created_at, "
        "read_at) SELECT printf('e%d', i), 'org', 'me', printf('p%d', i % 50), printf('i%d', i % 5000), "
        "CASE WHEN i % 7 = 0 THEN 'bulk_changed' ELSE 'assigned' END, printf('u%d', i % 40), "
        "CASE WHEN i % 7 = 0 THEN '{\"count\": 4, \"items\": [{\"id\": \"a\", \"key\": \"ENG-1\"}]}' ELSE '{}' END, "
        "1797000000000000 - i * 60000000, CASE WHEN i % 3 = 0 THEN NULL ELSE 1 END FROM n"));
    co_await std::move(inbox);
}

// Measures a read mark from the write to the painted list, with the repository's watch in between.
// Three readings are taken per iteration, so a slower result can be traced to the write, the new
// listing or the frame.
void BM_InboxReadAgainFromTheDatabaseAfterOneReadMark(benchmark::State &state) {
    test::BenchOrgDb f(seedInbox);
    work::LocalWorkInboxRepository::Deps deps;
    deps.db = f.db;
    deps.userId = QStringLiteral("me");
    deps.offline = [] { return false; };
    // A fixed clock, the same value as the newest seeded entry's time.
    deps.now = [] { return work::WorkTime(1797000000000000); };
    work::LocalWorkInboxRepository repository(deps);
    Host<WorkInboxListView> host;
    // The watch's callback writes to these two by reference. They are declared before it so that
    // they outlive it.
    int lists = 0;
    QList<work::InboxEntry> latest;
    std::unique_ptr<QObject> watch = repository.watchInbox(
        QStringLiteral("org"), false,
        [&](const QList<work::InboxEntry> &entries) {
            latest = entries;
            ++lists;
        },
        [] {});
    // The first listing arrives through the event loop. Waiting for it here keeps it from being
    // taken for the answer to the first write.
    test::processUntil([&] { return lists > 0; });
    host.view->setEntries(latest);
    host.paint();
    std::vector<double> micros;
    std::vector<double> writeMicros;
    std::vector<double> readMicros;
    int n = 0;
    for (auto _ : state) {
        // Read before the write: a list may be delivered while the write is awaited, and counting
        // from afterwards would miss it and wait for another.
        const int before = lists;
        // Steps through e0, e3, e6 and so on, the rows seeded as unread, so each of the 50
        // iterations marks a row that was not read before.
        const QString id = QStringLiteral("e%1").arg((n++ * 3) % 10000);
        QElapsedTimer timer;
        timer.start();
        test::await(f.db->customStatement(QStringLiteral("UPDATE work_inbox SET read_at = ? WHERE id = ?"),
                                          {qint64(1797000000000000 + n), id}));
        // The timer is not restarted between readings, so they add up: the listed time includes
        // the write, and the final one includes both and the frame.
        writeMicros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        test::processUntil([&] { return lists > before; });
        readMicros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        host.view->setEntries(latest);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
    // Sorts its argument in place, so the order of the iterations is lost afterwards. For an even
    // count it takes the upper of the two middle values: with 50 samples, v[25].
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["write_p50_us"] = median(writeMicros);
    state.counters["listed_p50_us"] = median(readMicros);
    // The length of the last list delivered, shown beside the times so that a fast figure from a
    // short list can be told apart.
    state.counters["rows"] = double(latest.size());
}

// Seeds 50 projects, their keys and 50,000 items for both device reads below.
QCoro::Task<void> seedProjects(local_db::OrgDatabase &db) {
    auto projects = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
        "INSERT INTO projects (id, org_id, channel_id, key) SELECT printf('p%d', i), 'org', printf('c%d', i), "
        "printf('P%02d', i) FROM n"));
    co_await std::move(projects);
    // The same keys again as rows of their own, each marked current: P07 leads to p7.
    auto keys = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
        "INSERT INTO project_keys (id, org_id, key, kind, project_id, is_current, created_at) "
        "SELECT printf('k%d', i), 'org', printf('P%02d', i), 'project', printf('p%d', i), 1, 1 FROM n"));
    co_await std::move(keys);
    // Every tenth item started: 5,000 of 50,000.
    auto items = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
        "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, title, "
        "priority, reporter_id, assignee_id, rank, version, created_at, updated_at, local_state, fetched_at) "
        "SELECT printf('i%d', i), 'org', printf('p%d', i % 50), i / 50 + 1, 'task', 's1', "
        "CASE WHEN i % 10 = 0 THEN 'started' WHEN i % 10 < 6 THEN 'not_started' ELSE 'done' END, "
        "printf('Item %d of the plan', i), 'medium', 'me', printf('u%d', i % 30), printf('a%08d', i), 1, "
        "1700000000000000 + i, 1700000000000000 + (i * 7919) % 50000, 'synced', 1 FROM n"));
    // The change times are scrambled on purpose of the sort: 7919 shares no factor with 50,000, so
    // every item has its own time, yet i = 1 gives 7919 and i = 7 gives 5433. The started items
    // are those with i divisible by 10, which makes them the whole of p0, p10, p20, p30 and p40.
    co_await std::move(items);
}

// Opens a new watch in each iteration and waits for its first items, so the time covers the query,
// the sort and the delivery through the event loop. The watch is dropped at the end of the
// iteration, after the reading.
void BM_DeviceFilterOf5000Items(benchmark::State &state) {
    test::BenchOrgDb f(seedProjects);
    work::WorkRepositoryDeps deps;
    deps.db = f.db;
    deps.orgId = QStringLiteral("org");
    deps.actor = [] { return work::WorkActor{QStringLiteral("me"), false, false}; };
    deps.offline = [] { return false; };
    const work::LocalWorkItemRepository repository(deps);
    work::WorkFilter filter;
    filter.statusCategories = {work::WorkStatusCategory::started};
    std::vector<double> micros;
    size_t rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto watch = repository.watchOrgItems(filter);
        test::processUntil([&] { return watch->hasItems(); });
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        rows = size_t(watch->items().size());
    }
    report(state, micros);
    // Reported so that the number of matches can be checked against the 5,000 seeded.
    state.counters["rows"] = double(rows);
}

// Looks up one key at a time, a different one in each of the 200 iterations, so no lookup repeats
// an earlier one.
void BM_KeyResolvedOnTheDevice(benchmark::State &state) {
    test::BenchOrgDb f(seedProjects);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // Always a seeded item, as every project has the numbers 1 to 1,000: n = 0 asks for number
        // 1 of P00, n = 51 for number 52 of P01.
        const work::WorkKeyRef key{QStringLiteral("P%1").arg(n % 50, 2, 10, QLatin1Char('0')), qint64(n % 1000 + 1)};
        ++n;
        QElapsedTimer timer;
        timer.start();
        const work::WorkKeyResolution found = test::await(work::resolveWorkKeysOnDevice(*f.db, {key}));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // Marks the run as failed, since the time of a lookup that found nothing would say little
        // about resolving a key.
        if (found.isEmpty()) state.SkipWithError("a seeded key did not resolve");
    }
    report(state, micros);
}

// The results' table at 5,000 rows: laying the rows out once, then a scrolled frame.
void BM_ItemTableLayoutOf5000Rows(benchmark::State &state) {
    // No table is made here; the window only carries the localisation scope from which the formats
    // are read.
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    const QList<WorkItemSummary> items = myItems();
    WorkHubRowData data;
    const QHash<QString, QString> keys = projectKeys();
    // Rows look their project up by id, so each id used by myItems() gets an entry; only the id
    // and key are filled in.
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        work::Project p;
        p.id = it.key();
        p.key = it.value();
        data.projects.insert(p.id, p);
    }
    data.today = kToday;
    const AppFormats formats = AppFormats::of(&window);
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QList<WorkHubTableRow> rows;
        // Room for all rows at once, so that regrowing the list does not add to the time.
        rows.reserve(items.size());
        for (const WorkItemSummary &item : items) rows << workHubTableRow(formats, item, data);
        // Nothing else reads the rows, so without this the compiler could drop work that is meant
        // to be measured.
        benchmark::DoNotOptimize(rows);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// A frame with every mark: type icons, workflow status chips, avatars, priority icons and
// the not-sent mark on every tenth row.
void BM_ItemTableScrollFrameAt5000Rows(benchmark::State &state) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *table = new WorkHubItemTable(&window);
    window.resize(1500, 800);
    table->resize(1500, 800);
    QList<WorkItemSummary> items = myItems();
    WorkHubRowData data;
    const QHash<QString, QString> keys = projectKeys();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        work::Project p;
        p.id = it.key();
        p.key = it.value();
        data.projects.insert(p.id, p);
        work::ProjectConfig config;
        work::WorkItemType task;
        task.id = QStringLiteral("task");
        task.name = QStringLiteral("Task");
        task.color = QStringLiteral("#0EA5E9");
        config.types = {task};
        // Ids s0 to s3 stand for the four categories that myItems() hands out, and the loop
        // further down gives each item the status of its own category.
        for (int c = 0; c < 4; ++c) {
            work::WorkflowStatus status;
            status.id = QStringLiteral("s%1").arg(c);
            status.name = QStringLiteral("Status %1").arg(c);
            status.category = static_cast<work::WorkStatusCategory>(c);
            status.color = QStringLiteral("#7C3AED");
            config.statuses.push_back(status);
        }
        data.configs.insert(p.id, config);
    }
    // Forty members, u0 to u39, to match the assignees given out below by i % 40.
    for (int m = 0; m < 40; ++m) {
        MemberProfile member;
        member.userId = QStringLiteral("u%1").arg(m);
        member.displayName = QStringLiteral("Member %1").arg(m);
        data.members.insert(member.userId, member);
    }
    // The ids set here must be ones present in the configs and members above, or the rows would
    // have no type, status or person to look up. Every tenth item, 500 in all, is listed as not
    // sent.
    for (int i = 0; i < items.size(); ++i) {
        items[i].typeId = QStringLiteral("task");
        items[i].statusId = QStringLiteral("s%1").arg(int(items[i].statusCategory));
        items[i].assigneeId = QStringLiteral("u%1").arg(i % 40);
        if (i % 10 == 0) data.notSent.insert(items[i].id);
    }
    data.today = kToday;
    const AppFormats formats = AppFormats::of(&window);
    QList<WorkHubTableRow> rows;
    for (const WorkItemSummary &item : items) rows << workHubTableRow(formats, item, data);
    // The rows are built and set before the loop, so the samples hold only scrolling and painting.
    table->setRows(rows);
    QImage frame(1500, 800, QImage::Format_ARGB32_Premultiplied);
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        // Moves on by 287 each time and starts over at 200,900, which takes 700 steps. The 300
        // iterations end at 86,100, so no offset comes up twice.
        y = (y + 41 * 7) % (41 * 4900);
        QElapsedTimer timer;
        timer.start();
        table->grid()->setVerticalOffset(y);
        QPainter p(&frame);
        table->grid()->viewport()->render(&p);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// The iteration counts are fixed, so the percentiles rest on a known number of samples instead of
// one the library picks. With as few as 20, the p99 says little more than the slowest runs do. The
// unit affects only the library's own time columns; the hand-taken times stay in microseconds.
BENCHMARK(BM_ItemTableLayoutOf5000Rows)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemTableScrollFrameAt5000Rows)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceFilterOf5000Items)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyResolvedOnTheDevice)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MyWorkGroupedAndPainted)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxFirstFrame)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxAfterOneReadMark)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxScrollFrame)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InboxReadAgainFromTheDatabaseAfterOneReadMark)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out because widgets need a QApplication before any benchmark runs. The platform is
// chosen first, as Qt reads the variable while the application object is being made; offscreen
// lets the run go without a display.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
