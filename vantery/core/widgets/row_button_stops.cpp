/*
 * Keeps the keyboard's place among painted buttons as a row key and a button index, and looks it
 * up afresh whenever it is needed. focusIn() and move() build the list of stops, pick one and
 * store it through set(); at() turns the stored pair back into a row number.
 */
#include "vantery/core/widgets/row_button_stops.h"

#include <QtWidgets/QAbstractScrollArea>

#include "vantery/core/widgets/painted_parts_accessible.h"

namespace vantery {

// With row 1 current, two usable buttons in row 0 and one in row 1, the stops are {0,0}, {0,1},
// {1,-1}, {1,0}.
QList<std::pair<int, int>> RowButtonStops::stops() const {
    QList<std::pair<int, int>> out;
    const int current = _rows.current();
    const int rows = _rows.count();
    for (int r = 0; r < rows; ++r) {
        if (r == current) out.append({r, -1});
        const int n = _rows.buttons(r);
        for (int b = 0; b < n; ++b)
            if (!_rows.takes || _rows.takes(r, b)) out.append({r, b});
    }
    return out;
}

std::pair<int, int> RowButtonStops::at() const {
    if (_key.isEmpty() || _button < 0) return {-1, -1};
    const int rows = _rows.count();
    for (int r = 0; r < rows; ++r) {
        if (_rows.key(r) != _key) continue;
        // Gone from its row, or greyed since (offline): the keyboard is back on the row.
        if (_button >= _rows.buttons(r) || (_rows.takes && !_rows.takes(r, _button))) return {-1, -1};
        return {r, _button};
    }
    return {-1, -1};
}

void RowButtonStops::clear() {
    _key.clear();
    _button = -1;
}

void RowButtonStops::set(std::pair<int, int> stop) {
    // A row stop is stored as no button, so it follows the current row.
    if (stop.second < 0) return clear();
    _key = _rows.key(stop.first);
    _button = stop.second;
}

void RowButtonStops::focusIn(int reason) {
    if (reason == Qt::MouseFocusReason) return clear();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return;
    const QList<std::pair<int, int>> all = stops();
    if (all.isEmpty()) return clear();
    set(reason == Qt::TabFocusReason ? all.first() : all.last());
}

bool RowButtonStops::move(bool next) {
    const QList<std::pair<int, int>> all = stops();
    const std::pair<int, int> here = at();
    const int at = int(all.indexOf(here.first >= 0 ? here : std::pair<int, int>{_rows.current(), -1}));
    // Without a current row, Tab starts at the first stop and Backtab at the last. An empty list
    // gives 0 or -1, both out of range, so the focus leaves.
    const int to = at < 0 ? (next ? 0 : int(all.size()) - 1) : at + (next ? 1 : -1);
    if (to < 0 || to >= all.size()) {
        clear();
        return false;
    }
    set(all[to]);
    return true;
}

bool RowButtonStops::tabWithin(QAbstractScrollArea *view, bool next) {
    if (!view->hasFocus() || !view->isVisible() || !view->isEnabled()) return false;
    const bool moved = move(next);
    view->viewport()->update();
    if (moved) paintedPartFocused(view);
    return moved;
}

}  // namespace vantery
