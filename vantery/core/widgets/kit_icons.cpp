/*
 * Draws the kit's glyphs from vector paths on a 24-unit grid and hands them out as icons, pixmaps
 * and a small widget. shapeOf gives a glyph's strokes and fills, and paintKitGlyph scales them
 * into a box; the icon makers and KitGlyphIcon paint through it. An icon from kitIcon has its
 * colour fixed in pixmaps, shared through one table, while one from themedKitIcon looks its colour
 * up at each paint from the widget it is anchored to. Two painters at the end draw a picture's
 * marks directly, at pixel sizes of their own.
 */
#include "vantery/core/widgets/kit_icons.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <cmath>
#include <utility>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"

namespace vantery {

namespace {

QPainterPath polyline(std::initializer_list<QPointF> points) { return kitPolyline(points); }

// The stroked lines of a glyph on its 24-unit grid, and any filled dots.
struct GlyphShape {
    // Stroked and never filled, so a closed outline stays hollow. The 1.8-unit pen reaches 0.9
    // past the path on either side.
    QPainterPath lines;
    // Filled without a stroke, so a dot of radius 1.2 is 2.4 units across and no more.
    QPainterPath dots;
};

// Y grows downwards, but arc angles are in degrees counter-clockwise from three o'clock, so a
// negative sweep runs clockwise on screen. The drawn paths keep between 2.5 and 21.5, so that the
// pen's half width still fits: 21.5 + 0.9 = 22.4 of 24.
GlyphShape shapeOf(KitGlyph glyph) {
    GlyphShape s;
    // There is no default: a glyph without a case leaves both paths empty and paints nothing, so a
    // new one needs its case here.
    switch (glyph) {
        case KitGlyph::back:
            s.lines = polyline({{19, 12}, {5, 12}});
            s.lines.addPath(polyline({{11, 6}, {5, 12}, {11, 18}}));
            break;
        case KitGlyph::close:
            s.lines = polyline({{6, 6}, {18, 18}});
            s.lines.addPath(polyline({{18, 6}, {6, 18}}));
            break;
        case KitGlyph::check: s.lines = polyline({{5, 12.5}, {10, 17.5}, {19, 7}}); break;
        case KitGlyph::lock:
            s.lines.addRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
            s.lines.moveTo(8, 11);
            s.lines.lineTo(8, 8);
            // The arc's box has its middle at (12, 8). Angle 180 is its left end (8, 8), where the
            // line before stopped, and -180 goes over the top to (16, 8). arcTo joins the current
            // point to the arc's start by a line, so the two have to meet.
            s.lines.arcTo(QRectF(8, 4, 8, 8), 180, -180);
            s.lines.lineTo(16, 11);
            s.dots.addEllipse(QPointF(12, 16), 1.2, 1.2);
            break;
        case KitGlyph::warning: {
            QPainterPath triangle = polyline({{12, 3.5}, {21.5, 20}, {2.5, 20}});
            // Closing joins the last corner to the first, which gives that corner the round join
            // of the others instead of two line ends.
            triangle.closeSubpath();
            s.lines = triangle;
            s.lines.addPath(polyline({{12, 9.5}, {12, 14}}));
            s.dots.addEllipse(QPointF(12, 17), 1.1, 1.1);
            break;
        }
        case KitGlyph::offline: {
            QPainterPath cloud;
            cloud.addEllipse(QRectF(3, 10, 8, 8));
            QPainterPath top;
            top.addEllipse(QRectF(7, 5, 10, 10));
            QPainterPath right;
            right.addEllipse(QRectF(13, 10, 8, 8));
            QPainterPath base;
            base.addRect(QRectF(7, 12, 10, 6));
            // The union drops the outlines where the circles cross, and the rectangle fills the
            // space between them down to y 18. The slash is added afterwards because a union works
            // on areas and a bare line has none.
            s.lines = cloud.united(top).united(right).united(base).simplified();
            s.lines.addPath(polyline({{3, 3}, {21, 21}}));
            break;
        }
        case KitGlyph::refresh:
            // arcMoveTo puts the pen on the circle first; without it arcTo would draw a line in
            // from the origin. The sweep of 290 from 60 ends at 350 and leaves a gap of 70
            // degrees, with the arrow head by its upper end near (15.5, 5.9).
            s.lines.arcMoveTo(QRectF(5, 5, 14, 14), 60);
            s.lines.arcTo(QRectF(5, 5, 14, 14), 60, 290);
            s.lines.addPath(polyline({{15.5, 3.5}, {15.5, 6.9}, {12.1, 6.9}}));
            break;
        case KitGlyph::upload:
            s.lines = polyline({{12, 19}, {12, 5}});
            s.lines.addPath(polyline({{6, 11}, {12, 5}, {18, 11}}));
            break;
        case KitGlyph::search:
            s.lines.addEllipse(QPointF(10.5, 10.5), 6, 6);
            s.lines.addPath(polyline({{15, 15}, {20, 20}}));
            break;
        case KitGlyph::add:
            s.lines = polyline({{12, 5}, {12, 19}});
            s.lines.addPath(polyline({{5, 12}, {19, 12}}));
            break;
        case KitGlyph::send: {
            QPainterPath plane = polyline({{3, 11}, {21, 3}, {13, 21}, {11, 13}});
            plane.closeSubpath();
            s.lines = plane;
            s.lines.addPath(polyline({{11, 13}, {21, 3}}));
            break;
        }
        case KitGlyph::mail:
            s.lines.addRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
            s.lines.addPath(polyline({{3.5, 7}, {12, 13}, {20.5, 7}}));
            break;
        case KitGlyph::openInFull:
            s.lines = polyline({{14, 4}, {20, 4}, {20, 10}});
            s.lines.addPath(polyline({{20, 4}, {13, 11}}));
            s.lines.addPath(polyline({{10, 20}, {4, 20}, {4, 14}}));
            s.lines.addPath(polyline({{4, 20}, {11, 13}}));
            break;
        case KitGlyph::pause:
            s.lines = polyline({{9, 5}, {9, 19}});
            s.lines.addPath(polyline({{15, 5}, {15, 19}}));
            break;
        case KitGlyph::openInNew:
            s.lines = polyline({{11, 5}, {5, 5}, {5, 19}, {19, 19}, {19, 13}});
            s.lines.addPath(polyline({{14, 4}, {20, 4}, {20, 10}}));
            s.lines.addPath(polyline({{20, 4}, {11, 13}}));
            break;
        case KitGlyph::person:
            s.lines.addEllipse(QPointF(12, 8), 4, 4);
            s.lines.moveTo(4.5, 20.5);
            // The box runs down to y 27, off the grid, but the arc takes just its upper half: from
            // (4.5, 20.5) over (12, 14) to (19.5, 20.5).
            s.lines.arcTo(QRectF(4.5, 14, 15, 13), 180, -180);
            break;
        case KitGlyph::personRemove:
            s.lines.addEllipse(QPointF(9.5, 8), 3.6, 3.6);
            s.lines.moveTo(3, 20.5);
            s.lines.arcTo(QRectF(3, 14, 13, 12), 180, -180);
            s.lines.addPath(polyline({{16.5, 10.5}, {21.5, 10.5}}));
            break;
        case KitGlyph::people:
            s.lines.addEllipse(QPointF(9, 8.5), 3.4, 3.4);
            s.lines.moveTo(2.5, 20.5);
            s.lines.arcTo(QRectF(2.5, 14.5, 13, 12), 180, -180);
            s.lines.addEllipse(QPointF(16.5, 9), 2.6, 2.6);
            s.lines.moveTo(17, 14.6);
            // A quarter arc, from the top at (17.25, 14.6) down to (21.5, 20.5). The left half of
            // this box would cut across the first figure's shoulders, which reach x 15.5.
            s.lines.arcTo(QRectF(13, 14.6, 8.5, 11.8), 90, -90);
            break;
        case KitGlyph::password:
            s.lines.addRoundedRect(QRectF(2.5, 7, 19, 10), 3, 3);
            for (const double x : {7.5, 12.0, 16.5}) s.dots.addEllipse(QPointF(x, 12), 1.4, 1.4);
            break;
        case KitGlyph::verified:
            s.lines.addEllipse(QPointF(12, 12), 8.5, 8.5);
            s.lines.addPath(polyline({{8, 12.3}, {11, 15.2}, {16.2, 9.3}}));
            break;
        case KitGlyph::tune:
            for (const double y : {7.0, 12.0, 17.0}) s.lines.addPath(polyline({{4, y}, {20, y}}));
            // Each knob's centre has the y of one of the lines above, 7, 12 or 17, so a line that
            // moves takes its knob's y along.
            s.dots.addEllipse(QPointF(9, 7), 2.2, 2.2);
            s.dots.addEllipse(QPointF(15.5, 12), 2.2, 2.2);
            s.dots.addEllipse(QPointF(7.5, 17), 2.2, 2.2);
            break;
        case KitGlyph::notifications:
            s.lines.moveTo(6.5, 16.5);
            s.lines.lineTo(6.5, 11);
            s.lines.arcTo(QRectF(6.5, 5, 11, 12), 180, -180);
            s.lines.lineTo(17.5, 16.5);
            s.lines.addPath(polyline({{4.5, 16.5}, {19.5, 16.5}}));
            s.lines.addPath(polyline({{12, 3.2}, {12, 5}}));
            // From the left end (10, 19.3) a positive sweep of 180 passes through the bottom to
            // (14, 19.3), which makes a bowl rather than an arch.
            s.lines.arcMoveTo(QRectF(10, 17.5, 4, 3.6), 180);
            s.lines.arcTo(QRectF(10, 17.5, 4, 3.6), 180, 180);
            break;
        case KitGlyph::video: {
            s.lines.addRoundedRect(QRectF(3, 7, 12, 10), 2, 2);
            QPainterPath lens = polyline({{15, 10.5}, {21, 7.5}, {21, 16.5}, {15, 13.5}});
            lens.closeSubpath();
            s.lines.addPath(lens);
            break;
        }
        case KitGlyph::key:
            s.lines.addEllipse(QPointF(7.5, 12), 4, 4);
            s.lines.addPath(polyline({{11.5, 12}, {21, 12}, {21, 15}}));
            s.lines.addPath(polyline({{17.5, 12}, {17.5, 14.5}}));
            break;
        case KitGlyph::robot:
            s.lines.addRoundedRect(QRectF(5, 8, 14, 11), 3, 3);
            s.lines.addPath(polyline({{12, 8}, {12, 5.2}}));
            s.lines.addPath(polyline({{3, 12}, {3, 15}}));
            s.lines.addPath(polyline({{21, 12}, {21, 15}}));
            s.dots.addEllipse(QPointF(12, 4), 1.3, 1.3);
            s.dots.addEllipse(QPointF(9.5, 13), 1.4, 1.4);
            s.dots.addEllipse(QPointF(14.5, 13), 1.4, 1.4);
            break;
        case KitGlyph::business:
            s.lines.addRect(QRectF(4, 4, 10, 16.5));
            s.lines.addPath(polyline({{14, 9}, {20, 9}, {20, 20.5}, {14, 20.5}}));
            for (const double y : {8.0, 12.0, 16.0}) {
                s.dots.addEllipse(QPointF(7.3, y), 1, 1);
                s.dots.addEllipse(QPointF(10.7, y), 1, 1);
            }
            s.dots.addEllipse(QPointF(17, 13), 1, 1);
            s.dots.addEllipse(QPointF(17, 16.5), 1, 1);
            break;
        case KitGlyph::reaction:
            s.lines.addEllipse(QPointF(12, 12), 8.5, 8.5);
            // 200 to 340 degrees passes through 270, the lowest point at y 16, so the ends turn
            // up; a negative sweep would go round over the top instead.
            s.lines.arcMoveTo(QRectF(7.5, 8.5, 9, 7.5), 200);
            s.lines.arcTo(QRectF(7.5, 8.5, 9, 7.5), 200, 140);
            s.dots.addEllipse(QPointF(9, 10), 1.2, 1.2);
            s.dots.addEllipse(QPointF(15, 10), 1.2, 1.2);
            break;
        case KitGlyph::shield: {
            QPainterPath shield;
            shield.moveTo(12, 3);
            shield.lineTo(19.5, 6);
            shield.lineTo(19.5, 11);
            // The two curves mirror each other about x 12: 19.5 answers 4.5, and 16 answers 8. A
            // change to one needs the same change to the other, or the sides stop matching.
            shield.cubicTo(19.5, 16, 16, 19.5, 12, 21);
            shield.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
            shield.lineTo(4.5, 6);
            shield.closeSubpath();
            s.lines = shield;
            break;
        }
        case KitGlyph::storage:
            // Each box is 4.5 tall and starts 5.75 below the last, which leaves a gap of 1.25: the
            // first ends at 8.5 and the next starts at 9.75. The dot at y + 2.25 sits at half
            // height.
            for (const double y : {4.0, 9.75, 15.5}) {
                s.lines.addRoundedRect(QRectF(4, y, 16, 4.5), 1.5, 1.5);
                s.dots.addEllipse(QPointF(7.2, y + 2.25), 0.9, 0.9);
            }
            break;
        case KitGlyph::apps:
            // Two by two squares of 6.5: 4 to 10.5 and 13.5 to 20, with a gap of 3 both ways.
            for (const double x : {4.0, 13.5}) {
                for (const double y : {4.0, 13.5}) s.lines.addRoundedRect(QRectF(x, y, 6.5, 6.5), 1.5, 1.5);
            }
            break;
        case KitGlyph::extension: {
            QPainterPath body;
            body.addRoundedRect(QRectF(4, 7.5, 12.5, 12.5), 1.5, 1.5);
            QPainterPath top;
            top.addEllipse(QPointF(10.25, 6), 2.4, 2.4);
            QPainterPath side;
            side.addEllipse(QPointF(18, 13.75), 2.4, 2.4);
            // Each circle reaches 0.9 into the body, the upper one from y 3.6 to 8.4 where the
            // body starts at 7.5. Without that overlap the union would leave it as a separate ring
            // instead of a bump on the outline.
            s.lines = body.united(top).united(side).simplified();
            break;
        }
        case KitGlyph::merge:
            s.lines = polyline({{7, 3.5}, {7, 20.5}});
            s.lines.moveTo(7, 7.5);
            s.lines.cubicTo(7, 12.5, 17, 11.5, 17, 16.5);
            s.lines.lineTo(17, 20.5);
            break;
        case KitGlyph::info:
            s.lines.addEllipse(QPointF(12, 12), 8.5, 8.5);
            s.lines.addPath(polyline({{12, 11}, {12, 16.5}}));
            s.dots.addEllipse(QPointF(12, 8), 1.2, 1.2);
            break;
        case KitGlyph::logout:
            s.lines = polyline({{10, 4}, {5, 4}, {5, 20}, {10, 20}});
            s.lines.addPath(polyline({{9.5, 12}, {20, 12}}));
            s.lines.addPath(polyline({{16, 8}, {20, 12}, {16, 16}}));
            break;
        case KitGlyph::tag: {
            QPainterPath tag = polyline({{4, 4}, {11.5, 4}, {20.5, 13}, {13, 20.5}, {4, 11.5}});
            tag.closeSubpath();
            s.lines = tag;
            s.dots.addEllipse(QPointF(8.2, 8.2), 1.4, 1.4);
            break;
        }
        case KitGlyph::gavel: {
            QPainterPath head = polyline({{5.5, 8.5}, {11.5, 2.5}, {16.5, 7.5}, {10.5, 13.5}});
            head.closeSubpath();
            s.lines = head;
            s.lines.addPath(polyline({{13.5, 10.5}, {20.5, 17.5}}));
            s.lines.addPath(polyline({{3.5, 20.5}, {12.5, 20.5}}));
            break;
        }
        case KitGlyph::flag: {
            s.lines = polyline({{6, 21}, {6, 3.5}});
            QPainterPath cloth = polyline({{6, 4}, {18.5, 4}, {15.5, 8.5}, {18.5, 13}, {6, 13}});
            s.lines.addPath(cloth);
            break;
        }
        case KitGlyph::phoneLock:
            s.lines.addRoundedRect(QRectF(4, 2.5, 10, 19), 2, 2);
            s.lines.addPath(polyline({{8, 18.5}, {10, 18.5}}));
            s.lines.addRoundedRect(QRectF(14.5, 13, 7, 6), 1, 1);
            s.lines.moveTo(16, 13);
            s.lines.arcTo(QRectF(16, 9.5, 4, 5), 180, -180);
            break;
        case KitGlyph::chevron: s.lines = polyline({{9.5, 6}, {15.5, 12}, {9.5, 18}}); break;
        case KitGlyph::chatBubble: {
            QPainterPath bubble = polyline({{4, 18.5}, {4, 6}, {20, 6}, {20, 16}, {8, 16}});
            bubble.closeSubpath();
            s.lines = bubble;
            break;
        }
        case KitGlyph::article:
            s.lines.addRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
            // The last row is cut short at 13 as the end of a paragraph. The exact comparison
            // holds because y is the very literal from the list.
            for (const double y : {8.5, 12.0, 15.5}) s.lines.addPath(polyline({{7.5, y}, {y == 15.5 ? 13.0 : 16.5, y}}));
            break;
        case KitGlyph::kanban:
            s.lines.addRoundedRect(QRectF(3.5, 4, 17, 16), 2, 2);
            // The dividers at 9.2 and 14.8 and the bars below go together: a bar is 2.8 wide and
            // stands 1.4 off a divider, as in 9.2 + 1.4 = 10.6 and 13.4 + 1.4 = 14.8.
            s.lines.addPath(polyline({{9.2, 4}, {9.2, 20}}));
            s.lines.addPath(polyline({{14.8, 4}, {14.8, 20}}));
            s.dots.addRect(QRectF(5, 6.5, 2.8, 6));
            s.dots.addRect(QRectF(10.6, 6.5, 2.8, 9));
            s.dots.addRect(QRectF(16.2, 6.5, 2.8, 4));
            break;
        case KitGlyph::numberedList:
            for (const double y : {7.0, 12.0, 17.0}) s.lines.addPath(polyline({{10, y}, {20, y}}));
            // The figures 1, 2 and 3 are short strokes rather than text, so they scale with the
            // glyph and need no font.
            s.lines.addPath(polyline({{4.5, 5.5}, {5.5, 5}, {5.5, 8.5}}));
            s.lines.addPath(polyline({{4.3, 10.8}, {6.6, 10.8}, {4.3, 13.2}, {6.7, 13.2}}));
            s.lines.addPath(polyline({{4.3, 15.8}, {6.6, 15.8}, {5.4, 17}, {6.6, 18.2}, {4.3, 18.2}}));
            break;
        case KitGlyph::bulletedList:
            for (const double y : {7.0, 12.0, 17.0}) {
                s.lines.addPath(polyline({{9.5, y}, {20, y}}));
                s.dots.addEllipse(QPointF(5.5, y), 1.6, 1.6);
            }
            break;
        case KitGlyph::running:
            s.lines.addEllipse(QPointF(14, 4.5), 1.8, 1.8);
            s.lines.addPath(polyline({{9, 9.5}, {12.5, 7.8}, {15.5, 9.5}, {17.5, 12}}));
            s.lines.addPath(polyline({{12.5, 7.8}, {11, 13.5}, {14.5, 16}, {13.5, 20.5}}));
            s.lines.addPath(polyline({{11, 13.5}, {8.5, 17.5}, {5, 17.5}}));
            break;
        case KitGlyph::newRelease: {
            // A rosette of eight points around a mark.
            s.lines = kitRingPath(QPointF(12, 12), 9, 6.6, 16, -M_PI / 2);
            s.lines.addPath(polyline({{12, 8.5}, {12, 13}}));
            s.dots.addEllipse(QPointF(12, 15.6), 1.1, 1.1);
            break;
        }
        case KitGlyph::tableChart:
            s.lines.addRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
            s.lines.addPath(polyline({{3.5, 9.5}, {20.5, 9.5}}));
            s.lines.addPath(polyline({{3.5, 14.5}, {20.5, 14.5}}));
            s.lines.addPath(polyline({{9.5, 9.5}, {9.5, 19.5}}));
            break;
        case KitGlyph::monthCalendar:
            s.lines.addRoundedRect(QRectF(3.5, 5, 17, 15), 2, 2);
            s.lines.addPath(polyline({{3.5, 9.5}, {20.5, 9.5}}));
            s.lines.addPath(polyline({{8, 3}, {8, 6.5}}));
            s.lines.addPath(polyline({{16, 3}, {16, 6.5}}));
            for (const double y : {13.0, 16.5})
                for (const double x : {7.5, 12.0, 16.5}) s.dots.addEllipse(QPointF(x, y), 1, 1);
            break;
        case KitGlyph::campaign: {
            QPainterPath horn = polyline({{3, 9.5}, {8, 9.5}, {14, 5.5}, {14, 18.5}, {8, 14.5}, {3, 14.5}});
            horn.closeSubpath();
            s.lines = horn;
            s.lines.addPath(polyline({{6, 14.5}, {7.5, 19.5}}));
            s.lines.addPath(polyline({{17, 12}, {21, 12}}));
            s.lines.addPath(polyline({{16.5, 7.5}, {19.5, 5.5}}));
            s.lines.addPath(polyline({{16.5, 16.5}, {19.5, 18.5}}));
            break;
        }
        case KitGlyph::bug:
            // A corner radius of 4.5 is half the width of 9, so both ends are half circles.
            s.lines.addRoundedRect(QRectF(7.5, 8.5, 9, 12), 4.5, 4.5);
            s.lines.moveTo(9.5, 8.5);
            s.lines.arcTo(QRectF(9.5, 5, 5, 7), 180, -180);
            s.lines.addPath(polyline({{10, 5.6}, {8.5, 3.5}}));
            s.lines.addPath(polyline({{14, 5.6}, {15.5, 3.5}}));
            s.lines.addPath(polyline({{12, 12}, {12, 20.5}}));
            for (const double y : {11.0, 14.5, 18.0}) {
                // The outer ends of the legs spread: the upper pair goes from 11 to 9.5, the
                // middle one stays level at 14.5, and the lower pair goes from 18 to 19.5.
                const double out = y == 14.5 ? 0 : (y < 14.5 ? -1.5 : 1.5);
                s.lines.addPath(polyline({{7.5, y}, {4, y + out}}));
                s.lines.addPath(polyline({{16.5, y}, {20, y + out}}));
            }
            break;
        case KitGlyph::lightBulb:
            s.lines.arcMoveTo(QRectF(6, 3, 12, 12), 240);
            // Starts at the lower left of the circle, about (9, 14.2), and goes clockwise over the
            // top to (15, 14.2). The lines then narrow to the neck, and closing draws the left
            // side back up to the start.
            s.lines.arcTo(QRectF(6, 3, 12, 12), 240, -300);
            s.lines.lineTo(14.5, 17.5);
            s.lines.lineTo(9.5, 17.5);
            s.lines.closeSubpath();
            s.lines.addPath(polyline({{9.5, 20.5}, {14.5, 20.5}}));
            break;
        case KitGlyph::feedback: {
            QPainterPath bubble = polyline({{4, 20}, {4, 5}, {20, 5}, {20, 16}, {8, 16}});
            bubble.closeSubpath();
            s.lines = bubble;
            s.lines.addPath(polyline({{12, 8}, {12, 11.3}}));
            s.dots.addEllipse(QPointF(12, 13.5), 1.1, 1.1);
            break;
        }
        case KitGlyph::schedule:
            s.lines.addEllipse(QRectF(3.5, 3.5, 17, 17));
            s.lines.addPath(polyline({{12, 7.5}, {12, 12}, {15, 14}}));
            break;
        case KitGlyph::error:
            s.lines.addEllipse(QRectF(3.5, 3.5, 17, 17));
            s.lines.addPath(polyline({{12, 7.5}, {12, 13}}));
            s.dots.addEllipse(QPointF(12, 16.3), 1.1, 1.1);
            break;
        case KitGlyph::linkOff:
            s.lines.moveTo(10, 8);
            s.lines.lineTo(7, 8);
            // From the top (7, 8) the positive sweep bulges left to (7, 16); the other half uses
            // -180 to bulge right. The space between x 10 and 14 is left open for the break.
            s.lines.arcTo(QRectF(3, 8, 8, 8), 90, 180);
            s.lines.lineTo(10, 16);
            s.lines.moveTo(14, 8);
            s.lines.lineTo(17, 8);
            s.lines.arcTo(QRectF(13, 8, 8, 8), 90, -180);
            s.lines.lineTo(14, 16);
            s.lines.addPath(polyline({{4, 4}, {20, 20}}));
            break;
        case KitGlyph::forwardToInbox:
            s.lines = polyline({{13, 19}, {3.5, 19}, {3.5, 5}, {20.5, 5}, {20.5, 12.5}});
            s.lines.addPath(polyline({{3.5, 5.5}, {12, 11.5}, {20.5, 5.5}}));
            s.lines.addPath(polyline({{15, 18}, {21, 18}}));
            s.lines.addPath(polyline({{18.5, 15.5}, {21, 18}, {18.5, 20.5}}));
            break;
        case KitGlyph::thumbUp:
            s.lines.addRoundedRect(QRectF(3, 10, 4, 10), 1, 1);
            s.lines.addPath(polyline({{7, 10}, {11, 3.5}, {12.5, 3.5}, {13.5, 5}, {12.5, 9.5}, {19, 9.5}, {20.5, 11},
                                      {18.5, 19}, {17, 20}, {7, 20}}));
            break;
        case KitGlyph::checkCircle:
            s.lines.addEllipse(QRectF(3.5, 3.5, 17, 17));
            s.lines.addPath(polyline({{8, 12.3}, {11, 15.3}, {16.5, 9}}));
            break;
        case KitGlyph::copy:
            s.lines.addRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
            s.lines.addPath(polyline({{8, 16.5}, {4, 16.5}, {4, 3.5}, {15.5, 3.5}, {15.5, 8}}));
            break;
        case KitGlyph::doNotDisturb:
            s.lines.addEllipse(QRectF(3.5, 3.5, 17, 17));
            s.lines.addPath(polyline({{7.5, 12}, {16.5, 12}}));
            break;
        case KitGlyph::block:
            s.lines.addEllipse(QRectF(3.5, 3.5, 17, 17));
            s.lines.addPath(polyline({{6, 18}, {18, 6}}));
            break;
        case KitGlyph::mouse:
            s.lines.addRoundedRect(QRectF(6.5, 3, 11, 18), 5.5, 5.5);
            s.lines.addPath(polyline({{6.5, 10}, {17.5, 10}}));
            s.lines.addPath(polyline({{12, 3}, {12, 10}}));
            break;
        case KitGlyph::insights:
            // The three dots below sit on this line's bends and its end, so their points repeat
            // the ones here and have to move with them.
            s.lines.addPath(polyline({{3.5, 17.5}, {8.5, 11.5}, {12.5, 14.5}, {19, 6.5}}));
            s.lines.addPath(polyline({{3.5, 20.5}, {20.5, 20.5}}));
            s.dots.addEllipse(QPointF(8.5, 11.5), 1.5, 1.5);
            s.dots.addEllipse(QPointF(12.5, 14.5), 1.5, 1.5);
            s.dots.addEllipse(QPointF(19, 6.5), 1.5, 1.5);
            break;
        case KitGlyph::document: {
            QPainterPath page = polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
            page.closeSubpath();
            s.lines = page;
            s.lines.addPath(polyline({{14, 3}, {14, 8}, {19, 8}}));
            s.lines.addPath(polyline({{9, 13}, {16, 13}}));
            s.lines.addPath(polyline({{9, 17}, {16, 17}}));
            break;
        }
    }
    return s;
}

}  // namespace

// No points give an empty path, and a single one just places the pen and draws nothing. The first
// point must be a moveTo, as a lineTo would start from the origin.
QPainterPath kitPolyline(std::initializer_list<QPointF> points, bool closed) {
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first) path.moveTo(p);
        else path.lineTo(p);
        first = false;
    }
    if (closed) path.closeSubpath();
    return path;
}

// `corners` counts outer and inner ones together and should be even: with 5, corners 0 and 4 would
// both be outer and lie side by side at the seam. Angles are in radians, unlike those of arcTo,
// and grow clockwise on screen because y points down. Equal radii give a regular polygon, and a
// count of 0 an empty path.
QPainterPath kitRingPath(QPointF centre, double outer, double inner, int corners, double startAngle) {
    QPainterPath path;
    for (int i = 0; i < corners; ++i) {
        const double angle = startAngle + i * 2 * M_PI / corners;
        const double r = i % 2 ? inner : outer;
        const QPointF at(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0) path.moveTo(at);
        else path.lineTo(at);
    }
    path.closeSubpath();
    return path;
}

// Uses the largest square centred in the box and leaves the painter's state as it was. In a box of
// 48 by 30 at the origin the side is 30 and the scale 1.25, and the grid starts at (9, 0), so its
// middle (12, 12) lands on (24, 15).
void paintKitGlyph(QPainter &painter, const QRectF &box, KitGlyph glyph, const QColor &color) {
    const double side = qMin(box.width(), box.height());
    if (side <= 0) return;
    const double scale = side / 24.0;
    // Calls on a QTransform apply to a point in reverse order, so it is scaled first and moved
    // afterwards. That is why the shift is given in the box's units.
    QTransform t;
    t.translate(box.center().x() - 12 * scale, box.center().y() - 12 * scale);
    t.scale(scale, scale);
    const GlyphShape shape = shapeOf(glyph);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The path is mapped and the painter is not scaled, so the pen has to be scaled by hand: at a
    // side of 20 it is 1.5 wide. A transform already on the painter still applies, which the
    // mirroring in KitGlyphIcon relies on.
    painter.setPen(QPen(color, 1.8 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(t.map(shape.lines));
    if (!shape.dots.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(t.map(shape.dots));
    }
    painter.restore();
}

namespace {

// Makes four pixmaps, normal and disabled at one and two times the size: for 20 these are 20 and
// 40 pixels wide.
QIcon drawnKitIcon(KitGlyph glyph, const QColor &color, int size) {
    // The style's own disabled tint barely changes a grey glyph, so a disabled control would
    // look pressable; the disabled form is drawn faint instead.
    QColor faint = color;
    faint.setAlphaF(color.alphaF() * 0.38f);
    QIcon icon;
    for (const int ratio : {1, 2}) {
        for (const auto &[mode, ink] : {std::pair{QIcon::Normal, color}, std::pair{QIcon::Disabled, faint}}) {
            QPixmap pixmap(size * ratio, size * ratio);
            pixmap.fill(Qt::transparent);
            {
                // The block ends the painter before the pixmap is changed and handed to the icon.
                QPainter p(&pixmap);
                paintKitGlyph(p, QRectF(0, 0, size * ratio, size * ratio), glyph, ink);
            }
            // Set after painting, since the box above is in raw pixels. Set earlier, it would make
            // the painter count in logical units, and a glyph at ratio 2 would be drawn twice too
            // large for its pixmap.
            pixmap.setDevicePixelRatio(ratio);
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

}  // namespace

// Calls `make` just when the table has no entry, so the icon may depend on nothing beyond family,
// glyph, colour and size; anything else would come back as it was for the first caller. The table
// has no lock, so calls belong on one thread.
QIcon sharedGlyphIcon(GlyphFamily family, int glyph, const QColor &color, int size, const std::function<QIcon()> &make) {
    using Key = std::pair<quint64, quint64>;
    // Emptied with the application, while pixmaps may still be let go of.
    static QHash<Key, QIcon> *made = [] {
        auto *hash = new QHash<Key, QIcon>();
        // The routine reads `made` when it runs, long after the assignment. The hash itself is
        // never deleted, so a late call finds an empty table and not a dangling pointer.
        qAddPostRoutine([] { made->clear(); });
        return hash;
    }();
    // Family takes the top 16 bits, glyph the next 24 and size the low 24, so family 1, glyph 5,
    // size 20 is 1 << 48 | 5 << 24 | 20. The masks keep a negative or oversized value out of its
    // neighbour's bits. The colour part includes alpha, so a faint and a full colour do not share
    // an entry.
    const Key key{quint64(quint16(family)) << 48 | quint64(quint32(glyph) & 0xffffff) << 24 | quint64(quint32(size) & 0xffffff),
                  quint64(color.rgba64())};
    if (const auto it = made->constFind(key); it != made->constEnd()) return *it;
    // Glyphs and theme colours are few; a caller inventing colours cannot grow it past this.
    if (made->size() >= 1024) made->clear();
    // Handed out by value: icons share their data, so one in use outlives a clearing of the table.
    return *made->insert(key, make());
}

// The colour stays as given when the theme changes; a caller that keeps the icon across such a
// change wants themedKitIcon.
QIcon kitIcon(KitGlyph glyph, const QColor &color, int size) {
    return sharedGlyphIcon(GlyphFamily::kit, int(glyph), color, size, [&] { return drawnKitIcon(glyph, color, size); });
}

namespace {

// Paints its glyph when asked, in the colour its anchor has then: nothing tinted is kept.
class ThemedGlyphEngine final : public QIconEngine {
public:
    // The colour is taken once here, so there is one to paint with even if the anchor dies before
    // the first paint. Without an anchor the glyph stays black.
    ThemedGlyphEngine(const QWidget *anchor, KitGlyph glyph, std::function<QColor(const QWidget &)> ink, int size)
        : _anchor(anchor), _glyph(glyph), _ink(std::move(ink)), _size(size) {
        if (anchor) _last = _ink(*anchor);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        // Looked up again at each paint, which is how a theme change reaches the icon. Once the
        // anchor is gone, the last colour found goes on being used.
        if (_anchor) _last = _ink(*_anchor);
        // A copy is made faint, never _last itself: with the anchor gone, repeated disabled paints
        // would otherwise fade it from 0.38 to 0.14 and on.
        QColor ink = _last;
        // As kitIcon: the style's disabled tint barely changes a grey glyph.
        if (mode == QIcon::Disabled) ink.setAlphaF(ink.alphaF() * 0.38f);
        paintKitGlyph(*painter, QRectF(rect), _glyph, ink);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pixmap;
    }
    // The scale is not needed, as the glyph is drawn from its paths at the size asked for and no
    // stored pixmap is enlarged.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(_size, _size)}; }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("vantery-kit-glyph"); }
    // The copy keeps the same anchor, colour function and last colour, so it follows the theme as
    // the first one does.
    QIconEngine *clone() const override { return new ThemedGlyphEngine(*this); }

private:
    // A QPointer, because an icon can be copied about and outlive the widget it takes its colour
    // from.
    QPointer<const QWidget> _anchor;
    KitGlyph _glyph;
    // Runs on each paint while the anchor lives, so it should be cheap and hold nothing that can
    // die before the icon does.
    std::function<QColor(const QWidget &)> _ink;
    int _size;
    QColor _last = Qt::black;
};

}  // namespace

// The icon takes ownership of the engine.
QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, std::function<QColor(const QWidget &)> ink, int size) {
    return QIcon(new ThemedGlyphEngine(anchor, glyph, std::move(ink), size));
}

QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, ColorRole role, int size) {
    return themedKitIcon(anchor, glyph, [role](const QWidget &w) { return AppTheme::resolve(&w)->color(role); }, size);
}

// A widget's palette answers for the state the widget is in, so a disabled anchor may already give
// a paler colour before the disabled mode thins it further.
QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, QPalette::ColorRole role, int size) {
    return themedKitIcon(anchor, glyph, [role](const QWidget &w) { return w.palette().color(role); }, size);
}

KitGlyphIcon::KitGlyphIcon(KitGlyph glyph, ColorRole role, int size, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _role(role) {
    setFixedSize(size, size);
    // Clicks and hovering pass through to the widget below, so a glyph laid on a row or button
    // does not take its presses.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KitGlyphIcon::setRole(ColorRole role) {
    if (role == _role) return;
    _role = role;
    update();
}

// The theme is asked at each paint, so a repaint is enough to pick up new colours and none is
// stored. The disabled alpha is set to 0.38 outright here, not multiplied as in the icons, which
// comes to the same for an opaque colour.
void KitGlyphIcon::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QColor ink = AppTheme::resolve(this)->color(_role);
    if (!isEnabled()) ink.setAlphaF(0.38f);
    // Marks that point along the line of reading turn round with it.
    if (layoutDirection() == Qt::RightToLeft && (_glyph == KitGlyph::chevron || _glyph == KitGlyph::back)) {
        // Moving and then flipping sends x to width - x: at a width of 24 the chevron's tip goes
        // from 15.5 to 8.5. Without the move the glyph would land left of the widget, out of
        // sight.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    paintKitGlyph(painter, QRectF(rect()), _glyph, ink);
}

// Names match exactly, case included, and an unknown or empty one gives nullopt, which leaves the
// fallback to the caller. Some glyphs have two names, such as "mail" and "e-mail", and others,
// such as the chevron, have none here and cannot be had by name.
std::optional<KitGlyph> kitGlyphNamed(const QString &name) {
    static const QHash<QString, KitGlyph> names{
        {QStringLiteral("person"), KitGlyph::person},
        {QStringLiteral("person-remove"), KitGlyph::personRemove},
        {QStringLiteral("people"), KitGlyph::people},
        {QStringLiteral("password"), KitGlyph::password},
        {QStringLiteral("verified"), KitGlyph::verified},
        {QStringLiteral("lock"), KitGlyph::lock},
        {QStringLiteral("tune"), KitGlyph::tune},
        {QStringLiteral("notifications"), KitGlyph::notifications},
        {QStringLiteral("video"), KitGlyph::video},
        {QStringLiteral("key"), KitGlyph::key},
        {QStringLiteral("robot"), KitGlyph::robot},
        {QStringLiteral("business"), KitGlyph::business},
        {QStringLiteral("reaction"), KitGlyph::reaction},
        {QStringLiteral("shield"), KitGlyph::shield},
        {QStringLiteral("privacy"), KitGlyph::shield},
        {QStringLiteral("offline"), KitGlyph::offline},
        {QStringLiteral("storage"), KitGlyph::storage},
        {QStringLiteral("apps"), KitGlyph::apps},
        {QStringLiteral("extension"), KitGlyph::extension},
        {QStringLiteral("merge"), KitGlyph::merge},
        {QStringLiteral("info"), KitGlyph::info},
        {QStringLiteral("e-mail"), KitGlyph::mail},
        {QStringLiteral("mail"), KitGlyph::mail},
        {QStringLiteral("logout"), KitGlyph::logout},
        {QStringLiteral("tag"), KitGlyph::tag},
        {QStringLiteral("gavel"), KitGlyph::gavel},
        {QStringLiteral("phone-lock"), KitGlyph::phoneLock},
        {QStringLiteral("document"), KitGlyph::document},
        {QStringLiteral("update"), KitGlyph::refresh},
        {QStringLiteral("open-in-new"), KitGlyph::openInNew},
    };
    const auto it = names.constFind(name);
    if (it == names.constEnd()) return std::nullopt;
    return *it;
}

// `draw` gets the label's pixel ratio and has to size its pixmap and set the ratio on it by
// itself, as the result goes into the label untouched. It is kept for later theme changes, so what
// it captures must last as long as the label. The cast relies on followTheme passing back the
// widget it was given.
void setThemedPixmap(QLabel *label, ColorRole role, std::function<QPixmap(const QColor &, qreal dpr)> draw) {
    followTheme(label, [role, draw = std::move(draw)](QWidget *w) {
        static_cast<QLabel *>(w)->setPixmap(draw(AppTheme::resolve(w)->color(role), w->devicePixelRatioF()));
    });
}

void setThemedKitIcon(QLabel *label, KitGlyph glyph, ColorRole role, int size) {
    // The ratio goes unused because kitIcon already holds pixmaps at one and two times the size,
    // and QIcon picks between them.
    setThemedPixmap(label, role, [glyph, size](const QColor &color, qreal) { return kitIcon(glyph, color, size).pixmap(size, size); });
}

// The button is its own anchor and the colour is found at paint time, so unlike the label this
// needs no followTheme. The button's icon size is not changed here; `size` is just what the icon
// reports as available.
void setThemedKitIcon(QAbstractButton *button, KitGlyph glyph, ColorRole role, int size) {
    button->setIcon(themedKitIcon(button, glyph, role, size));
}

// The mark is 24 by 18 whatever the box, and nothing clips it, so a smaller box is overrun. In a
// box of 100 by 60 at the origin the frame goes from (38, 21) to (62, 39), and the slash from its
// lower left to its upper right corner.
void paintBrokenImage(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    p.drawRoundedRect(QRectF(c.x() - 12, c.y() - 9, 24, 18), 3, 3);
    p.drawLine(c + QPointF(-12, 9), c + QPointF(12, -9));
    p.restore();
}

// Sits 6 in from the picture's left and bottom edges. For text 22 wide and 14 high the badge is 32
// by 16, and on a picture of 200 by 100 at the origin its top left corner is (6, 78).
void paintGifBadge(QPainter &p, const QRectF &picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Built from the application's default font, not the painter's, so the badge looks alike
    // whatever the caller drew before.
    QFont font;
    font.setPixelSize(11);
    font.setBold(true);
    const QFontMetricsF fm(font);
    const QString text = QStringLiteral("GIF");
    const QSizeF size(fm.horizontalAdvance(text) + 10, fm.height() + 2);
    const QRectF badge(picture.left() + 6, picture.bottom() - 6 - size.height(), size.width(), size.height());
    QPainterPath path;
    path.addRoundedRect(badge, 4, 4);
    // Black at 153 of 255, or 60 percent, under white text: the badge lies on a picture and not on
    // a themed surface, so it takes no theme colours.
    p.fillPath(path, QColor(0, 0, 0, 153));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
    p.restore();
}

}  // namespace vantery
