#pragma once

// The pending-actions glyph: a ring with three dots, for cards that wait for the member's answer
// (over the timeline and on the conversation's row).

class QColor;
class QPainter;
class QRectF;

namespace vantery {

void paintPendingGlyph(QPainter &painter, const QRectF &box, const QColor &color);

}  // namespace vantery
