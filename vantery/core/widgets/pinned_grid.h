#pragma once

// A painted grid of fixed row and column extents with pinned leading rows and columns: only
// the visible cells are painted, through one cell painter; clicks are hit-tested to cells.
// Both axes scroll (also diagonally, by wheel or touchpad); right to left mirrors the columns.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <optional>

class QPainter;

namespace vantery {

struct PinnedGridCell {
    int row = -1;
    int column = -1;
    friend bool operator==(const PinnedGridCell &, const PinnedGridCell &) = default;
};

class PinnedGrid final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The painter gets the cell's rectangle in viewport coordinates, already mirrored.
    using CellPainter = std::function<void(QPainter &, const PinnedGridCell &, const QRect &)>;
    using RowBackground = std::function<QColor(int row)>;
    using CellKey = std::function<QString(const PinnedGridCell &)>;
    // What a screen reader hears of a keyed cell (never its key) and, for a check cell,
    // whether it is ticked (none: not a check).
    using CellText = std::function<QString(const PinnedGridCell &)>;
    using CellChecked = std::function<std::optional<Qt::CheckState>(const PinnedGridCell &)>;
    // The row the keyboard is on (-1: none), whose first cell a reader hears focused.
    using CurrentRow = std::function<int()>;

    explicit PinnedGrid(QWidget *parent = nullptr);

    void setColumnWidths(QList<int> widths);
    void setRowHeights(QList<int> heights);
    void setPinned(int rows, int columns);
    void setCellPainter(CellPainter painter) { _painter = std::move(painter); }
    void setRowBackground(RowBackground background) { _background = std::move(background); }
    void setLineColors(QColor rowLine, QColor pinnedLine);
    void setCellKey(CellKey key) { _key = std::move(key); }
    void setCellText(CellText text) { _text = std::move(text); }
    void setCellChecked(CellChecked checked) { _checked = std::move(checked); }
    void setCurrentRow(CurrentRow current) { _current = std::move(current); }
    int currentRow() const { return _current ? _current() : -1; }
    QString cellText(const PinnedGridCell &cell) const;
    std::optional<Qt::CheckState> cellChecked(const PinnedGridCell &cell) const;

    int rowCount() const { return int(_rowHeights.size()); }
    int columnCount() const { return int(_columnWidths.size()); }
    int pinnedRows() const { return _pinnedRows; }
    int pinnedColumns() const { return _pinnedColumns; }
    // In viewport coordinates; empty when the cell is scrolled out of sight.
    QRect cellRect(const PinnedGridCell &cell) const;
    std::optional<PinnedGridCell> cellAt(const QPoint &viewportPos) const;
    // The keyed cells in sight and their rectangles (the key registry of tests and traces).
    QHash<QString, QRect> visibleKeys() const;
    // The keyed cells in sight, row by row: a screen reader's children of the grid.
    QList<std::pair<PinnedGridCell, QRect>> visibleCells() const;
    // Scrolls at once so the row's top lands at `offset` of the body.
    void setVerticalOffset(int offset);
    int bodyHeight() const;
    int cellsPaintedLastFrame() const { return _painted; }
    // Draws a check box in `rect` (tri-state), as every painted cell does.
    static void paintCheck(QPainter &p, const QRect &rect, Qt::CheckState state, bool enabled, const QColor &accent,
                           const QColor &outline, const QColor &mark);

Q_SIGNALS:
    void cellClicked(const PinnedGridCell &cell, Qt::KeyboardModifiers modifiers, const QPoint &globalPos);
    void cellDoubleClicked(const PinnedGridCell &cell, const QPoint &globalPos);
    void scrolled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateBars();
    // Logical (left-to-right) x of a column's start, scroll applied for unpinned columns.
    int columnX(int column) const;
    int rowY(int row) const;
    int pinnedWidth() const;
    int pinnedHeight() const;
    int mirrored(int x, int w) const;
    int rowAtY(int y) const;
    int columnAtX(int x) const;

    QList<int> _columnWidths;
    QList<int> _rowHeights;
    QList<int> _columnStarts;  // cumulative
    QList<int> _rowStarts;
    int _pinnedRows = 0;
    int _pinnedColumns = 0;
    CellPainter _painter;
    RowBackground _background;
    CellKey _key;
    CellText _text;
    CellChecked _checked;
    CurrentRow _current;
    QColor _rowLine;
    QColor _pinnedLine;
    int _painted = 0;
};

}  // namespace vantery
