/*
 * Draws the small GIF icons as vector strokes, so they need no image files and take any size and
 * colour. Each shape is written in a 24 by 24 grid, which the painter's transform fits into the
 * caller's box.
 */
#include "vantery/features/gifs/presentation/gif_paint.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

namespace vantery::gifs {

void paintGifGlyph(QPainter &p, const QRectF &box, GifGlyph glyph, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale, and the grid's middle (12, 12) lands on the box's centre,
    // so a box that is not square does not distort the shape. A 20 by 20 box gives about 0.83, and
    // the pen shrinks with it from 1.8 to 1.5.
    const double s = std::min(box.width(), box.height()) / 24.0;
    p.translate(box.center().x() - 12 * s, box.center().y() - 12 * s);
    p.scale(s, s);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Ten points 36 degrees apart, with the outer radius at even steps and the inner at odd ones.
    // The first is the tip at (12, 3).
    auto star = [] {
        QPainterPath path;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.2 : 9.5;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
            i ? path.lineTo(pt) : path.moveTo(pt);
        }
        path.closeSubpath();
        return path;
    };
    switch (glyph) {
        case GifGlyph::brokenImage: {
            QPainterPath path;
            path.moveTo(4, 13);
            path.lineTo(4, 4);
            path.lineTo(20, 4);
            path.lineTo(20, 11);
            path.lineTo(16, 14);
            path.lineTo(12, 11);
            path.lineTo(8, 14);
            path.closeSubpath();
            p.drawPath(path);
            // A polyline is not closed by itself, so the list repeats its first point.
            p.drawPolyline(QPolygonF{{4, 17}, {8, 19}, {12, 16}, {16, 19}, {20, 16}, {20, 20}, {4, 20}, {4, 17}});
            break;
        }
        case GifGlyph::star:
            // The outline's pen stays on, so the filled star has the same outer size as the hollow
            // one.
            p.setBrush(color);
            p.drawPath(star());
            break;
        case GifGlyph::starOutline:
            p.drawPath(star());
            break;
        case GifGlyph::hourglass:
            p.drawPolyline(QPolygonF{{6, 3}, {18, 3}, {12, 12}, {18, 21}, {6, 21}, {12, 12}, {6, 3}});
            break;
        case GifGlyph::cloudOff: {
            QPainterPath path;
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 5, 16, 5, 17, 10);
            path.cubicTo(22, 10, 22, 18, 17, 18);
            path.closeSubpath();
            p.drawPath(path);
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            break;
        }
        case GifGlyph::error:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(12, 7), QPointF(12, 13));
            // The round cap turns this point into a dot as wide as the pen.
            p.drawPoint(QPointF(12, 16.5));
            break;
        case GifGlyph::openInFull:
            p.drawPolyline(QPolygonF{{14, 4}, {20, 4}, {20, 10}});
            p.drawLine(QPointF(20, 4), QPointF(13, 11));
            p.drawPolyline(QPolygonF{{10, 20}, {4, 20}, {4, 14}});
            p.drawLine(QPointF(4, 20), QPointF(11, 13));
            break;
        case GifGlyph::download:
            p.drawLine(QPointF(12, 4), QPointF(12, 15));
            p.drawPolyline(QPolygonF{{7, 10}, {12, 15}, {17, 10}});
            p.drawLine(QPointF(5, 20), QPointF(19, 20));
            break;
        case GifGlyph::search:
            p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
            p.drawLine(QPointF(15, 15), QPointF(20, 20));
            break;
        case GifGlyph::clearAll:
            p.drawLine(QPointF(6, 7), QPointF(20, 7));
            p.drawLine(QPointF(4, 12), QPointF(18, 12));
            p.drawLine(QPointF(2, 17), QPointF(16, 17));
            break;
    }
    // Gives the caller back its own pen, brush and transform.
    p.restore();
}

}  // namespace vantery::gifs
