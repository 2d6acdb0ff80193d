/*
 * Runs the message text helpers on short literal messages and compares whole results, so a shifted
 * space, mask or segment border fails a test. Several tests walk tables and print the input row on
 * failure. Table texts are decoded as UTF-8 because masks fall outside Latin-1. The copy tests
 * build their input with entry() and take expected times from the same formats object they pass
 * in, so no time text is fixed here.
 */
#include "vantery/core/models/chat/message_text.h"

#include <gtest/gtest.h>

#include "vantery/core/models/chat/chat_test_support.h"

namespace vantery {
namespace {

// Quote marks and bullets are dropped, while an ordered item keeps its number. Fenced code keeps
// its content without the fence lines or the language tag, and an escaped star comes out as a
// plain star.
TEST(PlainText, MarkersVanishSpoilersMask) {
    const struct {
        const char *body;
        const char *plain;
    } rows[] = {
        {"**Hi** [docs](https://a.b/x) ||big news|| `x`", "Hi docs ▇▇ x"},
        {"> quoted\n- item\n2. two", "quoted\nitem\n2. two"},
        {"||**a** b c||", "▇▇▇"},  // one mask over the whole spoiler, not one per run
        {"[@Ann](mention:u-1) [:wave:](emoji:123e4567-e89b-12d3-a456-426614174000)", "@Ann :wave:"},
        {"a\n```js\nx = 1\n```\nb", "a\nx = 1\nb"},
        {"\\*not\\*", "*not*"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(messagePlainText(QString::fromUtf8(r.body)), QString::fromUtf8(r.plain)) << r.body;
    }
    // Text without words still gives one block and six words stop at four. The last case has a
    // no-break space parting words as a plain space does.
    EXPECT_EQ(spoilerMask(u""), QString::fromUtf8("▇"));
    EXPECT_EQ(spoilerMask(u"  "), QString::fromUtf8("▇"));
    EXPECT_EQ(spoilerMask(u"a b c d e f"), QString::fromUtf8("▇▇▇▇"));
    EXPECT_EQ(spoilerMask(u"a\u00A0b"), QString::fromUtf8("▇▇"));
}

TEST(PlainText, MaskedLinksOncePerTarget) {
    const MdDocument doc = parseMarkdown(QStringLiteral(
        "[a](https://x.y) [b](https://x.y) ||[c](https://s.t)|| [@A](mention:u) [:ok:](emoji:123e4567-e89b-12d3-a456-426614174000) [d](https://z.z)"));
    EXPECT_EQ(maskedLinks(doc), (QList<MaskedLink>{{2, "https://x.y"}, {124, "https://z.z"}}));
}

TEST(InlineCode, Segments) {
    using S = InlineCodeSegment;
    EXPECT_EQ(segmentInlineCode(QStringLiteral("a `b` c")), (QList<S>{{"a ", false}, {"b", true}, {" c", false}}));
    // Two backticks are closed by two, so the single one between them stays part of the code.
    EXPECT_EQ(segmentInlineCode(QStringLiteral("``a`b``")), (QList<S>{{"a`b", true}}));
    // A backtick without a partner, or a pair with a line break between them, leaves the whole
    // text as one plain segment with its backticks.
    EXPECT_EQ(segmentInlineCode(QStringLiteral("a ` b")), (QList<S>{{"a ` b", false}}));
    EXPECT_EQ(segmentInlineCode(QStringLiteral("`a\nb`")), (QList<S>{{"`a\nb`", false}}));
    EXPECT_EQ(segmentInlineCode(QStringLiteral("` x `")), (QList<S>{{"x", true}}));
    // Empty text gives one empty plain segment, not an empty list.
    EXPECT_EQ(segmentInlineCode(QString()), (QList<S>{{"", false}}));
    EXPECT_EQ((S{"a\nb", true}).debugText(), QStringLiteral("Code(\"a\\nb\")"));
}

TEST(InlineCode, CaretInCode) {
    const struct {
        const char *text;
        int offset;  // -1: the end
        bool inCode;
    } rows[] = {
        {"~~~\nx", -1, true}, {"~~~\nx\n~~~\ny", -1, false}, {"a `b", -1, true}, {"a `b` c", -1, false},
        {"```", -1, true},    {"plain", -1, false},         {"`a` `b", 4, false}, {"`a` `b", 6, true},
        {"x", 99, false},     {"``a`", -1, true},
    };
    // In "`a` `b" offset 4 lies before the second opening backtick and is outside code, while
    // offset 6 follows an unclosed one and is inside. An offset past the end, such as 99 in "x",
    // is accepted and gives false.
    for (const auto &r : rows) {
        const QString text = QString::fromUtf8(r.text);
        EXPECT_EQ(isInCodeAt(text, r.offset < 0 ? int(text.size()) : r.offset), r.inCode) << r.text << " @" << r.offset;
    }
}

TEST(LinkSegments, BareLinks) {
    auto show = [](const QList<LinkSegment> &segments) {
        QStringList out;
        for (const LinkSegment &s : segments) {
            out.append(s.uri ? s.debugText() + "<" + s.uri->toString() + ">" : s.debugText());
        }
        return out.join(QLatin1Char(' '));
    };
    const struct {
        const char *text;
        const char *segments;
    } rows[] = {
        {"see www.a.b.", "Text(see ) Link(www.a.b)<https://www.a.b> Text(.)"},
        {"a@www.a.b", "Text(a@www.a.b)"},
        {"http://localhost", "Text(http://localhost)"},
        {"", "Text()"},
        {"(https://a.b/c)", "Text(() Link(https://a.b/c)<https://a.b/c> Text())"},
        {"https://a.b/c_(d)", "Link(https://a.b/c_(d))<https://a.b/c_(d)>"},
        {"https://a.b/x!?", "Link(https://a.b/x)<https://a.b/x> Text(!?)"},
        {"HTTPS://A.B/x", "Link(HTTPS://A.B/x)<https://a.b/x>"},
        {"go https://a.b and http://c.d", "Text(go ) Link(https://a.b)<https://a.b> Text( and ) Link(http://c.d)<http://c.d>"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(show(segmentLinks(QString::fromUtf8(r.text))), QString::fromUtf8(r.segments).trimmed()) << r.text;
    }
    EXPECT_EQ(linkHref(QStringLiteral("WWW.a.b")), QStringLiteral("https://WWW.a.b"));
    EXPECT_EQ(linkHref(QStringLiteral("http://a.b")), QStringLiteral("http://a.b"));
}

// Tags match without regard to case, and an alias leads to the main entry: "yml" gives the tag
// "yaml". "plain" counts as no language.
TEST(CodeLanguages, TagsAndAliases) {
    EXPECT_EQ(codeLanguageOf(QStringLiteral("JS"))->label, QStringLiteral("JavaScript"));
    EXPECT_EQ(codeLanguageOf(QStringLiteral("c#"))->label, QStringLiteral("C#"));
    EXPECT_EQ(codeLanguageOf(QStringLiteral("yml"))->tag, QStringLiteral("yaml"));
    EXPECT_EQ(codeLanguageOf(QStringLiteral("plain")), std::nullopt);
    EXPECT_EQ(codeLanguageOf(std::nullopt), std::nullopt);
}

// Builds one selected message; an empty `sender` stands for a message without a sender id.
SelectedMessageText entry(const char *id, std::optional<QString> sender, const char *name, QDateTime at, const char *text) {
    SelectedMessageText e;
    e.message.id = QString::fromLatin1(id);
    e.message.senderId = sender;
    e.message.createdAt = at;
    e.senderName = QString::fromUtf8(name);
    e.text = QString::fromUtf8(text);
    return e;
}

TEST(CopySelection, HeadersPerSender) {
    const AppFormats en = test::englishFormats();
    const QDateTime nine = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
    EXPECT_EQ(formatSelectionForCopy({}, en), QString());
    // The entry with empty text is left out, and the one that remains is copied without a header.
    EXPECT_EQ(formatSelectionForCopy({entry("a", QStringLiteral("u"), "Ann", nine, "only"), entry("b", {}, "Bo", nine, "")}, en),
              QStringLiteral("only"));
    // The latest entry is passed first, yet the copy runs from the earliest. Ann's two messages
    // share one header with the time of the first, and a blank line parts the senders.
    const QString oneDay = formatSelectionForCopy({entry("c", QStringLiteral("v"), "Bo", nine.addSecs(120), "third"),
                                                   entry("a", QStringLiteral("u"), "Ann", nine, "first"),
                                                   entry("b", QStringLiteral("u"), "Ann", nine.addSecs(60), "second")},
                                                  en);
    // No direction isolates around the names: the clipboard gets the text as the header reads.
    EXPECT_EQ(oneDay, "[" + en.time(nine) + "] Ann\nfirst\nsecond\n\n[" + en.time(nine.addSecs(120)) + "] Bo\nthird");
    EXPECT_FALSE(oneDay.contains(QChar(0x2068)) || oneDay.contains(QChar(0x2069)));
    // Once the selection spans two days, the header carries the date as well as the time.
    const QString twoDays = formatSelectionForCopy(
        {entry("a", QStringLiteral("u"), "Ann", nine, "x"), entry("b", QStringLiteral("v"), "Bo", nine.addDays(1), "y")}, en);
    EXPECT_TRUE(twoDays.startsWith("[" + en.dateTimeShort(nine) + "] ")) << twoDays.toStdString();
}

}  // namespace
}  // namespace vantery
