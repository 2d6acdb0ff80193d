/*
 * Checks how custom emoji pictures are loaded, decoded and animated, with no network and with
 * clocks moved by hand. The fixture answers the loader's link requests itself and hands it a
 * download client that records every request, so the tests mostly change `now`, `expiresAt` or
 * `unknown` and then count the entries in `asked` and `gets`. The player tests put
 * CustomEmojiPlayers on top of the same loader. The downloaded bytes are not a picture, so those
 * tests look at slots and requests instead of drawn frames.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/focus/app_focus.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"

namespace vantery::test {
namespace {

// The body repeats the requested path, as in "picture:/still/1", so a test can tell from the bytes
// which link was fetched.
class CountingDownloads final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        gets.append(request.url);
        HttpResponse r;
        r.status = 200;
        r.body = QByteArray("picture:") + request.url.path().toUtf8();
        co_return r;
    }
    QList<QUrl> gets;
};

// Holds everything the loader depends on. A test changes these fields between calls, and the
// loader sees the change because its callbacks read the fixture directly.
struct ImagesTest : ::testing::Test {
    QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // One entry per call to the link source, holding that call's ids: the length counts batches,
    // not emoji.
    QList<QStringList> asked;
    // Put on every link answered from then on; when empty, the links carry no expiry.
    std::optional<QDateTime> expiresAt;
    // Ids in this set are left out of the answer altogether, which is how the loader learns that
    // an emoji has no links.
    QSet<QString> unknown;
    std::shared_ptr<CountingDownloads> downloads = std::make_shared<CountingDownloads>();
    std::shared_ptr<CustomEmojiImages> images;

    // Every test gets a new loader, so links remembered in one test cannot change the counts in
    // another.
    void SetUp() override {
        images = std::make_shared<CustomEmojiImages>(
            [this](QStringList ids) { return answer(std::move(ids)); }, downloads, [this] { return now; });
    }
    // The loader calls back into this fixture: loads a player started may still hold it, so it
    // must be gone before the fixture is.
    void TearDown() override {
        // The weak pointer does not keep the loader alive. Resetting the fixture's own pointer may
        // leave other owners, so events run until the last one has let go.
        std::weak_ptr<CustomEmojiImages> held = images;
        images.reset();
        ASSERT_TRUE(processUntil([&] { return held.expired(); }));
    }
    QCoro::Task<QHash<QString, CustomEmojiUrls>> answer(QStringList ids) {
        asked.append(ids);
        QHash<QString, CustomEmojiUrls> out;
        for (const QString &id : ids) {
            if (!unknown.contains(id)) {
                out.insert(id, CustomEmojiUrls{QUrl(QStringLiteral("https://cdn.invalid/still/") + id),
                                               QUrl(QStringLiteral("https://cdn.invalid/anim/") + id), expiresAt});
            }
        }
        co_return out;
    }
    // The id decides the name and the keys, so two calls with one id describe the same picture.
    static CustomEmoji emoji(const QString &id, bool animated = false) {
        CustomEmoji e;
        e.id = id;
        e.name = QStringLiteral("e_") + id;
        e.animated = animated;
        e.stillKey = QStringLiteral("still/") + id;
        if (animated) {
            e.animKey = QStringLiteral("anim/") + id;
        }
        return e;
    }
};

TEST_F(ImagesTest, TwoViewsOfOnePictureDownloadOnce) {
    // Both loads are requested before either is awaited, so one download and one link request have
    // to serve the two.
    auto a = images->load(emoji(QStringLiteral("1")), false);
    auto b = images->load(emoji(QStringLiteral("1")), false);
    EXPECT_EQ(await(std::move(a)), QByteArray("picture:/still/1"));
    EXPECT_EQ(await(std::move(b)), QByteArray("picture:/still/1"));
    EXPECT_EQ(downloads->gets.size(), 1);
    EXPECT_EQ(asked.size(), 1);

    // The still picture serves a still emoji asked animated; the animated one its own link.
    EXPECT_EQ(await(images->load(emoji(QStringLiteral("2")), true)), QByteArray("picture:/still/2"));
    EXPECT_EQ(await(images->load(emoji(QStringLiteral("3"), true), true)), QByteArray("picture:/anim/3"));

    CustomEmoji purged = emoji(QStringLiteral("4"));
    purged.purgedAt = now;
    // The two refusals below have different causes: the purged emoji would have had links, while
    // "5" gets none. Neither may reach the download client.
    const qsizetype before = downloads->gets.size();
    EXPECT_THROW(await(images->load(purged, false)), CustomEmojiImageMissing);
    unknown.insert(QStringLiteral("5"));
    EXPECT_THROW(await(images->load(emoji(QStringLiteral("5")), false)), CustomEmojiImageMissing);
    EXPECT_EQ(downloads->gets.size(), before);
}

TEST_F(ImagesTest, LinksAreAskedInBatchesAndKeptUntilShortlyBeforeExpiry) {
    // All 250 requests are made before the first is awaited, so that the loader can gather them.
    // It asks for at most 100 ids at a time, which gives 100, 100 and 50.
    std::vector<QCoro::Task<std::optional<CustomEmojiUrls>>> tasks;
    for (int i = 0; i < 250; ++i) {
        tasks.push_back(images->urlsOf(QString::number(i)));
    }
    for (auto &t : tasks) {
        EXPECT_TRUE(await(std::move(t)));
    }
    QList<qsizetype> sizes;
    for (const QStringList &batch : asked) {
        sizes.append(batch.size());
    }
    EXPECT_EQ(sizes, (QList<qsizetype>{100, 100, 50}));

    // Links expiring in 15 minutes are used for 5.
    asked.clear();
    expiresAt = now.addSecs(15 * 60);
    await(images->urlsOf(QStringLiteral("x")));
    // A link is dropped 10 minutes before it expires. One with 900 seconds left is still reused
    // after 299 and asked for again at 300, hence one request and then two.
    now = now.addSecs(5 * 60 - 1);
    await(images->urlsOf(QStringLiteral("x")));
    EXPECT_EQ(asked.size(), 1);
    now = now.addSecs(1);
    await(images->urlsOf(QStringLiteral("x")));
    EXPECT_EQ(asked.size(), 2);

    // No links: not asked again for 5 minutes; links without expiry: kept 2 hours.
    asked.clear();
    unknown.insert(QStringLiteral("gone"));
    EXPECT_FALSE(await(images->urlsOf(QStringLiteral("gone"))));
    // The missing answer is itself remembered: one second short of the five minutes, the count of
    // requests is still one.
    now = now.addSecs(299);
    EXPECT_FALSE(await(images->urlsOf(QStringLiteral("gone"))));
    EXPECT_EQ(asked.size(), 1);
    expiresAt.reset();
    await(images->urlsOf(QStringLiteral("plain")));
    now = now.addSecs(7199);
    await(images->urlsOf(QStringLiteral("plain")));
    // One request was for "gone" and one for "plain"; the second read of "plain", one second short
    // of two hours, added none.
    EXPECT_EQ(asked.size(), 2);
}

TEST(GifAnimationBudgetTest, TheTwentyFifthWaitsForAFreeSlot) {
    GifAnimationBudget budget(24);
    // Only the addresses matter: the budget tells its holders apart by pointer, and the values are
    // never read.
    int holders[25];
    for (int i = 0; i < 24; ++i) {
        EXPECT_TRUE(budget.request(&holders[i]));
    }
    // All 24 slots are out, so a yes here means that a holder asking again keeps its slot and does
    // not need another.
    EXPECT_TRUE(budget.request(&holders[0]));
    EXPECT_FALSE(budget.request(&holders[24]));
    int told = 0;
    QObject::connect(&budget, &GifAnimationBudget::changed, [&] { ++told; });
    budget.release(&holders[3]);
    budget.release(&holders[24]);  // never held: nobody is told
    EXPECT_EQ(told, 0);  // told on a later turn, never inside the release
    ASSERT_TRUE(processUntil([&] { return told == 1; }));
    EXPECT_TRUE(budget.request(&holders[24]));
    // Gives a late notice time to arrive. The count stays at one, so neither taking a slot nor the
    // release by a stranger is announced.
    drainEvents();
    EXPECT_EQ(told, 1);
}

TEST(CustomEmojiDecodeTest, DecodesAtTheDrawnSize) {
    // The size is the drawn size times the screen's pixel ratio, kept between 1 and 256: 40 × 2
    // gives 80, 200 × 2 would be 400 and is cut to 256, and 0.2 is raised to 1.
    EXPECT_EQ(customEmojiDecodeSize(40, 2), 80);
    EXPECT_EQ(customEmojiDecodeSize(200, 2), 256);
    EXPECT_EQ(customEmojiDecodeSize(0.2, 1), 1);
    QImage big(600, 300, QImage::Format_ARGB32);
    big.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    // The longer side is fitted to 80 and the proportions are kept, so 600 by 300 becomes 80 by
    // 40.
    const QImage small = decodeCustomEmoji(png, 80);
    EXPECT_EQ(small.size(), QSize(80, 40));
    EXPECT_TRUE(decodeCustomEmoji(QByteArray("not a picture"), 80).isNull());
    const std::optional<PictureFacts> facts = readPictureFacts(png);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->frames, 1);
    EXPECT_EQ(facts->width, 600);
    EXPECT_FALSE(readPictureFacts(QByteArray("nope")));
    // A tiny file that claims a vast canvas is refused before decoding.
    QByteArray huge = png;
    // In a PNG the width and height fill bytes 16 to 23, after the signature and the first chunk's
    // length and type. Both become 65535 here.
    huge.replace(16, 8, QByteArray::fromHex("0000ffff0000ffff"));
    EXPECT_FALSE(readPictureFacts(huge));
    EXPECT_TRUE(decodeCustomEmoji(huge, 80).isNull());
}

TEST_F(ImagesTest, AStillThatFailsIsAskedAgainOnlyAfterAPause) {
    // The fake's bytes are no picture: every decode fails.
    CustomEmojiPlayers players(images, std::make_shared<GifAnimationBudget>(24), nullptr);
    qint64 clock = 0;
    // The players measure the pause with this millisecond clock, which is separate from the
    // loader's `now`.
    players.setClock([&] { return clock; });
    int place = 0;
    // Events run after each paint, so that a load started by one paint can finish and fail before
    // the next.
    const auto paintTimes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(players.frame(emoji(QStringLiteral("s")), 44, &place, true).isNull());
            drainEvents();
        }
    };
    paintTimes(20);
    EXPECT_EQ(downloads->gets.size(), 1);
    // Stops one millisecond short of the pause, then reaches it exactly. The five paints after
    // that add a single request, because the new failure starts a new pause.
    clock += CustomEmojiPlayers::kRetryFailedMs - 1;
    paintTimes(5);
    EXPECT_EQ(downloads->gets.size(), 1);
    clock += 1;
    paintTimes(5);
    EXPECT_EQ(downloads->gets.size(), 2);
}

}  // namespace
}  // namespace vantery::test

namespace vantery::test {
namespace {

// Focus and looking change together while the window stays visible, so the tests show that
// visibility alone does not keep emoji playing.
class FakeFocus final : public AppFocus {
public:
    bool isFocused() const override { return looking; }
    bool isVisible() const override { return true; }
    bool isLooking() const override { return looking; }
    // The value changes before the listeners are told, so they read the new state.
    void set(bool on) {
        looking = on;
        notifyListeners();
    }
    bool looking = true;
};

TEST_F(ImagesTest, PlacesAnimateWithinTheBudgetAndOnlyWhileLookedAt) {
    auto budget = std::make_shared<GifAnimationBudget>(24);
    auto focus = std::make_shared<FakeFocus>();
    CustomEmojiPlayers players(images, budget, focus);
    int places[30];
    // Paints 30 places that share three emoji. Places below `visibleFrom` are reported as out of
    // view; the address of each array element identifies its place.
    auto paintAll = [&](int visibleFrom) {
        for (int i = 0; i < 30; ++i) {
            players.frame(emoji(QString::number(i % 3), true), 44, &places[i], i >= visibleFrom);
        }
    };
    paintAll(0);
    EXPECT_EQ(budget->held(), 24);
    // One player per picture and size, however many places show it.
    EXPECT_EQ(players.playerCount(), 3);
    // Ten playing places scroll away: the six waiting ones get slots on the next paint.
    paintAll(10);
    // Places 0 to 9 come first in the loop and give up their slots, so places 24 to 29 find free
    // ones in the same pass. With 10 to 23 still playing, that makes 14 + 6 = 20.
    EXPECT_EQ(budget->held(), 20);
    // The slots must go back on the focus notice itself, with no paint in between; the paint after
    // it must not take them again.
    focus->set(false);
    EXPECT_EQ(budget->held(), 0);
    paintAll(0);
    EXPECT_EQ(budget->held(), 0);
    focus->set(true);
    // Focus is back, so only this switch can keep the count at zero. It is set outside the players
    // and has to be turned off again before the last checks.
    setAnimationsDisabled(true);
    paintAll(0);
    EXPECT_EQ(budget->held(), 0);
    setAnimationsDisabled(false);
    paintAll(0);
    EXPECT_EQ(budget->held(), 24);
    // A still emoji never takes a slot.
    int still;
    players.frame(emoji(QStringLiteral("s")), 44, &still, true);
    EXPECT_FALSE(players.isPlaying(&still));
    EXPECT_EQ(budget->held(), 24);
}

}  // namespace
}  // namespace vantery::test
