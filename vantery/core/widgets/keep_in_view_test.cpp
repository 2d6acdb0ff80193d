#include "vantery/core/widgets/keep_in_view.h"

#include <gtest/gtest.h>

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

namespace vantery {
namespace {

struct List {
    List() {
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(200, 300);
        content = new QWidget;
        content->resize(200, 2000);
        item = new QWidget(content);
        item->setGeometry(0, 250, 200, 100);
        area.setWidget(content);
        area.show();
        keeper = new KeepInViewArea(&area);
    }
    QScrollArea area;
    QWidget *content;
    QWidget *item;
    KeepInViewArea *keeper;
};

TEST(KeepInView, ScrollsTheLeastAndAtMostThreeTimes) {
    List list;
    KeepInView::request(list.item);
    // Partly beyond the trailing edge: just enough to bring its bottom to the bottom.
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 50);
    // Already inside: no scroll.
    EXPECT_EQ(list.keeper->correct(), 0);
    for (int i = 0; i < 5; ++i) {
        list.area.verticalScrollBar()->setValue(1000);
        list.keeper->correct();
    }
    EXPECT_EQ(KeepInView::corrections(), 3);
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 1000);
    // A new request starts counting again; an element above the view goes to the top edge.
    KeepInView::request(list.item);
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 250);
    KeepInView::request(nullptr);
}

TEST(KeepInView, ElementsOutsideTheListAreLeftAlone) {
    List list;
    QWidget stranger;
    KeepInView::request(&stranger);
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 0);
    EXPECT_EQ(KeepInView::corrections(), 0);
    KeepInView::request(nullptr);
}

}  // namespace
}  // namespace vantery
