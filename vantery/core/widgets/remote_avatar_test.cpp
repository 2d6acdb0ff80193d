/*
 * Checks where avatars get their pictures and what they show when answers come late, fail or are
 * absent. The fakes replace the three services: links answer after a settable delay, and the
 * colour of a picture tells its source, blue for the file cache and green for a download.
 * RemoteAvatar is tested first, then PaintedAvatars over the same fakes. The coroutines need a
 * running event loop, so the tests turn it with processUntil or waitFor before they look at late
 * results.
 */
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/painted_avatars.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <algorithm>
#include <map>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

// One solid colour, so a single pixel is enough to tell which fake a picture came from.
QImage filled(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Keys in `known` are answered at once by peek(); the rest go through resolve(), which waits 1 ms
// unless `delays` says otherwise and logs each request in `resolved`.
class FakeLinks : public AvatarLinks {
public:
    std::map<QString, QString> known;  // by key
    std::map<QString, std::chrono::milliseconds> delays;
    std::vector<QString> resolved;
    bool fail = false;
    std::optional<QString> peek(const AvatarRef &ref) const override {
        const auto it = known.find(ref.key.value_or(QString()));
        return it == known.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    // The key "none" plays the picture known to be absent; a reference without a key does not
    // match it.
    bool knownEmpty(const AvatarRef &ref) const override { return ref.key == QStringLiteral("none"); }
    QCoro::Task<std::optional<QString>> resolve(AvatarRef ref) override {
        const QString key = ref.key.value_or(QString());
        // Logged before the wait, so a test can count requests without turning the event loop.
        resolved.push_back(key);
        const auto delay = delays.count(key) ? delays[key] : 1ms;
        // Copied before the wait, so changing `fail` later affects only later requests.
        const bool failing = fail;
        co_await QCoro::sleepFor(delay);
        if (failing) throw std::runtime_error("link failed");
        std::optional<QString> url = QStringLiteral("https://img/") + key;
        co_return url;
    }
};

class FakeImages : public AvatarImages {
public:
    QCoro::Task<QImage> fetch(QString url) override {
        // A link ending in "broken" gives a null image and no exception, the quiet kind of
        // failure.
        QImage image = url.endsWith(QLatin1String("broken")) ? QImage() : filled(Qt::green);
        co_return image;
    }
};

class FakeFiles : public AvatarFiles {
public:
    QString orgId = QStringLiteral("org-1");
    // Only the organisation decides here; the key plays no part.
    bool keeps(const AvatarRef &ref) const override { return ref.id == orgId; }
    QCoro::Task<QImage> load(AvatarRef) override {
        QImage image = filled(Qt::blue);
        co_return image;
    }
};

TEST(RemoteAvatar, ResolvesByLinkOutsideTheOpenOrganisation) {
    auto links = std::make_shared<FakeLinks>();
    auto files = std::make_shared<FakeFiles>();
    AvatarServices services{links, files, std::make_shared<FakeImages>()};
    auto *own = makeMemberAvatar(QStringLiteral("org-1"), QStringLiteral("u1"), QStringLiteral("Ada"),
                                 QStringLiteral("k1"), 20, services, nullptr);
    std::unique_ptr<RemoteAvatar> ownGuard(own);
    auto *other = makeMemberAvatar(QStringLiteral("org-2"), QStringLiteral("u1"), QStringLiteral("Ada"),
                                   QStringLiteral("k1"), 20, services, nullptr);
    std::unique_ptr<RemoteAvatar> otherGuard(other);
    // Both avatars carry the key "k1", yet it is logged once: the one in org-1 is served from the
    // files and asks for no link.
    EXPECT_EQ(links->resolved, std::vector<QString>{QStringLiteral("k1")});
    test::processUntil([&] { return other->shownUrl().has_value(); });
    EXPECT_EQ(other->shownUrl(), QStringLiteral("https://img/k1"));
    EXPECT_FALSE(own->shownUrl().has_value());
}

TEST(RemoteAvatar, AStaleResolutionIsDroppedAndThePreviousLinkStays) {
    auto links = std::make_shared<FakeLinks>();
    links->known[QStringLiteral("old")] = QStringLiteral("https://img/old");
    // The first request is made to answer last, 80 ms against 5 ms; the 120 ms wait further down
    // outlasts it, so its late answer has come before the final check.
    links->delays[QStringLiteral("slow")] = 80ms;
    links->delays[QStringLiteral("fast")] = 5ms;
    AvatarServices services{links, nullptr, std::make_shared<FakeImages>()};
    RemoteAvatar avatar(QStringLiteral("Org"),
                        AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("old")},
                        QStringLiteral("o"), 20, false, services);
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/old"));
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("slow")});
    // Nothing is known for "slow" yet, so the old link is kept while the request runs.
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/old"));
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("fast")});
    test::processUntil([&] { return avatar.shownUrl() == QStringLiteral("https://img/fast"); });
    // The slow result arrives later and changes nothing.
    QCoro::waitFor(QCoro::sleepFor(120ms));
    EXPECT_EQ(avatar.shownUrl(), QStringLiteral("https://img/fast"));
    // Known absent: no request, no link.
    avatar.setRef(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, QStringLiteral("none")});
    EXPECT_FALSE(avatar.shownUrl().has_value());
    // Only "slow" and "fast" were requested: "old" came from peek() and "none" from knownEmpty().
    EXPECT_EQ(links->resolved.size(), 2u);
}

// The request throws after 1 ms and resolveInto() swallows it, so 20 ms is enough for the failure
// to have passed. The grabbed widget must then still show the background for the colour key "abc"
// and the initials of the name.
TEST(RemoteAvatar, FailuresKeepTheInitials) {
    auto links = std::make_shared<FakeLinks>();
    links->fail = true;
    AvatarServices services{links, nullptr, std::make_shared<FakeImages>()};
    RemoteAvatar avatar(QStringLiteral("Ada Lovelace"),
                        AvatarRef{QStringLiteral("profile"), QStringLiteral("u"), {}, QStringLiteral("k")},
                        QStringLiteral("abc"), 20, false, services);
    QCoro::waitFor(QCoro::sleepFor(20ms));
    EXPECT_FALSE(avatar.shownUrl().has_value());
    avatar.resize(avatar.sizeHint());
    // Sampled close to the left edge to read the background, not a letter.
    EXPECT_EQ(avatar.grab().toImage().pixelColor(4, 20), QColor::fromRgba(0xFF00838F));
    EXPECT_EQ(avatar.initials(), QStringLiteral("AL"));
}

// Painted rows: null until the picture is there, then the picture cut to the asked size; one load
// each, from the organisation's cache or through the link; a failure leaves the initials for good.
TEST(PaintedAvatars, APictureArrivesOnceAndTellsTheRows) {
    auto links = std::make_shared<FakeLinks>();
    auto files = std::make_shared<FakeFiles>();
    PaintedAvatars pictures(AvatarServices{links, files, std::make_shared<FakeImages>()});
    int arrivals = 0;
    QObject::connect(&pictures, &PaintedAvatars::arrived, [&] { ++arrivals; });
    const struct {
        const char *what;
        QString org;
        QString key;
        std::optional<QColor> shown;  // none: the initials stay
    } cases[] = {
        {"the open organisation's cache", QStringLiteral("org-1"), QStringLiteral("k1"), QColor(Qt::blue)},
        {"through the signed link", QStringLiteral("org-2"), QStringLiteral("k2"), QColor(Qt::green)},
        {"a link to nothing", QStringLiteral("org-2"), QStringLiteral("broken"), std::nullopt},
        {"no picture at all", QStringLiteral("org-2"), QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        // The empty key of the last case becomes nullopt, a member without a picture.
        const std::optional<QString> key = c.key.isEmpty() ? std::nullopt : std::optional<QString>(c.key);
        const int before = arrivals;
        // The first call returns null even for the file cache, because the load it starts delivers
        // later through arrived().
        EXPECT_TRUE(pictures.memberPicture(c.org, QStringLiteral("u1"), key, 10, 2).isNull()) << c.what;
        // What to wait for depends on the case: a picture that comes raises `arrivals`, a broken
        // one shows only as a logged link request, and without a key there is nothing to wait for.
        if (c.shown) {
            EXPECT_TRUE(test::processUntil([&] { return arrivals > before; })) << c.what;
        } else if (key) {
            EXPECT_TRUE(test::processUntil(
                [&] { return std::count(links->resolved.begin(), links->resolved.end(), *key) == 1; }))
                << c.what;
            test::drainEvents();
        }
        const QPixmap shown = pictures.memberPicture(c.org, QStringLiteral("u1"), key, 10, 2);
        EXPECT_EQ(shown.isNull(), !c.shown) << c.what;
        if (!c.shown) continue;
        // A radius of 10 is 20 across, and at density 2 that makes 40 device pixels a side.
        EXPECT_EQ(shown.size(), QSize(40, 40)) << c.what << ": a 10-pixel radius at twice the density";
        EXPECT_EQ(shown.toImage().pixelColor(20, 20), *c.shown) << c.what;
    }
    // Two of the four cases have a picture, and asking again for one already loaded adds no
    // arrival.
    EXPECT_EQ(arrivals, 2);
    // Asked once each: the broken one is not fetched again.
    EXPECT_EQ(std::count(links->resolved.begin(), links->resolved.end(), QStringLiteral("broken")), 1);
}

}  // namespace
}  // namespace vantery
