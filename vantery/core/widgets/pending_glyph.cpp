/*
 * Draws a ring with three dots in a row, scaled to the shorter side of the box and centred in it,
 * and hands the painter back in the state it came.
 */
#include "vantery/core/widgets/pending_glyph.h"

#include <QtGui/QPainter>
#include <algorithm>

namespace vantery {

void paintPendingGlyph(QPainter &painter, const QRectF &box, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const QRectF ring(box.center().x() - side / 2 + 1, box.center().y() - side / 2 + 1, side - 2, side - 2);
    QPen pen(color, std::max<qreal>(1.2, side / 12));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // At side 42 the centres lie 10 apart and each dot is 9.33 wide, so they just miss touching.
    const qreal dot = side / 9;
    for (int i = -1; i <= 1; ++i) {
        painter.drawEllipse(QPointF(ring.center().x() + i * side / 4.2, ring.center().y()), dot, dot);
    }
    painter.restore();
}

}  // namespace vantery
