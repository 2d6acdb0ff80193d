// The description preview of a full-size description (262,144 bytes, 200 key chips) parsed and
// laid out: until its first screen shows, and until its whole layout has settled; one 100,000-character line of unmatched "**"; and one keystroke reaching the
// description editor's autosave.

#include <benchmark/benchmark.h>

#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <memory>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_fakes.h"
#include "vantery/features/pages/application/editor/page_autosaver.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/application/item_markdown.h"
#include "vantery/features/work_item/presentation/item_markdown_preview.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;

QString fullDescription() {
    QString text;
    int key = 1;
    while (text.toUtf8().size() < 262144 - 400) {
        text += QStringLiteral("## Section %1\n\nSome **bold** words, a `code span`, a [link](https://example.org/%1) "
                               "and _emphasis_ around ENG-%2 in a longer paragraph of plain text that goes on.\n\n"
                               "- [x] done item\n- open item with ENG-%2\n\n")
                    .arg(key)
                    .arg(key % 200 + 1);
        ++key;
    }
    return text;
}

struct PreviewBench {
    std::shared_ptr<KeysRepository> repository = std::make_shared<KeysRepository>();
    std::shared_ptr<LiveLookup> lookup = std::make_shared<LiveLookup>();
    std::unique_ptr<ProviderContainer> container;
    QWidget host;
    const QString text = fullDescription();
    PreviewBench() {
        std::vector<ProviderOverride> o;
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        o.push_back(workRefLookupProvider.overrideWithValue(std::shared_ptr<WorkRefLookup>(lookup)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>()));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&host, ResolvedLocale{});
        host.resize(800, 600);
        host.show();
    }
    // Built, shown at 760 px and its first screen (the host's 600 px) painted.
    std::unique_ptr<ItemMarkdownPreview> firstScreen() {
        auto preview = std::make_unique<ItemMarkdownPreview>(*container, text, &host);
        preview->resize(760, 400);
        preview->show();
        host.repaint();
        return preview;
    }
    void takeDown(benchmark::State &state, vantery::test::Laps &laps, std::unique_ptr<ItemMarkdownPreview> preview) {
        // Taking the preview down is not part of showing it.
        laps.pause();
        if (preview->chipTexts().size() < 200) state.SkipWithError("fewer than 200 chips");
        preview.reset();
        laps.resume();
    }
};

// Until the first screen is shown: the text parsed, the document built, what the screen shows laid
// out and painted. The rest of the layout is not in this figure (see the one below).
void BM_PreviewOfAFullDescriptionWith200Chips(benchmark::State &state) {
    PreviewBench b;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        auto preview = b.firstScreen();
        laps.pause();
        // The idle steps of this one do not run into the next round.
        QEventLoop wait;
        QObject::connect(preview.get(), &ItemMarkdownPreview::laidOut, &wait, &QEventLoop::quit);
        if (!preview->settled()) wait.exec();
        laps.resume();
        b.takeDown(state, laps, std::move(preview));
    }
    state.counters["bytes"] = double(b.text.toUtf8().size());
}
// The parse runs on worker threads too: their time counts as CPU time.
BENCHMARK(BM_PreviewOfAFullDescriptionWith200Chips)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Until the whole text is laid out and the preview has its final height: the first screen, then
// the idle steps of the layout (with the event loop running between them).
void BM_PreviewOfAFullDescriptionWith200ChipsSettled(benchmark::State &state) {
    PreviewBench b;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        auto preview = b.firstScreen();
        QEventLoop wait;
        QObject::connect(preview.get(), &ItemMarkdownPreview::laidOut, &wait, &QEventLoop::quit);
        if (!preview->settled()) wait.exec();
        benchmark::DoNotOptimize(preview->height());
        b.takeDown(state, laps, std::move(preview));
    }
    state.counters["bytes"] = double(b.text.toUtf8().size());
}
BENCHMARK(BM_PreviewOfAFullDescriptionWith200ChipsSettled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A description another member wrote as one word, longer than the service keeps: the time until
// it is laid out whole grows with its length, not its square.
void BM_PreviewOfOneWordDescription(benchmark::State &state) {
    PreviewBench b;
    const QString word(qsizetype(state.range(0)), u'x');
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        auto preview = std::make_unique<ItemMarkdownPreview>(*b.container, word, &b.host);
        preview->resize(760, 400);
        preview->show();
        b.host.repaint();
        QEventLoop wait;
        QObject::connect(preview.get(), &ItemMarkdownPreview::laidOut, &wait, &QEventLoop::quit);
        if (!preview->settled()) wait.exec();
        benchmark::DoNotOptimize(preview->height());
        laps.pause();
        preview.reset();
        laps.resume();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PreviewOfOneWordDescription)->Arg(16384)->Arg(65536)->Arg(262144)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UnmatchedBoldOnOneLongLine(benchmark::State &state) {
    QString line;
    while (line.size() < 100000) line += QStringLiteral("**a ");
    line.truncate(100000);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(parseItemInline(line));
    }
}
BENCHMARK(BM_UnmatchedBoldOnOneLongLine)->Unit(benchmark::kMillisecond);

void BM_AKeystrokeInTheDescriptionEditor(benchmark::State &state) {
    // Real timers: the loop never runs the event loop, so the debounce never fires inside it.
    std::shared_ptr<TimerFactory> time = systemTimerFactory();
    auto h = std::make_unique<pages::fakes::FakeEditorHost>();
    pages::fakes::FakeEditorHost *host = h.get();
    QString text = fullDescription();
    pages::PageBodyController controller(true, std::move(h), pages::PageContent{text}, {}, false, std::nullopt, time);
    pages::PageAutosaver autosaver([&controller] { return controller.catchUp(); }, [&controller] { return controller.dirty(); },
                                   []() -> QCoro::Task<pages::AutosaveRun> { co_return pages::AutosaveSaved{}; }, time);
    QObject::connect(&controller, &pages::PageBodyController::changed, &autosaver, [&autosaver] { autosaver.changed(); });
    host->ready();
    host->answer(host->last("getMarkdown").value("id").toInteger(), text);
    int n = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        text += QChar(u'a' + (n++ % 26));
        host->edit(text);
    }
}
BENCHMARK(BM_AKeystrokeInTheDescriptionEditor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
