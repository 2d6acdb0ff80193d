// The board and the backlog over a project of 5,000 varied items (titles of 5 to 120
// characters, 0 to 6 labels, 40 assignees, 10 columns): the board model built and one frame
// painted (first frame and the frame after one card moved, assignee lanes), a backlog scroll
// frame with 5,000 rows loaded, and one page of 200 of a section read from an encrypted
// organisation database of 50,000 items. p50 and p99 per frame or page, and the load average.
// Run: work_views_benchmark

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_views/presentation/backlog_view.h"
#include "vantery/features/work_views/presentation/board_view.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/features/work_views/presentation/calendar_tab.h"
#include "vantery/features/work_views/presentation/table_tab.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work_transfer/domain/work_export_columns.h"
#include "vantery/l10n/app_localizations.h"
#include <sys/resource.h>
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;
using namespace vantery::work_views;

constexpr int kItems = 5000;
constexpr int kColumns = 10;

ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task;
    task.id = QStringLiteral("task");
    c.types = {task};
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}};
    Workflow w;
    w.id = QStringLiteral("w");
    c.workflows = {w};
    for (int i = 0; i < kColumns; ++i) {
        BoardColumn col;
        col.id = QStringLiteral("c%1").arg(i);
        col.name = QStringLiteral("Column %1").arg(i);
        col.position = i;
        if (i == 2) col.wipLimit = 20;
        c.boardColumns.append(col);
        WorkflowStatus s;
        s.id = QStringLiteral("s%1").arg(i);
        s.workflowId = QStringLiteral("w");
        s.name = col.name.value();
        s.boardColumnId = col.id;
        s.position = i;
        s.category = i == kColumns - 1 ? WorkStatusCategory::done : WorkStatusCategory::started;
        c.statuses.append(s);
    }
    for (int i = 0; i < 12; ++i) {
        Label label;
        label.id = QStringLiteral("l%1").arg(i);
        label.name = QStringLiteral("label-%1").arg(i);
        c.labels.append(label);
    }
    return c;
}

QList<WorkItemSummary> items(int moved = -1) {
    static const QString words = QStringLiteral(
        "plan the release sign in offline banner search scroll tray crash photo settings backup export keyboard "
        "onboarding draft guide board sprint lane column card drag drop rank order header velocity");
    QList<WorkItemSummary> out;
    out.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(i, 5, 10, QLatin1Char('0'));
        s.number = i + 1;
        const int length = 5 + (i * 37) % 116;
        s.title = words.mid((i * 13) % 40, length).leftJustified(length, QLatin1Char('x'));
        s.typeId = QStringLiteral("task");
        const int column = i == moved ? 3 : i % kColumns;
        s.statusId = QStringLiteral("s%1").arg(column);
        s.statusCategory = column == kColumns - 1 ? WorkStatusCategory::done : WorkStatusCategory::started;
        s.priority = WorkPriority(i % 5);
        if (i % 7) s.assigneeId = QStringLiteral("u%1").arg(i % 40);
        for (int l = 0; l < i % 7; ++l) s.labelIds << QStringLiteral("l%1").arg((i + l) % 12);
        if (i % 4 == 0) s.estimate = double(i % 8);
        if (i % 9 == 0) s.dueDate = WorkDate{2027, 1 + i % 12, 1 + i % 28};
        s.rank = QStringLiteral("a%1").arg(i, 5, 10, QLatin1Char('0'));
        out.append(s);
    }
    return out;
}

MemberMap members() {
    MemberMap out;
    for (int i = 0; i < 40; ++i) {
        MemberProfile m;
        m.displayName = QStringLiteral("Member %1").arg(i);
        out.insert(QStringLiteral("u%1").arg(i), m);
    }
    return out;
}

void report(benchmark::State &state, std::vector<double> micros) { test::reportPercentiles(state, micros); }

BoardViewData boardData(const QList<WorkItemSummary> &list, const ProjectConfig &c, const MemberMap &people) {
    BoardViewData d;
    d.model = buildBoardModel(list, c, {}, QStringLiteral("u1"),
                              [&people](const QString &id) { return people.value(id).displayName; },
                              QStringLiteral("assignee"));
    d.projectKey = QStringLiteral("ENG");
    d.config = c;
    d.estimateScale = EstimateScale::points;
    d.members = people;
    d.readOnly = false;
    d.addBoxes = true;
    for (const BoardLane &lane : d.model.lanes) d.laneTitles.insert(lane.id(), lane.value.value_or(QStringLiteral("-")));
    return d;
}

struct BoardHost {
    QWidget window;
    BoardView *view;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};
    BoardHost() {
        L10nScope::install(&window, ResolvedLocale{});
        view = new BoardView(&window);
        window.resize(1280, 800);
        view->resize(1280, 800);
    }
    void paint() {
        QPainter p(&frame);
        view->viewport()->render(&p);
    }
};

// buildBoardModel and the first frame of a new view (every card laid out once).
void BM_BoardModelAndFirstFrame(benchmark::State &state) {
    const QList<WorkItemSummary> list = items();
    const ProjectConfig c = config();
    const MemberMap people = members();
    std::vector<double> micros;
    for (auto _ : state) {
        BoardHost host;
        QElapsedTimer timer;
        timer.start();
        host.view->setData(boardData(list, c, people));
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// A card moved: the model built again and the frame painted from the cached card layouts.
void BM_BoardModelAndFrameAfterAMove(benchmark::State &state) {
    const ProjectConfig c = config();
    const MemberMap people = members();
    BoardHost host;
    host.view->setData(boardData(items(), c, people));
    host.paint();
    int n = 0;
    std::vector<QList<WorkItemSummary>> lists;
    for (int i = 0; i < 20; ++i) lists.push_back(items(i * 10 + 1));
    std::vector<double> micros;
    for (auto _ : state) {
        const QList<WorkItemSummary> &list = lists[size_t(n++ % 20)];
        QElapsedTimer timer;
        timer.start();
        BoardViewData d = boardData(list, c, people);
        const double built = double(timer.nsecsElapsed()) / 1000.0;
        host.view->setData(std::move(d));
        const double set = double(timer.nsecsElapsed()) / 1000.0;
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.counters["model_us"] = built;
        state.counters["set_us"] = set - built;
    }
    report(state, micros);
}

// An unchanged hover: the pointer moving over one card paints nothing.
void BM_BoardHoverRepaints(benchmark::State &state) {
    BoardHost host;
    host.window.show();
    host.view->setData(boardData(items(), config(), members()));
    QCoreApplication::processEvents();
    const QRect card = host.view->keyRects().value(0).second;
    int n = 0;
    const int before = host.view->paintCount();
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        QMouseEvent move(QEvent::MouseMove, QPointF(card.center() + QPoint(n++ % 5, 0)), QPointF(), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(host.view->viewport(), &move);
        QCoreApplication::processEvents();
    }
    state.counters["frames"] = host.view->paintCount() - before;
}

// One frame of the backlog scrolled by 120 px: its one-line rows at 1000 px, or its cards in a
// phone-wide window of 400.
void backlogScrollFrames(benchmark::State &state, bool phone) {
    const int width = phone ? 400 : 1000;
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *view = new BacklogView(&window);
    window.resize(width, 800);
    view->resize(width, 800);
    BacklogViewData d;
    BacklogSection backlog;
    backlog.items = items();
    d.sections = {backlog};
    d.projectKey = QStringLiteral("ENG");
    d.config = config();
    d.estimateScale = EstimateScale::points;
    d.members = members();
    d.canEdit = true;
    d.phone = phone;
    view->setData(d);
    QImage frame(width, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view->verticalScrollBar();
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        y = (y + 120) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(y);
        QPainter p(&frame);
        view->viewport()->render(&p);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

void BM_BacklogScrollFrame(benchmark::State &state) { backlogScrollFrames(state, false); }
void BM_BacklogPhoneScrollFrame(benchmark::State &state) { backlogScrollFrames(state, true); }

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto projects = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
        "INSERT INTO projects (id, org_id, channel_id, key) SELECT printf('p-%02d', i), 'org', printf('c-%02d', i), "
        "printf('K%02d', i) FROM n"));
    co_await std::move(projects);
    auto sprints = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
        "INSERT INTO sprints (id, project_id, state) SELECT printf('sp-%02d', i), printf('p-%02d', i % 10), "
        "CASE WHEN i < 10 THEN 'completed' ELSE 'active' END FROM n"));
    co_await std::move(sprints);
    auto rows = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
                       "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
                       "title, priority, reporter_id, sprint_id, label_ids, rank, version, created_at, updated_at, "
                       "local_state, fetched_at) SELECT printf('w-%08d', i), 'org', printf('p-%02d', i % 10), "
                       "i / 10 + 1, 'task', 's1', CASE i % 4 WHEN 0 THEN 'done' WHEN 1 THEN 'started' ELSE "
                       "'not_started' END, substr('Item of the plan with a longer title that goes on and on', 1, "
                       "5 + i % 50), 'medium', 'me', CASE i % 5 WHEN 0 THEN printf('sp-%02d', 10 + i % 10) WHEN 1 "
                       "THEN printf('sp-%02d', i % 10) END, '[]', printf('a%06d', i), 1, 1700000000000000 + i, "
                       "1700000000000000 + i, 'synced', 1 FROM n"));
    co_await std::move(rows);
}

// One page of 200 of a project's backlog section (items of no sprint or a completed one).
void BM_BacklogSectionPage(benchmark::State &state) {
    test::BenchOrgDb f(seed);
    std::shared_ptr<outbox::Outbox> box = f.queue;
    WorkRepositoryDeps deps{f.db, [box] { return box; }, {}, QStringLiteral("org"),
                            [] { return WorkActor{QStringLiteral("me"), false, false}; }, [] { return false; }, {}, {},
                            {}};
    LocalWorkItemRepository repo(std::move(deps));
    std::vector<double> micros;
    std::optional<WorkPageAfter> after;
    int n = 0;
    for (auto _ : state) {
        const QString project = QStringLiteral("p-%1").arg(n++ % 10, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const QList<WorkItemSummary> page = test::await(
            repo.projectItems(project, WorkCondition{}, WorkSection(WorkBacklogSection{false}), after, kBacklogPageSize));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        after = page.size() == kBacklogPageSize && n % 5 != 0
                    ? std::optional(WorkPageAfter{page.last().id, page.last().rank})
                    : std::nullopt;
        benchmark::DoNotOptimize(page.size());
    }
    report(state, micros);
}


// The table: 5,000 varied items in 20 columns (every field column and nine custom fields).
Project tableProject() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ENG");
    p.sprintsEnabled = p.releasesEnabled = true;
    return p;
}

ProjectConfig tableConfig() {
    ProjectConfig c = config();
    const CustomFieldKind kinds[] = {CustomFieldKind::text,   CustomFieldKind::number, CustomFieldKind::date,
                                     CustomFieldKind::url,    CustomFieldKind::checkbox, CustomFieldKind::text,
                                     CustomFieldKind::number, CustomFieldKind::date,   CustomFieldKind::checkbox};
    for (int i = 0; i < 9; ++i) {
        CustomFieldDef f;
        f.id = QStringLiteral("f%1").arg(i);
        f.name = QStringLiteral("Field %1").arg(i);
        f.kind = kinds[i];
        c.fields.append(f);
    }
    return c;
}

QList<WorkItemSummary> tableItems(int edited = -1) {
    QList<WorkItemSummary> list = items();
    for (int i = 0; i < list.size(); ++i) {
        WorkItemSummary &s = list[i];
        s.projectId = QStringLiteral("p");
        s.createdAt = s.updatedAt = 1'760'000'000'000'000 + qint64(i) * 1'000'000;
        s.custom = Json{{"f0", "note " + std::to_string(i)}, {"f1", i * 1.5}, {"f2", "2027-02-03"},
                        {"f3", "https://example.test/" + std::to_string(i)}, {"f4", i % 2 == 0}};
        if (i == edited) {
            s.title = s.title.written() + QStringLiteral(" (edited)");
            ++s.version;
        }
    }
    return list;
}

struct TableHost {
    std::shared_ptr<WorkViewItemsController> viewItems = std::make_shared<WorkViewItemsController>(tableItems());
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    TableTab *tab = nullptr;
    QImage frame{1280, 760, QImage::Format_ARGB32_Premultiplied};
    TableHost() {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(tableProject, tableConfig))));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(OrgMembership{"o", "Org", OrgRole::member, {}, {}})));
        auto given = viewItems;
        o.push_back(workViewItemsProvider.overrideWith([given](Ref &, const WorkItemsQuery &) { return given; }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        tab = new TableTab(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        QStringList columns = workTableColumnsFor(tableConfig(), tableProject());
        container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p"), WorkViewKind::table, std::nullopt}))
            ->setColumns(columns);
        window.resize(1280, 800);
        tab->resize(1280, 800);
        window.show();
        test::drainEvents();
    }
    void paint() {
        QPainter p(&frame);
        tab->grid()->viewport()->render(&p);
    }
};

// Scrolling both ways at once, one frame per step, every visible row laid out before.
void BM_TableDiagonalScrollFrame(benchmark::State &state) {
    TableHost host;
    if (host.tab->columns().size() < 22) state.SkipWithError(host.tab->columns().join(QLatin1Char(',')).toStdString().c_str());
    QScrollBar *v = host.tab->grid()->verticalScrollBar(), *h = host.tab->grid()->horizontalScrollBar();
    int step = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        ++step;
        QElapsedTimer timer;
        timer.start();
        v->setValue((step * 97) % std::max(1, v->maximum()));
        h->setValue((step * 53) % std::max(1, h->maximum()));
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// Two lists handed in turn, each followed by one painted frame.
template <typename Host>
void alternate(benchmark::State &state, Host &host, const QList<WorkItemSummary> &a, const QList<WorkItemSummary> &b) {
    host.paint();
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        host.viewItems->setItems(n++ % 2 ? a : b);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

// One item changed: the rows rebuilt (sort, groups, nesting) and the next frame painted.
void BM_TableRebuildAfterOneEdit(benchmark::State &state) {
    TableHost host;
    alternate(state, host, tableItems(), tableItems(7));
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// "All fields" of 5,000 rows to CSV bytes; the peak resident size grows by at most what it reports.
void BM_TableCsvExport(benchmark::State &state) {
    work_transfer::WorkExportData data;
    data.projects.insert(QStringLiteral("p"), tableProject());
    data.configs.insert(QStringLiteral("p"), tableConfig());
    data.configOrder << QStringLiteral("p");
    data.members = members();
    const QList<WorkItemSummary> list = tableItems();
    for (const WorkItemSummary &i : list) data.items.insert(i.id, i);
    QWidget context;
    L10nScope::install(&context, ResolvedLocale{});
    const AppLocalizations l = AppLocalizations::of(&context);
    const long rssBefore = maxRssKb();
    std::vector<double> micros;
    qsizetype bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<work_transfer::CsvColumn> columns = work_transfer::workTableExportColumns(
            l, workTableExportColumnIds(WorkTableExportScope::all, tableConfig(), tableProject(), {}), data);
        const QByteArray csv = work_transfer::workExportCsv(columns, list);
        bytes = csv.size();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
    state.counters["bytes"] = double(bytes);
    state.counters["peak_rss_growth_kb"] = double(maxRssKb() - rssBefore);
}

// The calendar: a month of 1,000 entries (a third spanning days) packed and painted, and a frame
// with 5,000 unscheduled items in the list.
struct CalendarHost {
    std::shared_ptr<WorkViewItemsController> viewItems;
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    CalendarTab *tab = nullptr;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};
    explicit CalendarHost(QList<WorkItemSummary> list) : viewItems(std::make_shared<WorkViewItemsController>(std::move(list))) {
        std::vector<ProviderOverride> o;
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(tableProject, tableConfig))));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        auto given = viewItems;
        o.push_back(workViewItemsProvider.overrideWith([given](Ref &, const WorkItemsQuery &) { return given; }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        tab = new CalendarTab(*container, QStringLiteral("ch"), QStringLiteral("p"), &window);
        window.resize(1280, 800);
        tab->resize(1280, 800);
        window.show();
        test::drainEvents();
    }
    void paint() {
        // The entries reach the canvas after the turn that changed them, as before a real frame.
        QCoreApplication::sendPostedEvents(tab, QEvent::MetaCall);
        QPainter p(&frame);
        tab->render(&p);
    }
};

QList<WorkItemSummary> monthItems(int count, bool dated) {
    QList<WorkItemSummary> list = tableItems();
    list.resize(std::min<qsizetype>(count, list.size()));
    const QDate first = QDate::currentDate().addDays(1 - QDate::currentDate().day());
    for (int i = 0; i < list.size(); ++i) {
        WorkItemSummary &s = list[i];
        s.statusCategory = WorkStatusCategory::started;
        s.dueDate.reset();
        s.startDate.reset();
        if (!dated) continue;
        const QDate due = first.addDays(i % 28);
        s.dueDate = WorkDate{due.year(), due.month(), due.day()};
        if (i % 3 == 0) {
            const QDate start = due.addDays(-(1 + i % 4));
            s.startDate = WorkDate{start.year(), start.month(), start.day()};
        }
    }
    return list;
}

void BM_CalendarMonthPackAndPaint(benchmark::State &state) {
    CalendarHost host(monthItems(1000, true));
    const QList<WorkItemSummary> a = monthItems(1000, true);
    QList<WorkItemSummary> b = a;
    b[5].title = b[5].title.written() + QStringLiteral(" (moved)");
    alternate(state, host, a, b);
}

// The week of the same month: about a quarter of the entries, every lane laid out (the week
// scrolls instead of hiding rows), packed and painted.
void BM_CalendarWeekPackAndPaint(benchmark::State &state) {
    CalendarHost host(monthItems(1000, true));
    host.tab->setView(WorkCalendarView::week, QDate::currentDate().addDays(1 - QDate::currentDate().day() + 7));
    const QList<WorkItemSummary> a = monthItems(1000, true);
    QList<WorkItemSummary> b = a;
    b[9].title = b[9].title.written() + QStringLiteral(" (moved)");
    alternate(state, host, a, b);
}

void BM_CalendarUnscheduledListFrame(benchmark::State &state) {
    CalendarHost host(monthItems(5000, false));
    if (host.tab->content().unscheduled.size() != 5000) state.SkipWithError("expected 5,000 unscheduled items");
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

BENCHMARK(BM_CalendarMonthPackAndPaint)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalendarWeekPackAndPaint)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalendarUnscheduledListFrame)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableDiagonalScrollFrame)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableRebuildAfterOneEdit)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableCsvExport)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardModelAndFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardModelAndFrameAfterAMove)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardHoverRepaints)->Iterations(200);
BENCHMARK(BM_BacklogScrollFrame)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacklogPhoneScrollFrame)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BacklogSectionPage)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
