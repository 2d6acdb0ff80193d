// The assignee picker of an organisation of 5,000 members: opening it to its first paint, and
// filtering it by one more typed letter.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery::work;

// Fills the spec by hand rather than through showAssigneePicker, so building the list from member
// profiles is not part of what is measured. members(5000) yields 5,001 options, as the
// "Unassigned" row comes on top of the count.
ItemPickerSpec members(int count) {
    ItemPickerSpec spec;
    spec.key = QStringLiteral("work-item-assignee-picker");
    spec.title = QStringLiteral("Assignee");
    spec.options.push_back({QString(), QStringLiteral("Unassigned"), {}, {}, QStringLiteral("work-item-assignee-none")});
    for (int n = 0; n < count; ++n) {
        const QString id = QStringLiteral("u%1").arg(n);
        spec.options.push_back({id, QStringLiteral("Member %1 %2").arg(QChar(u'A' + n % 26)).arg(n), {}, {},
                                QStringLiteral("work-item-assignee-") + id});
    }
    return spec;
}

void BM_AssigneePickerOpensWith5000Members(benchmark::State &state) {
    QWidget host;
    vantery::L10nScope::install(&host, vantery::ResolvedLocale{});
    host.resize(1280, 900);
    host.show();
    // Built once before the loop, so the laps cover making the dialog and its model, not making
    // the options.
    const ItemPickerSpec spec = members(5000);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        QDialog *dialog = showItemPicker(&host, spec, [](std::optional<QString>) {});
        // grab() lays out and renders the dialog there and then, which puts the first paint inside
        // the lap.
        benchmark::DoNotOptimize(dialog->grab());
        laps.pause();
        // Closing and destroying run with the lap paused. The events left over are handled here
        // too, so they don't spill into the next opening.
        dialog->reject();
        delete dialog;
        QCoreApplication::processEvents();
        laps.resume();
    }
}
BENCHMARK(BM_AssigneePickerOpensWith5000Members)->Unit(benchmark::kMillisecond);

void BM_AssigneePickerFiltersAKeystroke(benchmark::State &state) {
    QWidget host;
    vantery::L10nScope::install(&host, vantery::ResolvedLocale{});
    host.resize(1280, 900);
    host.show();
    QDialog *dialog = showItemPicker(&host, members(5000), [](std::optional<QString>) {});
    // A first paint before the loop keeps the initial layout out of the laps.
    dialog->grab();
    auto *search = dialog->findChild<QLineEdit *>();
    auto *list = dialog->findChild<QListView *>();
    // "Member B" keeps numbers 1, 27, 53 and so on, every 26th row. "Member B 1" keeps only those
    // whose number starts with 1, such as 1, 105 and 131.
    const QString texts[] = {QStringLiteral("Member B"), QStringLiteral("Member B 1"), QStringLiteral("Member B")};
    int i = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        search->setText(texts[i++ % 3]);
        benchmark::DoNotOptimize(list->viewport()->grab());
    }
    dialog->reject();
    delete dialog;
}
BENCHMARK(BM_AssigneePickerFiltersAKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Qt chooses its platform plugin while QApplication is constructed, so the variable has to be
    // set before that line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
