/*
 * Exercises the icon code from path text to painted pixels: the parser, the stored glyph geometry,
 * the grid-to-box transform, then the widget's fallbacks and the painting. Each test builds its
 * own input, so they can run in any order. The geometry tests need no widget, while the last one
 * sets a theme on a parent and reads the icon's resolved values after each change.
 */
#include "vantery/core/widgets/line_dot_icon.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "vantery/core/theme/app_theme.h"

namespace vantery {
namespace {

TEST(ParseSvgPath, MovesLinesAndRejectsOtherCommands) {
    // The second pair repeats the command, and a repeated M draws a line, so one letter gives a
    // move and a line.
    const QPainterPath path = parseSvgPath(QStringLiteral("M1 2 3 4"));
    ASSERT_EQ(path.elementCount(), 2);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(1, 2));
    EXPECT_TRUE(path.elementAt(1).isLineTo());
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(3, 4));

    // In turn: a relative command, numbers with no command, a curve outside the subset, and
    // numbers after Z, which takes none and so cannot repeat.
    for (const char *bad : {"m1 2", "1 2", "M1 2Q3 4", "M1 2Z 3 4"}) {
        try {
            parseSvgPath(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const SvgPathFormatError &e) {
            EXPECT_STREQ(e.what(), "Unsupported path command") << bad;
            EXPECT_EQ(e.source(), QString::fromLatin1(bad));
        }
    }
    EXPECT_EQ(parseSvgPath(QStringLiteral("M0 0H5V6"), true).fillRule(), Qt::OddEvenFill);
    EXPECT_EQ(parseSvgPath(QStringLiteral("M0 0H5V6")).currentPosition(), QPointF(5, 6));
}

TEST(ParseSvgPath, ArcsReachTheirEndAndBulgeTheRightWay) {
    // A half circle from (0, 10) to (20, 10), radius 10, clockwise on screen: it passes (10, 0).
    const QPainterPath arc = parseSvgPath(QStringLiteral("M0 10A10 10 0 0 1 20 10"));
    EXPECT_NEAR(arc.currentPosition().x(), 20, 1e-9);
    // The opposite sweep would bulge down to y = 20 and leave the top at 10.
    EXPECT_NEAR(arc.boundingRect().top(), 0, 0.05);
    // The ends lie 6 apart, twice the radius, so each arc is a half circle; were both on one side,
    // the height would be 3.
    const QPainterPath circle = parseSvgPath(QStringLiteral("M2 5A3 3 0 1 0 8 5A3 3 0 1 0 2 5Z"));
    EXPECT_NEAR(circle.boundingRect().width(), 6, 0.05);
    EXPECT_NEAR(circle.boundingRect().height(), 6, 0.05);
}

TEST(LineDotIcon, EveryGlyphParsesAndFitsTheGrid) {
    // A glyph placed after settings in the enum would escape this loop.
    for (int g = 0; g <= int(LineDotGlyph::settings); ++g) {
        const LineDotPaths &paths = lineDotPaths(static_cast<LineDotGlyph>(g));
        EXPECT_FALSE(paths.lines.isEmpty()) << g;
        EXPECT_TRUE(paths.under || paths.over) << g;
        EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(paths.lines.boundingRect())) << g;
    }
    EXPECT_TRUE(lineDotPaths(LineDotGlyph::dms).over.has_value());
    EXPECT_EQ(&lineDotPaths(LineDotGlyph::work), &lineDotPaths(LineDotGlyph::work));
}

TEST(LineDotIcon, ScalesToTheShorterSideAndCentres) {
    // The scale is 32/24, so the grid is 32 wide and the 16 left over splits into 8 on each side.
    const QTransform t = lineDotTransform(QSizeF(48, 32));
    EXPECT_DOUBLE_EQ(t.m11(), 32.0 / 24.0);
    EXPECT_DOUBLE_EQ(t.m22(), 32.0 / 24.0);
    EXPECT_DOUBLE_EQ(t.dx(), 8);
    EXPECT_DOUBLE_EQ(t.dy(), 0);
}

TEST(LineDotIcon, SizeColourAndAccentFallBack) {
    QWidget holder;
    AppTheme::applyTo(&holder, AppTheme::dark());
    auto *icon = new LineDotIcon(LineDotGlyph::channels, &holder);
    EXPECT_EQ(icon->resolvedSize(), 24);
    holder.setProperty("iconSize", 18);
    EXPECT_EQ(icon->resolvedSize(), 18);
    icon->setIconSize(40);
    EXPECT_EQ(icon->sizeHint(), QSize(40, 40));
    EXPECT_EQ(icon->resolvedAccent(), QColor::fromRgba(AppTheme::iconAccentOnDark(AppTheme::kDefaultSeed)));
    EXPECT_EQ(icon->resolvedColor(), AppTheme::dark()->color(ColorRole::onSurface));
    // The icon already exists here, so its accent must be looked up at each call.
    AppTheme::applyTo(&holder, AppTheme::light());
    EXPECT_EQ(icon->resolvedAccent(), QColor::fromRgba(AppTheme::iconAccentOnLight(AppTheme::kDefaultSeed)));
    EXPECT_EQ(icon->focusPolicy(), Qt::NoFocus);

    // The accent fill lands inside the hash sign's square.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintLineDot(painter, QRectF(0, 0, 48, 48), LineDotGlyph::channels, Qt::black, Qt::red);
    painter.end();
    // At scale 2 this pixel starts at grid point (12, 12); pure red means no line or blended edge
    // touches it.
    EXPECT_EQ(image.pixelColor(24, 24), QColor(Qt::red));
}

}  // namespace
}  // namespace vantery
