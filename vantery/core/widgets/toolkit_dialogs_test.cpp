// The app's app-wide rules leave the toolkit's own dialogs alone: a file dialog walked by the
// keyboard and closed any way goes with nothing of the app's in it, and a widget moved while its
// old parent lays itself out again is listed once.
#include "vantery/core/widgets/toolkit_dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/button_keys.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/mirrored_text.h"
#include "vantery/core/widgets/plain_labels.h"
#include "vantery/core/widgets/tab_moves_focus.h"

namespace vantery {
namespace {

// Run before the first dialog is made, so each of the six pairs of dialog and closing is walked
// with the same rules in force.
void installTheAppWideRules() {
    installFocusRings();
    keepFocusOnTheScreen();
    keepTabForFocus();
    keepLabelsPlain();
    installMirroredText();
    installButtonAccessibility();
    installReturnPressesButtons();
    installDialogChrome();
}

// Whether any widget under `root` is listed more than once among its parent's children.
bool listedTwice(QWidget *root) {
    // findChildren goes down the whole tree, layouts and other plain objects included, and each
    // object's own parent is asked how often it lists it. The place of `root` in its own parent is
    // not looked at.
    for (QObject *o : root->findChildren<QObject *>())
        if (o->parent() && o->parent()->children().count(o) > 1) return true;
    return false;
}

// `make` returns a new dialog owned by `parent`. It is called again for each way of closing, so no
// dialog is opened twice.
struct ToolkitDialog {
    const char *name;
    std::function<QDialog *(QWidget *parent)> make;
};

const ToolkitDialog kDialogs[] = {
    {"file",
     [](QWidget *parent) -> QDialog * {
         auto *d = new QFileDialog(parent);
         // A native dialog would be drawn by the platform, with no Qt controls inside it to walk
         // with Tab or to search.
         d->setOption(QFileDialog::DontUseNativeDialog, true);
         d->setNameFilter(QStringLiteral("Images (*.png *.jpg)"));
         return d;
     }},
    {"colour",
     [](QWidget *parent) -> QDialog * {
         auto *d = new QColorDialog(parent);
         d->setOption(QColorDialog::DontUseNativeDialog, true);
         return d;
     }},
    {"font",
     [](QWidget *parent) -> QDialog * {
         auto *d = new QFontDialog(parent);
         d->setOption(QFontDialog::DontUseNativeDialog, true);
         return d;
     }},
};

struct Closing {
    const char *name;
    std::function<void(QDialog *)> close;
};

// Escape goes to the control with the focus, as from a real keyboard, and to the dialog itself
// when nothing has the focus.
const Closing kClosings[] = {
    {"Escape", [](QDialog *d) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Escape); }},
    {"its Cancel",
     [](QDialog *d) {
         // A box without a Cancel gives null and the next one is tried. The return leaves the
         // lambda, so the failure is reached only when no box has one.
         for (QDialogButtonBox *box : d->findChildren<QDialogButtonBox *>())
             if (QPushButton *cancel = box->button(QDialogButtonBox::Cancel)) return cancel->click();
         ADD_FAILURE() << "no Cancel";
     }},
};

// Each of the three dialogs is made twice, once for each closing, and gets 14 Tabs and 14
// Shift+Tabs: 28 keys, with the checks made after each one.
TEST(ToolkitDialogs, WalkedByTheKeysAndClosedAnyWayTheyGoWithNothingOfTheAppsInThem) {
    installTheAppWideRules();
    QWidget window;
    auto *field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const ToolkitDialog &kind : kDialogs) {
        for (const Closing &closing : kClosings) {
            SCOPED_TRACE(std::string(kind.name) + " dialog, closed by " + closing.name);
            // Turns null when the dialog is destroyed, which the checks below rely on to tell a
            // hidden dialog from a deleted one.
            QPointer<QDialog> dialog = kind.make(&window);
            EXPECT_TRUE(inToolkitDialog(dialog));
            // open() returns at once, where exec() would run its own event loop and keep the test
            // from sending keys.
            dialog->open();
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            // Round its controls by Tab, then back by Shift+Tab.
            for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
                for (int i = 0; i < 14; ++i) {
                    QWidget *focus = QApplication::focusWidget();
                    QTest::keyClick(focus ? focus : dialog.data(), key);
                    // Lets work queued by the key run first, so the checks see the dialog after it
                    // has settled.
                    QCoreApplication::processEvents();
                    ASSERT_TRUE(dialog);
                    EXPECT_TRUE(dialog->findChildren<QWidget *>(QStringLiteral("focus-ring")).isEmpty())
                        << "a ring in the dialog after " << i + 1 << " keys";
                    EXPECT_FALSE(listedTwice(dialog));
                }
            }
            closing.close(dialog);
            // Closing may only hide the dialog: were it deleted here, the condition could not come
            // true and the wait would fail.
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog && !dialog->isVisible(); }));
            // The deletion happens only as events are processed, which the wait on the next line
            // does.
            dialog->deleteLater();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog; }));
        }
    }
    // The window here is a plain QWidget: its class chain never meets QDialog, so the answer is
    // false.
    EXPECT_FALSE(inToolkitDialog(field));
    // Declared after `window`, so it is destroyed first and is off its parent's list before
    // `window` deletes its children. Its chain starts at QDialog itself, while QFileDialog's
    // starts one class below, which is what tells them apart.
    QDialog own(&window);
    auto *ownField = new QLineEdit(&own);
    EXPECT_FALSE(inToolkitDialog(ownField)) << "a dialog the app builds is the app's";
}

// A splitter takes any child widget for a pane, and lays itself out again when one leaves it,
// which moves the controls in it: the ring following them into and out of it is listed once.
TEST(ToolkitDialogs, TheRingMovedWhileItsOldParentLaysOutIsListedOnce) {
    installFocusRings();
    auto window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    auto *splitter = new QSplitter(window.get());
    auto *side = new QListWidget(splitter);
    // The second pane holds its list one level down, so the focus meets a direct child of the
    // splitter, a control inside a pane, and a button outside it.
    auto *page = new QWidget(splitter);
    auto *files = new QListWidget(page);
    (new QVBoxLayout(page))->addWidget(files);
    auto *name = new QPushButton(QStringLiteral("Open"), window.get());
    for (auto *list : {side, files}) list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    column->addWidget(splitter);
    column->addWidget(name);
    window->resize(400, 300);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    name->setFocus(Qt::MouseFocusReason);
    // Three controls can take the focus here, both lists and the button, so nine Tabs are enough
    // for three rounds into the splitter and out again.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        ASSERT_FALSE(listedTwice(window.get())) << "after " << i + 1 << " Tabs";
    }
    // The window is destroyed inside the test because its destructor deletes what its child lists
    // hold: an entry listed twice would do its harm here.
    QPointer<QWidget> gone(window.get());
    window.reset();
    EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace vantery
