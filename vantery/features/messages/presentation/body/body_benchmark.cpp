/*
 * Times building, laying out and laying out again of message bodies, and the highlighting and
 * lexing of code. BENCHMARK registers each function during static initialisation, but the
 * functions themselves run from main, once the QApplication that Qt fonts need exists. Each
 * function prepares its input before its loop, so only the work inside the loop is measured.
 * Google Benchmark may call a function several times while it looks for an iteration count, so
 * that preparation has to be repeatable. Results go through DoNotOptimize, which keeps the
 * compiler from dropping work whose outcome nobody reads.
 */
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include "packages/code_highlight/code_lexers.h"
#include "tests/support/bench_percentiles.h"
#include "vantery/features/messages/presentation/body/body_test_support.h"
#include "vantery/features/messages/presentation/body/code_highlight.h"

namespace {

using namespace vantery;

// One piece is 171 UTF-16 units, 36 of them the member id, so the loop stops at twelve pieces
// (2052 units) and the cut to 2000 ends inside the twelfth. A change to the piece moves that cut
// but keeps the length, so timings stay comparable with the plain body below.
QString mixedBody() {
    const QString piece = QStringLiteral(
        "**Heads up** [@Ann](mention:") + test::kAnnId + QStringLiteral(
        ") the *build* on www.example.com broke: `make all` fails, see [logs](https://ci.example/1). ||spoiler|| \U0001F600\n");
    QString s;
    while (s.size() < 2000) s += piece;
    return s.left(2000);
}

// Parse, build the document and lay it out at one width.
void BM_BodyLayoutMixed(benchmark::State &state) {
    const QString text = mixedBody();
    const AppLocalizations en(QStringLiteral("en"));
    const MessageBodyStyle style = MessageBodyStyle::of(*AppTheme::light(), test::bodyFont());
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        // Declared before the body, so it is destroyed after it: the body's construction, layout
        // and destruction all fall within the life of one lap.
        auto lap = laps.lap();
        // The input, with a new member context, is made inside the loop, so its cost counts here
        // and in the other benchmarks that construct a body per iteration.
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::listContext()}, style, en);
        body.layout(480);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_BodyLayoutMixed)->Unit(benchmark::kMicrosecond);

// The same length without markup: one run of text, where shaping is nearly all the cost.
void BM_BodyLayoutPlain(benchmark::State &state) {
    QString text;
    while (text.size() < 2000) text += QStringLiteral("Heads up Ann, the build on the main host broke: make all fails, see the logs.\n");
    // 26 lines of 78 characters make 2028, cut to the same 2000 as mixedBody().
    text = text.left(2000);
    const AppLocalizations en(QStringLiteral("en"));
    const MessageBodyStyle style = MessageBodyStyle::of(*AppTheme::light(), test::bodyFont());
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::listContext()}, style, en);
        body.layout(480);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_BodyLayoutPlain)->Unit(benchmark::kMicrosecond);

// Parsing alone, for comparison with the whole build.
void BM_BodyParseOnly(benchmark::State &state) {
    const QString text = mixedBody();
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Handing over the whole parse result keeps the parser's work from being optimised away.
        // No style, font or translation is involved here.
        benchmark::DoNotOptimize(parseMarkdown(text));
    }
}
BENCHMARK(BM_BodyParseOnly)->Unit(benchmark::kMicrosecond);

// Building the documents without laying them out.
void BM_BodyBuildOnly(benchmark::State &state) {
    const QString text = mixedBody();
    const AppLocalizations en(QStringLiteral("en"));
    const MessageBodyStyle style = MessageBodyStyle::of(*AppTheme::light(), test::bodyFont());
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::listContext()}, style, en);
        // Reads the sections instead of the size, because layout() has not been called on this
        // body.
        benchmark::DoNotOptimize(body.sections().size());
    }
}
BENCHMARK(BM_BodyBuildOnly)->Unit(benchmark::kMicrosecond);

// A built body laid out again at a new width (what resizing the timeline costs).
void BM_BodyRelayout(benchmark::State &state) {
    const AppLocalizations en(QStringLiteral("en"));
    // Built once outside the loop, so parsing and document building stay out of the measurement
    // and only layout() is timed.
    MessageBodyLayout body(MessageBodyInput{mixedBody(), QStringList{}, true, test::listContext()},
                           MessageBodyStyle::of(*AppTheme::light(), test::bodyFont()), en);
    qreal width = 400;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Starts at 400, so the first iteration lays out at 401, the next at 400, and so on. No
        // iteration asks for the width of the one before, so a layout that kept its last result
        // could not answer from it.
        width = width == 400 ? 401 : 400;
        body.layout(width);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_BodyRelayout)->Unit(benchmark::kMicrosecond);

// A typical short body laid out again at new widths that still hold its lines (a resize of the
// list, where most messages do not wrap).
void BM_BodyRelayoutShort(benchmark::State &state) {
    const AppLocalizations en(QStringLiteral("en"));
    MessageBodyLayout body(MessageBodyInput{QStringLiteral("**Heads up**, the *build* broke: see `make all` \U0001F600"),
                                            QStringList{}, true, test::listContext()},
                           MessageBodyStyle::of(*AppTheme::light(), test::bodyFont()), en);
    qreal width = 400;
    vantery::test::Laps laps(state, 1000);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Alternates between 401 and 400, so consecutive iterations always differ in width while
        // the line breaks are meant to stay the same.
        width = width == 400 ? 401 : 400;
        body.layout(width);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_BodyRelayoutShort)->Unit(benchmark::kMicrosecond);

// A body another member wrote as one word: laying it out costs time in its length, not its square.
void BM_BodyOneWord(benchmark::State &state) {
    // Latin, laid out by the body's own lines; or with a combining mark every few letters,
    // which Qt's engine lays out.
    QString text(qsizetype(state.range(0)), u'x');
    if (state.range(2) == 1) {
        // Replaces characters and inserts none, so the length stays range(0). Eight characters
        // become three letters, a mark, three letters, a mark (indexes 3 and 7). Starting at 3
        // gives the first mark a letter to attach to.
        for (qsizetype i = 3; i < text.size(); i += 4) text[i] = QChar(0x0301);
    }
    const qreal width = qreal(state.range(1));
    const AppLocalizations en(QStringLiteral("en"));
    const MessageBodyStyle style = MessageBodyStyle::of(*AppTheme::light(), test::bodyFont());
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::listContext()}, style, en);
        body.layout(width);
        benchmark::DoNotOptimize(body.size());
    }
    state.SetComplexityN(state.range(0));
    // The invariant rate multiplies the length by the iterations and divides by the time; kInvert
    // turns that into seconds per character. For example, 1,048,576 characters over 2 iterations
    // in 0.2 s give about 95 ns. A figure that stays level as the length grows shows linear cost.
    state.counters["ns_per_char"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
// Each ArgsProduct is a full cross product: three lengths by two widths by one flag, so six runs
// for plain letters and six for marks. The marked runs use much shorter texts. Iterations(2) fixes
// the count instead of letting the library repeat until its minimum time is reached.
BENCHMARK(BM_BodyOneWord)
    ->ArgsProduct({{1 << 17, 1 << 20, 10 << 20}, {400, 1200}, {0}})
    ->ArgsProduct({{5000, 20000, 80000}, {400, 1200}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Scripts Qt's own engine shapes (right to left, combining marks, CJK, emoji), long words among them.
QString mixedScripts(qsizetype length) {
    const QString piece = QStringLiteral(
        "Release notes مرحبا بالعالم 你好世界 "
        "שלום été नमस्ते สวัสดี "
        "😀 αβγ жук ");
    QString s;
    while (s.size() < length) s += piece;
    s.truncate(length);
    return s;
}

void BM_BodyMixedScripts(benchmark::State &state) {
    const QString text = mixedScripts(state.range(0));
    const qreal width = qreal(state.range(1));
    const AppLocalizations en(QStringLiteral("en"));
    const MessageBodyStyle style = MessageBodyStyle::of(*AppTheme::light(), test::bodyFont());
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        MessageBodyLayout body(MessageBodyInput{text, QStringList{}, true, test::listContext()}, style, en);
        body.layout(width);
        benchmark::DoNotOptimize(body.size());
    }
    state.SetComplexityN(state.range(0));
}
// Two lengths by two widths make four runs of three iterations each.
BENCHMARK(BM_BodyMixedScripts)
    ->ArgsProduct({{10000, 40000}, {400, 1200}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Repeats a snippet in the language of `tag` until it fills kHighlightLimit characters exactly. A
// tag without an entry in the table gets the class-like line below, so a lexer added later still
// has input, though not in its own syntax.
QString sampleCode(const QString &tag) {
    static const QHash<QString, QString> snippets{
        {"python", "def f(x):\n    return x + 1  # add\nclass A(B):\n    s = \"text\"\n"},
        {"json", "{\"key\": [1, 2.5, true, null], \"s\": \"v\"},\n"},
        {"yaml", "key: value\nlist:\n  - 1\n  - \"two\" # c\n"},
        {"sql", "SELECT a, count(*) FROM t WHERE b = 'x' -- c\n"},
        {"bash", "if [ -n \"$X\" ]; then echo ${Y}; fi # c\n"},
        {"powershell", "function Get-X { param($a) Write-Host \"$a\" } # c\n"},
        {"markdown", "# T\n- item with `code` and **bold** [l](u)\n"},
    };
    const QString piece = snippets.value(tag, QStringLiteral(
        "class A extends B { /* c */ int f(String s) { return s.length() + 0x1F; } } // \"q\"\n"));
    QString s;
    while (s.size() < kHighlightLimit) s += piece;
    return s.left(kHighlightLimit);
}

// A sink that builds nothing, so the lexer's own cost dominates. It adds one for each opened scope
// and the length of each text, giving a result that depends on all those calls and can be handed
// to DoNotOptimize.
class Discard : public code::ScopeSink {
public:
    void open(QStringView) override { ++n; }
    void text(QStringView t) override { n += int(t.size()); }
    void close() override {}
    int n = 0;
};

// 10,000 characters highlighted without the cache (a fresh code each round).
void BM_HighlightCold(benchmark::State &state) {
    const QString tag = code::lexerTags()[int(state.range(0))];
    const QString code = sampleCode(tag);
    int round = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // The copy shares its data with `code` until the first write detaches it, so `code` keeps
        // its original text; that copying is part of the measured time.
        QString varied = code;
        // Consecutive rounds differ in the first character. The second is taken after the
        // increment: round 0 writes 'a' and 'a', round 25 writes 'z' and then 'b', because round
        // is 26 by then.
        varied[0] = QChar(u'a' + (round++ % 26));
        varied[1] = QChar(u'a' + (round / 26 % 26));
        benchmark::DoNotOptimize(highlightCode(varied, tag));
    }
    state.SetLabel(tag.toStdString());
}
// DenseRange includes both ends, so this makes 15 runs and lexerTags() must hold at least 15 tags.
// The label set in the function names the language of each run.
BENCHMARK(BM_HighlightCold)->DenseRange(0, 14)->Unit(benchmark::kMicrosecond);

// The same text and tag are highlighted on each iteration, so this shows the cost of a repeated
// request.
void BM_HighlightCached(benchmark::State &state) {
    const QString tag = code::lexerTags()[int(state.range(0))];
    const QString code = sampleCode(tag);
    // Done once before timing, so that even the first measured call is a repeat of an earlier one.
    highlightCode(code, tag);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(highlightCode(code, tag));
    }
    state.SetLabel(tag.toStdString());
}
BENCHMARK(BM_HighlightCached)->DenseRange(0, 14)->Unit(benchmark::kMicrosecond);

// The lexer alone on adversarial input: time grows with the length, not its square.
void BM_LexerAdversarial(benchmark::State &state) {
    // Brackets that never close, then a run of backticks: a lexer that searched ahead again from
    // each of them would take quadratic time. The input is twice range(0) long, which scales the
    // fitted factor but not the shape of the curve.
    const QString code = QString(int(state.range(0)), u'[') + QString(int(state.range(0)), u'`');
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        Discard d;
        code::lex(u"markdown", code, d);
        benchmark::DoNotOptimize(d.n);
    }
    state.SetComplexityN(state.range(0));
}
// Runs at 256, 1024, 4096 and 16384. Complexity(oN) fits the times to a line through the lengths
// given to SetComplexityN and reports how far they stray from it.
BENCHMARK(BM_LexerAdversarial)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char **argv) {
    // Must come before the QApplication, which chooses its platform plugin while it is
    // constructed. With the offscreen plugin the benchmarks need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Takes the benchmark flags out of argv, after Qt has taken its own.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
