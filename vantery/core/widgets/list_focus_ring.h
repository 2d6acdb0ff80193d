#pragma once

class QAbstractItemView;
class QRectF;

namespace vantery {

// Draws the keyboard's ring around `rect` of a painted list's viewport (the current row's
// place), while the ring shows; lists call it after painting their rows.
void paintListFocusRing(QAbstractItemView *view, const QRectF &rect, double radius);

}  // namespace vantery
