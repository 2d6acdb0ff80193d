/*
 * Checks the decisions taken around a running embed without starting a web engine: where frames
 * may navigate, which messages are heard, when a link may leave the player, and how a press on a
 * link splits into tap and hold. The first two are plain functions of their arguments. The opener
 * and the recognizer keep state between calls, so their steps depend on the order shown, and time
 * moves only when the test moves it.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "tests/support/fake_time.h"
#include "vantery/features/link_previews/embed/embed_view.h"
#include "vantery/features/link_previews/presentation/tap_or_long_press.h"

namespace vantery::test {
namespace {

using link_previews::EmbedAllowlist;
using link_previews::GestureFact;

const QUrl kOrigin(QStringLiteral("https://embed.x.y"));

// The main frame may show just the root of the origin, with or without a query, so even another
// path there is refused. Sub-frames may use any path on the origin, about:blank and the provider's
// hosts over https. The same provider address is therefore refused in one row and allowed in
// another.
TEST(EmbedNavigation, MainFrameStaysOnTheHostPageAndFramesComeFromTheProvider) {
    const link_previews::EmbedProvider &yt = *EmbedAllowlist::compiledIn().provider(QStringLiteral("youtube"));
    const struct {
        const char *url;
        bool mainFrame;
        bool allowed;
    } cases[] = {
        {"https://embed.x.y/?p=youtube&id=x", true, true},
        {"https://embed.x.y", true, true},
        {"https://embed.x.y/other", true, false},
        {"https://www.youtube-nocookie.com/embed/x", true, false},
        {"file:///etc/passwd", true, false},
        {"https://www.youtube-nocookie.com/embed/x", false, true},
        {"http://www.youtube-nocookie.com/embed/x", false, false},
        {"https://evil.test/", false, false},
        {"about:blank", false, true},
        {"https://embed.x.y/any/path", false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(embed_rules::allowNavigation(QUrl(QString::fromLatin1(c.url)), c.mainFrame, kOrigin, yt), c.allowed)
            << c.url << " main=" << c.mainFrame;
    }
}

TEST(EmbedMessages, OnlyTheMainFrameOnTheOriginIsHeard) {
    const QJsonArray ready{QJsonObject{{QStringLiteral("vtyEmbed"), 1}, {QStringLiteral("type"), QStringLiteral("ready")}}};
    const QUrl page(QStringLiteral("https://embed.x.y/?p=youtube"));
    EXPECT_TRUE(embed_rules::acceptMessage(true, std::nullopt, page, ready, kOrigin));  // caller origin missing
    EXPECT_FALSE(embed_rules::acceptMessage(false, std::nullopt, page, ready, kOrigin));
    // Not knowing whether the sender is the main frame counts as a refusal here, whereas
    // isHostPage below accepts an unknown value and refuses only a definite no.
    EXPECT_FALSE(embed_rules::acceptMessage(std::nullopt, std::nullopt, page, ready, kOrigin));
    EXPECT_FALSE(embed_rules::acceptMessage(true, QUrl(QStringLiteral("https://evil.test")), page, ready, kOrigin));
    EXPECT_FALSE(embed_rules::acceptMessage(true, std::nullopt, QUrl(QStringLiteral("https://evil.test/")), ready, kOrigin));
    EXPECT_FALSE(embed_rules::acceptMessage(true, std::nullopt, page, QJsonArray{}, kOrigin));
    EXPECT_TRUE(embed_rules::isHostPage(page, std::nullopt, kOrigin));
    EXPECT_FALSE(embed_rules::isHostPage(page, false, kOrigin));
}

TEST(EmbedOutside, ShieldedPagesOpenOnlyRightAfterAPressAndAtMostOncePerSecond) {
    qint64 now = 100'000'000;
    // The clock is read through a reference, so adding to now moves the opener's time, counted in
    // microseconds.
    EmbedOutsideOpener opener([&now] { return now; });
    QList<QUrl> opened;
    const auto open = [&](QUrl u) {
        opened.append(u);
        return true;
    };
    const QUrl link(QStringLiteral("https://www.youtube.com/watch?v=x"));
    EXPECT_FALSE(opener.offer(link, GestureFact::unknown, true, open));  // shielded, no press
    // The press is at 100'000'000 and the first accepted offer at 101'500'000, inside the
    // two-second window. The offer at 102'000'000 comes 500'000 after that opening and is refused.
    // At 102'600'000 the gap is 1'100'000, so the remaining offers are judged on their own merits;
    // the press is too old by then, and the last one passes because the player is not shielded.
    opener.pressed();
    now += 1'500'000;
    EXPECT_TRUE(opener.offer(link, GestureFact::unknown, true, open));
    now += 500'000;
    EXPECT_FALSE(opener.offer(link, GestureFact::yes, false, open));  // within a second of the last
    now += 600'000;
    EXPECT_FALSE(opener.offer(QUrl(QStringLiteral("javascript:alert(1)")), GestureFact::yes, false, open));
    EXPECT_FALSE(opener.offer(link, GestureFact::no, false, open));  // a reported "no" decides
    EXPECT_TRUE(opener.offer(link, GestureFact::unknown, false, open));  // the user engaged the player
    // Refused offers never reach the callback, nor do they restart the one-second gap, as the last
    // offer shows.
    EXPECT_EQ(opened.size(), 2);
}

TEST(TapOrLongPress, HoldDecidesBetweenTheTwoActions) {
    auto time = std::make_shared<FakeTime>();
    TapOrLongPressRecognizer recognizer(time);
    int taps = 0, holds = 0, claims = 0;
    recognizer.tapAction = [&] { ++taps; };
    recognizer.longPressAction = [&] { ++holds; };
    recognizer.claimGesture = [&] { ++claims; };

    recognizer.tapDown();
    time->advance(std::chrono::milliseconds(299));
    recognizer.tap();
    EXPECT_EQ(std::tuple(taps, holds), std::tuple(1, 0));

    recognizer.tapDown();
    time->advance(std::chrono::milliseconds(300));
    recognizer.tap();  // released afterwards as a tap: still only the long press
    EXPECT_EQ(std::tuple(taps, holds, claims), std::tuple(1, 1, 1));

    recognizer.tapDown();  // a new press starts with the flag cleared
    EXPECT_FALSE(recognizer.longPressed());
    recognizer.tapCancel();
    // Going far past the hold time proves that the cancelled timer is dead.
    time->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(std::tuple(taps, holds), std::tuple(1, 1));
}

}  // namespace
}  // namespace vantery::test
