// One keystroke typed into the composer's field holding a 2,000-character draft: the document
// edit, the controller's setter, the styling spans and the highlighter's pass over the lines
// whose formats changed.

#include <benchmark/benchmark.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"

using namespace vantery;
using namespace vantery::composer;

namespace {

// This thread's CPU time: what the keystroke costs, whatever else the machine runs.
double threadCpuMicros() {
    // Seconds and nanoseconds are both brought to microseconds: 2 s and 500 ns give 2000000.5.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Cycles through five kinds of Markdown line until the text reaches 2,000 characters, then cuts it
// to exactly that length, so the last line may end in the middle of its markup.
QString draft() {
    QString text;
    int i = 0;
    while (text.size() < 2000) {
        switch (i % 5) {
        case 0: text += QStringLiteral("# Heading %1\n").arg(i); break;
        case 1: text += QStringLiteral("Some **bold** and *italic* words with `code` and ||a spoiler|| %1.\n").arg(i); break;
        case 2: text += QStringLiteral("> a quoted line with a [link](https://example.com/%1)\n").arg(i); break;
        case 3:
            text += QStringLiteral("- a list item ~~struck~~ __under__ for @Ann Lee %1\n").arg(i);
            break;
        case 4: text += QStringLiteral("```\nlet x = %1;\n```\n").arg(i); break;
        }
        ++i;
    }
    return text.left(2000);
}

void BM_KeystrokeInTheField(benchmark::State &state) {
    // Declared before the field, which holds a pointer to it, so the field is destroyed first.
    MarkdownEditingController controller;
    ComposerTextField field(&controller);
    field.resize(600, 200);
    field.show();
    // Every "@Ann Lee" of the draft is a member chip.
    const QString text = draft();
    QList<ComposerMention> chips;
    for (qsizetype at = text.indexOf(QStringLiteral("@Ann Lee")); at >= 0;
         at = text.indexOf(QStringLiteral("@Ann Lee"), at + 1)) {
        // "@Ann Lee" is 8 characters, so a mention at 120 gives the range 120 to 128. One cut
        // short by the end of the draft isn't found and gets no chip.
        chips.append(ComposerMention{int(at), int(at) + 8, QStringLiteral("u1"), false});
    }
    controller.setValueWithMentions(ComposerValue::caretAt(text, 1000), chips);
    // Handles the events pending from showing and filling the field before timing starts, so the
    // first keystroke doesn't pay for them.
    QCoreApplication::processEvents();
    bool typed = false;
    std::vector<double> micros;
    std::vector<double> cpu;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMicros();
        // Typing and deleting take turns, so the draft stays at 2,000 or 2,001 characters however
        // many iterations run.
        if (!typed) {
            QTest::keyClick(&field, Qt::Key_X);
        } else {
            QTest::keyClick(&field, Qt::Key_Backspace);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(threadCpuMicros() - cpuStart);
        typed = !typed;
    }
    // The slow keystrokes matter as much as the mean.
    std::sort(micros.begin(), micros.end());
    // Each list is sorted by itself, so after this the same index no longer means the same
    // keystroke in both.
    std::sort(cpu.begin(), cpu.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = test::percentileOf(micros, 50);
        state.counters["p99_us"] = test::percentileOf(micros, 99);
        state.counters["p50_cpu_us"] = test::percentileOf(cpu, 50);
        state.counters["p99_cpu_us"] = test::percentileOf(cpu, 99);
        state.counters["load1"] = test::loadAverage();
        state.counters["chips"] = double(chips.size());
    }
}

}  // namespace

BENCHMARK(BM_KeystrokeInTheField)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed.
    // Offscreen lets the field be shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
