// One keystroke in a 2,000-character draft: the edit through the controller's setter and the
// styling pass over the new text (parse, per-block span reuse, chips).

#include <benchmark/benchmark.h>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/messages/application/composer/markdown_editing_controller.h"

using namespace vantery;
using namespace vantery::composer;

namespace {

// About 2,000 characters of mixed markdown in many blocks, with two chips.
QString draft() {
    QString text;
    int i = 0;
    while (text.size() < 2000) {
        switch (i % 5) {
        case 0: text += QStringLiteral("# Heading %1\n").arg(i); break;
        case 1: text += QStringLiteral("Some **bold** and *italic* words with `code` and ||a spoiler|| here %1.\n").arg(i); break;
        case 2: text += QStringLiteral("> a quoted line with a [link](https://example.com/%1)\n").arg(i); break;
        case 3: text += QStringLiteral("- a list item ~~struck~~ __under__ %1\n").arg(i); break;
        case 4: text += QStringLiteral("```\nlet x = %1;\n```\n").arg(i); break;
        }
        ++i;
    }
    return text.left(2000);
}

void keystroke(benchmark::State &state, bool withChips) {
    MarkdownEditingController c;
    const QString base = draft();
    QList<ComposerMention> chips;
    QString text = base;
    if (withChips) {
        text = QStringLiteral("@Ann Lee and @Bot ") + base.left(1982);
        chips = {ComposerMention{0, 8, QStringLiteral("u1"), false},
                 ComposerMention{13, 17, QStringLiteral("app-1"), true}};
    }
    const int caret = 1000;
    c.setValueWithMentions(ComposerValue::caretAt(text, caret), chips);
    c.buildSpans();
    bool typed = false;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Type a letter in the middle, then take it back: each iteration is one keystroke.
        QString next = c.text();
        if (!typed) {
            next.insert(caret, QLatin1Char('x'));
            c.setValue(ComposerValue::caretAt(next, caret + 1));
        } else {
            next.remove(caret, 1);
            c.setValue(ComposerValue::caretAt(next, caret));
        }
        typed = !typed;
        benchmark::DoNotOptimize(c.buildSpans());
    }
}

void BM_KeystrokeIn2000CharacterDraft(benchmark::State &state) { keystroke(state, false); }
void BM_KeystrokeIn2000CharacterDraftWithChips(benchmark::State &state) { keystroke(state, true); }

}  // namespace

BENCHMARK(BM_KeystrokeIn2000CharacterDraft)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeIn2000CharacterDraftWithChips)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
