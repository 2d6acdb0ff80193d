#pragma once

// Where a popup opened under a control goes so that it stays inside the control's window: it
// opens at `at` (global) and moves left, or up, as far as the window's edge needs.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace vantery {

inline QPoint popupInsideWindow(const QWidget *anchor, QPoint at, QSize size) {
    const QWidget *window = anchor ? anchor->window() : nullptr;
    if (!window) return at;
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    QPoint placed = at;
    placed.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    if (at.y() + size.height() > area.bottom() + 1) placed.setY(std::max(area.top(), area.bottom() + 1 - size.height()));
    return placed;
}

// Opens `menu` under `anchor`, kept inside the anchor's window (a button at the window's end no
// longer hangs its menu past the edge).
inline void popupUnder(QMenu *menu, const QWidget *anchor) {
    const QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    menu->popup(popupInsideWindow(anchor, at, menu->sizeHint()));
}

}  // namespace vantery
