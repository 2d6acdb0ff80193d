// Laying out one typical row, and a scripted scroll from the bottom to the top of 5,000 messages
// with every frame painted: the median, the 99th percentile and the longest frame with the load
// average, and how much the process grew for those messages.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"

namespace vantery::timeline {
namespace {

// The second field of statm is the number of resident pages, turned into bytes for 4096-byte
// pages: 1200 pages give 4,915,200. Where the file cannot be opened the result is 0, so the growth
// figure then reads 0 as well.
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

// Builds the same conversation on each run, so results can be compared. Messages are 97 seconds
// apart and the sender changes after every four: 0 to 3 are the first sender's, 4 to 7 the
// second's, and 16 starts over. Message 1 is plain, 3 has a link and bold text, 7 a second
// paragraph, and 21 has both.
QList<Message> conversation(int count) {
    QList<Message> list;
    const QDateTime start = test::at(2026, 1, 5, 8, 0);
    const QString senders[] = {test::kAnn, test::kBo, test::kCy, test::kDee};
    for (int i = 0; i < count; ++i) {
        QString body = QStringLiteral("Message %1: the build on the main host is green again, ").arg(i);
        if (i % 3 == 0) body += QStringLiteral("see https://ci.example.com/runs/%1 for the **details** and the logs").arg(i);
        if (i % 7 == 0) body += QStringLiteral("\nA second paragraph with `inline code` and more words to wrap.");
        Message m = test::msg(QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')), senders[(i / 4) % 4],
                              start.addSecs(qint64(i) * 97), body);
        list << m;
    }
    return list;
}

void BM_LayOutOneRow(benchmark::State &state) {
    const bool shortRow = state.range(0) == 1;
    const ThemePtr theme = AppTheme::light();
    const AppFormats formats = test::english();
    const MessageListContext context = test::context();
    TileEnv env;
    // The environment keeps plain pointers to the theme, formats and context, so these locals have
    // to live as long as the tiles built from it.
    env.theme = theme.get();
    env.formats = &formats;
    env.context = &context;
    env.width = 900;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    env.font = font;
    TileInput in;
    in.facts.message = test::msg("row", test::kBo, test::at(2026, 1, 5, 9, 0),
                                 "Hey [@Ann Lee](mention:11111111-1111-4111-8111-111111111111), the build is green "
                                 "again: https://ci.example.com/runs/42 has the **details**.");
    if (shortRow) in.facts.message.body = QStringLiteral("On it");
    in.previous = test::msg("prev", test::kCy, test::at(2026, 1, 5, 8, 58), "before");
    ReactionGroup g;
    g.emoji = QStringLiteral("\U0001F44D");
    g.userIds = {test::kAnn, test::kCy};
    g.mine = true;
    // Only argument 2 drops the reaction; the short row keeps it. Comparing 0 with 2 therefore
    // shows the cost of the reaction, and 0 with 1 the cost of the longer body.
    if (state.range(0) != 2) in.reactions = {g};
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // A new tile is built on each pass, so no finished layout is carried over from the one
        // before.
        MessageTile tile(in, env);
        benchmark::DoNotOptimize(tile.height());
    }
}
// 0: a typical row (a mention, a link, bold text, a reaction); 1: a two-word row; 2: the typical
// row without its reaction.
BENCHMARK(BM_LayOutOneRow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ScrollFiveThousandMessages(benchmark::State &state) {
    std::vector<double> frameMicros;
    for (auto _ : state) {
        TimelineView view;
        view.setTheme(AppTheme::light());
        view.setFormats(test::english());
        view.setContext(test::context());
        view.resize(900, 800);
        view.show();
        QApplication::processEvents();
        view.viewport()->repaint();
        // What the messages cost, not the window and the fonts every screen has.
        const qint64 before = residentBytes();
        messages::ConversationViewState s;
        s.timeline = MessageTimeline::of(conversation(5000), false, std::nullopt);
        view.setState(s);
        view.viewport()->repaint();
        std::vector<double> frames;
        size_t worstAt = 0;
        QElapsedTimer timer;
        // 120 px per frame, as a fast wheel does, until the top.
        while (view.scrollValue() > 0) {
            timer.start();
            view.setScrollValue(view.scrollValue() - 120);
            // repaint() paints before it returns, so the painting falls inside the timed span;
            // update() would only schedule it for later.
            view.viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
            // The position is noted while the frames are still in scroll order, because the sort
            // below loses it. Among equal times the earliest frame stays.
            if (frames.back() > frames[worstAt]) worstAt = frames.size() - 1;
            // Ends the loop even if the scroll value never gets down to 0.
            if (frames.size() > 200000) break;
        }
        // Read while the view still holds its messages and tiles, which are the growth being
        // measured.
        const qint64 after = residentBytes();
        for (double ms : frames) frameMicros.push_back(ms * 1e3);
        state.counters["worst_frame_at"] = double(worstAt);
        std::sort(frames.begin(), frames.end());
        // With 1000 sorted frames this picks index 990; with a single frame, 0.99 truncates to
        // index 0. The median below takes the upper middle, index 2 of 4.
        const double p99 = frames[std::min(frames.size() - 1, size_t(double(frames.size()) * 0.99))];
        state.counters["frames"] = double(frames.size());
        state.counters["p50_ms"] = frames[frames.size() / 2];
        state.counters["p99_ms"] = p99;
        state.counters["max_ms"] = frames.back();
        state.counters["growth_MB"] = double(after - before) / (1024.0 * 1024.0);
        state.counters["tiles_held"] = view.laidOutCount();
    }
    vantery::test::reportPercentiles(state, frameMicros);
}
// The same typical body alone, laid out at the width the row gives it: the row's own share is the
// difference.
void BM_BodyOfTheRow(benchmark::State &state) {
    const ThemePtr theme = AppTheme::light();
    const AppFormats formats = test::english();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    // Has to stay the same text as the typical row in BM_LayOutOneRow, or the difference between
    // the two no longer shows the row's own share.
    const QString text = QStringLiteral(
        "Hey [@Ann Lee](mention:11111111-1111-4111-8111-111111111111), the build is green "
        "again: https://ci.example.com/runs/42 has the **details**.");
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::context()},
                               MessageBodyStyle::of(*theme, font), formats.l10n());
        body.layout(536);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_BodyOfTheRow)->Unit(benchmark::kMicrosecond);

// One pass already gives a full set of frames, and the counters are assigned rather than summed,
// so a further pass would overwrite them.
BENCHMARK(BM_ScrollFiveThousandMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::timeline

int main(int argc, char **argv) {
    // Must come before QApplication, which chooses its platform plugin when constructed. Without a
    // display the offscreen plugin is used, replacing any value already set in the variable.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
