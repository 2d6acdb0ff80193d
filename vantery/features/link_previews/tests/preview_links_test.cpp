/*
 * Tests the pure functions that decide what a link in a message leads to: which links get a
 * preview, how they are displayed, which player or post can be embedded, which in-app target a
 * path names, and whether typed text can be a domain. Nothing here needs a database, backend or
 * event loop; inputs are literal strings or small JSON objects, and results are compared directly.
 * Where a rule has a limit, the cases sit on or just past it.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "vantery/features/link_previews/domain/internal_links.h"
#include "vantery/features/link_previews/domain/link_preview_settings.h"
#include "vantery/features/link_previews/domain/preview_links.h"

namespace vantery::link_previews {
namespace {

TEST(PreviewableLinks, TakesFiveDistinctLinksInTextOrderOutsideCodeAndSpoilers) {
    EXPECT_EQ(previewableLinks(QStringLiteral("see WWW.Example.com and http://a.org/x")),
              (QStringList{QStringLiteral("https://WWW.Example.com"), QStringLiteral("http://a.org/x")}));
    // A bare link before a masked one comes first; a repeat is taken once at its first position.
    EXPECT_EQ(previewableLinks(QStringLiteral("https://b.org then [label](https://a.org) and https://a.org")),
              (QStringList{QStringLiteral("https://b.org"), QStringLiteral("https://a.org")}));
    // One link each in inline code, in a spoiler and in a fenced block; none may be fetched for a
    // preview.
    EXPECT_EQ(previewableLinks(QStringLiteral("`https://code.org` ||https://secret.org||\n```\nhttps://block.org\n```")),
              QStringList{});
    // Builds s1 to s7 and expects five results ending in s5: the links past the limit are dropped
    // from the end, not from the start.
    QString seven;
    for (int i = 1; i <= 7; ++i) seven += QStringLiteral("https://s%1.org ").arg(i);
    EXPECT_EQ(previewableLinks(seven).size(), 5);
    EXPECT_EQ(previewableLinks(seven).last(), QStringLiteral("https://s5.org"));
    const QString longLink = QStringLiteral("https://l.org/") + QString(2049 - 14, QLatin1Char('a'));
    ASSERT_EQ(longLink.size(), 2049);
    EXPECT_EQ(previewableLinks(longLink + QStringLiteral(" https://next.org")),
              QStringList{QStringLiteral("https://next.org")});
}

TEST(PreviewHelpers, DisplayLinkAndPostHandles) {
    EXPECT_EQ(displayLink(QStringLiteral("HTTPS://WWW.a.org/x/")), QStringLiteral("a.org/x"));
    // Covers handles by provider: reddit keeps an r/ or u/ prefix, threads and x give an @,
    // facebook gives the bare name. A path without a name gives no handle, as with "/r" alone, an
    // empty x path, x's "/i/" and instagram's "/p/".
    const struct {
        const char *provider, *url;
        std::optional<QString> handle;
    } cases[] = {
        {"reddit", "https://www.reddit.com/r/qt/comments/a/", QStringLiteral("r/qt")},
        {"reddit", "https://www.reddit.com/user/bob/comments/a/", QStringLiteral("u/bob")},
        {"reddit", "https://www.reddit.com/r", std::nullopt},
        {"threads", "https://www.threads.net/@ann/post/abcde", QStringLiteral("@ann")},
        {"x", "https://x.com/ann/status/1", QStringLiteral("@ann")},
        {"x", "https://x.com/i/status/1", std::nullopt},
        {"facebook", "https://www.facebook.com/page/videos/1/", QStringLiteral("page")},
        {"instagram", "https://www.instagram.com/p/abcde/", std::nullopt},
        {"x", "https://x.com/", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(postHandle(QString::fromLatin1(c.provider), QString::fromLatin1(c.url)), c.handle) << c.url;
    }
}

// Text that does not parse gives an empty object and so an empty preview, not an error; a typo in
// a test's JSON shows up only as a failed expectation later on.
LinkPreview previewFrom(const char *json) {
    return LinkPreview::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

TEST(PreviewHelpers, EmbedTargetsOfStoredPreviews) {
    // Stored parameters that fail their patterns fall back to the link.
    const auto fallback = videoEmbedTarget(previewFrom(
        R"({"url":"https://youtu.be/dQw4w9WgXcQ","kind":"video","provider":"youtube","embed":{"id":"bad"}})"));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->key(), QStringLiteral("youtube&id=dQw4w9WgXcQ"));
    // The aspect is not a player parameter; start is.
    const auto stored = videoEmbedTarget(previewFrom(
        R"({"url":"https://a.org","kind":"video","provider":"youtube","embed":{"id":"dQw4w9WgXcQ","start":7,"aspect":"9:16"}})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->key(), QStringLiteral("youtube&id=dQw4w9WgXcQ&start=7"));
    // The provider has to suit the kind: x gives no video player, and in the next check youtube
    // gives no post.
    EXPECT_FALSE(videoEmbedTarget(previewFrom(
        R"({"url":"https://x.com/a/status/1","kind":"video","provider":"x"})")));
    EXPECT_FALSE(postEmbedTarget(previewFrom(
        R"({"url":"https://youtu.be/dQw4w9WgXcQ","kind":"post","provider":"youtube"})")));
    // The stored address wins over the link itself: the key has x.com although the preview's own
    // link says twitter.com.
    const auto post = postEmbedTarget(previewFrom(
        R"({"url":"https://twitter.com/a/status/9","kind":"post","provider":"x","embed":{"url":"https://x.com/a/status/9"}})"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->key(), QStringLiteral("x&url=https://x.com/a/status/9"));
}

TEST(InternalLinks, PathsOfTheAppHostGiveTargets) {
    const QSet<QString> hosts{QStringLiteral("app.vantery.test")};
    const QString org = QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a");
    const QString u1 = QStringLiteral("11111111-1111-4111-8111-111111111111");
    const QString u2 = QStringLiteral("22222222-2222-4222-8222-222222222222");
    // There are three outcomes to tell apart: no preview at all for a foreign link, an internal
    // preview without a target, and one with a target.
    const auto of = [&](const QString &url) { return internalLinkPreview(url, hosts, org); };

    const auto key = of(QStringLiteral("https://app.vantery.test/work/ENG-42/"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->target, InternalTarget::item);
    EXPECT_EQ(key->k, QStringLiteral("ENG"));
    EXPECT_EQ(key->n, 42);
    // These stay internal links but name no target: a one-letter prefix, the number 0, a leading
    // zero, a ten-digit number, and a conversation path that stops before an item or page.
    for (const char *none : {"/work/e-1", "/work/eng-0", "/work/eng-01", "/work/eng-1234567890",
                             "/conversations/11111111-1111-4111-8111-111111111111"}) {
        const auto p = of(QStringLiteral("https://app.vantery.test") + QLatin1String(none));
        ASSERT_TRUE(p) << none;
        EXPECT_FALSE(p->target) << none;
        EXPECT_EQ(p->kind, LinkPreviewKind::internal);
    }
    // With two ids in the path the second is the target; the first only says which conversation it
    // is in.
    const auto item = of(QStringLiteral("https://app.vantery.test/conversations/%1/items/%2").arg(u1, u2));
    EXPECT_EQ(item->target, InternalTarget::item);
    EXPECT_EQ(item->targetId, u2);
    EXPECT_EQ(of(QStringLiteral("https://app.vantery.test/conversations/%1/docs/%2").arg(u1, u2))->target,
              InternalTarget::page);
    // For a message the path gives the conversation and the query gives the message, so both ids
    // have to be carried over.
    const auto message = of(QStringLiteral("https://app.vantery.test/dms/%1?message=%2").arg(u1, u2.toUpper()));
    EXPECT_EQ(message->target, InternalTarget::message);
    EXPECT_EQ(message->targetId, u2);
    EXPECT_EQ(message->conversationId, u1);
    // Another organisation, or a bare "org", names no target; our own id in capitals does.
    EXPECT_FALSE(of(QStringLiteral("https://app.vantery.test/work/eng-1?org=%1").arg(u1))->target);
    // An "org" without a value is treated like another organisation, not as if it were absent.
    EXPECT_FALSE(of(QStringLiteral("https://app.vantery.test/work/eng-1?x=1&org"))->target);
    EXPECT_TRUE(of(QStringLiteral("https://app.vantery.test/work/eng-1?org=%1").arg(org.toUpper()))->target);
    // Another host or a scheme other than http and https is not an app link, so the whole result
    // is empty instead of a preview without a target.
    EXPECT_FALSE(of(QStringLiteral("https://other.test/work/eng-1")));
    EXPECT_FALSE(of(QStringLiteral("ftp://app.vantery.test/work/eng-1")));
}

TEST(BlockedDomains, LooksLikeDomainChecksOnlyTheHost) {
    // Spaces around the text, scheme, user, port, path, query and fragment are ignored, and a
    // leading "*." or a final dot is allowed. A name without a dot, a numeric address, an
    // underscore, a hyphen at the edge of a label and an empty label are refused. In the two long
    // cases no label is over 63 characters, so the total alone decides: 63 + 63 + 63 + 57 plus
    // three dots and ".com" is 253.
    const struct {
        QString text;
        bool ok;
    } cases[] = {
        {QStringLiteral(" https://ann@Example.com:8080/a?b#c "), true},
        {QStringLiteral("*.example.com"), true},
        {QStringLiteral("example.com."), true},
        {QStringLiteral("localhost"), false},
        {QStringLiteral("10.0.0.1"), false},
        {QStringLiteral("my_host.com"), false},
        {QStringLiteral("-a.com"), false},
        {QStringLiteral("a-.com"), false},
        {QStringLiteral("a..com"), false},
        {QStringLiteral("a b.com"), false},
        // 254 characters is one too many; 253 fits.
        {QString(63, QLatin1Char('a')) + QStringLiteral(".") + QString(63, QLatin1Char('b')) + QStringLiteral(".") +
             QString(63, QLatin1Char('c')) + QStringLiteral(".") + QString(58, QLatin1Char('d')) + QStringLiteral(".com"),
         false},
        {QString(63, QLatin1Char('a')) + QStringLiteral(".") + QString(63, QLatin1Char('b')) + QStringLiteral(".") +
             QString(63, QLatin1Char('c')) + QStringLiteral(".") + QString(57, QLatin1Char('d')) + QStringLiteral(".com"),
         true},
    };
    for (const auto &c : cases) {
        // Prints the text with a failure, since the table has no names for its cases.
        EXPECT_EQ(looksLikeDomain(c.text), c.ok) << c.text.toStdString();
    }
}

}  // namespace
}  // namespace vantery::link_previews
