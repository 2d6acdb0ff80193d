/*
 * Checks that the route builders give exact strings, that details section names and work keys
 * parse strictly, and that a location survives parsing and printing. Builder results are compared
 * with literal text, so parameter order and escaping are fixed along with the path. The location
 * test goes the other way, from text to parts and back to text.
 */
#include "vantery/core/router/location.h"
#include "vantery/core/router/routes.h"

#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(Routes, BuildersGiveTheirLocations) {
    const QString id = QStringLiteral("c1");
    struct Case {
        QString got, want;
    };
    // Each row pairs a built location with its literal text. The openInOrg row shows why a target
    // is encoded as one component: its own "?", "=" and "/" become %3F, %3D and %2F, so they
    // cannot be read as part of the outer query.
    const Case cases[] = {
        {Routes::conversation(id), "/conversations/c1"},
        {Routes::conversation(id, {.message = QStringLiteral("m1"), .details = QStringLiteral("pinned")}),
         "/conversations/c1?message=m1&details=pinned"},
        {Routes::dm(id, {.details = QStringLiteral("members")}), "/dms/c1?details=members"},
        {Routes::chat(id, true), "/dms/c1"},
        {Routes::chat(id, false), "/conversations/c1"},
        {Routes::conversationDetails(id, false), "/conversations/c1/details"},
        {Routes::conversationDetails(id, true, QStringLiteral("pinned")), "/dms/c1/details?section=pinned"},
        {Routes::conversationTab(id, QStringLiteral("board")), "/conversations/c1/board"},
        {Routes::conversationItem(id, QStringLiteral("i1")), "/conversations/c1/items/i1"},
        {Routes::conversationDocsPage(id, QStringLiteral("p1")), "/conversations/c1/docs/p1"},
        {Routes::call(QStringLiteral("k")), "/call/k"},
        {Routes::workItem(QStringLiteral("ABC-1")), "/work/items/ABC-1"},
        {Routes::workInitiative(QStringLiteral("x")), "/work/initiatives/x"},
        {Routes::workKey(QStringLiteral("ABC-1")), "/work/ABC-1"},
        {Routes::workInboxEntry(QStringLiteral("e")), "/work/inbox/e"},
        {Routes::page(QStringLiteral("p")), "/pages/p"},
        {Routes::orgApp(QStringLiteral("a")), "/settings/org/apps/a"},
        {Routes::agentConnectCode(QStringLiteral("AB CD")), "/connect?code=AB+CD"},
        {Routes::openInOrg(QStringLiteral("o1"), QStringLiteral("/pages/p1?x=a b")),
         "/open-org?org=o1&to=%2Fpages%2Fp1%3Fx%3Da+b"},
    };
    for (const auto &c : cases) {
        // EXPECT_EQ does not stop the test, so one wrong row still lets the later rows run.
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Routes, DetailsSectionParsesExactNamesOnly) {
    EXPECT_EQ(tryParseDetailsSection(QStringLiteral("pinned")), DetailsSection::pinned);
    EXPECT_FALSE(tryParseDetailsSection(QStringLiteral("Pinned")));
    EXPECT_FALSE(tryParseDetailsSection(QString()));
    EXPECT_EQ(detailsSectionName(DetailsSection::about), QStringLiteral("about"));
}

TEST(Routes, WorkKeyPattern) {
    const auto &p = Routes::workKeyPattern();
    for (const char *good : {"ab-12", "AB1234-123456789", "abc-1"}) {
        EXPECT_TRUE(p.match(QString::fromLatin1(good)).hasMatch()) << good;
    }
    // These hold only if the pattern covers the whole text: "ABCDEFG-1" contains "BCDEFG-1", and
    // "AB-1234567890" contains "AB-123456789". The last one, "1B-2", fails because a key may not
    // start with a digit.
    for (const char *bad : {"A-1", "ABCDEFG-1", "AB-0", "AB-012", "AB-1234567890", "1B-2"}) {
        EXPECT_FALSE(p.match(QString::fromLatin1(bad)).hasMatch()) << bad;
    }
}

TEST(Location, ParsesAndPrintsBack) {
    const Location l = Location::parse(QStringLiteral("/pages/p1?x=a+b&org=O1#frag"));
    EXPECT_EQ(l.path, QStringLiteral("/pages/p1"));
    EXPECT_EQ(l.queryValue(QStringLiteral("x")), QStringLiteral("a b"));
    EXPECT_EQ(l.fragment, QStringLiteral("frag"));
    // Removing one parameter keeps the path, the other parameters and the fragment; the decoded "a
    // b" is printed as "a+b" again.
    EXPECT_EQ(l.without(QStringLiteral("org")).toString(), QStringLiteral("/pages/p1?x=a+b#frag"));
    EXPECT_EQ(normalizePath(QStringLiteral("/no-org/")), QStringLiteral("/no-org"));
    // The root keeps its slash, although a trailing slash is dropped from longer paths.
    EXPECT_EQ(normalizePath(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(normalizePath(QString()), QStringLiteral("/"));
}

}  // namespace
}  // namespace vantery
