/*
 * Pins down the rules behind embeds without a window or an event loop: which links become a
 * target, how a target turns into a key and a page address, which origin serves that page, how the
 * provider document and the page's messages are parsed, and when a link may open outside. Inputs
 * are literals and the clock is a plain number, so results are exact. The target and frame host
 * cases run against the compiled-in allowlist, while the parser cases build a small document of
 * their own; editing a provider's entry can therefore break the first group but not the second.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUrlQuery>
#include <cmath>
#include <limits>

#include "vantery/features/link_previews/domain/embed_allowlist.h"
#include "vantery/features/link_previews/domain/embed_protocol.h"

namespace vantery::link_previews {
namespace {

// Folds a refused link into nullopt, so one table can hold accepted and rejected links side by
// side.
std::optional<QString> keyOf(const QString &link) {
    const auto t = EmbedTarget::fromUrl(link);
    return t ? std::optional<QString>(t->key()) : std::nullopt;
}

// Different spellings of one item must end in one key, since the key carries the normalised
// parameters. The t=42 of the first link leaves no trace in its key, a twitter.com post becomes an
// x.com address, and an Instagram link loses its user name while "reels" becomes "reel". A
// malformed optional parameter is dropped and the link still resolves, but a missing required one
// refuses the link.
TEST(EmbedTargets, LinksResolveToTheirProviderAndValidatedParameters) {
    const struct {
        const char *link;
        std::optional<QString> key;
    } cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42", QStringLiteral("youtube&id=dQw4w9WgXcQ")},
        {"https://youtu.be/dQw4w9WgXcQ", QStringLiteral("youtube&id=dQw4w9WgXcQ")},
        {"https://WWW.YOUTUBE.COM/shorts/dQw4w9WgXcQ", QStringLiteral("youtube&id=dQw4w9WgXcQ")},
        {"https://www.youtube.com/watch", std::nullopt},              // no "v"
        {"https://www.youtube.com/@somechannel", std::nullopt},       // a user page
        {"https://user@www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt},  // user information
        {"ftp://youtu.be/dQw4w9WgXcQ", std::nullopt},
        {"https://player.vimeo.com/video/123456?h=abcdef12", QStringLiteral("vimeo&h=abcdef12&id=123456")},
        {"https://player.vimeo.com/video/123456?h=xyz", QStringLiteral("vimeo&id=123456")},  // optional h dropped
        {"https://vimeo.com/123456/abcdef12", QStringLiteral("vimeo&h=abcdef12&id=123456")},
        {"https://www.reddit.com/r/qt/comments/abc123/some_title/",
         QStringLiteral("reddit&url=https://www.reddit.com/r/qt/comments/abc123/")},
        {"https://twitter.com/someone/status/12345", QStringLiteral("x&url=https://x.com/someone/status/12345")},
        {"https://x.com/i/web/status/12345", QStringLiteral("x&url=https://x.com/i/status/12345")},
        {"https://www.instagram.com/someone/reels/ABCDE12/", QStringLiteral("instagram&url=https://www.instagram.com/reel/ABCDE12/")},
        {"https://example.com/watch?v=dQw4w9WgXcQ", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(keyOf(QString::fromLatin1(c.link)), c.key) << c.link;
    }
    // A watch link and the short link of one video are the same target.
    EXPECT_EQ(*EmbedTarget::fromUrl(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")),
              *EmbedTarget::fromUrl(QStringLiteral("https://youtu.be/dQw4w9WgXcQ")));
}

// Stored parameters are judged more strictly than links: one unknown name, a missing id or a
// malformed id refuses the whole set instead of dropping the bad part.
TEST(EmbedTargets, StoredParametersAreCheckedWholeAndTestProvidersNeverResolve) {
    EXPECT_TRUE(EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("id"), QStringLiteral("dQw4w9WgXcQ")},
                                                            {QStringLiteral("start"), QStringLiteral("30")}}));
    EXPECT_FALSE(EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("id"), QStringLiteral("dQw4w9WgXcQ")},
                                                             {QStringLiteral("extra"), QStringLiteral("1")}}));
    EXPECT_FALSE(EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("start"), QStringLiteral("30")}}));
    EXPECT_FALSE(EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("id"), QStringLiteral("short")}}));
    EXPECT_FALSE(EmbedTarget::of(QStringLiteral("stub"), {{QStringLiteral("id"), QStringLiteral("a")}}));
    // The provider is present in the compiled-in list, which shows that the refusal above is not
    // caused by a failed lookup.
    EXPECT_NE(EmbedAllowlist::compiledIn().provider(QStringLiteral("stub")), nullptr);
    // The key sorts parameters by name, whatever order they came in.
    const auto a = EmbedTarget::of(QStringLiteral("vimeo"), {{QStringLiteral("id"), QStringLiteral("1")},
                                                             {QStringLiteral("h"), QStringLiteral("abcdef")}});
    // Stops the test here when there is no target, because the next line dereferences it.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key(), QStringLiteral("vimeo&h=abcdef&id=1"));
}

TEST(EmbedTargets, HostPageAddressPutsAutoplayLastAndOnlyForVideos) {
    const QUrl origin(QStringLiteral("https://embed.example.org"));
    // The start time is given before the id on purpose: the address below must still list id, then
    // start, then autoplay.
    const auto video = EmbedTarget::of(QStringLiteral("youtube"), {{QStringLiteral("start"), QStringLiteral("5")},
                                                                   {QStringLiteral("id"), QStringLiteral("dQw4w9WgXcQ")}});
    EXPECT_EQ(video->hostPageUrl(origin, true).toString(),
              QStringLiteral("https://embed.example.org/?p=youtube&id=dQw4w9WgXcQ&start=5&autoplay=1"));
    const auto post = EmbedTarget::fromUrl(QStringLiteral("https://x.com/a/status/1"));
    const QUrl page = post->hostPageUrl(QUrl(QStringLiteral("https://embed.example.org:8443")), false);
    EXPECT_EQ(page.port(), 8443);
    // The nested address is compared fully decoded, so the check does not depend on how the query
    // escapes it.
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
              QStringLiteral("https://x.com/a/status/1"));
    EXPECT_FALSE(QUrlQuery(page).hasQueryItem(QStringLiteral("autoplay")));
}

TEST(EmbedOrigin, DerivedFromTheApiHostOnly) {
    const struct {
        const char *api;
        const char *origin;
    } cases[] = {
        {"https://api.x.y", "https://embed.x.y"},
        {"https://api-eu.x.y/rest", "https://embed-eu.x.y"},
        {"https://API.X.Y:8443", "https://embed.x.y"},
        {"https://x.y", nullptr},
        {"https://app.x.y", nullptr},
        {"http://api.x.y", nullptr},
    };
    for (const auto &c : cases) {
        const auto got = embedOriginFor(QUrl(QString::fromLatin1(c.api)));
        if (c.origin) {
            ASSERT_TRUE(got) << c.api;
            EXPECT_EQ(got->toString(), QString::fromLatin1(c.origin)) << c.api;
        } else {
            EXPECT_FALSE(got) << c.api;
        }
    }
    const QUrl origin(QStringLiteral("https://embed.x.y"));
    // Host case, path and query do not matter, and an explicit 443 equals the https default;
    // another scheme or port is a different origin.
    EXPECT_TRUE(isOnOrigin(QUrl(QStringLiteral("https://EMBED.x.y:443/?p=a")), origin));
    EXPECT_FALSE(isOnOrigin(QUrl(QStringLiteral("http://embed.x.y/")), origin));
    EXPECT_FALSE(isOnOrigin(QUrl(QStringLiteral("https://embed.x.y:444/")), origin));
}

TEST(EmbedAllowlistParse, MalformedDocumentsRaiseAndNonObjectsAreSkipped) {
    QJsonObject provider{{QStringLiteral("name"), QStringLiteral("a")},
                         {QStringLiteral("label"), QStringLiteral("A")},
                         {QStringLiteral("kind"), QStringLiteral("video")},
                         {QStringLiteral("params"), QJsonObject{}},
                         {QStringLiteral("links"), QJsonArray{}}};
    QJsonObject doc{{QStringLiteral("commonParams"), QJsonObject{}},
                    {QStringLiteral("providers"), QJsonArray{42, provider}}};
    // The list holds the number 42 and one object; the number is passed over, so one provider
    // remains. It has no aspect, which makes that field optional.
    EXPECT_EQ(EmbedAllowlist::parse(doc).providers().size(), 1);
    provider.insert(QStringLiteral("aspect"), QStringLiteral("16/9"));
    // The document holds its own copy of the provider, so each change has to be inserted again
    // before parsing.
    doc.insert(QStringLiteral("providers"), QJsonArray{provider});
    // A try block is used because the message is checked too; FAIL is reached when nothing was
    // thrown.
    try {
        EmbedAllowlist::parse(doc);
        FAIL();
    } catch (const EmbedFormatError &e) {
        EXPECT_STREQ(e.what(), "aspect 16/9");
    }
    // The aspect is repaired before the kind is broken, so the next throw can come from the kind
    // alone.
    provider.insert(QStringLiteral("aspect"), QStringLiteral("16:9"));
    provider.insert(QStringLiteral("kind"), QStringLiteral("audio"));
    doc.insert(QStringLiteral("providers"), QJsonArray{provider});
    EXPECT_THROW(EmbedAllowlist::parse(doc), EmbedFormatError);
}

TEST(EmbedProviderFrames, SubdomainsOfFrameHostsOnly) {
    const EmbedProvider *yt = EmbedAllowlist::compiledIn().provider(QStringLiteral("youtube"));
    EXPECT_TRUE(yt->allowsFrameHost(QStringLiteral("WWW.youtube-nocookie.com")));
    // Ending in the same letters is not enough: without a dot before "youtube.com" the host is no
    // subdomain of it.
    EXPECT_FALSE(yt->allowsFrameHost(QStringLiteral("evilyoutube.com")));
}

TEST(EmbedEvents, ParseFollowsThePageProtocol) {
    const auto parse = [](const QJsonObject &o) { return EmbedEvent::parse(o); };
    const QJsonObject base{{QStringLiteral("vtyEmbed"), 1}};
    // Adds fields to an object that already carries the protocol marker with value 1, so each case
    // shows just what it varies. The two cases with another marker or none build their object by
    // hand.
    auto with = [&](std::initializer_list<std::pair<const char *, QJsonValue>> kv) {
        QJsonObject o = base;
        for (const auto &[k, v] : kv) o.insert(QLatin1String(k), v);
        return o;
    };
    EXPECT_EQ(parse(with({{"type", QStringLiteral("ready")}}))->type, EmbedEventType::ready);
    EXPECT_FALSE(parse(QJsonObject{{QStringLiteral("vtyEmbed"), 2}, {QStringLiteral("type"), QStringLiteral("ready")}}));
    EXPECT_FALSE(parse(QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}}));
    EXPECT_FALSE(parse(with({{"type", QStringLiteral("dance")}})));
    // A height above the limit is capped, 5000 becoming 2000, while 120.5 passes through with its
    // fraction.
    EXPECT_EQ(parse(with({{"type", QStringLiteral("resize")}, {"height", 5000}}))->height, 2000);
    EXPECT_EQ(parse(with({{"type", QStringLiteral("resize")}, {"height", 120.5}}))->height, 120.5);
    // A height that is negative, text or not finite discards the whole event; it is not clamped
    // the way a large one is.
    for (const QJsonValue &bad : {QJsonValue(-1), QJsonValue(QStringLiteral("10")),
                                 QJsonValue(std::numeric_limits<double>::infinity()), QJsonValue(std::nan(""))}) {
        EXPECT_FALSE(parse(with({{"type", QStringLiteral("resize")}, {"height", bad}})));
    }
    EXPECT_TRUE(parse(with({{"type", QStringLiteral("fullscreen")}, {"on", true}}))->on);
    // The flag must be a real JSON boolean; the number 1 is not converted.
    EXPECT_FALSE(parse(with({{"type", QStringLiteral("fullscreen")}, {"on", 1}})));
    // The page may not claim the code "timeout": the event is kept but its code falls back to
    // player. Its detail of 41 characters is dropped, not shortened.
    const auto timeout = parse(with({{"type", QStringLiteral("error")}, {"code", QStringLiteral("timeout")},
                                     {"detail", QString(41, QLatin1Char('x'))}}));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code, EmbedErrorCode::player);
    EXPECT_FALSE(timeout->detail);
    EXPECT_EQ(parse(with({{"type", QStringLiteral("error")}, {"code", QStringLiteral("script")},
                          {"detail", QStringLiteral("x")}}))->code,
              EmbedErrorCode::script);
}

// A reported gesture settles the matter either way, even against the other two facts. When it is
// unknown, an engaged player is enough, and failing that a press counts for up to two seconds. The
// clock runs in microseconds: a press 2'000'000 ago still counts, one 2'000'001 ago does not, and
// neither does one that lies in the future.
TEST(EmbedOutside, GestureDecidesElseInteractionElseARecentPress) {
    const qint64 now = 10'000'000;
    EXPECT_TRUE(mayOpenOutside(false, GestureFact::yes, std::nullopt, now));
    EXPECT_FALSE(mayOpenOutside(true, GestureFact::no, now, now));
    EXPECT_TRUE(mayOpenOutside(true, GestureFact::unknown, std::nullopt, now));
    EXPECT_TRUE(mayOpenOutside(false, GestureFact::unknown, now - 2'000'000, now));
    EXPECT_FALSE(mayOpenOutside(false, GestureFact::unknown, now - 2'000'001, now));
    EXPECT_FALSE(mayOpenOutside(false, GestureFact::unknown, now + 1, now));
    EXPECT_FALSE(mayOpenOutside(false, GestureFact::unknown, std::nullopt, now));
}

}  // namespace
}  // namespace vantery::link_previews
