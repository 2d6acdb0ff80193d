/*
 * Places items from left to right and starts a new row when the next one would pass the right
 * edge. One routine, arrange(), both measures the height for a width and sets the geometry, so the
 * two cannot disagree.
 */
#include "vantery/core/widgets/flow_layout.h"

#include <QtWidgets/QWidget>

namespace vantery {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing) : QLayout(parent), _h(hSpacing), _v(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt() returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem *item) { _items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

// Any item can have a row to itself, so the widest minimum is enough; the height for several rows
// comes from heightForWidth().
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : _items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : _items) {
        // A hidden widget takes no place in the rows.
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        const int w = std::min(hint.width(), std::max(area.width(), item->minimumSize().width()));
        // right() is the last pixel inside, hence the + 1. In a width of 100 with spacing 8, two
        // items of 46 fill the row exactly and stay together. An item at the row's start never
        // wraps, however wide.
        if (x > area.x() && x + w > area.right() + 1) {
            x = area.x();
            y += rowHeight + _v;
            rowHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), QSize(w, hint.height())));
        }
        x += w + _h;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace vantery
