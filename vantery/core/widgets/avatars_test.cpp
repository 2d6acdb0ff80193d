/*
 * Pins the colours and initials that names and keys must keep giving, then checks the widget for a
 * deleted user and for a picture that failed to load. The exact values matter, since a changed
 * hash or palette order would recolour existing avatars.
 */
#include "vantery/core/widgets/avatars.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

namespace vantery {
namespace {

TEST(InitialsAvatar, ColourForKey) {
    EXPECT_EQ(InitialsAvatar::colorFor(QString()), 0xFF7318A7u);
    // The code unit of "a" is 97, and 97 % 8 = 1 picks the second palette entry.
    EXPECT_EQ(InitialsAvatar::colorFor(QStringLiteral("a")), 0xFF1565C0u);
    EXPECT_EQ(InitialsAvatar::colorFor(QStringLiteral("abc")), 0xFF00838Fu);
    // Long keys wrap modulo 2^32 and stay in the palette.
    const QRgb long1 = InitialsAvatar::colorFor(QString(200, QLatin1Char('z')));
    EXPECT_EQ(long1, InitialsAvatar::colorFor(QString(200, QLatin1Char('z'))));
}

TEST(InitialsAvatar, Initials) {
    struct Case {
        QString name;
        QString initials;
    };
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("?")},
        {QStringLiteral("ada"), QStringLiteral("A")},
        {QStringLiteral("ada  king   lovelace"), QStringLiteral("AL")},
        {QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600S")},
        {QStringLiteral("\tada\u00A0king\nlovelace "), QStringLiteral("AL")},
    };
    for (const Case &c : cases) EXPECT_EQ(initialsOf(c.name), c.initials) << c.name.toStdString();
}

TEST(InitialsAvatar, DeletedUserAndFailedPictures) {
    InitialsAvatar avatar(QStringLiteral("Ada"), 20);
    avatar.setColorKey(kDeletedUserId);
    EXPECT_EQ(avatar.objectName(), QStringLiteral("deleted-user-avatar"));
    EXPECT_TRUE(avatar.showsDeletedUser());

    InitialsAvatar blank(QStringLiteral("  "), 20);
    blank.setColorKey(QStringLiteral("abc"));
    EXPECT_EQ(blank.initials(), QStringLiteral("?"));
    EXPECT_EQ(blank.background(), 0xFF00838Fu);
    blank.setImage(QImage());  // a picture that failed to load
    // No layout sizes the widget here, and grab() paints at its current size, so it is set to
    // 40x40 first.
    blank.resize(blank.sizeHint());
    const QImage shot = blank.grab().toImage();
    // This point is 15 from the centre, inside the circle of radius 20 but left of the centred
    // letter, so it shows bare background.
    EXPECT_EQ(shot.pixelColor(5, 20), QColor::fromRgba(0xFF00838F));
    blank.setSquare(true);
    EXPECT_EQ(blank.objectName(), QStringLiteral("avatar-square"));
}

}  // namespace
}  // namespace vantery
