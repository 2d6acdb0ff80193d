/*
 * Exercises the composer's text model from outside: each controller test loads a value, sends
 * further values through setValue the way a field would, and reads back the text, the selection,
 * the chips and the remembered chips. Since setValue compares the incoming value with the stored
 * one, the order of the calls inside a test matters, and several of them place a caret or
 * selection before the edit under test. The static helpers changeRegion and limitSentLength are
 * called without a controller, and the last test covers the geometry of the format toolbar.
 */
#include "vantery/features/messages/application/composer/markdown_editing_controller.h"

#include <gtest/gtest.h>

namespace vantery::composer {
namespace {

// "@Ann Lee hi": a member chip over 0..8.
void withAnn(MarkdownEditingController &c, int caret = 8) {
    // The chip exists only because it is handed over with the text; setValue with the same
    // characters would leave plain text, as the end of the memory test shows.
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("@Ann Lee hi"), caret),
                           {ComposerMention{0, 8, QStringLiteral("u1"), false}});
}

// The edit that arrives has lost a single character, yet the controller has to remove all of the
// label. In the first case "@Ann Lee hi" comes in as "@Ann Le hi" with the caret at 7; the region
// old[7, 8) touches the chip at 0..8, so " hi" remains and the caret goes to 0.
TEST(MarkdownEditingController, BackspaceOrDeleteIntoAChipTakesTheWholeChip) {
    struct Case {
        const char *name;
        int caretBefore;
        QString textAfter;
        int caretAfter;
    };
    const QList<Case> cases{
        {"backspace at its end", 8, QStringLiteral("@Ann Lee hi").remove(7, 1), 7},
        {"delete at its start", 0, QStringLiteral("@Ann Lee hi").remove(0, 1), 0},
    };
    for (const Case &k : cases) {
        MarkdownEditingController c;
        withAnn(c, k.caretBefore);
        c.setValue(ComposerValue::caretAt(k.textAfter, k.caretAfter));
        EXPECT_EQ(c.text(), QStringLiteral(" hi")) << k.name;
        EXPECT_EQ(c.value().extent, 0) << k.name;
        EXPECT_TRUE(c.mentions().isEmpty()) << k.name;
    }
}

// The counterpart of the previous test: when the removed range already equals the chip, nothing is
// widened, so the space after the label survives.
TEST(MarkdownEditingController, DeletingExactlyTheChipRemovesNothingElse) {
    MarkdownEditingController c;
    withAnn(c, 8);
    c.setValue(ComposerValue{QStringLiteral("@Ann Lee hi"), 0, 8});
    c.setValue(ComposerValue::caretAt(QStringLiteral(" hi"), 0));
    EXPECT_EQ(c.text(), QStringLiteral(" hi"));
    EXPECT_TRUE(c.mentions().isEmpty());
}

// A member chip is valid only while its label ends at a word boundary. The "x" at offset 8 breaks
// that, so the chip moves to the memory with its label, and the same label back at offset 0 moves
// it out of the memory again.
TEST(MarkdownEditingController, ALetterAfterAMemberChipDropsItAndBackspaceBringsItBack) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("@Ann Lee"), 8),
                           {ComposerMention{0, 8, QStringLiteral("u1"), false}});
    c.setValue(ComposerValue::caretAt(QStringLiteral("@Ann Leex"), 9));
    EXPECT_TRUE(c.mentions().isEmpty());
    ASSERT_EQ(c.memory().size(), 1);
    EXPECT_EQ(c.memory().first().label, QStringLiteral("@Ann Lee"));
    c.setValue(ComposerValue::caretAt(QStringLiteral("@Ann Lee"), 8));
    ASSERT_EQ(c.mentions().size(), 1);
    EXPECT_EQ(c.mentions().first(), (ComposerMention{0, 8, QStringLiteral("u1"), false}));
    EXPECT_TRUE(c.memory().isEmpty());
}

// Chips with link set are sent with explicit markup around the label, so a letter directly after
// them does not end them.
TEST(MarkdownEditingController, AnAppChipSurvivesALetterAfterIt) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("@Bot"), 4),
                           {ComposerMention{0, 4, QStringLiteral("app1"), true}});
    c.setValue(ComposerValue::caretAt(QStringLiteral("@Botx"), 5));
    ASSERT_EQ(c.mentions().size(), 1);
    EXPECT_TRUE(c.mentions().first().link);
}

TEST(MarkdownEditingController, MemoryKeepsEightAndAnEmptyTextForgetsEverything) {
    MarkdownEditingController c;
    QString text;
    QList<ComposerMention> chips;
    for (int i = 0; i < 10; ++i) {
        // The start is taken before the label is appended, so chip i covers 3 * i to 3 * i + 2 and
        // the space after it stays outside.
        chips.append(ComposerMention{int(text.size()), int(text.size()) + 2, QString::number(i), false});
        text += QStringLiteral("@%1 ").arg(i);
    }
    c.setValueWithMentions(ComposerValue::caretAt(text, int(text.size())), chips);
    ASSERT_EQ(c.mentions().size(), 10);
    // Select each label from the last to the first and delete it.
    for (int i = 9; i >= 0; --i) {
        // Going from last to first keeps 3 * i correct: removing a label shifts only what follows
        // it, and those labels are already gone.
        c.setValue(ComposerValue{c.text(), 3 * i, 3 * i + 2});
        c.setValue(ComposerValue::caretAt(QString(c.text()).remove(3 * i, 2), 3 * i));
    }
    EXPECT_TRUE(c.mentions().isEmpty());
    ASSERT_EQ(c.memory().size(), 8);
    // The memory is ordered from oldest to newest. Chips 9 and 8 were deleted first, so they are
    // the two pushed out by the limit of kMemory, leaving 7 at the front and 0 at the back.
    EXPECT_EQ(c.memory().last().m.id, QStringLiteral("0"));
    EXPECT_EQ(c.memory().first().m.id, QStringLiteral("7"));
    // Undo of the last deletion brings its chip back.
    c.setValue(ComposerValue::caretAt(QStringLiteral("@0") + c.text(), 2));
    ASSERT_EQ(c.mentions().size(), 1);
    EXPECT_EQ(c.mentions().first(), chips.first());
    EXPECT_EQ(c.memory().size(), 7);
    // An empty field forgets the rest: the label typed again stays text.
    c.setValue(ComposerValue::caretAt(QString(), 0));
    EXPECT_TRUE(c.memory().isEmpty());
    c.setValue(ComposerValue::caretAt(QStringLiteral("@1"), 2));
    EXPECT_TRUE(c.mentions().isEmpty());
}

// The whole text is selected and replaced, so the old offsets say nothing certain about the chip.
// It is found again by its label; the new text has "@Ann" at 0 and at 17, which lie 3 and 14 away
// from the old start 3, and one chip may claim just one of them.
TEST(MarkdownEditingController, PastingOverTheFieldKeepsTheChipAtTheNearestLabel) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue{QStringLiteral("hi @Ann x"), 0, 9},
                           {ComposerMention{3, 7, QStringLiteral("u1"), false}});
    c.setValue(ComposerValue::caretAt(QStringLiteral("@Ann and then hi @Ann y"), 23));
    ASSERT_EQ(c.mentions().size(), 1);
    EXPECT_EQ(c.mentions().first().start, 0);  // |0-3| < |17-3|
}

TEST(MarkdownEditingController, CaretSnapsOverChips) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("a @Ann Lee b"), 2),
                           {ComposerMention{2, 10, QStringLiteral("u1"), false}});
    struct Case {
        int from;
        int to;
        int expected;
    };
    // The chip covers 2..10, and both edges are legal caret positions. A step inwards from an edge
    // crosses to the other edge, as in 2 to 3 giving 10. A jump from elsewhere goes to the nearer
    // edge: 5 is 3 from the start and 5 from the end, so it gives 2, while 6 is 4 from both and
    // the tie goes to the end.
    const QList<Case> cases{{2, 3, 10}, {10, 9, 2}, {0, 5, 2}, {0, 6, 10}, {0, 7, 10}};
    for (const Case &k : cases) {
        // The starting caret has to be set first, because the snap depends on where the caret was.
        c.setValue(ComposerValue::caretAt(c.text(), k.from));
        c.setValue(ComposerValue::caretAt(c.text(), k.to));
        EXPECT_EQ(c.value().extent, k.expected) << k.from << "->" << k.to;
    }
    // A range never covers part of a chip; its direction is kept.
    c.setValue(ComposerValue::caretAt(c.text(), 0));
    c.setValue(ComposerValue{c.text(), 4, 12});
    // The base at 4 lies inside the chip and moves out to its start, so the selection grows to
    // hold the whole label instead of cutting it.
    EXPECT_EQ(c.value().base, 2);
    EXPECT_EQ(c.value().extent, 12);
    // Nothing snaps while an input method composes.
    c.setValue(ComposerValue{c.text(), 5, 5, 11, 12});
    // Offset 5 is inside the chip, but the composing range 11..12 is active; moving the caret then
    // would disturb the input method.
    EXPECT_EQ(c.value().extent, 5);
}

// Typing a second "b" gives the same text whether it went before or after the first one. A
// comparison by common prefix would report offset 2 both times; the caret tells the cases apart,
// which matters when a chip begins or ends there.
TEST(MarkdownEditingController, ChangeRegionFollowsTheCaretInRepeatedCharacters) {
    const QString ab = QStringLiteral("ab");
    const QString abb = QStringLiteral("abb");
    EXPECT_EQ(MarkdownEditingController::changeRegion(ab, abb, ComposerValue::caretAt(abb, 2)),
              (ChangeRegion{1, 1, 2}));
    EXPECT_EQ(MarkdownEditingController::changeRegion(ab, abb, ComposerValue::caretAt(abb, 3)),
              (ChangeRegion{2, 2, 3}));
}

TEST(MarkdownEditingController, SentLengthCountsLinkChipMarkup) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("@Ann x!"), 7),
                           {ComposerMention{0, 4, QStringLiteral("u1"), false}});
    EXPECT_EQ(c.sentLength(), 7);
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef0123");
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("@Ann x!"), 7), {ComposerMention{0, 4, id, true}});
    // The markup adds 12 units, 1 for "[", 10 for "](mention:" and 1 for ")", and the id adds its
    // 36, which makes 48.
    EXPECT_EQ(c.sentLength(), 7 + 48);
}

TEST(MarkdownEditingController, LimiterCutsGrowingEditsAndAlwaysAllowsDeleting) {
    const int overhead = 100;
    const QString before(19000, QLatin1Char('a'));
    const ComposerValue old = ComposerValue::caretAt(before, 19000);
    const QString paste = before + QString(950, QLatin1Char('b'));
    ComposerValue cut = MarkdownEditingController::limitSentLength(old, ComposerValue::caretAt(paste, 19950), overhead);
    // The room for text is kMaxSentLength less the overhead, 20000 - 100 = 19900, so 50 of the 950
    // pasted characters are cut and the caret is pulled back to the new end.
    EXPECT_EQ(cut.text.size(), 19900);
    EXPECT_EQ(cut.extent, 19900);

    const QString over(20500, QLatin1Char('a'));
    const ComposerValue big = ComposerValue::caretAt(over, 20500);
    // A text already over the limit may still shrink, even if 20499 is also too long; otherwise a
    // long draft could not be shortened step by step. Growing it returns the old value, selection
    // included.
    EXPECT_EQ(MarkdownEditingController::limitSentLength(big, ComposerValue::caretAt(over.left(20499), 20499), overhead)
                  .text.size(),
              20499);
    EXPECT_EQ(MarkdownEditingController::limitSentLength(big, ComposerValue::caretAt(over + QLatin1Char('x'), 20501),
                                                         overhead),
              big);
    const ComposerValue full = ComposerValue::caretAt(QString(19900, QLatin1Char('a')), 19900);
    EXPECT_EQ(MarkdownEditingController::limitSentLength(full, ComposerValue::caretAt(full.text + QLatin1Char('x'), 19901),
                                                         overhead),
              full);
}

// The query "@An" at 3..6 becomes the label at 3..7. The added space at 7 is not part of the chip,
// and the caret lands behind it at 8, ready for the next word.
TEST(MarkdownEditingController, InsertMentionReplacesTheQueryWithTheLabelAndASpace) {
    MarkdownEditingController c;
    c.setValue(ComposerValue::caretAt(QStringLiteral("hi @An"), 6));
    c.insertMention(3, 6, QStringLiteral("@Ann"), QStringLiteral("u1"));
    EXPECT_EQ(c.text(), QStringLiteral("hi @Ann "));
    EXPECT_EQ(c.value().extent, 8);
    ASSERT_EQ(c.mentions().size(), 1);
    EXPECT_EQ(c.mentions().first(), (ComposerMention{3, 7, QStringLiteral("u1"), false}));
}

// Spans are half open, so an offset on a border belongs to the span that starts there. A gap is
// reported as a failure but the test goes on with a default style.
ComposerSpanStyle styleAt(const QList<ComposerSpan> &spans, int offset) {
    for (const ComposerSpan &s : spans) {
        if (s.start <= offset && offset < s.end) return s.style;
    }
    ADD_FAILURE() << "no span at " << offset;
    return {};
}

TEST(MarkdownEditingController, StylingFollowsTheGrammar) {
    MarkdownEditingController c;
    c.setValue(ComposerValue::caretAt(QStringLiteral("plain words"), 0));
    EXPECT_TRUE(c.buildSpans().isEmpty());

    c.setValue(ComposerValue::caretAt(QStringLiteral("# Title"), 0));
    QList<ComposerSpan> spans = c.buildSpans();
    EXPECT_TRUE(styleAt(spans, 0).marker);
    EXPECT_FLOAT_EQ(styleAt(spans, 0).sizeFactor, 1.5f);
    EXPECT_TRUE(styleAt(spans, 3).bold);
    EXPECT_FALSE(styleAt(spans, 3).marker);

    c.setValue(ComposerValue::caretAt(QStringLiteral("#### Title"), 0));
    // Four hashes are not a heading in this grammar, so the text counts as plain and no spans come
    // back.
    EXPECT_TRUE(c.buildSpans().isEmpty());

    c.setValue(ComposerValue::caretAt(QStringLiteral("**b** ***bi*** ||s `c`||"), 0));
    spans = c.buildSpans();
    EXPECT_TRUE(styleAt(spans, 0).marker);
    EXPECT_TRUE(styleAt(spans, 2).bold);
    EXPECT_TRUE(styleAt(spans, 9).bold && styleAt(spans, 9).italic);
    EXPECT_EQ(styleAt(spans, 17).background, ComposerSpanStyle::Background::spoiler);
    // Offset 20 is the "c" inside the code, which itself sits in the spoiler: the spoiler
    // background wins over the code background, while the monospace font stays.
    EXPECT_EQ(styleAt(spans, 20).background, ComposerSpanStyle::Background::spoiler);
    EXPECT_TRUE(styleAt(spans, 20).monospace);

    // Spans cover the text exactly.
    int at = 0;
    for (const ComposerSpan &s : spans) {
        EXPECT_EQ(s.start, at);
        at = s.end;
    }
    EXPECT_EQ(at, c.text().size());
}

TEST(MarkdownEditingController, ChipsAreStyledInsideTheirBlock) {
    MarkdownEditingController c;
    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("hi @Ann there"), 0),
                           {ComposerMention{3, 7, QStringLiteral("u1"), false}});
    QList<ComposerSpan> spans = c.buildSpans();
    EXPECT_FALSE(styleAt(spans, 2).mention);
    EXPECT_TRUE(styleAt(spans, 3).mention);
    EXPECT_TRUE(styleAt(spans, 6).mention);
    EXPECT_FALSE(styleAt(spans, 7).mention);

    c.setValueWithMentions(ComposerValue::caretAt(QStringLiteral("# @Ann"), 0),
                           {ComposerMention{2, 6, QStringLiteral("u1"), false}});
    spans = c.buildSpans();
    EXPECT_TRUE(styleAt(spans, 3).mention);
    // The chip style is laid over the block's own style, so a mention in a heading keeps the
    // heading's size.
    EXPECT_FLOAT_EQ(styleAt(spans, 3).sizeFactor, 1.5f);
}

TEST(MarkdownEditingController, SpanCacheIsPerBlockAndTrimmed) {
    MarkdownEditingController c;
    auto blocks = [](int from, int count) {
        QStringList lines;
        // The number makes each line different, so that every block needs a cache entry of its
        // own.
        for (int i = from; i < from + count; ++i) lines << QStringLiteral("# line %1").arg(i);
        return lines.join(QLatin1Char('\n'));
    };
    c.setValue(ComposerValue::caretAt(blocks(0, 80), 0));
    c.buildSpans();
    EXPECT_EQ(c.spanCacheSize(), 80);
    c.setValue(ComposerValue::caretAt(blocks(100, 40), 0));
    c.buildSpans();
    // The 80 entries of the earlier text are gone, which keeps the cache from growing with every
    // edit.
    EXPECT_EQ(c.spanCacheSize(), 40);
    c.setStyleKey(1);
    EXPECT_EQ(c.spanCacheSize(), 0);
    // A composing block is built afresh and not cached; the composing range is underlined.
    const QString text = blocks(0, 2);
    c.setValue(ComposerValue{text, 3, 3, 2, 4});
    const QList<ComposerSpan> spans = c.buildSpans();
    // Only the second line is cached; the first holds the composing range 2..4.
    EXPECT_EQ(c.spanCacheSize(), 1);
    EXPECT_TRUE(styleAt(spans, 3).composing);
    EXPECT_FALSE(styleAt(spans, 5).composing);
}

TEST(FormatToolbarLayout, CentresAboveTheSelectionInsideTheArea) {
    // The middle of 150..250 is 200, less half the toolbar gives left 150; the top is 100 - 30 - 6
    // = 64.
    EXPECT_EQ(formatToolbarPosition(400, 100, 30, 150, 100, 250, 120), (ToolbarPlacement{150, 64}));
    EXPECT_EQ(formatToolbarPosition(400, 100, 30, 0, 100, 10, 120), (ToolbarPlacement{8, 64}));
    // Centring would give 345, so the right limit 400 - 100 - 8 = 292 applies.
    EXPECT_EQ(formatToolbarPosition(400, 100, 30, 390, 100, 400, 120), (ToolbarPlacement{292, 64}));
    // Above would be 20 - 36 = -16, outside the area, so the toolbar goes to 40 + 6 = 46.
    EXPECT_EQ(formatToolbarPosition(400, 100, 30, 150, 20, 250, 40), (ToolbarPlacement{150, 46}));
    // The toolbar is wider than the area and both margins cannot hold; the left one wins.
    EXPECT_EQ(formatToolbarPosition(50, 100, 30, 0, 100, 10, 120), (ToolbarPlacement{8, 64}));
}

}  // namespace
}  // namespace vantery::composer
