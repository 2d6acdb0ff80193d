// A node reads as hidden when it or a node it lies in is: the entries of a list whose holder was
// put away, and the list itself; shown again, they read as shown.

#include "vantery/core/widgets/reader_states.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

namespace vantery {
namespace {

TEST(ReaderStates, AnEntryUnderAHiddenHolderReadsHidden) {
    QWidget window;
    auto *holder = new QWidget(&window);
    auto *column = new QVBoxLayout(holder);
    auto *list = new QListWidget(holder);
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    column->addWidget(list);
    window.resize(300, 300);
    holder->resize(300, 300);
    window.show();
    QApplication::processEvents();
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(read, nullptr);
    QAccessibleInterface *entry = nullptr;
    for (int i = 0; i < read->childCount() && !entry; ++i)
        if (read->child(i)->text(QAccessible::Name) == QLatin1String("one")) entry = read->child(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(readerNodeHidden(entry));
    holder->hide();
    EXPECT_TRUE(readerNodeHidden(entry));
    EXPECT_TRUE(readerNodeHidden(read));
    holder->show();
    EXPECT_FALSE(readerNodeHidden(entry));
}

}  // namespace
}  // namespace vantery
