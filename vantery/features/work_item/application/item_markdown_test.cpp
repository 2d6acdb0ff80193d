/*
 * Pins what the inline and block parsers return for small texts. Inline results pass through
 * picture(), which flattens the runs into one string, so a table row states the styles and the
 * borders between runs together. Block results are compared whole, by the defaulted equality of
 * the block structs. One test bounds the time spent on a long line of unmatched delimiters.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/load_allowance.h"
#include "vantery/features/work_item/application/item_markdown.h"

namespace vantery::work {
namespace {

// A compact picture of the runs: "text" plain, "_text_" italic, "**text**" bold, "~text~" strike,
// "`text`" code, "[text](href)" linked; combined flags nest in that order.
QString picture(const QList<MdInline> &runs) {
    QStringList parts;
    for (const MdInline &r : runs) {
        QString t = r.text;
        if (r.code) t = QLatin1Char('`') + t + QLatin1Char('`');
        if (r.strike) t = QLatin1Char('~') + t + QLatin1Char('~');
        if (r.italic) t = QLatin1Char('_') + t + QLatin1Char('_');
        if (r.bold) t = QStringLiteral("**") + t + QStringLiteral("**");
        if (r.href) t = QLatin1Char('[') + t + QStringLiteral("](") + *r.href + QLatin1Char(')');
        parts.append(t);
    }
    return parts.join(QLatin1Char('|'));
}

// Single delimiters inside a word stay text ("2*3*4"), while "a**b**c" turns bold. An image
// becomes a run of its alt text, linked for a web address but not for the "file:" reference, and
// an empty alt falls back to the address. In "** spaced**" no bold opens before the space, so the
// outer single stars make italic and the inner ones stay text.
TEST(ItemMarkdownInline, TableOfCases) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a **b** c", "a |**b**| c"},
        {"a**b**c", "a|**b**|c"},
        {"2*3*4", "2*3*4"},
        {"snake_case_name", "snake_case_name"},
        {"_it_ and __bold__", "_it_| and |**bold**"},
        {"\\*not\\*", "*not*"},
        {"`a\\*b`", "`a\\*b`"},
        {"~~gone~~", "~gone~"},
        {"**a *b* c**", "**a **|**_b_**|** c**"},
        {"[site](https://x.org \"t\")", "[site](https://x.org)"},
        {"[**b**](https://x.org)", "[**b**](https://x.org)"},
        {"![alt](file:0b5e7c1a-3f1d-4e8a-9c2b-1234567890ab)", "alt"},
        {"![](https://x.org/a.png)", "[https://x.org/a.png](https://x.org/a.png)"},
        {"![pic](<https://x.org/a b.png>)", "[pic](https://x.org/a b.png)"},
        {"``a`b``", "`a`b`"},
        {"** spaced**", "_* spaced*_"},
        {"unclosed `tick", "unclosed `tick"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(picture(parseItemInline(QString::fromUtf8(c.in))), QString::fromUtf8(c.out)) << c.in;
    }
}

// The label of a mention keeps its stars as text, whereas the label of the web link in the table
// above is parsed for styles.
TEST(ItemMarkdownInline, MentionLinksStayOneRunWithTheirTarget) {
    const QList<MdInline> runs = parseItemInline(QStringLiteral("hi [Ada **x**](mention:ABC) there"));
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[1].text, "Ada **x**");
    EXPECT_EQ(runs[1].href, QStringLiteral("mention:ABC"));
    EXPECT_FALSE(runs[1].bold);
}

TEST(ItemMarkdownInline, OurPlaceholderCharactersInTheTextNeverNameAnEscape) {
    // U+E000 9 U+E001 would restore escape 9 of a list of one.
    const QString text = QString(QChar(0xE000)) + QStringLiteral("9") + QChar(0xE001) + QStringLiteral(" \\* x");
    const QList<MdInline> runs = parseItemInline(text);
    ASSERT_EQ(runs.size(), 1);
    // Each placeholder character becomes U+FFFD, the 9 between them stays, and the one real escape
    // still yields its star, all in a single run.
    EXPECT_EQ(runs[0].text, QString(QChar(0xFFFD)) + QStringLiteral("9") + QChar(0xFFFD) + QStringLiteral(" * x"));
}

TEST(ItemMarkdownInline, UnmatchedDelimitersStayLinear) {
    // Each round adds 4 characters, so 25,000 rounds make exactly 100,000. No "**" finds a closer,
    // so the whole line must come back as one plain run.
    QString line;
    while (line.size() < 100000) line += QStringLiteral("**a ");
    const auto start = std::chrono::steady_clock::now();
    const QList<MdInline> runs = parseItemInline(line);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, line);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    test::reportMs("the parse of 100,000 characters of unmatched delimiters", double(ms), 500);
    // Only a hang fails: a quadratic walk of this line runs for minutes.
    EXPECT_LT(ms, 30000);
}

TEST(ItemMarkdownBlocks, TableOfCases) {
    const QList<MdBlock> blocks = parseItemMarkdown(QStringLiteral(
        "# Title\r\n"
        "one\n"
        "two\n"
        "\n"
        "| a | b |\n"
        "|---|---|\n"
        "| 1 |\n"
        "--- | ---\n"
        "---\n"
        "- - -\n"
        "- [x] done\n"
        "  - [ ] open\n"
        "1) first\n"
        "12. twelfth\n"
        "> quoted\n"
        "```js extra\n"
        "let a;\n"
        "  indented\n"));
    // The table row with one cell is not padded to two, and the second divider adds no row. "- -
    // -" is a rule, not a bullet; two spaces of indent make depth 1; items without a number keep
    // the default 1. The fence is never closed, so it runs to the end of the text and keeps its
    // last newline, with the first word after the backticks as its language.
    const QList<MdBlock> expected{
        MdHeading{1, QStringLiteral("Title")},
        MdParagraph{QStringLiteral("one\u2028two")},
        MdTable{{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("1")}}, true},
        MdRule{},
        MdRule{},
        MdListItem{MdMarker::done, QStringLiteral("done"), 0, 1},
        MdListItem{MdMarker::open, QStringLiteral("open"), 1, 1},
        MdListItem{MdMarker::number, QStringLiteral("first"), 0, 1},
        MdListItem{MdMarker::number, QStringLiteral("twelfth"), 0, 12},
        MdQuote{QStringLiteral("quoted")},
        MdCode{QStringLiteral("let a;\n  indented\n"), QStringLiteral("js")},
    };
    ASSERT_EQ(blocks.size(), expected.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], expected[i]) << "block " << i;
}

TEST(ItemMarkdownBlocks, DividerWithoutPipeIsDroppedAndKeepsTheParagraph) {
    // The line above the divider has no pipe, so no table starts, and "a" and "b" stay lines of
    // one paragraph.
    EXPECT_EQ(parseItemMarkdown(QStringLiteral("a\n--- | ---\nb")),
              (QList<MdBlock>{MdParagraph{QStringLiteral("a\u2028b")}}));
    // With a closing fence the newline before it is not part of the code, and a fence without a
    // word has no language rather than an empty one.
    EXPECT_EQ(parseItemMarkdown(QStringLiteral("```\nx\n```\nafter")),
              (QList<MdBlock>{MdCode{QStringLiteral("x"), std::nullopt}, MdParagraph{QStringLiteral("after")}}));
}

}  // namespace
}  // namespace vantery::work
