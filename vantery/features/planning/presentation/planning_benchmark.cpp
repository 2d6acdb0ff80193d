// The planning screens' hot paths: painting a year of three daily series, a hover move to its
// repaint, a frame of a planning item list of 5,000 items, and a sprints tab of 200 sprints over
// 5,000 items to its first frame, read from an encrypted organisation database of 50,000 items.
// p50 and p99 per iteration.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/planning/presentation/planning_chart.h"
#include "vantery/features/planning/presentation/sprints_tab.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::planning;

// All three marks are lines or guides, so painting them takes the two line passes and no bars.
// Scope climbs from 200 to about 321 and sets the value axis, while done ends at 218.4.
PlanningChartData yearOfThreeSeries() {
    PlanningChartData d;
    d.axisTitle = QStringLiteral("Day");
    PlanningSeries scope{QStringLiteral("scope"), QStringLiteral("Scope"), {}, PlanningMark::line};
    PlanningSeries done{QStringLiteral("done"), QStringLiteral("Done"), {}, PlanningMark::line};
    PlanningSeries projection{QStringLiteral("projection"), QStringLiteral("Projection"), {}, PlanningMark::guide};
    QStringList shortLabels;
    for (int i = 0; i < 365; ++i) {
        const QDate day = QDate(2025, 1, 1).addDays(i);
        d.labels.append(day.toString(Qt::ISODate));
        shortLabels.append(day.toString(QStringLiteral("MMM d")));
        scope.values.append(200 + i / 3.0);
        done.values.append(i * 0.6);
        // Days before 300 have no value and the painter skips them, so the guide starts at day 300
        // with 180, the same value that done has there.
        projection.values.append(i < 300 ? std::nullopt : std::optional<double>(i * 0.6));
    }
    // The axis draws the short labels. The ISO dates in labels still set the number of categories
    // and head the read-out.
    d.shortLabels = shortLabels;
    d.series = {scope, done, projection};
    return d;
}

// Geometry is rebuilt inside the timed part because the plot widget also rebuilds it for each
// paint. The fixed hover index 120 adds the hover line but not the read-out card, which the widget
// paints itself.
void BM_PaintYearOfThreeSeries(benchmark::State &state) {
    const PlanningChartData data = yearOfThreeSeries();
    const PlanningFormatter f = [](double v) { return QString::number(v); };
    const ThemePtr theme = AppTheme::light();
    QImage image(1000, 220, QImage::Format_ARGB32_Premultiplied);
    const QFont font;
    const QList<QColor> colors = planningSeriesColors(theme->scheme(), data);
    // One sample per iteration is kept, since percentiles can't be worked out from the library's
    // total time.
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        image.fill(Qt::white);
        QPainter p(&image);
        const PlanningChartGeometry g = PlanningChartGeometry::of(data, font, Qt::LeftToRight, f, 1000);
        paintPlanningChart(p, g, data, colors, theme->scheme(), font, 120);
        // Ending the painter before the timer is read puts any work it still has to finish into
        // the sample.
        p.end();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}
// Each repetition calls the function again, so its samples start empty and its percentiles stand
// on their own.
BENCHMARK(BM_PaintYearOfThreeSeries)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// A pointer move over the plot to the repainted plot (the read-out included).
void BM_HoverMoveToRepaint(benchmark::State &state) {
    QWidget host;
    // Strings and theme are installed on the host before the chart exists, because the chart's
    // constructor already looks up localised text through its parents.
    L10nScope::install(&host, ResolvedLocale{});
    AppTheme::applyTo(&host, AppTheme::light());
    host.resize(1040, 300);
    auto *chart = new PlanningChart(
        QStringLiteral("burnup"), QStringLiteral("Burn-up"), yearOfThreeSeries(),
        [](double v) { return QString::number(v); }, &host);
    chart->resize(1000, 260);
    host.show();
    // Showing and laying out must be done before the plot is measured below, or the frame image
    // would get a size from before the layout.
    QApplication::processEvents();
    QWidget *plot = chart->findChild<QWidget *>(QStringLiteral("planning-chart-plot"));
    QImage frame(plot->size(), QImage::Format_ARGB32_Premultiplied);
    int x = 100;
    std::vector<double> micros;
    for (auto _ : state) {
        // The pointer walks from 107 to 905 in steps of 7 and then jumps back to 100. With 365
        // days on a plot under 1000 pixels wide, days lie less than 3 pixels apart, so a step
        // inside the plot lands on another day and takes the full hover path.
        x = x >= 900 ? 100 : x + 7;
        QElapsedTimer timer;
        timer.start();
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 100), plot->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the handler has run, so the new hover index is set before the
        // render below.
        QApplication::sendEvent(plot, &move);
        // render paints at once instead of waiting for the update that the hover change has
        // queued.
        plot->render(&frame);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}
BENCHMARK(BM_HoverMoveToRepaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// The list is filled once outside the loop, so the samples hold scrolling and painting but not the
// building of 5,000 rows.
void BM_ItemListFrameOf5000(benchmark::State &state) {
    QList<work::WorkItemSummary> items;
    for (int i = 0; i < 5000; ++i) {
        work::WorkItemSummary item;
        item.id = QStringLiteral("i%1").arg(i);
        item.number = i + 1;
        item.title = QStringLiteral("Planned item number %1 with a longer title").arg(i);
        item.statusCategory = work::WorkStatusCategory(i % 4);
        item.estimate = i % 5;
        items.append(item);
    }
    // Declared before the host so that it is destroyed after it: the list is a child of the host
    // and was built with this container.
    ProviderContainer container;
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    AppTheme::applyTo(&host, AppTheme::light());
    host.resize(800, 700);
    auto *list = new PlanningItemList(container, QStringLiteral("c1"), &host);
    list->setItems(items, QStringLiteral("MOB"), true);
    list->setFixedHeight(700);
    list->resize(800, 700);
    host.show();
    QApplication::processEvents();
    // The viewport has its final size only after the events above, and the same goes for the
    // scroll bar's range.
    QImage frame(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = list->verticalScrollBar();
    // The offset wraps at the scroll bar's maximum: with a maximum of 1000, 970 is followed by 67.
    // The lower bound of 1 keeps the modulo from dividing by zero when nothing scrolls.
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        // A scroll step and the frame it brings.
        y = (y + 97) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(y);
        // Rendering the viewport rather than the list leaves the scroll bars and the frame out of
        // the sample.
        list->viewport()->render(&frame);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}
BENCHMARK(BM_ItemListFrameOf5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// 50,000 items over 10 projects; the first (points, sprints on) has 200 sprints (one active, 20
// planned, the rest completed) holding its 5,000 items, 25 each.
QCoro::Task<void> seedSprints(local_db::OrgDatabase &db) {
    // The recursive queries count rows up inside SQLite, so one statement makes all the projects
    // and one all the sprints. Sprints are two weeks long and follow each other without gap or
    // overlap: number 1 runs from 15 to 28 January 2018 and number 2 starts on the 29th.
    const QStringList sql{
        QStringLiteral("INSERT INTO org_features (id, org_id, feature) VALUES ('f1', 'org', 'projects')"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                       "INSERT INTO projects (id, org_id, channel_id, key, template_key, sprints_enabled, "
                       "releases_enabled, estimate_scale, sprint_length_days) SELECT printf('p-%02d', i), 'org', "
                       "printf('c-%02d', i), printf('K%02d', i), 'software_scrum', 1, 1, 'points', 14 FROM n"),
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT INTO sprints (id, org_id, project_id, number, name, state, starts_on, ends_on) "
                       "SELECT printf('s-%03d', i), 'org', 'p-00', i, printf('Sprint %d', i), "
                       "CASE WHEN i < 180 THEN 'completed' WHEN i = 180 THEN 'active' ELSE 'planned' END, "
                       "date('2018-01-01', printf('+%d days', i * 14)), date('2018-01-01', printf('+%d days', i * 14 + 13)) "
                       "FROM n"),
    };
    // Each statement is awaited before the next one is issued, so they run in list order.
    for (const QString &statement : sql) {
        auto step = db.customStatement(statement);
        co_await std::move(step);
    }
    // The items must be in place before the update below, which changes existing rows and would
    // otherwise match none.
    auto items = test::seedBenchWorkItems(db, 50000, 10);
    co_await std::move(items);
    // The item number picks both sprint and status. Number 179 goes to s-180, the active sprint,
    // as not started; 379 goes there as started and 579 as done, because 200 is not a multiple of
    // 3.
    auto planned = db.customStatement(QStringLiteral(
        "UPDATE work_items SET sprint_id = printf('s-%03d', 1 + (number % 200)), "
        "status_category = CASE number % 3 WHEN 0 THEN 'done' WHEN 1 THEN 'started' ELSE 'not_started' END "
        "WHERE project_id = 'p-00'"));
    co_await std::move(planned);
}

// The report is taken by value so that it lives in the coroutine itself and does not depend on the
// caller's copy.
QCoro::Task<work::SprintReport> benchReport(work::SprintReport r) { co_return r; }
QCoro::Task<work::Velocity> benchVelocity(work::Velocity v) { co_return v; }

// From building the tab to its first frame with the active sprint's detail and items shown.
void BM_SprintsTabOf200SprintsFirstFrame(benchmark::State &state) {
    // The database is set up once, before the loop, and every iteration reads the same one.
    test::BenchOrgDb f(seedSprints);
    std::vector<double> micros;
    std::vector<double> listed;
    std::vector<double> complete;
    int unshown = 0;
    for (auto _ : state) {
        // Providers, container and host window are made with the clock paused. The samples use
        // their own timer, started after this block.
        state.PauseTiming();
        std::vector<ProviderOverride> o = test::benchWorkOverrides(f);
        o.push_back(orgMembersProvider.overrideWith(
            [](Ref &, const QString &) { return std::make_shared<OrgMembersController>(); }));
        o.push_back(sync::projectFeedProvider.overrideWith(
            [](Ref &, const QString &) { return std::shared_ptr<sync::ProjectFeed>(); }));
        // A fixed time keeps whatever depends on today's date the same from run to run.
        o.push_back(clockProvider.overrideWithValue(
            NowFn([] { return QDateTime(QDate(2025, 9, 10), QTime(9, 0), Qt::UTC); })));
        // The reports are the backend's: answered at once here.
        o.push_back(sprintReportProvider.overrideWith([](Ref &, const SprintReportKey &key) {
            // The report carries the id it was asked for, and the lambda holds its own copy, so it
            // can be called again after this factory returns.
            work::SprintReport r;
            r.sprintId = key.sprintId;
            return std::make_shared<SprintReportController>(false, [r] { return benchReport(r); });
        }));
        o.push_back(planningVelocityProvider.overrideWith([](Ref &, const QString &) {
            return std::make_shared<VelocityController>(
                false, [] { return benchVelocity(work::Velocity{}); }, nullptr, [] { return QString(); });
        }));
        // Held by pointer so that it can be destroyed at a chosen moment below, after the tab and
        // before the host.
        auto container = std::make_unique<ProviderContainer>(std::move(o));
        QWidget host;
        L10nScope::install(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        host.resize(1200, 800);
        host.show();
        QApplication::processEvents();
        QImage frame(1200, 800, QImage::Format_ARGB32_Premultiplied);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        // The two ids are the channel and project that seedSprints gave the sprints to.
        auto *tab = new SprintsTab(*container, QStringLiteral("c-00"), QStringLiteral("p-00"), &host);
        tab->resize(1200, 800);
        tab->show();
        // The sprints listed, then the active sprint's detail with its items.
        test::processUntil([tab] { return tab->shownSprintId().has_value(); }, std::chrono::seconds(30));
        // The timer is not restarted between the three marks, so each figure counts from the
        // building of the tab and includes the ones before it.
        listed.push_back(double(timer.nsecsElapsed()) / 1000.0);

        const bool shown = test::processUntil(
            [tab] {
                // Until the list is built the lookup gives null, the cast keeps it null and the
                // condition stays false, so the wait goes on.
                auto *items = dynamic_cast<PlanningItemList *>(
                    tab->findChild<QListView *>(QStringLiteral("planning-item-list")));
                return tab->shownSprintId() && items && items->isVisible() && items->rowsShown() > 0;
            },
            std::chrono::seconds(30));
        tab->render(&frame);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // An iteration that ran out of time still adds its sample, and this count shows how many
        // of the samples are of that kind.
        if (!shown) ++unshown;
        // Every tile's progress in, then a frame again.
        test::processUntil([tab] { return tab->itemsLoaded(); }, std::chrono::seconds(30));
        tab->render(&frame);
        complete.push_back(double(timer.nsecsElapsed()) / 1000.0);

        state.PauseTiming();
        // The tab goes first because it was given a reference to the container, which is destroyed
        // next.
        delete tab;
        QApplication::processEvents();
        container.reset();
        QApplication::processEvents();
        // What the closed tab left on the database's worker ends before the next tab opens.
        test::await(f.db->customSelect(QStringLiteral("SELECT 1")));
        test::drainEvents();
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
    state.counters["not_shown"] = unshown;
    // The samples are put in order before the median is taken from them.
    std::sort(listed.begin(), listed.end());
    if (!listed.empty()) state.counters["listed_p50_us"] = test::percentileOf(listed, 50);
    test::reportPercentilesAs(state, "all_tiles", complete, "us");
}
// A fixed count of 30 spares the library's trial runs to find one, each of which would set up the
// database again.
BENCHMARK(BM_SprintsTabOf200SprintsFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char **argv) {
    // Set before the application object is built, because Qt chooses its platform plugin there.
    // Offscreen lets the widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets and fonts need a live application object, so it is built before any benchmark runs.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
