/*
 * Checks the dot's measures and colours as plain numbers, then renders dots of both sizes in one
 * strip and samples pixels of a grabbed one.
 */
#include "vantery/features/status/presentation/presence_badge.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>

#include "vantery/core/widgets/avatars.h"

namespace vantery {
namespace {

TEST(PresenceDot, MeasuresOfASmallDot) {
    const auto g = PresenceDotGeometry::of(12);
    EXPECT_DOUBLE_EQ(g.inner, 8);
    EXPECT_DOUBLE_EQ(g.barWidth, 5.2);
    EXPECT_DOUBLE_EQ(g.barHeight, 2);
    EXPECT_DOUBLE_EQ(g.iconSize, 6.4);
    // Size 5 leaves an inner size of 1, where the minimum decides the bar's height.
    EXPECT_DOUBLE_EQ(PresenceDotGeometry::of(5).barHeight, 1.5) << "the bar is at least 1.5 high";
    EXPECT_EQ(dotColor(DotLook::busy), 0xFFC62828u);
    EXPECT_EQ(dotColor(DotLook::outOfOffice), 0xFF8E24AAu);
}

TEST(PresenceDot, DrawsEveryLook) {
    QWidget strip;
    strip.setStyleSheet(QStringLiteral("background: white"));
    auto *row = new QHBoxLayout(&strip);
    std::vector<PresenceDot *> dots;
    for (int size : {12, 16}) {
        for (DotLook look : {DotLook::active, DotLook::away, DotLook::busy, DotLook::outOfOffice, DotLook::inCall}) {
            for (bool dnd : {false, true}) {
                auto *dot = new PresenceDot(DotState{look, dnd}, valueName(look), size);
                row->addWidget(dot);
                dots.push_back(dot);
            }
        }
    }
    // A member avatar with its dot one pixel outside the corner.
    auto *avatar = new InitialsAvatar(QStringLiteral("Ann Carl"), 16);
    auto *holder = new QWidget;
    avatar->setParent(holder);
    avatar->resize(avatar->sizeHint());
    auto *badgeDot =
        new PresenceDot(DotState{DotLook::busy, false}, QStringLiteral("Busy"), 12, std::nullopt, true, holder);
    // For an avatar 16 wide this is 16 + 1 - 12 = 5, so the dot covers 5 to 17 and ends one pixel
    // outside.
    badgeDot->move(avatar->width() + 1 - 12, avatar->height() + 1 - 12);
    // A child widget is clipped to its parent, so the holder needs the extra pixel on both axes.
    holder->setFixedSize(avatar->size() + QSize(1, 1));
    row->addWidget(holder);
    strip.resize(strip.sizeHint());
    strip.show();
    EXPECT_EQ(dots.front()->toolTip(), QStringLiteral("active"));
    // The busy dot's centre is white (the bar), its ring edge is the fill colour.
    const QImage busy = dots[4]->grab().toImage();
    // The inner loop adds two dots for a look: active takes 0 and 1, away 2 and 3, so index 4 is
    // the busy dot of size 12 without dnd.
    EXPECT_EQ(QColor(busy.pixel(6, 6)), QColor(Qt::white));
    // The inner disc starts at row 2 and the centred bar at row 5, so row 3 shows the fill.
    EXPECT_EQ(QColor(busy.pixel(6, 3)).rgb(), QColor::fromRgba(dotColor(DotLook::busy)).rgb());
}

}  // namespace
}  // namespace vantery
