/*
 * Draws the call glyphs as vector shapes on a grid of 24 by 24 units and turns them into icons.
 * paintCallGlyph fits that grid into the caller's box, sets the pen and picks the shapes; the
 * small helpers above it hold shapes that several glyphs share. They set no pen or brush of their
 * own, so they rely on the painter state prepared before the call. callIcon goes through
 * sharedGlyphIcon and hands it a callback that paints the glyph into pixmaps.
 */
#include "vantery/features/calls/presentation/call_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

#include "vantery/core/widgets/kit_icons.h"

namespace vantery::calls {

namespace {

void microphone(QPainter &p) {
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    QPainterPath arc;
    // Control points at y 19 pull the curve down only to y 17 at its middle, (11 + 3*19 + 3*19 +
    // 11) / 8, which is where the stem begins.
    arc.moveTo(5.5, 11);
    arc.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
    p.drawPath(arc);
    p.drawLine(QPointF(12, 17), QPointF(12, 21));
}

void camera(QPainter &p) {
    p.drawRoundedRect(QRectF(3, 7, 12, 10), 2, 2);
    p.drawPath(kitPolyline({{15, 10.5}, {21, 7.5}, {21, 16.5}, {15, 13.5}}, true));
}

void screen(QPainter &p) {
    p.drawRoundedRect(QRectF(3, 4.5, 18, 12), 1.5, 1.5);
    p.drawLine(QPointF(8, 20), QPointF(16, 20));
    p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
}

void slash(QPainter &p) { p.drawLine(QPointF(4, 3), QPointF(20, 21)); }

// The outline is closed, and the current brush decides whether it is filled: call and callEnd set
// one first, phoneSettings does not.
void handset(QPainter &p, bool down) {
    QPainterPath h;
    if (down) {
        h.moveTo(3, 14.5);
        h.cubicTo(3, 9, 21, 9, 21, 14.5);
        h.lineTo(17.5, 16.5);
        h.lineTo(15.5, 13);
        h.cubicTo(13, 12, 11, 12, 8.5, 13);
        h.lineTo(6.5, 16.5);
        h.closeSubpath();
    } else {
        h.moveTo(5, 3.5);
        h.lineTo(9, 3.5);
        h.lineTo(10.5, 8);
        h.lineTo(8, 10);
        h.cubicTo(9.2, 12.6, 11.4, 14.8, 14, 16);
        h.lineTo(16, 13.5);
        h.lineTo(20.5, 15);
        h.lineTo(20.5, 19);
        h.cubicTo(11, 20, 4, 13, 5, 3.5);
        h.closeSubpath();
    }
    p.drawPath(h);
}

}  // namespace

// Paints within the largest centred square of the box, so a glyph is never stretched. A box of 40
// by 24 gives side 24 and an origin 8 to the right of the box's left edge. The caller's painter
// state is restored at the end.
void paintCallGlyph(QPainter &painter, const QRectF &box, CallGlyph glyph, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    painter.translate(box.center() - QPointF(side / 2, side / 2));
    painter.scale(side / 24.0, side / 24.0);
    // The width is in grid units and scales with the glyph: 1.8 at side 24, 3.6 at side 48.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainter &p = painter;
    switch (glyph) {
        case CallGlyph::microphone: microphone(p); break;
        case CallGlyph::microphoneOff: microphone(p); slash(p); break;
        case CallGlyph::camera: camera(p); break;
        case CallGlyph::cameraOff: camera(p); slash(p); break;
        case CallGlyph::devices: {
            p.drawEllipse(QPointF(12, 12), 3, 3);
            for (int i = 0; i < 8; ++i) {
                // Restoring after each ray keeps the rotations from adding up, so ray i stands at
                // exactly 45 * i degrees.
                p.save();
                p.translate(12, 12);
                p.rotate(45.0 * i);
                p.drawLine(QPointF(0, -6.5), QPointF(0, -9));
                p.restore();
            }
            p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
            break;
        }
        case CallGlyph::shareScreen:
            screen(p);
            p.drawPath(kitPolyline({{9, 11}, {12, 8}, {15, 11}}));
            p.drawLine(QPointF(12, 8), QPointF(12, 13.5));
            break;
        case CallGlyph::stopShare:
            screen(p);
            p.drawLine(QPointF(9.5, 8), QPointF(14.5, 13));
            p.drawLine(QPointF(14.5, 8), QPointF(9.5, 13));
            break;
        case CallGlyph::chat:
        case CallGlyph::chatFilled: {
            QPainterPath b;
            b.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
            b.moveTo(8, 16.5);
            b.lineTo(7, 20.5);
            b.lineTo(12, 16.5);
            if (glyph == CallGlyph::chatFilled) p.setBrush(color);
            // simplified() merges bubble and tail into one outline; otherwise the bubble's lower
            // edge at y 16.5 would be stroked across the tail's root.
            p.drawPath(b.simplified());
            break;
        }
        case CallGlyph::more:
            p.setBrush(color);
            for (double x : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(x, 12), 1.4, 1.4);
            break;
        case CallGlyph::callEnd: p.setBrush(color); handset(p, true); break;
        case CallGlyph::call: p.setBrush(color); handset(p, false); break;
        case CallGlyph::speaker:
            p.drawPath(kitPolyline({{4, 9.5}, {8, 9.5}, {13, 5}, {13, 19}, {8, 14.5}, {4, 14.5}}, true));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock, so this runs from -60 to 60 degrees and opens away from the cone.
            p.drawArc(QRectF(11, 8, 8, 8), -60 * 16, 120 * 16);
            p.drawArc(QRectF(10, 5, 12, 14), -60 * 16, 120 * 16);
            break;
        case CallGlyph::sync:
            // The two arcs cover 30 to 180 and 210 to 360 degrees, leaving a 30 degree gap before
            // each.
            p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 150 * 16);
            p.drawArc(QRectF(5, 5, 14, 14), 210 * 16, 150 * 16);
            p.drawPath(kitPolyline({{16.5, 3.5}, {18.3, 8.4}, {13.3, 8.4}}));
            p.drawPath(kitPolyline({{7.5, 20.5}, {5.7, 15.6}, {10.7, 15.6}}));
            break;
        case CallGlyph::noNetwork:
            p.drawArc(QRectF(2, 5, 20, 16), 40 * 16, 100 * 16);
            p.drawArc(QRectF(6, 9, 12, 10), 40 * 16, 100 * 16);
            p.setBrush(color);
            p.drawEllipse(QPointF(12, 17.5), 1.2, 1.2);
            slash(p);
            break;
        case CallGlyph::phoneSettings:
            handset(p, false);
            // Set only after the handset is drawn, so the dots are filled while the handset stays
            // an outline.
            p.setBrush(color);
            for (double x : {14.0, 17.0, 20.0}) p.drawEllipse(QPointF(x, 6), 0.9, 0.9);
            break;
        case CallGlyph::close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case CallGlyph::notes:
            p.drawRoundedRect(QRectF(5, 3.5, 14, 17), 2, 2);
            for (double y : {8.5, 12.0, 15.5}) p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
            break;
        case CallGlyph::stopCircle:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawRect(QRectF(9, 9, 6, 6));
            break;
        case CallGlyph::error:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(12, 7), QPointF(12, 13));
            // The brush comes after the ring, which would otherwise be filled and hide the mark in
            // the same colour.
            p.setBrush(color);
            p.drawEllipse(QPointF(12, 16.5), 1, 1);
            break;
    }
    painter.restore();
}

namespace {
QIcon drawnCallIcon(CallGlyph glyph, const QColor &color, int size) {
    QIcon icon;
    // One pixmap for normal and one for doubled pixel density: size 20 gives 20 and 40 pixels a
    // side, both shown at 20.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        // A new pixmap's contents are undefined until it is filled.
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is changed and added to the icon.
            QPainter painter(&pixmap);
            paintCallGlyph(painter, QRectF(0, 0, size * scale, size * scale), glyph, color);
        }
        // Set after painting, because the box above is measured in device pixels; a ratio of 2 set
        // earlier would double the drawing and cut it off.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
}  // namespace

QIcon callIcon(CallGlyph glyph, const QColor &color, int size) {
    // The callback captures the arguments by reference, so it is valid only until this function
    // returns.
    return sharedGlyphIcon(GlyphFamily::calls, int(glyph), color, size, [&] { return drawnCallIcon(glyph, color, size); });
}

}  // namespace vantery::calls
