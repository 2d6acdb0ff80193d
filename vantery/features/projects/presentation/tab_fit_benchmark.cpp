// Fitting and laying out a channel's eleven tabs with cached label widths, as the strip does
// on every layout.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/l10n/app_localizations.h"

namespace {

using vantery::projects::ChannelTab;

// One lap chooses the tabs that fit, builds their labels and keys, hands them to the strip and
// asks for a rectangle, which makes the strip lay itself out.
void BM_FitAndLayOutElevenTabs(benchmark::State &state) {
    const vantery::AppLocalizations l(QStringLiteral("en"));
    vantery::projects::RouteTabBar bar;
    bar.resize(700, 48);
    const QList<ChannelTab> tabs = vantery::projects::channelTab::all();
    const QFont font = bar.font();
    // Measures the tabs' labels before the laps, so the loop finds them in the cache and does not
    // time their font metrics.
    for (ChannelTab t : tabs) vantery::projects::RouteTabBar::tabWidth(font, vantery::projects::channelTab::label(l, t));
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const auto widthOf = [&](ChannelTab t) {
            return double(vantery::projects::RouteTabBar::tabWidth(font, vantery::projects::channelTab::label(l, t)));
        };
        // The 700 is the width the bar was given above; change both together.
        const auto fit = vantery::projects::fitChannelTabs(false, ChannelTab::board, widthOf, tabs,
                                                           vantery::projects::RouteTabBar::tabWidth(font, l.projectTabsMore()),
                                                           700);
        QStringList labels, keys;
        for (ChannelTab t : fit.shown) {
            labels.append(vantery::projects::channelTab::label(l, t));
            keys.append(vantery::projects::channelTab::name(t));
        }
        if (!fit.more.isEmpty()) labels.append(l.projectTabsMore());
        bar.setTabs(labels, keys, 2, fit.scrollable, 16);
        // tabRect lays out the whole strip to return one rectangle, so asking for the last tab
        // times a full layout.
        benchmark::DoNotOptimize(bar.tabRect(int(labels.size()) - 1));
    }
}
BENCHMARK(BM_FitAndLayOutElevenTabs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    // Must come before QApplication, which loads its platform plugin when constructed; offscreen
    // needs no display. Qt takes its own arguments out of argv before the benchmark library reads
    // the rest.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
