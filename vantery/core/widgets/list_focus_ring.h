#pragma once

class QAbstractItemView;
class QPainter;
class QRectF;
class QWidget;

namespace vantery {

// Draws the keyboard's ring around `rect` of a painted list's viewport (the current row's
// place), while the ring shows; lists call it after painting their rows.
void paintListFocusRing(QAbstractItemView *view, const QRectF &rect, double radius);
// The same ring around a part `widget` paints itself (a tab of a strip), with its painter.
void paintPartFocusRing(QPainter &painter, const QWidget *widget, const QRectF &rect, double radius);

}  // namespace vantery
