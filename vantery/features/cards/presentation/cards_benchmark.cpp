// What cards cost: reading a 16,384-byte card (from text, as a message row brings it) and a 1 MiB
// value that is no card, and a scripted scroll through a timeline of 200 app cards with every frame
// painted: the card views are made only for the rows on screen, and the laid-out heights are kept
// per message, width and card.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWidgets/QApplication>
#include <algorithm>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/cards/presentation/card_slot_rows.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// A form card with `texts` body texts of 1,900 multi-byte characters, padded to `bytes` of compact
// JSON when that is more.
QJsonObject formCard(qsizetype bytes, int texts) {
    // The fixed part of the form. BM_ReadCard16k reports an error if a card built on it no longer
    // reads as supported, so an edit here has to keep it a valid card.
    QJsonObject card{
        {QStringLiteral("v"), 1},
        {QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), QStringLiteral("When should 0.3 go out?")}}},
        {QStringLiteral("inputs"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("date")}, {QStringLiteral("id"), QStringLiteral("day")},
                                {QStringLiteral("label"), QStringLiteral("Release day")}},
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("choice")}, {QStringLiteral("id"), QStringLiteral("train")},
                                {QStringLiteral("label"), QStringLiteral("Train")},
                                {QStringLiteral("options"),
                                 QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("beta")}, {QStringLiteral("label"), QStringLiteral("Beta")}},
                                            QJsonObject{{QStringLiteral("id"), QStringLiteral("stable")}, {QStringLiteral("label"), QStringLiteral("Stable")}}}}}}},
        {QStringLiteral("actions"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("submit")}}}}};
    QJsonArray body;
    // U+00E9 takes two bytes in UTF-8, so one text is 3,800 bytes. Four of them make 15,200 and
    // leave about 1,180 of 16,384 bytes for the rest of the card; a fifth would overshoot, and the
    // padding below can only add.
    for (int i = 0; i < texts; ++i) {
        body.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QString(1900, QChar(0x00e9))}});
    }
    body.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("Pick the day and the train; the bot confirms.")}});
    card.insert(QStringLiteral("body"), body);
    const qsizetype room = bytes - compactJsonBytes(card);
    // The key, quotes, colon and comma of the pad take 9 bytes themselves: with 100 bytes of room,
    // 91 letters bring the card to exactly the asked size. With 9 or less, or a negative room as
    // for formCard(0, 0), the card keeps its own size.
    if (room > 9) card.insert(QStringLiteral("pad"), QString(room - 9, QLatin1Char('x')));  // ,"pad":"..."
    return card;
}

QByteArray textOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

void BM_ReadCard16k(benchmark::State &state) {
    const QJsonObject card = formCard(16384, 4);
    // An error set before the loop also keeps the loop from running, so no time is reported for a
    // card of another size.
    if (compactJsonBytes(card) != 16384) state.SkipWithError("the card is not 16384 bytes");
    const QByteArray text = textOf(card);
    for (auto _ : state) {
        // The JSON parse is part of the measured time; building the card and its text above is
        // not.
        const QJsonValue value = QJsonDocument::fromJson(text).object();
        const MessageCard parsed = MessageCard::fromJson(value, QStringLiteral("app"));
        if (parsed.kind() != MessageCard::Kind::supported) state.SkipWithError("not supported");
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ReadCard16k)->Unit(benchmark::kMicrosecond);

void BM_ReadUnsupported1MiB(benchmark::State &state) {
    // The pad alone is 1,048,576 bytes; with its key, the version and the braces the text comes to
    // 16 bytes more.
    QJsonObject big{{QStringLiteral("v"), 1}, {QStringLiteral("pad"), QString(1024 * 1024, QLatin1Char('x'))}};
    const QByteArray text = textOf(big);
    for (auto _ : state) {
        const MessageCard parsed = MessageCard::fromJson(QJsonDocument::fromJson(text).object());
        benchmark::DoNotOptimize(parsed);
        // Compared with itself on every rebuild of its row.
        benchmark::DoNotOptimize(parsed == parsed);
    }
}
BENCHMARK(BM_ReadUnsupported1MiB)->Unit(benchmark::kMicrosecond);

void BM_ScrollTwoHundredCards(benchmark::State &state) {
    // Collects the frames of all iterations in the order they were painted, in microseconds, for
    // the report at the end.
    std::vector<double> frameMicros;
    for (auto _ : state) {
        // Declared before the view, because the card rows keep a reference to the container and
        // the view holds the rows: it has to be destroyed after them.
        ProviderContainer container({clockProvider.overrideWithValue(NowFn([] { return QDateTime::currentDateTimeUtc(); })),
                                     connectivityProvider.overrideWithValue(ConnectivityState::online)});
        timeline::TimelineView view;
        view.setTheme(AppTheme::light());
        view.setFormats(timeline::test::english());
        view.setContext(timeline::test::context());
        view.setRowContents({std::make_shared<CardSlotRows>(container)});
        view.resize(900, 800);
        view.show();
        QApplication::processEvents();
        QList<Message> list;
        const QDateTime start = timeline::test::at(2026, 1, 5, 8, 0);
        // A typical form: a header, a line of text, a date and a choice.
        const QJsonObject card = formCard(0, 0);
        // Messages a minute apart, each with its own id, so no card can borrow a height cached for
        // another although all show the same form.
        for (int i = 0; i < 200; ++i) {
            Message m = timeline::test::msg(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')), std::nullopt,
                                            start.addSecs(qint64(i) * 60), QStringLiteral("When should 0.3 go out?"));
            m.appId = QStringLiteral("app");
            m.card = MessageCard::fromJson(card, m.appId);
            list << m;
        }
        messages::ConversationViewState s;
        s.timeline = MessageTimeline::of(list, false, std::nullopt);
        view.setState(s);
        // The first paint and the work it queues happen before the timer starts, so they are in
        // the iteration's total but not in the frame times.
        view.viewport()->repaint();
        QApplication::processEvents();
        std::vector<double> frames;
        QElapsedTimer timer;
        // Scrolls up from where the view stands after setState, until the top is reached.
        while (view.scrollValue() > 0) {
            timer.start();
            view.setScrollValue(view.scrollValue() - 120);
            // Events run between the scroll and the paint, so work the scroll queued counts
            // towards the frame that caused it.
            QApplication::processEvents();
            view.viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Ends a scroll that never gets to 0.
            if (frames.size() > 20000) break;
        }
        // Copied before the sort below, which the percentiles by index need; milliseconds times
        // 1,000 give microseconds.
        for (double ms : frames) frameMicros.push_back(ms * 1e3);
        std::sort(frames.begin(), frames.end());
        state.counters["frames"] = double(frames.size());
        state.counters["p50_ms"] = frames[frames.size() / 2];
        // For 200 frames the index is 198, the second slowest. The upper bound keeps the index
        // inside the list.
        state.counters["p99_ms"] = frames[std::min(frames.size() - 1, size_t(double(frames.size()) * 0.99))];
        state.counters["max_ms"] = frames.back();
    }
    test::reportPercentiles(state, frameMicros);
}
// One iteration is a whole scroll with its setup, so the frame counters say more than the
// benchmark's own time.
BENCHMARK(BM_ScrollTwoHundredCards)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery

int main(int argc, char **argv) {
    // Built first, since widgets need it; it also takes Qt's own options out of argv before the
    // benchmark library reads the rest.
    QApplication app(argc, argv);
    // As the app's root view does: card views measured off screen read the application's texts.
    QWidget root;
    vantery::L10nScope::installForApplication(&root, vantery::ResolvedLocale{});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
