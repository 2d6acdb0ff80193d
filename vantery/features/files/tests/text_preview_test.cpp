/*
 * Checks how raw file bytes become a short text preview, which file names qualify for one, and how
 * recent previews are remembered. Bytes go through textPreviewOf, which yields nothing for input
 * it cannot show, or else text cut to 100 lines together with the shown and total counts. The name
 * checks look at the name alone, without content. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include "vantery/features/files/domain/text_preview.h"

using namespace vantery::files;

namespace {

QByteArray lines(int n, bool endWithBreak) {
    QByteArray out;
    for (int i = 1; i <= n; ++i) {
        out += "line " + QByteArray::number(i);
        if (i < n || endWithBreak) out += '\n';
    }
    return out;
}

}  // namespace

TEST(TextPreview, LinesShownAndCounted) {
    struct Case {
        const char *what;
        QByteArray bytes;
        int shown;
        int total;
    };
    const Case cases[] = {
        {"250 lines", lines(250, false), 100, 250},
        {"100 lines ending in a line feed", lines(100, true), 100, 100},
        {"a single line feed", QByteArray("\n"), 1, 1},
        {"two lines without final break", QByteArray("a\nb"), 2, 2},
    };
    for (const Case &c : cases) {
        const std::optional<TextPreview> p = textPreviewOf(c.bytes);
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->shownLines, c.shown) << c.what;
        EXPECT_EQ(p->totalLines, c.total) << c.what;
        // The text carries no break after its last line, so breaks plus one is the line count; for
        // a lone line feed the text is empty and 0 + 1 gives 1.
        EXPECT_EQ(int(p->text.count(QLatin1Char('\n'))) + 1, c.shown) << c.what;
    }
    EXPECT_EQ(textPreviewOf(lines(250, false))->text.section(QLatin1Char('\n'), -1), QStringLiteral("line 100"));
    EXPECT_EQ(textPreviewOf("\n")->text, QString());
}

TEST(TextPreview, NoPreviewAndLineEndings) {
    EXPECT_FALSE(textPreviewOf(QByteArray()));
    // The explicit length carries the bytes past the zero; a plain literal would end at "abc",
    // which is ordinary text.
    EXPECT_FALSE(textPreviewOf(QByteArray("abc\0def", 7)));
    // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
    EXPECT_FALSE(textPreviewOf(QByteArray("ab\xC3(", 4)));
    EXPECT_FALSE(textPreviewOf(QByteArray("\xEF\xBB\xBF")));  // only a byte-order mark
    const TextPreview lf = *textPreviewOf("one\ntwo\nthree\n");
    EXPECT_EQ(*textPreviewOf("one\r\ntwo\r\nthree\r\n"), lf);
    EXPECT_EQ(*textPreviewOf("one\rtwo\rthree\r"), lf);
    EXPECT_EQ(*textPreviewOf("\xEF\xBB\xBFone\ntwo\nthree\n"), lf);
}

TEST(TextPreview, PreviewableNamesAndLanguages) {
    // "main.KT" shows that the extension matches in any case, while "Dockerfile" and "LICENSE"
    // match as whole names.
    for (const char *n : {"Dockerfile", "LICENSE", ".env.example", "notes.txt", "main.KT", ".gitattributes"}) {
        EXPECT_TRUE(isTextPreviewable(QString::fromUtf8(n))) << n;
    }
    for (const char *n : {"Makefile.am", "image.png", "notes", "a.exe"}) {
        EXPECT_FALSE(isTextPreviewable(QString::fromUtf8(n))) << n;
    }
    EXPECT_EQ(textPreviewLanguage(QStringLiteral("Dockerfile")), std::nullopt);
    EXPECT_EQ(textPreviewLanguage(QStringLiteral("notes.txt")), std::nullopt);
    EXPECT_EQ(textPreviewLanguage(QStringLiteral("x.hh")), std::optional<QString>(QStringLiteral("cpp")));
    EXPECT_EQ(textPreviewLanguage(QStringLiteral("x.tsx")), std::optional<QString>(QStringLiteral("typescript")));
}

TEST(TextPreview, MemoryKeepsTheLast64) {
    TextPreviewMemory memory;
    const TextPreview p{QStringLiteral("x"), 1, 1};
    for (int i = 0; i < 64; ++i) memory.remember(QString::number(i), p);
    // Recall renews an entry, so adding "64" pushes out "1" instead of "0". The second recall of
    // "0" renews it again, and "65" and "66" then push out "2" and "3".
    EXPECT_TRUE(memory.recall(QStringLiteral("0")));  // now the newest
    memory.remember(QStringLiteral("64"), p);
    EXPECT_TRUE(memory.recall(QStringLiteral("0")));
    EXPECT_FALSE(memory.recall(QStringLiteral("1")));
    EXPECT_EQ(memory.size(), 64);
    memory.remember(QStringLiteral("65"), p);
    memory.remember(QStringLiteral("66"), p);
    EXPECT_FALSE(memory.recall(QStringLiteral("2")));
    EXPECT_FALSE(memory.recall(QStringLiteral("3")));
}

TEST(TextPreview, OneMebibyteIsQuick) {
    QByteArray big;
    while (big.size() < 1024 * 1024) big += "int value = compute(x, y); // a line of code\n";
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<TextPreview> p = textPreviewOf(big);
        // The fastest of five runs is the one least disturbed by other load; it is reported, with
        // no limit checked.
        best = std::min(best, timer.nsecsElapsed());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->shownLines, 100);
    }
    RecordProperty("best_ns", std::to_string(best));
    std::printf("textPreviewOf of 1 MiB: best of 5 %.2f ms\n", double(best) / 1e6);
}
