// The planning screens' hot paths: painting a year of three daily series, a hover move to its
// repaint, and a frame of a planning item list of 5,000 items.

#include <benchmark/benchmark.h>

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/planning/presentation/planning_chart.h"
#include "vantery/features/planning/presentation/sprints_tab.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::planning;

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
        projection.values.append(i < 300 ? std::nullopt : std::optional<double>(i * 0.6));
    }
    d.shortLabels = shortLabels;
    d.series = {scope, done, projection};
    return d;
}

void BM_PaintYearOfThreeSeries(benchmark::State &state) {
    const PlanningChartData data = yearOfThreeSeries();
    const PlanningFormatter f = [](double v) { return QString::number(v); };
    const ThemePtr theme = AppTheme::light();
    QImage image(1000, 220, QImage::Format_ARGB32_Premultiplied);
    const QFont font;
    const QList<QColor> colors = planningSeriesColors(theme->scheme(), data);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        const PlanningChartGeometry g = PlanningChartGeometry::of(data, font, Qt::LeftToRight, f, 1000);
        paintPlanningChart(p, g, data, colors, theme->scheme(), font, 120);
    }
}
BENCHMARK(BM_PaintYearOfThreeSeries)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// A pointer move over the plot to the repainted plot (the read-out included).
void BM_HoverMoveToRepaint(benchmark::State &state) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    AppTheme::applyTo(&host, AppTheme::light());
    host.resize(1040, 300);
    auto *chart = new PlanningChart(
        QStringLiteral("burnup"), QStringLiteral("Burn-up"), yearOfThreeSeries(),
        [](double v) { return QString::number(v); }, &host);
    chart->resize(1000, 260);
    host.show();
    QApplication::processEvents();
    QWidget *plot = chart->findChild<QWidget *>(QStringLiteral("planning-chart-plot"));
    QImage frame(plot->size(), QImage::Format_ARGB32_Premultiplied);
    int x = 100;
    for (auto _ : state) {
        x = x >= 900 ? 100 : x + 7;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 100), plot->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
        plot->render(&frame);
    }
}
BENCHMARK(BM_HoverMoveToRepaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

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
    QImage frame(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        list->viewport()->render(&frame);
    }
}
BENCHMARK(BM_ItemListFrameOf5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
