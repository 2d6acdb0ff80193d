/*
 * Pins down the page domain's rules by calling its functions directly, with no server or store:
 * merging edits, reading rows, title and body limits, links and images, the page tree and edit
 * rights. Row tests start from baseRow and change single keys, while the tree and access tests
 * build their summaries with page and compare order through ids. Larger sets of inputs sit in
 * tables whose loops print the input on failure, so the failing case can be told apart.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/pages/domain/markdown_images.h"
#include "vantery/features/pages/domain/page_access.h"
#include "vantery/features/pages/domain/page_content.h"
#include "vantery/features/pages/domain/page_links.h"
#include "vantery/features/pages/domain/page_models.h"
#include "vantery/features/pages/domain/page_search.h"
#include "vantery/features/pages/domain/page_tree.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {
namespace {

// The smallest row PageSummary::fromRow accepts: the three required texts and nothing else, so a
// test sees the defaults for whatever it does not insert.
QJsonObject baseRow() {
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")},
                       {QStringLiteral("org_id"), QStringLiteral("o1")},
                       {QStringLiteral("conversation_id"), QStringLiteral("c1")}};
}

// The first edit is the common base and the other two are the sides that started from it.
TEST(PageMerge, TitlesCompareTrimmedAndTheBodyIsOneValue) {
    // " A " equals the base title once trimmed, so that side counts as unchanged and the other
    // side's "B" wins without a conflict.
    const auto clean = mergePageEdit({QStringLiteral("A"), QStringLiteral("x")}, {QStringLiteral(" A "), QStringLiteral("x")},
                                     {QStringLiteral("B"), QStringLiteral("x")});
    ASSERT_TRUE(std::holds_alternative<MergeClean>(clean));
    EXPECT_EQ(std::get<MergeClean>(clean).edit.title, QStringLiteral("B"));

    // The sides change different lines, yet they conflict: a body is never joined line by line.
    // The titles agree, so only the body flag is set.
    const auto body = mergePageEdit({QStringLiteral("T"), QStringLiteral("one\ntwo")},
                                    {QStringLiteral("T"), QStringLiteral("ONE\ntwo")},
                                    {QStringLiteral("T"), QStringLiteral("one\nTWO")});
    ASSERT_TRUE(std::holds_alternative<MergeConflict>(body));
    EXPECT_TRUE(std::get<MergeConflict>(body).bodyConflict);
    EXPECT_FALSE(std::get<MergeConflict>(body).titleConflict);

    // Trailing white space makes a different body.
    const auto trailing = mergePageEdit({QStringLiteral("T"), QStringLiteral("a")}, {QStringLiteral("T"), QStringLiteral("a ")},
                                        {QStringLiteral("T"), QStringLiteral("a  ")});
    EXPECT_TRUE(std::holds_alternative<MergeConflict>(trailing));

    // Both sides made the same change, so there is nothing to choose between and "b" is taken.
    const auto same = mergePageEdit({QStringLiteral("T"), QStringLiteral("a")}, {QStringLiteral("T"), QStringLiteral("b")},
                                    {QStringLiteral("T"), QStringLiteral("b")});
    ASSERT_TRUE(std::holds_alternative<MergeClean>(same));
    EXPECT_EQ(std::get<MergeClean>(same).edit.body, QStringLiteral("b"));
}

TEST(PageRecords, RowsReadWithTheirDefaults) {
    QJsonObject row = baseRow();
    // The position comes as a JSON number and is read as the integer 2. The text "true" is not the
    // JSON value true, and a numeric body is not text, so both fall back: not home, and an empty
    // page.
    row.insert(QStringLiteral("position"), 2.0);
    row.insert(QStringLiteral("is_home"), QStringLiteral("true"));
    row.insert(QStringLiteral("body"), 5);
    row.insert(QStringLiteral("created_at"), QStringLiteral("2026-12-01T10:00:00Z"));
    const WikiPage page = WikiPage::fromRow(row);
    // Version, title and parent are absent from the row, which gives 1, an empty title and no
    // parent.
    EXPECT_EQ(page.summary.version, 1);
    EXPECT_EQ(page.summary.position, 2);
    EXPECT_FALSE(page.summary.isHome);
    EXPECT_EQ(page.summary.title.written(), QString());
    EXPECT_FALSE(page.summary.parentId.has_value());
    EXPECT_TRUE(page.summary.createdAt.has_value());
    EXPECT_TRUE(page.body.markdown.isEmpty());

    row.insert(QStringLiteral("is_home"), true);
    EXPECT_TRUE(PageSummary::fromRow(row).isHome);
    // Each round takes a fresh row and removes one key, so the throw can only come from that key.
    for (const char *key : {"id", "org_id", "conversation_id"}) {
        QJsonObject missing = baseRow();
        missing.remove(QLatin1String(key));
        EXPECT_THROW(PageSummary::fromRow(missing), PageRowError) << key;
    }
    EXPECT_EQ(parseAttention(QStringLiteral("not_editable")), PageAttention::notEditable);
    EXPECT_EQ(parseAttention(QStringLiteral("whatever")), PageAttention::invalid);
}

TEST(PageRecords, ContentBytesEqualityAndSearchability) {
    // One letter and one UTF-16 unit, but two UTF-8 bytes: the size limit is about bytes, while
    // debugText below counts characters and leaves the text itself out.
    EXPECT_EQ(PageContent{QString::fromUtf8("\xc3\xa9")}.encodedBytes(), 2);
    // White space alone is empty here, although equality stays exact, so such a body still differs
    // from one without any text.
    EXPECT_TRUE(PageContent{QStringLiteral(" \n\t ")}.isEmpty());
    EXPECT_NE(PageContent{QStringLiteral("a")}, PageContent{QStringLiteral("a ")});
    EXPECT_EQ(PageContent{QStringLiteral("abc")}.debugText(), QStringLiteral("PageContent(3 chars)"));
    // A query needs at least one letter or digit. Punctuation or spaces alone are refused, while a
    // single accented letter or a single digit is enough.
    EXPECT_FALSE(isSearchableQuery(QStringLiteral("?!")));
    EXPECT_FALSE(isSearchableQuery(QStringLiteral("   ")));
    EXPECT_TRUE(isSearchableQuery(QString::fromUtf8("\xc3\xa9")));
    EXPECT_TRUE(isSearchableQuery(QStringLiteral("7")));
}

TEST(PageRecords, SearchHitsSplitTheServersMarks) {
    // U+E000 opens a matched run and U+E001 closes it, so the snippet splits into "a ", "hit" and
    // " b", with only the middle one marked as a match.
    QJsonObject row{{QStringLiteral("id"), QStringLiteral("p")},
                    {QStringLiteral("conversation_id"), QStringLiteral("c")},
                    {QStringLiteral("title"), QStringLiteral("Plain title")},
                    {QStringLiteral("snippet"), QString(QStringLiteral("a ")) + QChar(0xE000) + QStringLiteral("hit") +
                                                    QChar(0xE001) + QStringLiteral(" b")}};
    const PageSearchHit hit = PageSearchHit::fromRow(row);
    // Without a title_highlight the plain title is used, and it becomes one unmatched run.
    ASSERT_EQ(hit.title.segments.size(), 1);
    EXPECT_FALSE(hit.title.segments.first().match);
    ASSERT_EQ(hit.snippet.segments.size(), 3);
    EXPECT_TRUE(hit.snippet.segments.at(1).match);
    EXPECT_EQ(hit.snippet.segments.at(1).text, QStringLiteral("hit"));
    // Once present, title_highlight is preferred over the plain title that is still in the row.
    row.insert(QStringLiteral("title_highlight"), QString(QChar(0xE000)) + QStringLiteral("Plain") + QChar(0xE001));
    EXPECT_TRUE(PageSearchHit::fromRow(row).title.segments.first().match);
}

TEST(PageContentRules, TitlesAndBodies) {
    EXPECT_EQ(checkPageTitle(QStringLiteral("   ")), PageTitleProblem::empty);
    // Titles that would show as blank count as empty too. Trimming white space alone would let
    // some through, such as U+3164 (a filler letter) and U+2800 (a blank Braille cell).
    for (const QString &none :
         {QStringLiteral("\u3164"), QStringLiteral("\u202E\u200B"), QStringLiteral("\U000E0041\U000E0042"),
          QStringLiteral("\u2028"), QStringLiteral("\u2800\u3000")})
        EXPECT_EQ(checkPageTitle(none), PageTitleProblem::empty) << none.toStdString();
    EXPECT_EQ(checkPageTitle(std::nullopt), PageTitleProblem::empty);
    // 204 characters with the spaces but 200 once trimmed, which is the longest title allowed; the
    // next line has 201.
    EXPECT_EQ(checkPageTitle(QStringLiteral("  ") + QString(200, QLatin1Char('a')) + QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(checkPageTitle(QString(201, QLatin1Char('a'))), PageTitleProblem::tooLong);

    // Exactly at the limit is accepted and one byte more is not. Each "a" is one byte, so here the
    // character count is the byte count.
    EXPECT_EQ(checkPageContent(PageContent{QString(kPageBodyMaxBytes, QLatin1Char('a'))}), std::nullopt);
    EXPECT_EQ(checkPageContent(PageContent{QString(kPageBodyMaxBytes + 1, QLatin1Char('a'))}),
              PageContentProblem::tooLong);
    // 600,000 characters look well under the limit of 1,048,576, but at two bytes each they take
    // 1,200,000 bytes.
    const QString twoByte(600000, QChar(0x00E9));
    EXPECT_EQ(checkPageContent(PageContent{twoByte}), PageContentProblem::tooLong);
    // This body breaks both rules, and the size is the problem reported.
    EXPECT_EQ(checkPageContent(PageContent{twoByte + QStringLiteral("![x](https://a.example/i.png)")}),
              PageContentProblem::tooLong);
    EXPECT_EQ(checkPageContent(PageContent{QStringLiteral("![x](https://a.example/i.png)")}),
              PageContentProblem::linkedImage);

    const AppLocalizations &en = englishL10n();
    // Nothing returned means the title is valid; otherwise the result is the text to show.
    EXPECT_EQ(validatePageTitle(en, QStringLiteral("Fine")), std::nullopt);
    EXPECT_EQ(validatePageTitle(en, QStringLiteral(" ")), QStringLiteral("Enter a title."));
    EXPECT_EQ(problemText(en, PageTitleProblem::tooLong), QStringLiteral("Use at most 200 characters."));
    // The exception carries the same code as a refusal of the content but is marked as not coming
    // from the server, since the check ran on the device.
    const AppException e = problemException(PageContentProblem::tooLong);
    EXPECT_EQ(e.code(), QStringLiteral("invalid"));
    EXPECT_FALSE(e.isServer());
    EXPECT_EQ(e.message(), QStringLiteral("This page is too long to save. Split it into subpages."));
}

TEST(PageContentRules, TitlesCountCharactersAsTheServerDoes) {
    // 200 emoji are 400 UTF-16 units but 200 characters: the server takes them, so the device does.
    QString emoji;
    for (int i = 0; i < 200; ++i) {
        // Four UTF-8 bytes that decode to one character, held in a QString as a surrogate pair,
        // hence two units for each.
        emoji += QString::fromUtf8("\xf0\x9f\x98\x80");
    }
    EXPECT_EQ(emoji.size(), 400);
    EXPECT_EQ(checkPageTitle(emoji), std::nullopt);
    // One more character makes 201, which is over the limit whichever kind of character it is.
    EXPECT_EQ(checkPageTitle(emoji + QStringLiteral("a")), PageTitleProblem::tooLong);
}

TEST(PageLinks, OnlyWebLinksWithAHostAndMail) {
    struct Case {
        const char *link;
        const char *opened;  // nullptr: none
    };
    const Case cases[] = {
        {"example.com/x", "https://example.com/x"},
        {"  https://example.com  ", "https://example.com"},
        {"HTTP://Example.com/a", "http://example.com/a"},
        {"mailto:ada@example.com", "mailto:ada@example.com"},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https:///nohost", nullptr},
        {"https:", nullptr},
        {"", nullptr},
        {"ftp://example.com", nullptr},
    };
    for (const Case &c : cases) {
        const auto url = safeLinkUri(QString::fromUtf8(c.link));
        if (c.opened) {
            // Stops here on a missing result, since the next line reads through the optional.
            ASSERT_TRUE(url.has_value()) << c.link;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.opened)) << c.link;
        } else {
            EXPECT_FALSE(url.has_value()) << c.link;
        }
    }
}

TEST(MarkdownImages, LinkedOrNot) {
    struct Case {
        const char *markdown;
        bool linked;
    };
    // An image is fine only when it points to "file:" and an id, in either case, with or without a
    // title or angle brackets; an empty or unclosed target counts as linked. Reference labels
    // match regardless of case and repeated spaces, and a label without a definition makes no
    // image. Plain code spans and top-level fences hide an image, but code near a list fence,
    // HTML, a tilde, a bare address or a table row does not: there the answer leans towards
    // linked.
    const Case cases[] = {
        {"no image at all, just [a](https://x.example)", false},
        {"![a](file:0a1b2c3d-0000-4000-8000-00000000abcd)", false},
        {"![a](FILE:0A1B2C3D-0000-4000-8000-00000000ABCD)", false},
        {"![a](file:0a1b2c3d-0000-4000-8000-00000000abcd \"title\")", false},
        {"![a](<file:0a1b2c3d-0000-4000-8000-00000000abcd>)", false},
        {"![a](https://x.example/p.png)", true},
        {"![a]()", true},
        {"![a](<>)", true},
        {"![a](", true},
        {"![a](pic.png)", true},
        {"![a][logo]\n\n[logo]: https://x.example/l.png", true},
        {"![a][logo]\n\n[logo]: file:0a1b2c3d-0000-4000-8000-00000000abcd", false},
        {"![a][logo]", false},
        {"![The  Logo]\n\n[the logo]: https://x.example/l.png", true},
        {"![a][]\n\n[a]: https://x.example/l.png", true},
        {"[logo]:\n\n![logo]", false},
        {"> [logo]: https://x.example/l.png\n\n![LOGO]", true},
        {"![alt [with] brackets](https://x.example/p.png)", true},
        {"`![a](https://x.example/p.png)`", false},
        {"```\n![a](https://x.example/p.png)\n```", false},
        {"~~~\n![a](https://x.example/p.png)\n~~~", false},
        {"- ```\n  ![a](https://x.example/p.png)\n  ```", true},
        {"- ```\n  x\n  ```\n\n`![a](https://x.example/p.png)`", true},
        {"<b> `![a](https://x.example/p.png)`", true},
        {"see ~ `![a](https://x.example/p.png)`", true},
        {"[open\n`![a](https://x.example/p.png)`\nthen ` stray", true},
        {"[open\n`![a](https://x.example/p.png)`\nend", false},
        {"- ```\n\n<pre>\n\n`![a](https://x.example/p.png)`", true},
        {"http://`![a](https://x.example/p.png)`", true},
        {"| a | b |\n|---|---|\n| `![a](https://x.example/p.png)` | d |", true},
        {"a | b\n\n`![a](https://x.example/p.png)`", false},
        {"![a][x]\r\n\r\n[x]: <https://x.example/p.png>", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hasMarkdownImageUrl(QString::fromUtf8(c.markdown)), c.linked) << c.markdown;
    }
}

TEST(MarkdownImages, MaskingAndUnbracketing) {
    const QString plain = QString::fromLatin1("nothing to mask [a] ~ ~");
    // With nothing to mask, the result shares the input's data instead of being a copy.
    EXPECT_TRUE(maskMarkdownCode(plain).isSharedWith(plain));
    // Brackets inside the code span each become "x" while the backticks stay, and the line ending
    // "\r\n" comes out as "\n".
    EXPECT_EQ(maskMarkdownCode(QStringLiteral("a `[b]` c\r\nd")), QStringLiteral("a `xbx` c\r\nd").replace(QStringLiteral("\r"), QString()));
    // The text is \[a] \\[b]. The first bracket is escaped and stays. In the second group the two
    // backslashes form a pair, so its bracket is not escaped and becomes "x".
    EXPECT_EQ(unbracketCode(QStringLiteral("\\[a] \\\\[b]")), QStringLiteral("\\[ax \\\\xbx"));
    EXPECT_EQ(unbracketCode(QStringLiteral("none")), QStringLiteral("none"));
}

// Builds a summary for the tree and access tests. A null parent means no parent, and the creation
// time, author and home flag stay unset for the tests that need them.
PageSummary page(const char *id, const char *parent, qint64 position, const char *title = "t",
                 const char *conversation = "c1") {
    PageSummary s;
    s.id = QString::fromUtf8(id);
    s.orgId = QStringLiteral("o1");
    s.conversationId = QString::fromUtf8(conversation);
    if (parent) {
        s.parentId = QString::fromUtf8(parent);
    }
    s.position = position;
    s.title = MemberText(QString::fromUtf8(title));
    return s;
}

QStringList ids(const QList<PageSummary> &list) {
    QStringList out;
    for (const PageSummary &s : list) {
        out.push_back(s.id);
    }
    return out;
}

TEST(PageTree, StructureQueries) {
    // The children of "a" have positions 0, 5 and 2, out of order on purpose. "orphan" names a
    // parent that is not in the list, and the parent of "cross" belongs to channel c2.
    const PageForest forest({page("a", nullptr, 1), page("b", nullptr, 0), page("a1", "a", 0), page("a2", "a", 5),
                             page("a3", "a", 2), page("a11", "a1", 0), page("orphan", "missing", 3),
                             page("other", nullptr, 0, "t", "c2"), page("cross", "other", 9)});
    // One past the highest position among the siblings (5 + 1), not their count of 3; without
    // siblings it starts at 0.
    EXPECT_EQ(forest.nextPosition(QStringLiteral("c1"), QStringLiteral("a")), 6);
    EXPECT_EQ(forest.nextPosition(QStringLiteral("c9"), std::nullopt), 0);
    QStringList rootIds;
    for (const PageNode &n : forest.rootsOf(QStringLiteral("c1"))) {
        rootIds.push_back(n.summary.id);
    }
    // A missing parent and a parent in another channel both make a root.
    EXPECT_EQ(rootIds, (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("orphan"),
                                    QStringLiteral("cross")}));
    // With nothing expanded only the four roots are rows.
    EXPECT_EQ(forest.visibleRows(QStringLiteral("c1"), {}).size(), 4u);
    // Expanding "a" adds its three children, 4 + 3 = 7. "a11" stays hidden because "a1" is not
    // expanded, though its row does report that it has children.
    const auto rows = forest.visibleRows(QStringLiteral("c1"), {QStringLiteral("a")});
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[2].node->summary.id, QStringLiteral("a1"));
    EXPECT_EQ(rows[2].depth, 1);
    EXPECT_TRUE(rows[2].hasChildren());
    EXPECT_EQ(ids(forest.siblingsOf(QStringLiteral("a3"))),
              (QStringList{QStringLiteral("a1"), QStringLiteral("a3"), QStringLiteral("a2")}));
    // Listed from the root downwards, without the page itself.
    EXPECT_EQ(ids(forest.ancestorsOf(QStringLiteral("a11"))), (QStringList{QStringLiteral("a"), QStringLiteral("a1")}));
    EXPECT_TRUE(forest.ancestorsOf(QStringLiteral("a")).isEmpty());
    // The subtree includes the page it starts from.
    EXPECT_EQ(forest.subtreeOf(QStringLiteral("a")),
              (QSet<QString>{QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"),
                             QStringLiteral("a11")}));
    // A page cannot move below itself or its own descendants, as that would make a cycle. The
    // first target has no parent and stands for the top level, so the loop skips it before reading
    // t.parent.
    const auto targets = forest.moveTargets(QStringLiteral("a"));
    ASSERT_FALSE(targets.isEmpty());
    EXPECT_FALSE(targets.first().parent.has_value());
    for (const MoveTarget &t : targets.mid(1)) {
        EXPECT_FALSE(forest.subtreeOf(QStringLiteral("a")).contains(t.parent->id)) << t.parent->id.toStdString();
    }
    EXPECT_EQ(targets.size(), 4);  // top level, b, orphan, cross
    // No page here carries the home flag, so the first root in order serves as home; a channel
    // without pages has none.
    EXPECT_EQ(forest.homeOf(QStringLiteral("c1"))->id, QStringLiteral("b"));
    EXPECT_FALSE(forest.homeOf(QStringLiteral("c9")).has_value());
}

TEST(PageTree, SiblingOrderCyclesAndReplacement) {
    PageSummary x = page("x", nullptr, 0, "beta");
    PageSummary y = page("y", nullptr, 0, "Alpha");
    PageSummary z = page("z", nullptr, 0, "aaa");
    // By title "Alpha" would come before "beta", so x sorting first shows that the earlier
    // creation time decides.
    x.createdAt = 1;
    y.createdAt = 2;
    EXPECT_TRUE(compareSiblings(x, y));   // creation time before title
    EXPECT_TRUE(compareSiblings(z, x));   // no creation time: title alone
    EXPECT_TRUE(compareSiblings(y, page("q", nullptr, 0, "b")));

    // A cycle of parents never reaches a root: its pages are shown at the top level, each with the
    // pages under it, and the walks up and down end.
    const PageForest cycle({page("p", "q", 0), page("q", "p", 1), page("r", nullptr, 2), page("s", "s", 3),
                            page("s1", "s", 0), page("t", "u", 4), page("u", "v", 5), page("v", "t", 6)});
    QStringList tops;
    for (const PageNode &root : cycle.rootsOf(QStringLiteral("c1"))) tops << root.summary.id;
    EXPECT_EQ(tops, (QStringList{"p", "q", "r", "s", "t", "u", "v"}));
    // Seven top-level rows plus "s1" under the expanded "s".
    EXPECT_EQ(cycle.visibleRows(QStringLiteral("c1"), {QStringLiteral("s")}).size(), 8u);
    // The subtree still counts two pages, although childrenOf gives "p" no children.
    EXPECT_EQ(cycle.subtreeOf(QStringLiteral("p")).size(), 2);
    // The page's own questions place them as the tree does: no page of a cycle is its own or its
    // fellow's subpage, nor on the other's breadcrumb, and its siblings are the top level's.
    for (const char *id : {"p", "q", "s", "t", "u", "v"}) {
        EXPECT_TRUE(cycle.ancestorsOf(QString::fromLatin1(id)).isEmpty()) << id;
        EXPECT_EQ(ids(cycle.siblingsOf(QString::fromLatin1(id))), tops) << id;
    }
    // "s" is not listed as its own child, but a real child of a page in a cycle keeps its place
    // and its breadcrumb.
    EXPECT_EQ(ids(cycle.childrenOf(QStringLiteral("s"))), QStringList{QStringLiteral("s1")});
    EXPECT_TRUE(cycle.childrenOf(QStringLiteral("p")).isEmpty());
    EXPECT_EQ(ids(cycle.ancestorsOf(QStringLiteral("s1"))), QStringList{QStringLiteral("s")});

    PageSummary home = page("h", nullptr, 4);
    home.isHome = true;
    // The id "h" comes twice: the later summary replaces the earlier one but keeps its place in
    // the list. Its home flag also beats order, since "k" at position 1 sorts before "h" at 4.
    const PageForest replaced({page("h", nullptr, 0, "old"), page("k", nullptr, 1), home});
    EXPECT_EQ(replaced.summaries().first().position, 4);
    EXPECT_EQ(replaced.homeOf(QStringLiteral("c1"))->id, QStringLiteral("h"));
}

TEST(PageAccessRules, RolesChannelsAndOwnPages) {
    conversations::Conversation channel;
    channel.id = QStringLiteral("c1");
    PageAccess guest{OrgRole::guest, channel, QStringLiteral("u")};
    EXPECT_FALSE(guest.canEdit());
    EXPECT_EQ(guest.readOnlyReason(), PageReadOnlyReason::guest);
    // This user is a guest as well, but without a channel the reason is notMember, so membership
    // is asked before the role.
    PageAccess outsider{OrgRole::guest, std::nullopt, QStringLiteral("u")};
    EXPECT_EQ(outsider.readOnlyReason(), PageReadOnlyReason::notMember);
    conversations::Conversation archived = channel;
    archived.isArchived = true;
    // A member who could otherwise edit is stopped by the archived channel alone.
    EXPECT_EQ((PageAccess{OrgRole::member, archived, QStringLiteral("u")}.readOnlyReason()),
              PageReadOnlyReason::archived);
    PageAccess member{OrgRole::member, channel, QStringLiteral("u")};
    EXPECT_TRUE(member.canEdit());
    EXPECT_EQ(member.readOnlyReason(), std::nullopt);
    PageSummary mine = page("m", nullptr, 0);
    mine.createdBy = QStringLiteral("u");
    PageSummary theirs = page("t", nullptr, 0);
    theirs.createdBy = QStringLiteral("v");
    // A member may delete only pages they created, while an admin may delete another user's page
    // in the same channel.
    EXPECT_TRUE(member.canDelete(mine));
    EXPECT_FALSE(member.canDelete(theirs));
    EXPECT_TRUE((PageAccess{OrgRole::admin, channel, QStringLiteral("u")}.canDelete(theirs)));
    EXPECT_EQ(readOnlyText(englishL10n(), PageReadOnlyReason::archived), QStringLiteral("This channel is archived."));
}

}  // namespace
}  // namespace vantery::pages
