// Combo boxes as a screen reader meets them: named by their label with the choice as the value,
// and a choice made in the open list over the reader's interfaces is the combo box's choice.
#include "vantery/core/widgets/combo_accessible.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace vantery {
namespace {

class ComboAccessible : public ::testing::Test {
protected:
    void SetUp() override {
        installComboAccessibility();
        auto *column = new QVBoxLayout(&window);
        label = new QLabel(QStringLiteral("&Priority"), &window);
        combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("None"), QStringLiteral("Low"), QStringLiteral("High")});
        label->setBuddy(combo);
        column->addWidget(label);
        column->addWidget(combo);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { combo->hidePopup(); }

    QAccessibleInterface *comboNode() const { return QAccessible::queryAccessibleInterface(combo); }
    // The open list's entry named `name`, as the reader finds it below the combo box.
    QAccessibleInterface *entry(const QString &name) const {
        QAccessibleInterface *list = comboNode()->child(0);
        for (int i = 0; list && i < list->childCount(); ++i) {
            QAccessibleInterface *e = list->child(i);
            if (e && e->text(QAccessible::Name) == name) return e;
        }
        return nullptr;
    }
    void open() {
        comboNode()->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }));
    }

    QWidget window;
    QLabel *label = nullptr;
    QComboBox *combo = nullptr;
};

TEST_F(ComboAccessible, ReadsAsItsLabelWithItsChoiceAsItsValue) {
    QAccessibleInterface *node = comboNode();
    EXPECT_EQ(node->role(), QAccessible::ComboBox);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Priority")) << "the buddy label, not the choice";
    EXPECT_EQ(node->text(QAccessible::Value), QStringLiteral("None"));
    // Closed, the value is its text too: what a reader's bridge reads beside the name.
    QAccessibleTextInterface *value = node->textInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(0, value->characterCount()), QStringLiteral("None"));
    combo->setCurrentIndex(combo->count() - 1);
    EXPECT_EQ(value->text(0, value->characterCount()), combo->currentText());
    combo->setCurrentIndex(0);
    combo->setAccessibleName(QStringLiteral("Item priority"));
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Item priority"));
    EXPECT_TRUE(node->state().collapsed);
    open();
    EXPECT_TRUE(node->state().expanded);
}

TEST_F(ComboAccessible, AReadersChoiceInTheListIsKeptAndAKeyMoveIsNot) {
    QSignalSpy activated(combo, &QComboBox::activated);
    open();
    // A key in the open list only moves its mark.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(combo->view()->isVisible());

    // Each way a reader picks an entry: its own action, and the list's selection.
    QAccessibleInterface *high = entry(QStringLiteral("High"));
    ASSERT_TRUE(high);
    ASSERT_TRUE(high->actionInterface());
    const QStringList actions = high->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    high->actionInterface()->doAction(actions.first());
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == 2; })) << "the reader chose High";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !combo->view()->isVisible(); }));
    EXPECT_EQ(activated.count(), 1) << "as a click's choice";
    EXPECT_EQ(comboNode()->text(QAccessible::Value), QStringLiteral("High"));

    open();
    QAccessibleInterface *list = comboNode()->child(0);
    ASSERT_TRUE(list && list->tableInterface());
    list->tableInterface()->selectRow(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == 1; })) << "the reader selected Low";
    EXPECT_EQ(activated.count(), 2);
}

}  // namespace
}  // namespace vantery
