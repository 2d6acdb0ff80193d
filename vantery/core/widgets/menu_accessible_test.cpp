// Menus as a screen reader meets them: an open menu is found under the application, its entries
// read as menu items by name and state, and an entry's Press chooses it as a click does.
#include "vantery/core/widgets/menu_accessible.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>
#include <functional>

namespace vantery {
namespace {

QAccessibleInterface *app() { return QAccessible::queryAccessibleInterface(qApp); }

// Installed before a test makes its menus: an action's interface is made once, by the factories
// there are then.
class MenuAccessible : public ::testing::Test {
protected:
    void SetUp() override { installMenuAccessibility(); }
};

QList<QAccessibleInterface *> appChildren() {
    QList<QAccessibleInterface *> out;
    QAccessibleInterface *root = app();
    for (int i = 0; i < root->childCount(); ++i) out << root->child(i);
    return out;
}

QAccessibleInterface *childNamed(QAccessibleInterface *parent, const QString &name) {
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        QAccessibleInterface *c = parent->child(i);
        if (c && c->text(QAccessible::Name) == name) return c;
    }
    return nullptr;
}

// Runs `check` while `menu` is open by exec(), then returns what exec() chose.
QAction *whileOpen(QMenu &menu, const std::function<void()> &check) {
    QTimer::singleShot(0, &menu, [&] {
        check();
        // Whatever the check left open closes, so that exec() returns.
        QTimer::singleShot(0, &menu, [&] { menu.close(); });
    });
    return menu.exec(QPoint(40, 40));
}

TEST_F(MenuAccessible, AnOpenMenuIsFoundUnderTheApplicationAndGoesWithIt) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    QMenu menu(&window);
    QMenu *sub = menu.addMenu(QStringLiteral("&Notify"));
    sub->addAction(QStringLiteral("All"));
    menu.addAction(QStringLiteral("Details"));
    QAccessibleInterface *menuIface = QAccessible::queryAccessibleInterface(&menu);
    EXPECT_FALSE(appChildren().contains(menuIface));

    whileOpen(menu, [&] {
        const QList<QAccessibleInterface *> children = appChildren();
        EXPECT_TRUE(children.contains(menuIface));
        QAccessibleInterface *root = app();
        EXPECT_EQ(root->indexOfChild(menuIface), int(children.indexOf(menuIface)));
        EXPECT_EQ(menuIface->role(), QAccessible::PopupMenu);
        // The submenu, open, hangs below its entry only.
        sub->popup(QPoint(80, 40));
        EXPECT_TRUE(sub->isVisible());
        EXPECT_FALSE(appChildren().contains(QAccessible::queryAccessibleInterface(sub)));
        QAccessibleInterface *entry = childNamed(menuIface, QStringLiteral("Notify"));
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->state().hasPopup);
        ASSERT_EQ(entry->childCount(), 1);
        EXPECT_EQ(entry->child(0)->object(), sub);
        EXPECT_EQ(entry->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
        sub->close();
    });
    EXPECT_FALSE(appChildren().contains(menuIface));
}

TEST_F(MenuAccessible, AComboBoxListIsReadBelowItsComboBoxOnly) {
    QWidget window;
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    window.show();
    combo->showPopup();
    EXPECT_TRUE(readablePopups().isEmpty());
    combo->hidePopup();
}

TEST_F(MenuAccessible, EntriesReadAsMenuItemsWithTheirNamesAndStates) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    QAction *copy = menu.addAction(QStringLiteral("&Copy link"));
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    QAction *both = menu.addAction(QStringLiteral("Tea && coffee"));
    menu.addSeparator();
    QAction *off = menu.addAction(QStringLiteral("Delete"));
    off->setEnabled(false);
    QAction *watch = menu.addAction(QStringLiteral("Watch"));
    watch->setCheckable(true);
    watch->setChecked(true);
    menu.addAction(QStringLiteral("Work notifications\tAll activity"));
    auto *widgetAction = new QWidgetAction(&menu);
    auto *box = new QCheckBox(QStringLiteral("Urgent"));
    widgetAction->setDefaultWidget(box);
    menu.addAction(widgetAction);

    whileOpen(menu, [&] {
        QAccessibleInterface *m = QAccessible::queryAccessibleInterface(&menu);
        ASSERT_EQ(m->childCount(), 7);
        const struct {
            int index;
            const char *name;
            QAccessible::Role role;
            bool enabled, checked;
            QStringList actions;
        } cases[] = {
            {0, "Copy link", QAccessible::MenuItem, true, false, {QAccessibleActionInterface::pressAction()}},
            {1, "Tea & coffee", QAccessible::MenuItem, true, false, {QAccessibleActionInterface::pressAction()}},
            {2, "", QAccessible::Separator, true, false, {}},
            {3, "Delete", QAccessible::MenuItem, false, false, {}},
            {4, "Watch", QAccessible::MenuItem, true, true, {QAccessibleActionInterface::pressAction()}},
            // The value in its second column read after the entry's name.
            {5, "Work notifications, All activity", QAccessible::MenuItem, true, false,
             {QAccessibleActionInterface::pressAction()}},
            // Pressed through the check box it holds.
            {6, "", QAccessible::MenuItem, true, false, {}},
        };
        for (const auto &c : cases) {
            QAccessibleInterface *e = m->child(c.index);
            ASSERT_TRUE(e) << c.index;
            EXPECT_EQ(e->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.index;
            EXPECT_EQ(e->role(), c.role) << c.index;
            EXPECT_EQ(!e->state().disabled, c.enabled) << c.index;
            EXPECT_EQ(bool(e->state().checked), c.checked) << c.index;
            EXPECT_FALSE(e->state().invisible) << c.index;
            EXPECT_EQ(e->actionInterface()->actionNames(), c.actions) << c.index;
            EXPECT_EQ(e->parent()->object(), &menu) << c.index;
            EXPECT_EQ(m->indexOfChild(e), c.index) << c.index;
            if (c.role != QAccessible::Separator) {
                EXPECT_TRUE(menu.rect().contains(QRect(menu.mapFromGlobal(e->rect().topLeft()), e->rect().size())))
                    << c.index;
            }
        }
        EXPECT_EQ(m->child(0)->text(QAccessible::Accelerator), QKeySequence(QStringLiteral("Ctrl+L")).toString(
                                                                   QKeySequence::NativeText));
        QAccessibleInterface *held = m->child(6);
        ASSERT_EQ(held->childCount(), 1);
        EXPECT_EQ(held->child(0)->object(), box);
    });
    (void)both;
}

TEST_F(MenuAccessible, PressChoosesTheEntryAsAClickDoesAfterTheCallAnswers) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Channel details"));
    QAction *settings = menu.addAction(QStringLiteral("Project settings"));
    QAction *chosenByMenu = nullptr;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction *a) { chosenByMenu = a; });
    int ran = 0;
    QObject::connect(settings, &QAction::triggered, &menu, [&] { ++ran; });
    int ranWhenAnswered = -1;

    QAction *chosen = whileOpen(menu, [&] {
        QAccessibleInterface *entry = childNamed(QAccessible::queryAccessibleInterface(&menu), settings->text());
        ASSERT_TRUE(entry);
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ranWhenAnswered = ran;
    });
    EXPECT_EQ(ranWhenAnswered, 0);
    EXPECT_EQ(chosen, settings);
    EXPECT_EQ(chosenByMenu, settings);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(MenuAccessible, APressOnADisabledOrClosedEntryDoesNothing) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    QAction *off = menu.addAction(QStringLiteral("Delete"));
    off->setEnabled(false);
    QAction *on = menu.addAction(QStringLiteral("Edit"));
    int ran = 0;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&] { ++ran; });
    QAccessibleInterface *stale = nullptr;
    QAction *chosen = whileOpen(menu, [&] {
        QAccessibleInterface *m = QAccessible::queryAccessibleInterface(&menu);
        m->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        stale = m->child(1);
    });
    EXPECT_EQ(chosen, nullptr);
    ASSERT_TRUE(stale);
    // The menu closed before the reader's press: nothing is chosen behind the user's back.
    stale->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(stale->state().invisible);
    (void)on;
}

}  // namespace
}  // namespace vantery
