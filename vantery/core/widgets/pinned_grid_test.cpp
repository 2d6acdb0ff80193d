// The pinned grid in both directions: where cells are drawn, which cell a point hits, and that
// the two agree for every cell in sight, also scrolled.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "vantery/core/widgets/pinned_grid.h"

namespace vantery {
namespace {

struct Grid {
    PinnedGrid grid;
    QList<std::pair<PinnedGridCell, QRect>> painted;
    explicit Grid(Qt::LayoutDirection direction) {
        grid.setLayoutDirection(direction);
        grid.setColumnWidths({100, 100, 100, 100, 100});
        grid.setRowHeights({40, 40, 40, 40});
        grid.setPinned(1, 1);
        grid.setCellPainter([this](QPainter &, const PinnedGridCell &cell, const QRect &rect) { painted.append({cell, rect}); });
        grid.resize(302, 200);
        grid.show();
        QCoreApplication::processEvents();
    }
    int width() const { return grid.viewport()->width(); }
    QImage frame() {
        painted.clear();
        QImage image(grid.viewport()->size(), QImage::Format_ARGB32);
        grid.viewport()->render(&image);
        return image;
    }
};

TEST(PinnedGrid, RightToLeftMirrorsCellsAndHitsAndScrolling) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        Grid g(direction);
        const bool rtl = direction == Qt::RightToLeft;
        const int w = g.width();
        // The pinned first column sits at the start side.
        const QRect first = g.grid.cellRect({1, 0});
        EXPECT_EQ(rtl ? first.right() : first.left(), rtl ? w - 1 : 0);
        EXPECT_EQ(g.grid.cellAt(QPoint(rtl ? w - 10 : 10, 60)), (PinnedGridCell{1, 0}));
        // Scrolled by one column the pinned one stays and the next one in sight is column 2.
        g.grid.horizontalScrollBar()->setValue(100);
        QCoreApplication::processEvents();
        EXPECT_EQ(g.grid.cellAt(QPoint(rtl ? w - 10 : 10, 60)), (PinnedGridCell{1, 0}));
        EXPECT_EQ(g.grid.cellAt(QPoint(rtl ? w - 110 : 110, 60)), (PinnedGridCell{1, 2}));
        // Every painted cell is hit where it is drawn, in both directions.
        g.frame();
        ASSERT_FALSE(g.painted.isEmpty());
        for (const auto &[cell, rect] : g.painted) {
            const QRect visible = rect.intersected(QRect(0, 0, w, g.grid.viewport()->height()));
            if (visible.width() < 4 || (cell.column > 0 && visible.intersects(g.grid.cellRect({cell.row, 0})))) continue;
            EXPECT_EQ(g.grid.cellAt(visible.center()), cell) << cell.row << "," << cell.column;
        }
    }
}

}  // namespace
}  // namespace vantery
