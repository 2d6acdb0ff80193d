// Menus as a screen reader meets them: an open menu is found under the application, its entries
// read as menu items by name and state, and an entry's Press chooses it as a click does.
#include "vantery/core/widgets/menu_accessible.h"

#include "vantery/core/widgets/button_accessible.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>
#include <QtTest/QTest>
#include <functional>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

// Asked for again at each use; Qt's accessibility cache owns the interface, so callers never
// delete it.
QAccessibleInterface *app() { return QAccessible::queryAccessibleInterface(qApp); }

// Installed before a test makes its menus: an action's interface is made once, by the factories
// there are then.
class MenuAccessible : public ::testing::Test {
protected:
    // Runs before each test, so the install call is repeated within one process.
    void SetUp() override { installMenuAccessibility(); }
};

// A snapshot in child order: a position in this list can be compared with indexOfChild(), and its
// last element is the application's last child.
QList<QAccessibleInterface *> appChildren() {
    QList<QAccessibleInterface *> out;
    QAccessibleInterface *root = app();
    for (int i = 0; i < root->childCount(); ++i) out << root->child(i);
    return out;
}

// Matches the whole name as it is read, not the action's text, so an entry made as "&Notify" is
// looked up as "Notify". The first match wins. A null parent gives null, so callers need to check
// the result only.
QAccessibleInterface *childNamed(QAccessibleInterface *parent, const QString &name) {
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        QAccessibleInterface *c = parent->child(i);
        if (c && c->text(QAccessible::Name) == name) return c;
    }
    return nullptr;
}

// Runs `check` while `menu` is open by exec(), then returns what exec() chose.
QAction *whileOpen(QMenu &menu, const std::function<void()> &check) {
    // A zero timer fires once an event loop runs, and here that is the loop exec() starts, so the
    // check meets the menu already open.
    QTimer::singleShot(0, &menu, [&] {
        // A failed ASSERT inside the check returns from the check alone. The close below is still
        // queued then, and exec() cannot hang the test.
        check();
        // Whatever the check left open closes, so that exec() returns.
        QTimer::singleShot(0, &menu, [&] { menu.close(); });
    });
    // Null when the menu closes with nothing chosen. The lambdas hold references to this call's
    // arguments, which stay valid because exec() blocks here until the menu is closed.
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
    // Taken before the menu opens, so that one pointer can be compared before, during and after.
    QAccessibleInterface *menuIface = QAccessible::queryAccessibleInterface(&menu);
    EXPECT_FALSE(appChildren().contains(menuIface));

    whileOpen(menu, [&] {
        const QList<QAccessibleInterface *> children = appChildren();
        EXPECT_TRUE(children.contains(menuIface));
        QAccessibleInterface *root = app();
        // Walking down by index and asking for the index must agree, or a reader that goes up from
        // the menu and back down lands elsewhere.
        EXPECT_EQ(root->indexOfChild(menuIface), int(children.indexOf(menuIface)));
        EXPECT_EQ(menuIface->role(), QAccessible::PopupMenu);
        // The submenu, open, hangs below its entry only.
        sub->popup(QPoint(80, 40));
        // Without this the next check would prove nothing, as a submenu that failed to open is not
        // listed either.
        EXPECT_TRUE(sub->isVisible());
        EXPECT_FALSE(appChildren().contains(QAccessible::queryAccessibleInterface(sub)));
        // The ampersand in "&Notify" marks a mnemonic and is no part of the name read.
        QAccessibleInterface *entry = childNamed(menuIface, QStringLiteral("Notify"));
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->state().hasPopup);
        // The path down is menu, entry, submenu: the entry has the submenu itself as its one
        // child, with no interface in between.
        ASSERT_EQ(entry->childCount(), 1);
        EXPECT_EQ(entry->child(0)->object(), sub);
        // An entry with a submenu offers to show it and offers no press, since there is nothing to
        // choose on the entry itself.
        EXPECT_EQ(entry->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
        // Closed here, so that whileOpen() has only the outer menu left to close.
        sub->close();
    });
    // The interface still exists after exec() returns, as the menu does; it is only no longer a
    // child of the application.
    EXPECT_FALSE(appChildren().contains(menuIface));
}

TEST_F(MenuAccessible, AComboBoxListIsReadBelowItsComboBoxOnly) {
    QWidget window;
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    window.show();
    combo->showPopup();
    // The open list is a pop-up window too. Were it counted here, a reader would meet it twice:
    // under the application and under its combo box.
    EXPECT_TRUE(readablePopups().isEmpty());
    combo->hidePopup();
}

TEST_F(MenuAccessible, EntriesReadAsMenuItemsWithTheirNamesAndStates) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    QAction *copy = menu.addAction(QStringLiteral("&Copy link"));
    // Shows up as the entry's accelerator text, checked below, and leaves the name at "Copy link".
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    // A doubled ampersand stands for a real one, so one of the two stays in the name.
    QAction *both = menu.addAction(QStringLiteral("Tea && coffee"));
    menu.addSeparator();
    QAction *off = menu.addAction(QStringLiteral("Delete"));
    off->setEnabled(false);
    QAction *watch = menu.addAction(QStringLiteral("Watch"));
    watch->setCheckable(true);
    watch->setChecked(true);
    // QMenu draws what follows the tab in a second column, where a shortcut would stand.
    menu.addAction(QStringLiteral("Work notifications\tAll activity"));
    auto *widgetAction = new QWidgetAction(&menu);
    auto *box = new QCheckBox(QStringLiteral("Urgent"));
    widgetAction->setDefaultWidget(box);
    menu.addAction(widgetAction);

    whileOpen(menu, [&] {
        QAccessibleInterface *m = QAccessible::queryAccessibleInterface(&menu);
        // The separator counts as a child, so indexes follow the menu's action list: "Delete" is
        // 3, not 2.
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
        // The index is streamed into each expectation because a failure in a loop would not
        // otherwise tell which row it came from.
        for (const auto &c : cases) {
            QAccessibleInterface *e = m->child(c.index);
            ASSERT_TRUE(e) << c.index;
            EXPECT_EQ(e->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.index;
            EXPECT_EQ(e->role(), c.role) << c.index;
            // The separator is expected to be enabled though it offers no action: having nothing
            // to press is not the same as being disabled.
            EXPECT_EQ(!e->state().disabled, c.enabled) << c.index;
            EXPECT_EQ(bool(e->state().checked), c.checked) << c.index;
            EXPECT_FALSE(e->state().invisible) << c.index;
            // The list is compared whole, so an entry that offers one action too many fails as
            // well. The disabled entry must offer none, not a press that is then ignored.
            EXPECT_EQ(e->actionInterface()->actionNames(), c.actions) << c.index;
            // Compared by object: the entry's parent has to lead back to this very menu, and the
            // next check takes the way down again by index.
            EXPECT_EQ(e->parent()->object(), &menu) << c.index;
            EXPECT_EQ(m->indexOfChild(e), c.index) << c.index;
            if (c.role != QAccessible::Separator) {
                // The interface's rectangle is in screen coordinates, so its corner is mapped back
                // into the menu before the two are compared. The size needs no mapping.
                EXPECT_TRUE(menu.rect().contains(QRect(menu.mapFromGlobal(e->rect().topLeft()), e->rect().size())))
                    << c.index;
            }
        }
        // The expected text is built by Qt in its native form, since the way a shortcut is written
        // differs between platforms.
        EXPECT_EQ(m->child(0)->text(QAccessible::Accelerator), QKeySequence(QStringLiteral("Ctrl+L")).toString(
                                                                   QKeySequence::NativeText));
        QAccessibleInterface *held = m->child(6);
        // The entry has no name and no action of its own, so the check box below it is what a
        // reader can name and press.
        ASSERT_EQ(held->childCount(), 1);
        EXPECT_EQ(held->child(0)->object(), box);
    });
    (void)both;
}

// A menu reads as what opened it: the control clicked, or pressed from the keyboard or by a
// reader; its own title or a name the app gave it come first.
TEST_F(MenuAccessible, AnOpenMenuIsNamedAfterWhatOpenedIt) {
    QWidget window;
    window.resize(400, 200);
    // The button shows a symbol only, so the menu can read as "Thread options" only if the
    // accessible name is used and not the button's text.
    auto *threadOptions = new QPushButton(QStringLiteral("⋮"), &window);
    threadOptions->setAccessibleName(QStringLiteral("Thread options"));
    threadOptions->move(10, 10);
    auto *channelOptions = new QPushButton(QStringLiteral("&Channel options"), &window);
    channelOptions->move(10, 60);
    window.show();
    QMenu shared(&window);
    shared.addAction(QStringLiteral("Mark as read"));
    QMenu titled(QStringLiteral("&Notify"), &window);
    titled.addAction(QStringLiteral("All"));
    QMenu named(&window);
    named.setAccessibleName(QStringLiteral("Reactions"));
    named.addAction(QStringLiteral("Like"));
    // Both buttons open whichever menu this points at. The lambda holds it by reference, so a case
    // has to set it before it presses.
    QMenu *opening = &shared;
    // The place is the same for each button and menu, so where the menu appears cannot tell which
    // control opened it.
    auto open = [&] { opening->popup(window.mapToGlobal(QPoint(120, 20))); };
    QObject::connect(threadOptions, &QPushButton::clicked, &window, open);
    QObject::connect(channelOptions, &QPushButton::clicked, &window, open);
    auto readAs = [](QMenu &menu) {
        // The menu just opened is expected as the application's last child. value() gives null for
        // an index outside the list, so an empty list ends as "<not read>" and not in a crash.
        QAccessibleInterface *read = menu.isVisible() ? appChildren().value(appChildren().size() - 1) : nullptr;
        const QString name = read && read->object() == &menu ? read->text(QAccessible::Name) : QStringLiteral("<not read>");
        // Closed after the name is read, so the next case starts without this menu open.
        menu.close();
        return name;
    };

    struct Case {
        const char *what;
        QMenu *menu;
        std::function<void()> press;
        QString expected;
    };
    // The order matters: the shared menu is opened from one button and then from the other, so a
    // name kept from the first opening would fail the second case.
    const QList<Case> cases = {
        {"clicked", &shared, [&] { QTest::mouseClick(threadOptions, Qt::LeftButton); }, "Thread options"},
        {"the same menu from another control", &shared,
         [&] { QTest::mouseClick(channelOptions, Qt::LeftButton); }, "Channel options"},
        {"from the keyboard", &shared,
         [&] {
             channelOptions->setFocus();
             // A push button clicks when Space is released; keyClick() sends both the press and
             // the release.
             QTest::keyClick(channelOptions, Qt::Key_Space);
         },
         "Channel options"},
        {"its title first", &titled, [&] { QTest::mouseClick(threadOptions, Qt::LeftButton); }, "Notify"},
        {"the app's name first", &named, [&] { QTest::mouseClick(threadOptions, Qt::LeftButton); }, "Reactions"},
    };
    for (const Case &c : cases) {
        // Set before the press, because the click handler opens the menu at once.
        opening = c.menu;
        c.press();
        EXPECT_EQ(readAs(*c.menu), c.expected) << c.what;
    }

    // A reader's press runs no input event: the menu reads as the control pressed.
    installButtonAccessibility();
    opening = &shared;
    QAccessibleInterface *options = QAccessible::queryAccessibleInterface(channelOptions);
    ASSERT_TRUE(options && options->actionInterface());
    options->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The menu need not be open when doAction() returns, so the test waits for it before reading
    // the name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared.isVisible(); }));
    EXPECT_EQ(readAs(shared), QStringLiteral("Channel options"));

    // Opened with nothing pressed, it reads as the control it hangs on.
    QMenu onButton(threadOptions);
    // The last control pressed was the channel button, while this menu's parent is the thread
    // button. Reading "Thread options" therefore shows that the name came from the parent and not
    // from the earlier press.
    onButton.addAction(QStringLiteral("Follow"));
    // Gives events still queued from the press above their turn before this menu opens.
    QCoreApplication::processEvents();
    onButton.popup(window.mapToGlobal(QPoint(120, 20)));
    EXPECT_EQ(readAs(onButton), QStringLiteral("Thread options"));
}

TEST_F(MenuAccessible, PressChoosesTheEntryAsAClickDoesAfterTheCallAnswers) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Channel details"));
    QAction *settings = menu.addAction(QStringLiteral("Project settings"));
    // Three reports of one choice are gathered: the menu's signal, the action's own signal and the
    // result of exec(). A click gives all three.
    QAction *chosenByMenu = nullptr;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction *a) { chosenByMenu = a; });
    int ran = 0;
    QObject::connect(settings, &QAction::triggered, &menu, [&] { ++ran; });
    // Starts at -1, so a check that stopped early is not mistaken for one that saw zero runs.
    int ranWhenAnswered = -1;

    QAction *chosen = whileOpen(menu, [&] {
        QAccessibleInterface *entry = childNamed(QAccessible::queryAccessibleInterface(&menu), settings->text());
        ASSERT_TRUE(entry);
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Sampled directly after the call: a count of 0 here and 1 at the end means that the
        // choice ran later, from the event loop.
        ranWhenAnswered = ran;
    });
    // A handler may run for long or open a dialog. If it ran inside the press, the reader would
    // wait for its answer until the handler was done.
    EXPECT_EQ(ranWhenAnswered, 0);
    EXPECT_EQ(chosen, settings);
    EXPECT_EQ(chosenByMenu, settings);
    // Exactly one run: the press must not trigger the action directly and then once more through
    // the menu.
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(menu.isVisible());
}

// A widget has the focus only while its window is active, so the focus tests need this to succeed
// first. It returns false when the window does not become active in time, and callers assert on
// that.
bool showActive(QWidget &window) {
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// An open menu alone reads focused, before any key as after one: the field it opened over does
// not, and has the keys again once the menu closes.
TEST_F(MenuAccessible, AnOpenMenuTakesTheFocusFromTheFieldBehindIt) {
    QWidget window;
    auto *edit = new QPlainTextEdit(&window);
    ASSERT_TRUE(showActive(window));
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    // Asked for its state again at each step below; the state is worked out per call, so one
    // interface serves the whole test.
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(edit);
    QMenu menu(&window);
    menu.addAction(QStringLiteral("One"));
    menu.addAction(QStringLiteral("Two"));
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(test::processUntil([&] { return QApplication::activePopupWidget() == &menu; }));
    EXPECT_FALSE(field->state().focused) << "the field behind the open menu reads focused";
    // Nothing is highlighted yet, so the focus is on the menu itself; after the Down key it is on
    // the entry.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&menu)->state().focused);
    // With no entry highlighted, Down goes to the first one, hence "One" below.
    QTest::keyClick(&menu, Qt::Key_Down);
    EXPECT_FALSE(field->state().focused);
    QAccessibleInterface *one = childNamed(QAccessible::queryAccessibleInterface(&menu), QStringLiteral("One"));
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->state().focused);
    menu.close();
    // The focus may return only after further events, so it is waited for, not read at once.
    ASSERT_TRUE(test::processUntil([&] { return edit->hasFocus(); }));
    EXPECT_TRUE(field->state().focused);
}

// The app's own pop-ups: a frame of buttons (the account menu's shape) gives the focus to its
// first control, a calendar to its day grid; a completer's list leaves it in its field.
TEST_F(MenuAccessible, AnOpenPopupOfTheAppsOwnTakesTheFocusFromTheFieldBehindIt) {
    QWidget window;
    auto *edit = new QLineEdit(&window);
    ASSERT_TRUE(showActive(window));
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(edit);
    // Brings the test back to the same start before each of its three parts: the field focused and
    // no pop-up left from the part before.
    const auto focusField = [&] {
        edit->setFocus();
        return test::processUntil([&] { return edit->hasFocus() && !QApplication::activePopupWidget(); });
    };

    ASSERT_TRUE(focusField());
    auto *frame = new QFrame(&window, Qt::Popup);
    // Closing deletes the frame and its buttons, so neither `frame` nor `first` may be used after
    // frame->close() below.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(frame);
    auto *hidden = new QPushButton(QStringLiteral("Hidden"), frame);
    // Comes before "Profile" in both creation and layout order, so the focus lands on "Profile"
    // only if hidden controls are passed over.
    hidden->hide();
    auto *first = new QPushButton(QStringLiteral("Profile"), frame);
    column->addWidget(hidden);
    column->addWidget(first);
    column->addWidget(new QPushButton(QStringLiteral("Sign out"), frame));
    frame->show();
    ASSERT_TRUE(test::processUntil([&] { return QApplication::activePopupWidget() == frame; }));
    EXPECT_FALSE(field->state().focused) << "the field behind the open frame reads focused";
    EXPECT_TRUE(first->hasFocus());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(first)->state().focused);
    frame->close();
    ASSERT_TRUE(test::processUntil([&] { return edit->hasFocus(); }));

    ASSERT_TRUE(focusField());
    auto *calendar = new QCalendarWidget(&window);
    // Changing the window flags hides a widget and makes it a window of its own, so this has to
    // come before show().
    calendar->setWindowFlags(Qt::Popup);
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    calendar->show();
    ASSERT_TRUE(test::processUntil([&] { return QApplication::activePopupWidget() == calendar; }));
    EXPECT_FALSE(field->state().focused) << "the field behind the open calendar reads focused";
    ASSERT_TRUE(QApplication::focusWidget());
    // The focus sits on a widget inside the calendar, so its window is compared, not the widget
    // itself.
    EXPECT_EQ(QApplication::focusWidget()->window(), calendar);
    calendar->close();
    ASSERT_TRUE(test::processUntil([&] { return edit->hasFocus(); }));

    ASSERT_TRUE(focusField());
    auto *completer = new QCompleter(QStringList{QStringLiteral("alpha"), QStringLiteral("alpine")}, edit);
    edit->setCompleter(completer);
    // Both words start with "al", and with "alp" after the next key, so the list has matches
    // throughout.
    QTest::keyClicks(edit, QStringLiteral("al"));
    ASSERT_TRUE(test::processUntil([&] { return completer->popup()->isVisible(); }));
    EXPECT_TRUE(edit->hasFocus()) << "the completer's list took the keys from its field";
    // Sent while the list is open: the letter has to reach the field's text, not end at the list.
    QTest::keyClick(edit, Qt::Key_P);
    EXPECT_EQ(edit->text(), QStringLiteral("alp"));
    completer->popup()->hide();
}

TEST_F(MenuAccessible, APressOnADisabledOrClosedEntryDoesNothing) {
    QWidget window;
    window.show();
    QMenu menu(&window);
    QAction *off = menu.addAction(QStringLiteral("Delete"));
    off->setEnabled(false);
    QAction *on = menu.addAction(QStringLiteral("Edit"));
    int ran = 0;
    // Counts choices from both presses, the one on the disabled entry and the late one on "Edit".
    QObject::connect(&menu, &QMenu::triggered, &menu, [&] { ++ran; });
    QAccessibleInterface *stale = nullptr;
    QAction *chosen = whileOpen(menu, [&] {
        QAccessibleInterface *m = QAccessible::queryAccessibleInterface(&menu);
        // The press is sent although a disabled entry offers none, as a reader may act on a list
        // of actions it read earlier.
        m->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Kept past the closing of the menu. The menu and its action outlive it here, so the
        // interface is still valid to call.
        stale = m->child(1);
    });
    EXPECT_EQ(chosen, nullptr);
    ASSERT_TRUE(stale);
    // The menu closed before the reader's press: nothing is chosen behind the user's back.
    stale->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A press takes effect after its call returns. Without this turn of the loop, a choice wrongly
    // queued would run too late for the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(stale->state().invisible);
    (void)on;
}

}  // namespace
}  // namespace vantery
