/*
 * Lays out, paints and hit-tests a table whose leading rows and columns stay put while the rest
 * scrolls beneath them. The extents are summed into start offsets, and painting, hit-testing and
 * the scroll ranges all work from those sums together with the pinned counts. Geometry is worked
 * out left to right and mirrored at the end, while points from the mouse are mirrored first.
 * Extents have to be set before the pinned counts, which are clamped to them. Screen readers are
 * served the keyed cells in sight through the same geometry.
 */
#include "vantery/core/widgets/pinned_grid.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QScrollBar>
#include <algorithm>

#include "vantery/core/widgets/painted_parts_accessible.h"

namespace vantery {

namespace {
// Returns one entry more than there are extents: {100, 50} gives {0, 100, 150}, so the last entry
// is the total and entry i + 1 is where i ends. Extents must not be negative, since the binary
// searches over these sums need them sorted.
QList<int> starts(const QList<int> &extents) {
    QList<int> out;
    out.reserve(extents.size() + 1);
    int at = 0;
    out.append(0);
    for (int e : extents) out.append(at += e);
    return out;
}

// A reader meets the grid as a table of the cells in sight: each named as painted, a header
// cell as a header, a check cell as a ticked box or not, and each pressed as a click on it.
void registerCellsForReaders() {
    const auto grid = [](const QWidget &w) -> const PinnedGrid & { return static_cast<const PinnedGrid &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::Table;
    parts.count = [grid](const QWidget &w) { return int(grid(w).visibleCells().size()); };
    // An index is a place in the list of cells in sight at this moment, rebuilt on each call, so
    // scrolling can change which cell it means. Past the end, value() gives row -1 and column -1,
    // which the text and check callbacks then receive.
    parts.name = [grid](const QWidget &w, int i) { return grid(w).cellText(grid(w).visibleCells().value(i).first); };
    parts.rect = [grid](const QWidget &w, int i) {
        const QRect r = grid(w).visibleCells().value(i).second;
        return QRect(grid(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [grid](const QWidget &w, int i) {
        const PinnedGridCell cell = grid(w).visibleCells().value(i).first;
        // Tests that there is a check state, not that it is ticked, so an unticked box is still a
        // check box. Coming first, it also wins over the header role in a pinned row.
        if (grid(w).cellChecked(cell)) return QAccessible::CheckBox;
        return cell.row < grid(w).pinnedRows() ? QAccessible::ColumnHeader : QAccessible::Cell;
    };
    parts.selected = [grid](const QWidget &w, int i) {
        return grid(w).cellChecked(grid(w).visibleCells().value(i).first) == Qt::Checked;
    };
    parts.mixed = [grid](const QWidget &w, int i) {
        return grid(w).cellChecked(grid(w).visibleCells().value(i).first) == Qt::PartiallyChecked;
    };
    // The keyboard's row: its first cell that is not a check box claims the focus.
    parts.current = [grid](const QWidget &w) {
        const int row = grid(w).currentRow();
        if (row < 0) return -1;
        const auto cells = grid(w).visibleCells();
        for (int i = 0; i < cells.size(); ++i)
            if (cells[i].first.row == row && !grid(w).cellChecked(cells[i].first)) return i;
        return -1;
    };
    parts.press = [](QWidget &w, int i) {
        // Later, as a click arrives: what the cell opens must not hold the reader's call.
        QPointer<PinnedGrid> g(static_cast<PinnedGrid *>(&w));
        const std::pair<PinnedGridCell, QRect> part = g->visibleCells().value(i);
        if (part.second.isEmpty()) return;
        const PinnedGridCell cell = part.first;
        const QPoint at = g->viewport()->mapToGlobal(part.second.center());
        QMetaObject::invokeMethod(
            g.data(), [g, cell, at] {
                if (g) Q_EMIT g->cellClicked(cell, Qt::NoModifier, at);
            },
            Qt::QueuedConnection);
    };
    registerPaintedParts("vantery::PinnedGrid", std::move(parts));
}
}  // namespace

PinnedGrid::PinnedGrid(QWidget *parent) : QAbstractScrollArea(parent) {
    static const bool readable = [] {
        registerCellsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then skips clearing the viewport, so paintEvent has to fill every pixel itself, also when
    // there are no cells.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setSingleStep(24);
    // Without extents the sums still hold their leading 0, because updateBars() calls last() on
    // them and that needs a non-empty list.
    _columnStarts = _rowStarts = {0};
}

void PinnedGrid::setColumnWidths(QList<int> widths) {
    _columnWidths = std::move(widths);
    _columnStarts = starts(_columnWidths);
    updateBars();
    viewport()->update();
}

void PinnedGrid::setRowHeights(QList<int> heights) {
    _rowHeights = std::move(heights);
    _rowStarts = starts(_rowHeights);
    updateBars();
    viewport()->update();
}

// The counts are clamped to the extents known at the time of the call: pinning one row before any
// heights are set leaves none pinned.
void PinnedGrid::setPinned(int rows, int columns) {
    _pinnedRows = std::clamp(rows, 0, int(_rowHeights.size()));
    _pinnedColumns = std::clamp(columns, 0, int(_columnWidths.size()));
    updateBars();
    viewport()->update();
}

void PinnedGrid::setLineColors(QColor rowLine, QColor pinnedLine) {
    _rowLine = rowLine;
    _pinnedLine = pinnedLine;
    viewport()->update();
}

int PinnedGrid::pinnedWidth() const { return _columnStarts.value(_pinnedColumns); }
int PinnedGrid::pinnedHeight() const { return _rowStarts.value(_pinnedRows); }
int PinnedGrid::bodyHeight() const { return std::max(0, viewport()->height() - pinnedHeight()); }

// The bars cover only the scrolled part. Five columns of 100 with one pinned in a viewport of 302
// leave 400 of content in 202 of view, so the range ends at 198. Must run after any change of
// extents, pinned counts or viewport size.
void PinnedGrid::updateBars() {
    const int contentW = _columnStarts.last() - pinnedWidth();
    const int contentH = _rowStarts.last() - pinnedHeight();
    const int viewW = std::max(0, viewport()->width() - pinnedWidth());
    const int viewH = bodyHeight();
    horizontalScrollBar()->setRange(0, std::max(0, contentW - viewW));
    horizontalScrollBar()->setPageStep(std::max(1, viewW));
    verticalScrollBar()->setRange(0, std::max(0, contentH - viewH));
    verticalScrollBar()->setPageStep(std::max(1, viewH));
}

int PinnedGrid::columnX(int column) const {
    const int x = _columnStarts[column];
    return column < _pinnedColumns ? x : x - horizontalScrollBar()->value();
}

int PinnedGrid::rowY(int row) const {
    const int y = _rowStarts[row];
    return row < _pinnedRows ? y : y - verticalScrollBar()->value();
}

int PinnedGrid::mirrored(int x, int w) const {
    return layoutDirection() == Qt::RightToLeft ? viewport()->width() - x - w : x;
}

// The overlap test is done in logical coordinates, before mirroring. The result is the whole cell,
// not its visible part: scrolled by 50, column 1 of 100-wide columns with one pinned comes back as
// x 50 to 149, though the pinned column hides it up to 99.
QRect PinnedGrid::cellRect(const PinnedGridCell &cell) const {
    if (cell.row < 0 || cell.row >= rowCount() || cell.column < 0 || cell.column >= columnCount()) return {};
    const int w = _columnWidths[cell.column], h = _rowHeights[cell.row];
    const int x = columnX(cell.column), y = rowY(cell.row);
    QRect visible(0, 0, viewport()->width(), viewport()->height());
    // Scrolled cells hide under the pinned ones.
    if (cell.column >= _pinnedColumns) visible.setLeft(pinnedWidth());
    if (cell.row >= _pinnedRows) visible.setTop(pinnedHeight());
    const QRect logical(x, y, w, h);
    if (!logical.intersects(visible)) return {};
    return QRect(mirrored(x, w), y, w, h);
}

// The last start not beyond y is the row. With rows of 40, y 40 gives row 1, as a boundary belongs
// to the row it opens, and a row of height 0 is never hit. Below the pinned band the scroll offset
// is added first; past the last row the answer is -1.
int PinnedGrid::rowAtY(int y) const {
    if (y < pinnedHeight()) {
        const auto it = std::upper_bound(_rowStarts.begin(), _rowStarts.begin() + _pinnedRows + 1, y);
        return int(it - _rowStarts.begin()) - 1;
    }
    const int logical = y + verticalScrollBar()->value();
    const auto it = std::upper_bound(_rowStarts.begin(), _rowStarts.end(), logical);
    const int row = int(it - _rowStarts.begin()) - 1;
    return row >= _pinnedRows && row < rowCount() ? row : -1;
}

int PinnedGrid::columnAtX(int x) const {
    if (x < pinnedWidth()) {
        const auto it = std::upper_bound(_columnStarts.begin(), _columnStarts.begin() + _pinnedColumns + 1, x);
        return int(it - _columnStarts.begin()) - 1;
    }
    const int logical = x + horizontalScrollBar()->value();
    const auto it = std::upper_bound(_columnStarts.begin(), _columnStarts.end(), logical);
    const int column = int(it - _columnStarts.begin()) - 1;
    return column >= _pinnedColumns && column < columnCount() ? column : -1;
}

std::optional<PinnedGridCell> PinnedGrid::cellAt(const QPoint &pos) const {
    // The mirror of a single pixel, hence the extra 1: at width 302, x 301 becomes logical 0.
    const int x = layoutDirection() == Qt::RightToLeft ? viewport()->width() - 1 - pos.x() : pos.x();
    if (x < 0 || pos.y() < 0) return std::nullopt;
    const int row = rowAtY(pos.y()), column = columnAtX(x);
    if (row < 0 || column < 0) return std::nullopt;
    return PinnedGridCell{row, column};
}

QHash<QString, QRect> PinnedGrid::visibleKeys() const {
    QHash<QString, QRect> out;
    for (const auto &[cell, rect] : visibleCells()) out.insert(_key(cell), rect);
    return out;
}

QList<std::pair<PinnedGridCell, QRect>> PinnedGrid::visibleCells() const {
    QList<std::pair<PinnedGridCell, QRect>> out;
    if (!_key || rowCount() == 0 || columnCount() == 0) return out;
    const int firstRow = std::max(_pinnedRows, rowAtY(pinnedHeight()));
    for (int r = 0; r < rowCount(); ++r) {
        if (r >= _pinnedRows && r < firstRow) continue;
        if (r >= _pinnedRows && rowY(r) > viewport()->height()) break;
        for (int c = 0; c < columnCount(); ++c) {
            const QRect rect = cellRect({r, c});
            // An empty key keeps a cell out of the list, and so away from screen readers and
            // visibleKeys(), though it is still painted and clickable.
            if (rect.isEmpty() || _key({r, c}).isEmpty()) continue;
            out.append({{r, c}, rect});
        }
    }
    return out;
}

QString PinnedGrid::cellText(const PinnedGridCell &cell) const {
    return _text ? _text(cell) : QString();
}

std::optional<Qt::CheckState> PinnedGrid::cellChecked(const PinnedGridCell &cell) const {
    return _checked ? _checked(cell) : std::nullopt;
}

// Counted from the first unpinned row; the bar clamps it to its range.
void PinnedGrid::setVerticalOffset(int offset) { verticalScrollBar()->setValue(offset); }

void PinnedGrid::paintCheck(QPainter &p, const QRect &rect, Qt::CheckState state, bool enabled, const QColor &accent,
                            const QColor &outline, const QColor &mark) {
    const QRectF box(rect.center().x() - 8.5, rect.center().y() - 8.5, 17, 17);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!enabled) p.setOpacity(0.38);
    if (state == Qt::Unchecked) {
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(box, 2, 2);
        p.setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (state == Qt::PartiallyChecked) {
            p.drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
        } else {
            QPainterPath tick;
            tick.moveTo(box.left() + 4, box.center().y());
            tick.lineTo(box.left() + 7.5, box.bottom() - 4.5);
            tick.lineTo(box.right() - 3.5, box.top() + 4.5);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        }
    }
    p.restore();
}

void PinnedGrid::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    _painted = 0;
    if (rowCount() == 0 || columnCount() == 0) return;
    const int viewW = viewport()->width(), viewH = viewport()->height();
    const int pw = pinnedWidth(), ph = pinnedHeight();
    const int hx = horizontalScrollBar()->value(), vy = verticalScrollBar()->value();
    // The visible ranges of the scrolled rows and columns.
    const auto firstOf = [](const QList<int> &s, int from, int v) {
        const auto it = std::upper_bound(s.begin() + from, s.end() - 1, v);
        return std::max(from, int(it - s.begin()) - 1);
    };
    const int r0 = firstOf(_rowStarts, _pinnedRows, ph + vy);
    const int c0 = firstOf(_columnStarts, _pinnedColumns, pw + hx);
    QList<int> rows, columns;
    for (int r = 0; r < _pinnedRows; ++r) rows << r;
    for (int r = r0; r < rowCount() && _rowStarts[r] - vy < viewH; ++r) rows << r;
    for (int c = 0; c < _pinnedColumns; ++c) columns << c;
    for (int c = c0; c < columnCount() && _columnStarts[c] - hx < viewW; ++c) columns << c;

    // Scrolled cells first, then the pinned column band, then the pinned rows over both.
    const auto paintRow = [&](int r, bool pinnedColumnsOnly, bool scrolledOnly) {
        const int y = rowY(r), h = _rowHeights[r];
        const QColor bg = _background ? _background(r) : QColor();
        for (int c : columns) {
            const bool pinnedCol = c < _pinnedColumns;
            if ((pinnedColumnsOnly && !pinnedCol) || (scrolledOnly && pinnedCol)) continue;
            const int x = columnX(c), w = _columnWidths[c];
            const QRect rect(mirrored(x, w), y, w, h);
            QRect clip(0, 0, viewW, viewH);
            // The clip keeps scrolled cells from drawing over the pinned bands. It is set up left
            // to right and mirrored after: at width 302 with 100 pinned, 100 to 301 becomes 0 to
            // 201.
            if (!pinnedCol) clip.setLeft(pw);
            if (r >= _pinnedRows) clip.setTop(ph);
            const QRect clipRect = layoutDirection() == Qt::RightToLeft ? QRect(viewW - clip.right() - 1, clip.top(), clip.width(), clip.height()) : clip;
            // Saved per cell, so a pen, font or clip changed by the cell painter does not carry
            // over to the next cell.
            p.save();
            p.setClipRect(clipRect);
            p.fillRect(rect, bg.isValid() ? bg : palette().color(QPalette::Base));
            if (_painter) _painter(p, {r, c}, rect);
            if (_rowLine.isValid()) p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), _rowLine);
            p.restore();
            ++_painted;
        }
    };
    for (int r : rows)
        if (r >= _pinnedRows) paintRow(r, false, true);
    for (int r : rows)
        if (r >= _pinnedRows) paintRow(r, true, false);
    for (int r : rows)
        if (r < _pinnedRows) paintRow(r, false, false);
    if (_pinnedColumns > 0 && _pinnedLine.isValid()) {
        const int x = layoutDirection() == Qt::RightToLeft ? viewW - pw : pw - 1;
        p.fillRect(QRect(x, 0, 1, std::min(viewH, _rowStarts.last() - vy)), _pinnedLine);
    }
}

void PinnedGrid::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateBars();
}

void PinnedGrid::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // Sent on the press, not the release. Qt delivers the second press of a double click as a
    // double-click event instead, so that gesture gives one cellClicked and then one
    // cellDoubleClicked.
    if (const auto cell = cellAt(event->position().toPoint()))
        Q_EMIT cellClicked(*cell, event->modifiers(), event->globalPosition().toPoint());
}

void PinnedGrid::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    if (const auto cell = cellAt(event->position().toPoint()))
        Q_EMIT cellDoubleClicked(*cell, event->globalPosition().toPoint());
}

void PinnedGrid::wheelEvent(QWheelEvent *event) {
    // A touchpad gives both axes at once; a wheel with Shift scrolls sideways.
    QPoint delta = event->pixelDelta();
    // Angle deltas count 120 per wheel notch, so one notch moves 3 steps of 24, which is 72
    // pixels.
    if (delta.isNull()) delta = event->angleDelta() / 120 * verticalScrollBar()->singleStep() * 3;
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0) delta = QPoint(delta.y(), 0);
    int dx = delta.x();
    // Bar values grow from the start side, which is the right one here, so a sideways movement has
    // to be turned round.
    if (layoutDirection() == Qt::RightToLeft) dx = -dx;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    event->accept();
}

// Runs whenever either bar's value changes, also when a shrinking range pulls the value back.
// Everything is repainted, since the pinned bands stay while the rest moves.
void PinnedGrid::scrollContentsBy(int, int) {
    viewport()->update();
    Q_EMIT scrolled();
}

}  // namespace vantery
