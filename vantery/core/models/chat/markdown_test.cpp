/*
 * Feeds small sources to the markdown parser and compares the whole result with an expected
 * string. parseMarkdown() gives the blocks of a body and parseInlineRuns() the runs of one text
 * without block structure; describe() turns either into one line, so a shifted offset, a lost flag
 * or an extra run fails the row. Offsets are half-open and count UTF-16 units of the source.
 * Direct checks of the fence, link target and word character helpers stand beside the tables.
 */
#include "vantery/core/models/chat/markdown.h"

#include <gtest/gtest.h>

#include "vantery/core/models/chat/markdown_test_support.h"

namespace vantery {
namespace {

using test::describe;

// «⏎» is written \n and «␍» \r. Each row: the body, the blocks as describe() prints them.
TEST(MarkdownBlocks, ConformanceRows) {
    // In "a\n\nb" the runs are 0-2, 2-3 and 3-4: a line feed inside a block belongs to the run of
    // the line it ends. Between two blocks it belongs to neither, so "> a\nb" gives 0-3 and 4-5
    // and leaves out offset 3.
    struct Row {
        const char *source;
        const char *blocks;
    };
    // A code block's runs cover the source while the braces hold the extracted code, and the two
    // may differ. With "\r\n" line ends the run 5-7 covers "x\r" but the code is "x"; under a
    // fence indented by two, the run 6-11 covers four blanks and "x" but the code keeps only two
    // of the blanks. List depth does not simply follow the blanks either: two give L1, eight give
    // L3.
    const Row rows[] = {
        {"", "P 0-0:"},
        {"a\n\nb", "P 0-4: t0-2 t2-3 t3-4"},
        // Runs are cut at line feeds, inside a format too.
        {"**a\nb**", "P 0-7: m0-2 t2-4/f1 t4-5/f1 m5-7"},
        {"# Title", "H1 0-7: m0-2 t2-7"},
        {"#### x", "P 0-6: t0-6"},
        {"#x", "P 0-2: t0-2"},
        {"# ", "P 0-2: t0-2"},
        {"-# note", "S 0-7: m0-3 t3-7"},
        {"- # x", "L0 0-5: m0-2 t2-5"},
        {"  - item", "L1 0-8: m0-4 t4-8"},
        {"        - x", "L3 0-11: m0-10 t10-11"},
        {"12. Twelve", "L0o 0-10: t0-10"},
        {"1234567890. x", "P 0-13: t0-13"},
        {"> a\nb", "Pq 0-3: m0-2 t2-3 | P 4-5: t4-5"},
        {">>> a\n```\nc\n```\nd", "Pq 0-5: m0-4 t4-5 | C 6-15: m6-10 c10-11 m11-12 m12-15 {c|-} | Pq 16-17: t16-17"},
        {">>> a\n> b", "Pq 0-9: m0-4 t4-6 t6-9"},
        {"~~~js\ncode\n~~~", "C 0-14: m0-6 c6-10 m10-11 m11-14 {code|js}"},
        {"```js\ncode\n```", "C 0-14: m0-6 c6-10 m10-11 m11-14 {code|js}"},
        {"~~~\nx", "P 0-5: t0-4 t4-5"},
        // An unclosed tilde fence stops the fence scan: the closed backtick fence below stays text.
        {"~~~\na\n```\nb\n```", "P 0-15: t0-4 t4-6 t6-10 t10-12 t12-15"},
        {"~~~a`b\nx\n~~~", "C 0-12: m0-7 c7-8 m8-9 m9-12 {x|a`b}"},
        {"a\n\n```\nx\n```\n\nb", "P 0-1: t0-1 | C 3-12: m3-7 c7-8 m8-9 m9-12 {x|-} | P 14-15: t14-15"},
        {"```\nx\n```\n  \n\n```\ny\n```",
         "C 0-9: m0-4 c4-5 m5-6 m6-9 {x|-} | C 14-23: m14-18 c18-19 m19-20 m20-23 {y|-}"},
        {"a\r\nb", "P 0-4: t0-3 t3-4"},
        {"~~~\r\nx\r\n~~~", "C 0-11: m0-5 c5-7 m7-8 m8-11 {x|-}"},
        {"  ~~~\n    x\n  ~~~", "C 0-17: m0-6 c6-11 m11-12 m12-17 {  x|-}"},
        {"```\n```", "C 0-7: m0-4 m4-7 {|-}"},
        // Quote markers of later lines sit between the runs of the lines around them.
        {"> **a\n> b**", "Pq 0-11: m0-2 m2-4 t4-6/f1 m6-8 t8-9/f1 m9-11"},
        {"> a\n> \n> b", "Pq 0-10: m0-2 t2-4 m4-6 t6-7 m7-9 t9-10"},
        {"a\n# h\nb", "P 0-1: t0-1 | H1 2-5: m2-4 t4-5 | P 6-7: t6-7"},
    };
    for (const Row &r : rows) {
        const MdDocument doc = parseMarkdown(QString::fromUtf8(r.source));
        // EXPECT rather than ASSERT lets the later rows run after a failure, and the streamed
        // source tells which row it was.
        EXPECT_EQ(describe(doc), QString::fromUtf8(r.blocks)) << r.source;
    }
}

// An opening gives the fence characters, the indent and the language. Three blanks of indent are
// accepted and four are not. The language is only the first word of the info string, so "js  x"
// gives "js", and it is none when nothing follows the fence.
TEST(MarkdownBlocks, FenceOpening) {
    EXPECT_FALSE(fenceOpening(u"```a`b"));
    EXPECT_EQ(fenceOpening(u"~~~a`b"), (FenceOpening{QStringLiteral("~~~"), 0, QStringLiteral("a`b")}));
    EXPECT_EQ(fenceOpening(u"   ````  js  x "), (FenceOpening{QStringLiteral("````"), 3, QStringLiteral("js")}));
    EXPECT_EQ(fenceOpening(u"```"), (FenceOpening{QStringLiteral("```"), 0, std::nullopt}));
    EXPECT_FALSE(fenceOpening(u"    ```"));
    EXPECT_FALSE(fenceOpening(u"``"));
    // A closing fence may be longer than the opening one, but it must use the same character and
    // have nothing but blanks after it.
    EXPECT_TRUE(isClosingFence(u" ````  ", u"```"));
    EXPECT_FALSE(isClosingFence(u"``", u"```"));
    EXPECT_FALSE(isClosingFence(u"~~~", u"```"));
    EXPECT_FALSE(isClosingFence(u"``` x", u"```"));
}

// Line feeds alone leave a document plain; one quote, list item or emphasis anywhere in it is
// enough to end that.
TEST(MarkdownBlocks, PlainDocuments) {
    EXPECT_TRUE(parseMarkdown(QString()).isPlain());
    EXPECT_TRUE(parseMarkdown(QStringLiteral("hello\nthere")).isPlain());
    EXPECT_FALSE(parseMarkdown(QStringLiteral("> hello")).isPlain());
    EXPECT_FALSE(parseMarkdown(QStringLiteral("a *b*")).isPlain());
    EXPECT_FALSE(parseMarkdown(QStringLiteral("a\n- b")).isPlain());
}

// Each row: the text parsed as one inline text, its runs as describe() prints them.
TEST(MarkdownInline, ConformanceRows) {
    // The number after "/f" is a sum of bits: 1 for "**", 2 for "*" or "_", 4 for "__" and 8 for
    // "~~". In "*a **b** c*" the "b" has both outer and inner format, 2 + 1 = f3, while the "**"
    // markers carry only the f2 around them.
    struct Row {
        const char *text;
        const char *runs;
    };
    // The number after "@" is the offset of the opening "||", and the runs inside the spoiler
    // share it, inner markers included. A link target is repeated on each run of the link,
    // brackets too. Where links nest, the inner one wins and the outer stays text. Emoji names
    // have length limits: "wave" passes, while one letter or 33 letters leave the source as text.
    const Row rows[] = {
        {"**a**", "m0-2 t2-3/f1 m3-5"},
        {"**a", "t0-3"},
        {"*a", "t0-2"},
        {"a*", "t0-2"},
        {"* a*", "t0-4"},
        {"*a *b*", "t0-3 m3-4 t4-5/f2 m5-6"},
        {"*a **b** c*", "m0-1 t1-3/f2 m3-5/f2 t5-6/f3 m6-8/f2 t8-10/f2 m10-11"},
        {"***a***", "m0-2 m2-3/f1 t3-4/f3 m4-5/f1 m5-7"},
        {"***a** b*", "m0-1 m1-3/f2 t3-4/f3 m4-6/f2 t6-8/f2 m8-9"},
        {"snake_case_name", "t0-15"},
        {"_a_", "m0-1 t1-2/f2 m2-3"},
        {"a_b_", "t0-4"},
        {"_a_b", "t0-4"},
        {"**a\nb**", "m0-2 t2-5/f1 m5-7"},
        {"__a__", "m0-2 t2-3/f4 m3-5"},
        {"~~a~~", "m0-2 t2-3/f8 m3-5"},
        {"||a||", "m0-2 t2-3@0 m3-5"},
        {"|| ||", "t0-5"},
        {"** **", "t0-5"},
        {"~a~", "t0-3"},
        {"\\*a\\*", "m0-1 t1-3 m3-4 t4-5"},
        {"a\\b\\", "t0-4"},
        {"`a`", "m0-1 c1-2 m2-3"},
        {"`` a ` b ``", "m0-3 c3-8 m8-11"},
        {"` `", "m0-1 c1-2 m2-3"},
        {"`a", "t0-2"},
        {"`a\nb`", "t0-5"},
        {"`` ` ``", "m0-3 c3-4 m4-7"},
        {"[x](https://a.b/c)", "m0-1=https://a.b/c t1-2=https://a.b/c m2-18=https://a.b/c"},
        {"[x](ftp://a.b)", "t0-14"},
        {"[x](https://)", "t0-13"},
        {"[x](https://a b)", "t0-16"},
        {"[x](<https://a.b/(c>)", "m0-1=https://a.b/(c t1-2=https://a.b/(c m2-21=https://a.b/(c"},
        {"[x](https://a.b/(c))", "m0-1=https://a.b/(c) t1-2=https://a.b/(c) m2-20=https://a.b/(c)"},
        {"[*x*](https://a.b)", "m0-1=https://a.b m1-2=https://a.b t2-3/f2=https://a.b m3-4=https://a.b m4-18=https://a.b"},
        {"[@Ann](mention:ABC-1)", "m0-1=mention:ABC-1 t1-5=mention:ABC-1 m5-21=mention:ABC-1"},
        {"[@](mention:x)", "t0-14"},
        {"[:wave:](emoji:123e4567-e89b-12d3-a456-426614174000)",
         "m0-1=emoji:123e4567-e89b-12d3-a456-426614174000 t1-7=emoji:123e4567-e89b-12d3-a456-426614174000 "
         "m7-52=emoji:123e4567-e89b-12d3-a456-426614174000"},
        {"[:wave:](emoji:123E4567-E89B-12D3-A456-426614174000)", "t0-52"},
        {"[:w:](emoji:123e4567-e89b-12d3-a456-426614174000)", "t0-49"},
        {"[:abcdefghijklmnopqrstuvwxyzabcdefg:](emoji:123e4567-e89b-12d3-a456-426614174000)", "t0-81"},
        // A bare URL keeps its underscores; the same after a dot, a slash or without a dotted host does not.
        {"see https://a.b/_x_.", "t0-20"},
        {"x.https://a.b/_y_", "t0-14 m14-15 t15-16/f2 m16-17"},
        {"x/www.a.b/_y_", "t0-10 m10-11 t11-12/f2 m12-13"},
        {"a@www.a.b/_y_", "t0-10 m10-11 t11-12/f2 m12-13"},
        {"https://localhost/_x_", "t0-18 m18-19 t19-20/f2 m20-21"},
        // Trailing marks are trimmed off a URL, so a spoiler can close right after one.
        {"||https://a.b/x||", "m0-2 t2-15@0 m15-17"},
        {"[[x](https://a.b)](https://c.d)", "t0-1 m1-2=https://a.b t2-3=https://a.b m3-17=https://a.b t17-31"},
        {"||a **b** c||", "m0-2 t2-4@0 m4-6@0 t6-7/f1@0 m7-9@0 t9-11@0 m11-13"},
        {"`**`a**", "m0-1 c1-3 m3-4 t4-7"},
        // Markup inside a code span is no text: this pair has none and stays plain.
        {"**`**`**", "t0-2 m2-3 c3-5 m5-6 t6-8"},
        {"**`**`x**", "m0-2 m2-3/f1 c3-5/f1 m5-6/f1 t6-7/f1 m7-9"},
    };
    for (const Row &r : rows) {
        // Inline parsing does not cut runs at line feeds: "**a\nb**" keeps one text run 2-5 here,
        // where the block table has 2-4 and 4-5 for the same source.
        EXPECT_EQ(describe(parseInlineRuns(QString::fromUtf8(r.text))), QString::fromUtf8(r.runs)) << r.text;
    }
}

// Mention and emoji targets differ in case handling. "MENTION:" is accepted and the id comes back
// in lower case, but "Emoji:" is refused. isLowerUuidAt() takes an offset into a longer string and
// must also bear a negative offset and a string one character too short.
TEST(MarkdownInline, LinkTargetHelpers) {
    EXPECT_TRUE(isMentionLink(u"MENTION:x"));
    EXPECT_FALSE(isMentionLink(u"mention"));
    EXPECT_EQ(mentionLinkId(QStringLiteral("mention:ABC-1")), QStringLiteral("abc-1"));
    EXPECT_EQ(mentionLinkId(QStringLiteral("https://a.b")), std::nullopt);
    EXPECT_TRUE(isEmojiLink(QStringLiteral("emoji:x")));
    EXPECT_FALSE(isEmojiLink(QStringLiteral("Emoji:x")));
    EXPECT_EQ(emojiLinkId(QStringLiteral("emoji:abc")), QStringLiteral("abc"));
    EXPECT_TRUE(isLowerUuidAt(u"x123e4567-e89b-12d3-a456-426614174000", 1));
    EXPECT_FALSE(isLowerUuidAt(u"123e4567-e89b-12d3-a456-42661417400", 0));
    EXPECT_FALSE(isLowerUuidAt(u"123e4567-e89b-12d3-a456-426614174000", -1));
}

TEST(MarkdownInline, WordCharacters) {
    for (char32_t cp : {U'a', U'Z', U'5', U'_', U'é', U'ж', U'中'}) {
        EXPECT_TRUE(isMdWord(cp)) << int(cp);
    }
    // The last value is an ideograph outside the basic plane. It is refused although U'中' above is
    // accepted, so being a letter is not enough here.
    for (char32_t cp : {U'-', U' ', U'\u00A9', U'\u00D7', U'\u2014', U'\u3001', U'\uE000', U'\uFE0F', U'\uFF01',
                        U'\U0001F600', U'\U00020000'}) {
        EXPECT_FALSE(isMdWord(cp)) << int(cp);
    }
    // Between word characters an underscore opens nothing, whatever the script.
    EXPECT_EQ(describe(parseInlineRuns(u"жа_б_")), QStringLiteral("t0-5"));
    // An emoji is not a word character, so emphasis may open right after one.
    EXPECT_EQ(describe(parseInlineRuns(u"\U0001F600_a_")), QStringLiteral("t0-2 m2-3 t3-4/f2 m4-5"));
}

// The spoiler opens at offset 2 of the body, behind the quote marker. The anchor must be that body
// offset on both lines, also after the second "> " at 6-8, which lies between the runs and carries
// no anchor itself.
TEST(MarkdownInline, SpoilerAnchorsMapThroughQuotedLines) {
    const MdDocument doc = parseMarkdown(QStringLiteral("> ||a\n> b||"));
    EXPECT_EQ(describe(doc), QStringLiteral("Pq 0-11: m0-2 m2-4 t4-6@2 m6-8 t8-9@2 m9-11"));
}

}  // namespace
}  // namespace vantery
