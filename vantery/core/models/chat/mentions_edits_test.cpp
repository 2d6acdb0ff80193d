/*
 * Checks the chat composer's text handling through plain inputs and expected results: mention
 * chips against markdown links, mention and work key queries at the caret, and the formatting
 * commands. Positions are offsets into the QString with the end not included, so a chip {3, 7}
 * covers four units. In a ComposerMention the last field tells a link chip (true) from a plain one
 * (false). The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/chat/markdown_edits.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/work_keys.h"

namespace vantery {
namespace {

TEST(Mentions, ComposerTextRoundTrip) {
    const QString body = QStringLiteral("Hi [@Ann](mention:u-1) and [@Bot](mention:a-2)");
    const ComposerText ct = composerTextOf(body, {});
    // The link syntax goes and its label stays, so offsets count in the shown text: "Hi " takes 0
    // to 2 and the first chip starts at 3. composerBody must rebuild the very same body from that
    // text and its chips.
    EXPECT_EQ(ct.text, QStringLiteral("Hi @Ann and @Bot"));
    EXPECT_EQ(ct.chips, (QList<ComposerMention>{{3, 7, "u-1", true}, {12, 16, "a-2", true}}));
    EXPECT_EQ(composerBody(ct.text, ct.chips), body);
    // Inside code, or where "](" is no link, the body stays as it is.
    for (const char *kept : {"`[@Ann](mention:u-1)`", "see [x](y) and ](", "[@Ann](mention:u_1)"}) {
        const ComposerText c = composerTextOf(QString::fromUtf8(kept), {});
        EXPECT_EQ(c.text, QString::fromUtf8(kept));
        EXPECT_TRUE(c.chips.isEmpty()) << kept;
    }
    // Plain mentions of known members become plain chips, but not inside code or over a link chip.
    const ComposerText plain = composerTextOf(QStringLiteral("@ann hi `@Ann` [@Ann](mention:u-1)"), {{"u-1", "Ann"}});
    // Matching ignores case, so "@ann" finds the member "Ann". The link chip starts at 15: eight
    // units of "@ann hi ", six of code and one space.
    EXPECT_EQ(plain.chips, (QList<ComposerMention>{{0, 4, "u-1", false}, {15, 19, "u-1", true}}));
}

TEST(Mentions, ComposerBodyKeepsLinksWhole) {
    // A label that gained a bracket or a line feed must not end the link early.
    EXPECT_EQ(composerBody(QStringLiteral("@A]n\nx"), {{0, 6, "u-1", true}}), QStringLiteral("[@A n x](mention:u-1)"));
    EXPECT_EQ(composerBody(QStringLiteral("@[x"), {{0, 3, "u-1", true}}), QStringLiteral("[@ x](mention:u-1)"));
    // Chips that do not fit, overlap or are plain leave the text as it is.
    EXPECT_EQ(composerBody(QStringLiteral("@Ann"), {{0, 9, "u", true}}), QStringLiteral("@Ann"));
    EXPECT_EQ(composerBody(QStringLiteral("@Ann"), {{0, 4, "u", false}}), QStringLiteral("@Ann"));
    // The second range starts at 2, inside the first chip's 0 to 4, so the first becomes a link
    // and the second stays as text.
    EXPECT_EQ(composerBody(QStringLiteral("@Ann @Bo"), {{0, 4, "a", true}, {2, 8, "b", true}}),
              QStringLiteral("[@Ann](mention:a) @Bo"));
    // An id that would reshape the link is not written as one.
    EXPECT_EQ(composerBody(QStringLiteral("@Ann"), {{0, 4, "x) [y](https://e.vil", true}}), QStringLiteral("@Ann"));
}

TEST(Mentions, ChipIntactness) {
    // A letter right before or after breaks a plain chip, while a link chip may have a letter
    // after it. A link chip must still fit the text and begin with "@".
    EXPECT_TRUE(isComposerMentionIntact(QStringLiteral("@Ann!"), {0, 4, "u", false}));
    EXPECT_FALSE(isComposerMentionIntact(QStringLiteral("@Annx"), {0, 4, "u", false}));
    EXPECT_TRUE(isComposerMentionIntact(QStringLiteral("@Annx"), {0, 4, "u", true}));
    EXPECT_FALSE(isComposerMentionIntact(QStringLiteral("x@Ann"), {1, 5, "u", false}));
    EXPECT_FALSE(isComposerMentionIntact(QStringLiteral("Ann"), {0, 3, "u", true}));
    EXPECT_FALSE(isComposerMentionIntact(QStringLiteral("@A"), {0, 3, "u", true}));
}

TEST(Mentions, SegmentsAndQueries) {
    auto show = [](const QList<TextSegment> &segments) {
        QStringList out;
        for (const TextSegment &s : segments) {
            out.append(s.debugText());
        }
        return out.join(QLatin1Char(' '));
    };
    const QHash<QString, QString> names{{"a", "Ann"}, {"l", "Ann Lee"}};
    EXPECT_EQ(show(segmentMentions(QStringLiteral("mail a@Ann"), names)), QStringLiteral("Text(mail a@Ann)"));
    EXPECT_EQ(show(segmentMentions(QStringLiteral("@ann."), names)), QStringLiteral("Mention(@ann, a) Text(.)"));
    // Both names match at this "@" and the longer one must win, whatever order QHash gives its
    // entries in.
    EXPECT_EQ(show(segmentMentions(QStringLiteral("@Ann Lee!"), names)), QStringLiteral("Mention(@Ann Lee, l) Text(!)"));
    EXPECT_EQ(show(segmentMentions(QStringLiteral("@Annie"), names)), QStringLiteral("Text(@Annie)"));

    EXPECT_EQ(activeMentionQuery(QStringLiteral("hi @jo"), 6), (MentionQuery{3, 6, "jo"}));
    EXPECT_EQ(activeMentionQuery(QStringLiteral("hi@jo"), 5), std::nullopt);
    EXPECT_EQ(activeMentionQuery(QStringLiteral("@"), 1), (MentionQuery{0, 1, ""}));
    EXPECT_EQ(activeMentionQuery(QStringLiteral("a @b c"), 6), std::nullopt);
    const QString forty = QStringLiteral("@") + QString(40, QLatin1Char('x'));
    // The limit counts the query without its "@": 40 units still give a query, and one more gives
    // none.
    EXPECT_EQ(activeMentionQuery(forty, 41)->query.size(), 40);
    EXPECT_EQ(activeMentionQuery(forty + QLatin1Char('x'), 42), std::nullopt);
    EXPECT_EQ((MentionQuery{3, 6, "jo"}).debugText(), QStringLiteral("MentionQuery(3, 6, \"jo\")"));
}

TEST(Mentions, LabelsAndRanking) {
    EXPECT_EQ(mentionLinkLabel(QStringLiteral("[Ops] Team\n")), QStringLiteral("@Ops  Team"));
    // A trailing backslash cannot escape the link's "]": the link still parses as a mention.
    EXPECT_EQ(mentionLinkLabel(QStringLiteral("Build bot \\")), QStringLiteral("@Build bot"));
    EXPECT_EQ(mentionLinkLabel(QStringLiteral("a\\b")), QStringLiteral("@a b"));
    const QString link = mentionLinkMarkdown(QStringLiteral("Ops\\"), QStringLiteral("app1"));
    EXPECT_EQ(link, QStringLiteral("[@Ops](mention:app1)"));
    EXPECT_EQ(mentionLinkMarkdown(QStringLiteral("Ann"), QStringLiteral("u")), QStringLiteral("[@Ann](mention:u)"));
    const QList<MentionCandidate> members{{"1", "Ambo"}, {"2", "Stan Bo"}, {"3", "Bob Stone"}, {"4", "bo gone", false},
                                          {"me", "Bo Me"}, {"5", "Zed"}};
    QStringList names;
    for (const MentionCandidate &c : mentionCandidates(members, QStringLiteral("BO"), QStringLiteral("me"))) {
        names.append(c.name);
    }
    // Names that start with the query come first, then those where a later word does, then matches
    // inside a word. The input has these three the other way round, so its order alone cannot
    // pass. "bo gone", with its false flag, and the viewer "me" are left out.
    EXPECT_EQ(names, (QStringList{"Bob Stone", "Stan Bo", "Ambo"}));
    QList<MentionCandidate> apps;
    for (int i = 0; i < 7; ++i) {
        apps.append(MentionCandidate{QString::number(i), QStringLiteral("app %1").arg(i)});
    }
    apps.append(MentionCandidate{"x", ""});
    // The app with an empty name is not offered: eight entries give seven under a limit of 10, and
    // five under the default.
    EXPECT_EQ(appMentionCandidates(apps, QString()).size(), 5);
    EXPECT_EQ(appMentionCandidates(apps, QString(), 10).size(), 7);
}

TEST(WorkKeys, QueriesAtTheCaret) {
    auto q = [](const char *text, bool hash = true) {
        const QString t = QString::fromUtf8(text);
        return activeWorkKeyQuery(t, int(t.size()), hash);
    };
    EXPECT_EQ(q("see #login"), (WorkKeyQuery{WorkKeyTrigger::hash, 4, 10, "login", std::nullopt}));
    EXPECT_EQ(q("see #login", false), std::nullopt);
    // A key needs upper-case letters and a hyphen and may not follow "/" or "."; a seven-letter
    // prefix or a ten-digit number is too long.
    for (const char *none : {"#", "#a-b", "# ", "see AB", "ABCDEFG-1", "ABC-1234567890", "path/ABC-1", "x.ABC-1", "abc-1"}) {
        EXPECT_EQ(q(none), std::nullopt) << none;
    }
    EXPECT_EQ(q("Fix ABC-12"), (WorkKeyQuery{WorkKeyTrigger::key, 4, 10, "ABC-12", QStringLiteral("ABC")}));
    EXPECT_EQ(q("(ABC-12"), (WorkKeyQuery{WorkKeyTrigger::key, 1, 7, "ABC-12", QStringLiteral("ABC")}));
    EXPECT_EQ(q("ABC-"), (WorkKeyQuery{WorkKeyTrigger::key, 0, 4, "ABC-", QStringLiteral("ABC")}));
    EXPECT_EQ(q((QString(41, QLatin1Char('x')) + "AB-1").toUtf8().constData()), std::nullopt);
    const WorkKeyQuery typed = *activeWorkKeyQuery(QStringLiteral("see AB-1"), 8, false);
    // The key and a space replace 4 to 8, which puts the caret at 4 + 5 + 1 = 10.
    EXPECT_EQ(applyWorkKey(QStringLiteral("see AB-1"), typed, QStringLiteral("AB-12")), (AppliedWorkKey{10, "see AB-12 "}));
}

EditingValue sel(const char *text, int a, int b) { return EditingValue{QString::fromUtf8(text), a, b}; }

TEST(EditingCommands, ToggleFormat) {
    // The selection follows the text and not the markers: bold on "a b c" at 2 to 3 adds two stars
    // before "b", so it moves to 4 to 5. Outer spaces stay outside the markers, and a selection of
    // -1 acts at the end of the text. In "*a*b*" the outer stars do not form one italic span, so a
    // new pair is added.
    const struct {
        EditingValue in;
        MdFormat format;
        EditingValue out;
    } rows[] = {
        {sel("a **b** c", 2, 7), MdFormat::bold, sel("a b c", 2, 3)},
        {sel("a **b** c", 4, 5), MdFormat::bold, sel("a b c", 2, 3)},
        {sel("a b c", 2, 3), MdFormat::bold, sel("a **b** c", 4, 5)},
        {sel("***b***", 0, 7), MdFormat::italic, sel("**b**", 0, 5)},
        {sel("**b**", 0, 5), MdFormat::italic, sel("***b***", 1, 6)},
        {sel("*a*b*", 0, 5), MdFormat::italic, sel("**a*b**", 1, 6)},
        {sel("  word  ", 0, 8), MdFormat::bold, sel("  **word**  ", 4, 8)},
        {sel("x   ", 1, 4), MdFormat::bold, sel("x   ****", 6, 6)},
        {sel("ab", 1, 1), MdFormat::spoiler, sel("a||||b", 3, 3)},
        {sel("ab", -1, -1), MdFormat::strike, sel("ab~~~~", 4, 4)},
        {sel("x", 0, 1), MdFormat::link, sel("x", 0, 1)},
        {sel("a\nb", 0, 3), MdFormat::code, sel("```\na\nb\n```", 4, 7)},
        {sel("one", 1, 1), MdFormat::quote, sel("> one", 3, 3)},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(toggleFormat(r.in, r.format), r.out) << r.in.text.toStdString() << " " << int(r.format);
    }
}

TEST(EditingCommands, QuotesCodeBlocksAndLinks) {
    // One unquoted line is enough to quote the whole selection, and a line that has the marker
    // gets no second one. The marker is removed when all selected lines have it.
    EXPECT_EQ(toggleQuote(sel("> a\nb", 0, 5)), sel("> a\n> b", 0, 7));
    EXPECT_EQ(toggleQuote(sel("> a\n> b", 0, 7)), sel("a\nb", 0, 3));
    EXPECT_EQ(toggleQuote(sel("a\nb", 0, 2)), sel("> a\nb", 0, 3));  // ends after a line feed: only the line before
    EXPECT_EQ(toggleQuote(sel("> one", 4, 4)), sel("one", 2, 2));

    // The fence must be longer than any run of backticks inside, or the inner three would close
    // the block; hence four here.
    EXPECT_EQ(insertCodeBlock(QStringLiteral("x\n```\ny"), 0, 7), (CodeBlockEdit{"````\nx\n```\ny\n````", 5, 12}));
    EXPECT_EQ(insertCodeBlock(QStringLiteral("abcd"), 2, 2, QStringLiteral("js")), (CodeBlockEdit{"ab\n```js\n\n```\ncd", 9, 9}));
    EXPECT_EQ(insertCodeBlock(QStringLiteral("ab\r\ncd\n"), 0, 7), (CodeBlockEdit{"```\nab\ncd\n```", 4, 9}));

    EXPECT_EQ(applyLink(sel("ab", 1, 1), QStringLiteral("https://x.y")), sel("a[](https://x.y)b", 2, 2));
    // White space around the line feed shrinks to one space in the label, and the caret lands
    // after the link, at 22.
    EXPECT_EQ(applyLink(sel("one \n two", 0, 9), QStringLiteral("https://x.y")), sel("[one two](https://x.y)", 22, 22));

    EXPECT_EQ(normalizeLinkUrl(QStringLiteral(" www.a.b ")), QStringLiteral("https://www.a.b"));
    EXPECT_EQ(normalizeLinkUrl(QStringLiteral("http://a.b/x")), QStringLiteral("http://a.b/x"));
    for (const char *bad : {"ftp://a.b", "https://", "mailto:a@b.c", "https://a.b/x y", "javascript:alert(1)"}) {
        EXPECT_EQ(normalizeLinkUrl(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace vantery
