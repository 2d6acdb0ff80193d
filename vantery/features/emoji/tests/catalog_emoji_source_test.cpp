// Custom emoji inside painted message bodies: the catalog names them, the shared players draw
// them (animated ones within the budget), and the organisation's file cache keeps their bytes.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "tests/support/stand_in_gifs/stand_in_gifs.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/presentation/catalog_emoji_source.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {
namespace {

// The disc colour of the served still picture. pixelsNear looks for it, so finding it in a painted
// body shows that the picture itself was drawn and not just its name.
const QColor kStillColour(0x20, 0xA0, 0x40);
const QString kParty = QStringLiteral("44444444-4444-4444-8444-444444444444");
const QString kDance = QStringLiteral("66666666-6666-4666-8666-666666666666");
const QString kGone = QStringLiteral("55555555-5555-4555-8555-555555555555");
// Decoding runs on this thread between paints; a loaded machine may take a while.
constexpr std::chrono::seconds kPatience(30);

// Draws one opaque disc on a transparent 64 by 64 canvas. It has to encode to the same bytes on
// every call, because the cache test compares loaded bytes with a fresh call.
QByteArray stillPng() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kStillColour);
    p.drawEllipse(QRectF(2, 2, 60, 60));
    // The painter must let go of the image before it is encoded.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Serves the still pictures as PNG and the animated ones as animated WebP, counting requests.
class PictureServer final : public HttpClient {
public:
    // The path alone picks the answer: links under /anim/ get the animated picture, anything else
    // the still PNG. The status is always 200, so a load that fails in these tests was refused by
    // the loader and not by the server.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        gets.append(request.url);
        HttpResponse r;
        r.status = 200;
        r.body = request.url.path().startsWith(QStringLiteral("/anim/")) ? StandInGifs::animatedWebp(64, 64, 200)
                                                                          : stillPng();
        co_return r;
    }
    QList<QUrl> gets;
};

// Answers every id with both links and no expiry, including still and purged emoji. A purged emoji
// that is not fetched was therefore turned away by the code under test, not for want of a link.
// The ids are taken by value so that the coroutine owns them.
QCoro::Task<QHash<QString, CustomEmojiUrls>> linksFor(QStringList ids) {
    QHash<QString, CustomEmojiUrls> out;
    for (const QString &id : ids) {
        out.insert(id, CustomEmojiUrls{QUrl(QStringLiteral("https://cdn.invalid/still/") + id),
                                       QUrl(QStringLiteral("https://cdn.invalid/anim/") + id), std::nullopt});
    }
    co_return out;
}

// Builds a record whose keys follow from its id. Only an animated emoji gets an animKey, and the
// cache test relies on the "still-" form of the still key. The purge time is a fixed past instant;
// its presence is what marks the emoji purged.
CustomEmoji emoji(const QString &id, const QString &name, bool animated = false, bool purged = false) {
    CustomEmoji e;
    e.id = id;
    e.name = name;
    e.animated = animated;
    e.stillKey = QStringLiteral("still-") + id;
    if (animated) e.animKey = QStringLiteral("anim-") + id;
    if (purged) e.purgedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return e;
}

// Each call gives a separate in-memory database, and waits for ensureOpen so that the caller can
// hand it on at once.
template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(local_db::openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

// Writes the link as a message body stores it: name "party" with id X gives [:party:](emoji:X).
// The name is whatever the writer saw, and may differ from the catalog's.
QString emojiLink(const QString &name, const QString &id) {
    return QStringLiteral("[:") + name + QStringLiteral(":](emoji:") + id + u')';
}

// Wires the real loader, budget, players and source over the fake server. The members build on one
// another, so their declaration order matters: images needs server, and players needs images and
// budget.
struct SourceTest : ::testing::Test {
    std::shared_ptr<PictureServer> server = std::make_shared<PictureServer>();
    std::shared_ptr<CustomEmojiImages> images = std::make_shared<CustomEmojiImages>(
        linksFor, server, [] { return QDateTime::currentDateTimeUtc(); });
    // Shared with the players, so a test can read from outside how many slots they hold.
    std::shared_ptr<GifAnimationBudget> budget = std::make_shared<GifAnimationBudget>(24);
    std::shared_ptr<CustomEmojiPlayers> players = std::make_shared<CustomEmojiPlayers>(images, budget, nullptr);
    std::shared_ptr<CatalogEmojiSource> source = std::make_shared<CatalogEmojiSource>();

    // The catalog holds one emoji of each kind: party is still, dance is animated and gone is
    // purged.
    void SetUp() override {
        source->setPlayers(players);
        source->setCatalog(CustomEmojiCatalog({emoji(kParty, QStringLiteral("party")),
                                               emoji(kDance, QStringLiteral("dance"), true),
                                               emoji(kGone, QStringLiteral("gone"), false, true)}));
    }

    // Returns a body that is not laid out yet; call layout() with a width before painting it. All
    // bodies share the fixture's source, so they also share its players and budget.
    std::unique_ptr<MessageBodyLayout> body(const QString &text, bool dark = false) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        return std::make_unique<MessageBodyLayout>(MessageBodyInput{text, QStringList{}, true, {}},
                                                   MessageBodyStyle::of(*(dark ? AppTheme::dark() : AppTheme::light()), font),
                                                   AppLocalizations(QStringLiteral("en")), source);
    }

    // The image is sized from the body's own size, so the body must be laid out first. The 20
    // extra pixels leave a margin of 10 on each side. The theme's surface colour goes in first,
    // since the pictures have transparent parts.
    QImage paint(const MessageBodyLayout &b, bool dark = false) {
        QImage image(QSize(int(b.size().width()) + 20, int(b.size().height()) + 20), QImage::Format_ARGB32);
        image.fill((dark ? AppTheme::dark() : AppTheme::light())->color(ColorRole::surface));
        QPainter p(&image);
        b.paint(p, QPointF(10, 10));
        p.end();
        return image;
    }
};

// Counts pixels whose red, green and blue each lie less than 24 from the colour, which leaves room
// for scaling and blending. For kStillColour (32, 160, 64) that means red 9 to 55, green 137 to
// 183 and blue 41 to 87.
int pixelsNear(const QImage &image, const QColor &colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24) {
                ++n;
            }
        }
    }
    return n;
}

TEST_F(SourceTest, BodiesShowCatalogPicturesAndNamesAndAnimateWithinTheBudget) {
    // The first link carries an outdated name on purpose: its id belongs to the emoji the catalog
    // calls party.
    auto b = body(QStringLiteral("hi ") + emojiLink(QStringLiteral("old_name"), kParty) +
                  QStringLiteral(" and ") + emojiLink(QStringLiteral("dance"), kDance) +
                  QStringLiteral(" but ") + emojiLink(QStringLiteral("gone"), kGone));
    b->layout(400);
    // The current name is what a copy reads; a purged emoji stays as written.
    EXPECT_EQ(b->copyAll(), QStringLiteral("hi :party: and :dance: but :gone:"));
    int repaints = 0;
    QObject::connect(source->notices(), &CustomEmojiNotices::picturesChanged, [&] { ++repaints; });
    paint(*b);  // asks for the pictures
    // The condition paints on every try, because painting is what asks for the pictures, takes the
    // slot and shows what has arrived. One slot is expected: party is still and gone is purged, so
    // only dance animates.
    ASSERT_TRUE(processUntil([&] {
        return pixelsNear(paint(*b), kStillColour) > 40 && budget->held() == 1;
    }, kPatience)) << "the still picture and the animated one's slot";
    EXPECT_GT(repaints, 0);
    // The images are written for a person to look at; no check compares them with a stored
    // picture.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Each theme gets a new body with new places, but the pictures come from the shared players,
    // so the download count below must not grow with the second round.
    for (const bool dark : {false, true}) {
        auto shown = body(QStringLiteral("Custom emoji ") + emojiLink(QStringLiteral("party"), kParty) +
                              QStringLiteral(" in a line, animated ") +
                              emojiLink(QStringLiteral("dance"), kDance) +
                              QStringLiteral(", purged ") + emojiLink(QStringLiteral("gone"), kGone),
                          dark);
        shown->layout(360);
        paint(*shown, dark);
        ASSERT_TRUE(processUntil([&] { return pixelsNear(paint(*shown, dark), kStillColour) > 40; }, kPatience));
        const QImage image = paint(*shown, dark);
        ASSERT_TRUE(image.save(dir + QStringLiteral("/custom_emoji_in_body_%1.png").arg(dark ? "dark" : "light")));
    }
    // Three pictures (two stills, one animation), each downloaded once however many bodies show it.
    EXPECT_EQ(server->gets.size(), 3);
    // Nothing painted for two sweeps: every place gives its slot back.
    source->sweep();
    source->sweep();
    EXPECT_EQ(source->placeCount(), 0);
    EXPECT_EQ(budget->held(), 0);
}

// All 25 links name the same emoji, which separates the two counts: slots belong to places in the
// text, while the player is shared by picture and size.
TEST_F(SourceTest, TwentyFifthAnimatedPlaceWaitsForASlot) {
    QString text;
    for (int i = 0; i < 25; ++i) text += emojiLink(QStringLiteral("dance"), kDance) + u' ';
    auto b = body(text);
    b->layout(2000);
    ASSERT_TRUE(processUntil([&] {
        paint(*b);
        return budget->held() == 24;
    }, kPatience));
    // With 24 slots taken, the last place asks again on this paint and must neither push the count
    // over the limit nor drop out of the places.
    paint(*b);
    EXPECT_EQ(budget->held(), 24);
    EXPECT_EQ(source->placeCount(), 25);
    EXPECT_EQ(players->playerCount(), 1) << "one player per picture and size";
}

// Uses two loaders in turn over one cache and one server, so the second can only avoid a request
// by reading what the first one stored.
TEST(CustomEmojiFileCache, ADownloadedPictureIsReadFromTheCacheNextTime) {
    auto files = memoryDb<local_db::FilesDatabase>();
    auto org = memoryDb<local_db::OrgDatabase>();
    auto cache = std::make_shared<DbFileCache>(files, org, [] { return qint64(524'288'000); });
    auto server = std::make_shared<PictureServer>();
    const CustomEmoji party = emoji(kParty, QStringLiteral("party"));
    {
        // The inner scope destroys the first loader before the second is made, so no bytes kept in
        // its memory can explain the later result.
        CustomEmojiImages images(linksFor, server, [] { return QDateTime::currentDateTimeUtc(); }, cache);
        EXPECT_EQ(await(images.load(party, false)), stillPng());
    }
    EXPECT_EQ(server->gets.size(), 1);
    // The stored entry is found by the record's still key under the emoji variant, not by the
    // emoji's id or its download link.
    EXPECT_EQ(await(cache->cachedIds({QStringLiteral("still-") + kParty}, FileVariant::emoji)),
              QSet<QString>{QStringLiteral("still-") + kParty});
    CustomEmojiImages again(linksFor, server, [] { return QDateTime::currentDateTimeUtc(); }, cache);
    EXPECT_EQ(await(again.load(party, false)), stillPng());
    EXPECT_EQ(server->gets.size(), 1) << "the second loader read the cache";
    // A purged emoji is never fetched, cached or not.
    EXPECT_THROW(await(again.load(emoji(kGone, QStringLiteral("gone"), false, true), false)),
                 CustomEmojiImageMissing);
}

}  // namespace
}  // namespace vantery::test
