/*
 * Builds message bodies from short markdown strings and checks what comes out: document text,
 * character formats, copied text, actions under a point, and heights. Bodies come from the shared
 * `bodyOf` helper, and since documents are built on first need, text checks can run straight away
 * while checks of points and sizes call `layout(width)` first. The code block test drives
 * `CodeBlockLayout` directly. The closing tests lay the same text out twice, with the body's own
 * line layout and with Qt's, and compare the two. They share a process-wide switch, which a scope
 * guard turns off and on again.
 */
#include <gtest/gtest.h>

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QTextDocument>

#include "vantery/features/messages/presentation/body/body_test_support.h"

namespace vantery {
namespace {

using test::bodyOf;

// Blocks of the section come back joined by newlines, and an emoji counts as one U+FFFC character.
// A code section has no text to ask for, so `section` must name a text section.
QString docText(const MessageBodyLayout &body, int section = 0) {
    return body.sections()[size_t(section)].doc->toPlainText();
}

// The format of the first fragment whose text contains `needle`.
QTextCharFormat formatOf(const MessageBodyLayout &body, const QString &needle, int section = 0) {
    // The section keeps ownership of the document and may only make it in this call, so the
    // pointer is good only while the body lives and its text is unchanged.
    const QTextDocument *doc = body.sections()[size_t(section)].doc.get();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // A fragment is a stretch of one format, so a needle that crosses a format change is
            // not found even though the plain text contains it.
            if (it.fragment().text().contains(needle)) return it.fragment().charFormat();
        }
    }
    // This marks the test failed but lets it run on. The default format returned next then meets
    // the caller's own checks, so one missing fragment can report twice.
    ADD_FAILURE() << "no fragment with " << needle.toStdString();
    return {};
}

// Standard and custom emoji both stand in the document as the object replacement character, so
// they are counted alike, in section 0 only.
int emojiObjects(const MessageBodyLayout &body) { return int(docText(body).count(QChar::ObjectReplacementCharacter)); }

TEST(MessageBody, PlainBodyIsOneRunAndBackticksGetTheCodeStyle) {
    const auto plain = bodyOf(QStringLiteral("just words here"));
    EXPECT_TRUE(plain->isPlainRun());
    EXPECT_EQ(docText(*plain), QStringLiteral("just words here"));

    const auto code = bodyOf(QStringLiteral("run `make all` now"));
    EXPECT_FALSE(code->isPlainRun());
    EXPECT_EQ(docText(*code), QStringLiteral("run make all now"));  // backticks are left out
    const QTextCharFormat f = formatOf(*code, QStringLiteral("make all"));
    EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("monospace"));
    EXPECT_TRUE(f.background().color().alpha() > 0);
    // Copying goes back to the source, so the backticks missing from the document return.
    EXPECT_EQ(code->copyAll(), QStringLiteral("run `make all` now"));
}

TEST(MessageBody, JumboEmojiUpToTwentySeven) {
    const QString smile = QStringLiteral("\U0001F600");
    // 27 emoji is the largest count still drawn big; the 28 below fall back to the normal size.
    const auto jumbo = bodyOf(smile.repeated(27));
    EXPECT_TRUE(jumbo->isJumbo());
    EXPECT_EQ(emojiObjects(*jumbo), 27);
    jumbo->layout(600);
    const auto normal = bodyOf(smile.repeated(28));
    EXPECT_FALSE(normal->isJumbo());
    normal->layout(600);
    // 40 px text: its emoji boxes are 48 px; at the normal size lines stay near the text's height.
    EXPECT_GE(jumbo->size().height(), 48);
    const auto line = bodyOf(QStringLiteral("hello"));
    line->layout(2000);
    const auto mixed = bodyOf(QStringLiteral("hello \u2764\uFE0F there ") + smile);
    mixed->layout(2000);
    EXPECT_EQ(emojiObjects(*mixed), 2);  // the heart with its selector is one emoji
    EXPECT_LE(mixed->size().height(), line->size().height() + 1) << "emoji must not stretch the line";
    // A space between emoji keeps the body jumbo, while a word beside one, as in the next line,
    // ends it.
    EXPECT_TRUE(bodyOf(QStringLiteral("\u2764\uFE0F \u2764\uFE0F"))->isJumbo());
    EXPECT_FALSE(bodyOf(QStringLiteral("\u2764\uFE0F ok"))->isJumbo());
}

TEST(MessageBody, CustomEmojiLinks) {
    const auto shown = bodyOf(QStringLiteral("hi [:party:](emoji:") + test::kPartyEmoji + QStringLiteral(") there"));
    EXPECT_EQ(docText(*shown), QStringLiteral("hi \uFFFC there"));
    EXPECT_EQ(shown->copyAll(), QStringLiteral("hi :party_now: there"));  // the catalog's current name
    // Neither id yields an image, so the label in the link is shown as ordinary text and copied
    // without the `emoji:` address.
    for (const QString &id : {test::kGoneEmoji, QStringLiteral("66666666-6666-4666-8666-666666666666")}) {
        const auto purged = bodyOf(QStringLiteral("hi [:old:](emoji:") + id + QStringLiteral(") there"));
        EXPECT_EQ(docText(*purged), QStringLiteral("hi :old: there")) << id.toStdString();
        EXPECT_EQ(purged->copyAll(), QStringLiteral("hi :old: there"));
    }
}

TEST(MessageBody, MentionLinks) {
    const QString ann = QStringLiteral("[@Ann](mention:") + test::kAnnId + u')';
    // The label is deliberately out of date: the name shown has to come from the member directory,
    // not from the link.
    const QString bo = QStringLiteral("[@Bo Old](mention:") + test::kBoId + u')';
    const QString ghost = QStringLiteral("[@Ghost](mention:") + test::kGhostId + u')';
    const auto body = bodyOf(QStringLiteral("hey ") + bo + QStringLiteral(" and ") + ghost);
    EXPECT_EQ(docText(*body), QStringLiteral("hey @Bo Renamed and @Ghost"));
    // A mention of someone the directory lacks keeps its written label and gets no highlight.
    EXPECT_FALSE(formatOf(*body, QStringLiteral("@Ghost")).hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_EQ(formatOf(*body, QStringLiteral("@Bo Renamed")).fontWeight(), 700);
    // The two mentions copy differently: the resolved one as the name shown, the unresolved one as
    // its full link source.
    EXPECT_EQ(body->copyAll(), QStringLiteral("hey @Bo Renamed and ") + ghost);

    const ThemePtr theme = AppTheme::light();
    const QColor tertiary = theme->color(ColorRole::tertiary);
    const auto listed = bodyOf(ann, false, QStringList{test::kAnnId});
    EXPECT_EQ(formatOf(*listed, QStringLiteral("@Ann Lee")).background().color(), tertiary);
    // An empty id list is not the same as no list: here it names nobody, so the mention loses the
    // tertiary background it had when Ann was listed.
    const auto unlisted = bodyOf(ann + QStringLiteral(" hi"), false, QStringList{});
    EXPECT_NE(formatOf(*unlisted, QStringLiteral("@Ann Lee")).background().color(), tertiary);
}

TEST(MessageBody, SpoilersRevealAllTheirRunsAndHideAgainOnNewText) {
    // The bold word splits the spoiler into three runs of different format. One reveal has to open
    // them together, which works because they carry the same spoiler number.
    auto body = bodyOf(QStringLiteral("see ||secret **bold** end|| after"));
    body->layout(400);
    const QString hidden = docText(*body);
    EXPECT_FALSE(hidden.contains(QStringLiteral("secret")));
    // Hidden characters are replaced by figure spaces (U+2007), so the secret cannot be read from
    // the document either.
    EXPECT_TRUE(hidden.contains(QChar(0x2007)));
    // Tap the bar.
    const qreal x = QFontMetricsF(test::bodyFont()).horizontalAdvance(QStringLiteral("see ")) + 8;
    const auto action = body->actionAt(QPointF(x, 8));
    ASSERT_TRUE(action);
    ASSERT_EQ(action->kind, BodyActionKind::spoiler);
    body->revealSpoiler(action->spoiler);
    EXPECT_EQ(docText(*body), QStringLiteral("see secret bold end after"));
    EXPECT_EQ(formatOf(*body, QStringLiteral("bold")).fontWeight(), 700);
    // Revealed spoilers are remembered by number, so a number kept from the old text could open a
    // spoiler in the new one.
    body->setText(QStringLiteral("new ||secret|| text"));
    EXPECT_FALSE(docText(*body).contains(QStringLiteral("secret")));
}

TEST(MessageBody, LinksCarryTheirActions) {
    auto body = bodyOf(QStringLiteral("[https://a.example](https://a.example) and [docs](https://b.example/x)"));
    body->layout(600);
    const auto first = body->actionAt(QPointF(10, 8));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, BodyActionKind::maskedLink);
    EXPECT_EQ(first->label, first->target);  // label is the address: opens without asking
    // The same address linked twice: each link's label is its own text.
    auto twice = bodyOf(QStringLiteral("[https://a.example](https://a.example) or [https://a.example](https://a.example)"));
    twice->layout(600);
    const auto again = twice->actionAt(QPointF(10, 8));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->label, QStringLiteral("https://a.example"));
    const auto bare = bodyOf(QStringLiteral("go to www.example.com now"));
    bare->layout(600);
    const qreal x = QFontMetricsF(test::bodyFont()).horizontalAdvance(QStringLiteral("go to www"));
    const auto link = bare->actionAt(QPointF(x, 8));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, BodyActionKind::link);
    EXPECT_EQ(link->target, QStringLiteral("https://www.example.com"));
}

TEST(MessageBody, BlocksListsQuotesAndCodeGaps) {
    // Heading, list and quote share one text document, the two fences make a section each, and
    // `after` starts a new text section: four in all.
    auto body = bodyOf(QStringLiteral("# Title\n- one\n  - two\n> quoted\n```js\nlet a;\n```\n```\nb\n```\nafter"));
    body->layout(500);
    const auto &s = body->sections();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(s[1].code && s[2].code);
    EXPECT_DOUBLE_EQ(s[2].top, s[1].top + s[1].height + MessageBodyLayout::kCodeGap);
    EXPECT_DOUBLE_EQ(s[3].top, s[2].top + s[2].height + MessageBodyLayout::kCodeGap);
    EXPECT_EQ(s[1].code->languageLabel(), QStringLiteral("JavaScript"));
    EXPECT_EQ(docText(*body, 0), QStringLiteral("Title\none\ntwo\nquoted"));
    const QTextDocument *doc = s[0].doc.get();
    // List text is indented 16 px per level, so the nested item sits at 32.
    EXPECT_DOUBLE_EQ(doc->findBlockByNumber(1).blockFormat().leftMargin(), 16);
    EXPECT_DOUBLE_EQ(doc->findBlockByNumber(2).blockFormat().leftMargin(), 32);
    EXPECT_GT(doc->findBlockByNumber(3).blockFormat().leftMargin(), 0);
    EXPECT_EQ(formatOf(*body, QStringLiteral("Title")).property(QTextFormat::FontPixelSize).toInt(), 21);
    // A selection of the list copies the markdown as written.
    EXPECT_EQ(body->copyText(0, 6, 13), QStringLiteral("- one\n  - two"));
}

TEST(MessageBody, NewWidthsWrapAgainOnlyWhereLinesChange) {
    // Each row: the width asked, and whether the text then fits on one line per block. Lines
    // kept across widths must be the same lines a fresh layout at that width gives.
    auto body = bodyOf(QStringLiteral("**short** line\nsecond line with [a link](https://a.example)"));
    const struct {
        qreal width;
        // The order matters. 480, 620 and 330 may keep their lines, 70 breaks them, the second 480
        // must join them again, and 90 to 80 goes from one wrapped layout to another.
        bool oneLineEach;
    } steps[] = {{480, true}, {620, true}, {330, true}, {70, false}, {480, true}, {90, false}, {80, false}};
    for (const auto &step : steps) {
        body->layout(step.width);
        // A body with no earlier layout has no lines to keep, so it shows what the reused one
        // should arrive at.
        auto fresh = bodyOf(body->text());
        fresh->layout(step.width);
        EXPECT_DOUBLE_EQ(body->size().height(), fresh->size().height()) << step.width;
        // The text has two blocks, so two lines means that neither was wrapped.
        EXPECT_EQ(body->lineCount() == 2, step.oneLineEach) << step.width;
        EXPECT_EQ(body->lineCount(), fresh->lineCount()) << step.width;
    }
}

TEST(MessageBody, InlineCodeIsIsolatedInRightToLeftText) {
    const auto body = bodyOf(QStringLiteral("\u05e9\u05dc\u05d5\u05dd `a+b` \u05e2\u05d5\u05d3"), false, std::nullopt,
                             Qt::RightToLeft);
    // The code is wrapped in a left-to-right isolate (U+2066) and its closing mark (U+2069). These
    // exist only in the document, so copying must leave them out.
    EXPECT_TRUE(docText(*body).contains(QStringLiteral("\u2066a+b\u2069")));
    EXPECT_FALSE(body->copyAll().contains(QChar(0x2066)));
}

TEST(CodeBlock, CollapsesAfterFifteenLines) {
    const AppLocalizations en(QStringLiteral("en"));
    const CodeBlockStyle style = CodeBlockStyle::of(*AppTheme::light(), test::bodyFont());
    auto lines = [](int n) {
        QStringList l;
        for (int i = 0; i < n; ++i) l << QStringLiteral("line %1").arg(i);
        return l.join(u'\n');
    };
    // Exactly 15 lines stay whole with no toggle; the sixteenth is the first to collapse the
    // block.
    CodeBlockLayout fifteen(lines(15), QStringLiteral("python"), 15, style, en);
    EXPECT_FALSE(fifteen.collapsible());
    EXPECT_TRUE(fifteen.toggleText().isEmpty());
    CodeBlockLayout sixteen(lines(16), QStringLiteral("brainfork"), 15, style, en);
    EXPECT_EQ(sixteen.toggleText(), QStringLiteral("Show all 16 lines"));
    EXPECT_EQ(sixteen.visibleLines(), 15);
    // An unknown language keeps its name as the label and is left without highlighting.
    EXPECT_EQ(sixteen.languageLabel(), QStringLiteral("brainfork"));
    EXPECT_FALSE(sixteen.highlighted());
    sixteen.layout(400);
    const qreal collapsed = sixteen.height();
    // Fifteen lines of 13 * 1.4 = 18.2 px make 273, and 10 px of padding gives 283.
    EXPECT_DOUBLE_EQ(sixteen.codeRect().height(), 13 * 1.4 * 15 + 10);
    sixteen.setExpanded(true);
    EXPECT_EQ(sixteen.toggleText(), QStringLiteral("Show less"));
    EXPECT_EQ(sixteen.visibleLines(), 16);
    // Expanding adds the one hidden line, 18.2 px, and nothing else, so the toggle row must keep
    // its height.
    EXPECT_NEAR(sixteen.height() - collapsed, 13 * 1.4, 0.01);
    EXPECT_EQ(sixteen.hitAt(sixteen.toggleRect().center()), CodeBlockHit::toggle);
    EXPECT_EQ(sixteen.hitAt(sixteen.copyButtonRect().center()), CodeBlockHit::copy);
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// Switches the own line layout off for a scope. The destructor turns it on rather than restoring
// an earlier state, so guards must not be nested.
struct QtLayoutOnly {
    QtLayoutOnly() { body::setOwnLineLayout(false); }
    ~QtLayoutOnly() { body::setOwnLineLayout(true); }
};

// The body's own line layout agrees with Qt's at the widths bubbles take: same height, and at
// every height the same text position at the start of the line there and past its end.
TEST(MessageBody, OwnLinesMatchQtLines) {
    // The samples mix what tends to break lines differently: changes of format, indented blocks, a
    // word with no break opportunity, an empty line, accented letters, and emoji set against
    // words.
    const QStringList texts{
        QStringLiteral("A plain message that is long enough to wrap onto a second line when the bubble is narrow."),
        QStringLiteral("**Heads up** [@Ann](mention:") + test::kAnnId +
            QStringLiteral(") the *build* on www.example.com broke: `make all` fails, see [logs](https://ci.example/1). "
                           "||spoiler|| \U0001F600 done"),
        QStringLiteral("# Title here\n- one item that goes on for a while\n  - two\n> quoted words in a quote\nafter"),
        QStringLiteral("averyveryverylongwordwithoutanybreakopportunityatall then short words"),
        QStringLiteral("line one\nline two\n\nafter an empty line, \u00e9t\u00e9 \u00e0 Z\u00fcrich \u2014 \u201cquoted\u201d"),
        QStringLiteral("emoji\U0001F600\U0001F600 between words, [:party:](emoji:") + test::kPartyEmoji +
            QStringLiteral(") and ~~struck~~ __under__"),
    };
    for (const QString &text : texts) {
        // 80 to 520 in steps of 11 gives 41 widths per text, both ends included.
        for (qreal width = 80; width <= 520; width += 11) {
            auto own = bodyOf(text);
            own->layout(width);
            std::unique_ptr<MessageBodyLayout> qt;
            {
                // Construction alone builds no document, so the layout call has to happen inside
                // this scope too. The queries further down run after the switch is back on.
                QtLayoutOnly only;
                qt = bodyOf(text);
                qt->layout(width);
            }
            const std::string where = text.left(20).toStdString() + " @" + std::to_string(int(width));
            // A mismatch ends the whole test, because the sampling below walks down a height that
            // both bodies must share.
            ASSERT_EQ(own->size().height(), qt->size().height()) << where;
            EXPECT_NEAR(own->naturalWidth(), qt->naturalWidth(), 1) << where;  // ink past the last glyph
            EXPECT_EQ(own->lineCount(), qt->lineCount()) << where;
            // Steps of 3 px are smaller than a line, so every line is probed, at its start and at
            // the right edge.
            for (qreal y = 1; y < own->size().height(); y += 3) {
                EXPECT_EQ(own->textPositionAt(QPointF(0, y)), qt->textPositionAt(QPointF(0, y))) << where << " y " << y;
                EXPECT_EQ(own->textPositionAt(QPointF(width, y)), qt->textPositionAt(QPointF(width, y)))
                    << where << " y " << y;
            }
        }
    }
}

// Glyph by glyph, the own layout places text where Qt does, kerned pairs included (a pair's
// kerning moves every character after it; a run's last glyph is not kerned with the next run's).
TEST(MessageBody, OwnAdvancesMatchQtAcrossKernedPairs) {
    // The second text puts format changes inside pairs: `**AV**AT` ends the bold run between a V
    // and an A, where no kerning may apply.
    const QStringList texts{
        QStringLiteral("AVATAR To Tyre WAVY LT P. Yo, Tea AWAY fly VA"),
        QStringLiteral("**AV**AT *To*Ty `VA` WaÅV ÉT"),
    };
    for (const QString &text : texts) {
        auto own = bodyOf(text);
        own->layout(2000);
        std::unique_ptr<MessageBodyLayout> qt;
        {
            QtLayoutOnly only;
            qt = bodyOf(text);
            qt->layout(2000);
        }
        // The height is halved next to find the row to probe, which only hits text reliably when
        // there is a single line.
        ASSERT_EQ(own->lineCount(), 1);
        const qreal y = own->size().height() / 2;
        // Away from Qt's own boundaries (where the two round a half differently), so a pair
        // kerned wrongly by a pixel shows at the boundaries after it.
        int compared = 0;
        for (qreal x = 0; x < own->naturalWidth() + 4; x += 0.25) {
            const auto here = qt->textPositionAt(QPointF(x, y));
            // Positions are compared only where Qt gives the same answer 0.75 px to either side.
            // With a boundary at x = 10, samples from about 9.25 to 10.75 are skipped.
            if (qt->textPositionAt(QPointF(x - 0.75, y)) != here || qt->textPositionAt(QPointF(x + 0.75, y)) != here) {
                continue;
            }
            ++compared;
            EXPECT_EQ(own->textPositionAt(QPointF(x, y)), here) << text.toStdString() << " x " << x;
        }
        // Guards against a test that passes by skipping: the first text has 45 characters, so at
        // least 46 samples must have been compared.
        EXPECT_GT(compared, text.size());
    }
}

}  // namespace
}  // namespace vantery
