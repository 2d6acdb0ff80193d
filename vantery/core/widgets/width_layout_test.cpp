// A view laid out again for a new width: the control that held the keys has them again when the
// new layout shows it, and an open editor the layout drops is counted while one moved is not.
#include "vantery/core/widgets/width_layout.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/widgets/focus_order.h"

namespace vantery {
namespace {

// A screen of two columns that turns into one: the editor moves from the side column to the
// main one, the side column goes.
struct TwoColumns {
    QWidget window;
    QHBoxLayout *row = new QHBoxLayout(&window);
    QLineEdit *first = new QLineEdit(&window);
    QPointer<QWidget> side = new QWidget(&window);
    QPointer<QLineEdit> editor = new QLineEdit(side);

    TwoColumns() {
        row->addWidget(first);
        side->setLayout(new QVBoxLayout);
        side->layout()->addWidget(editor);
        row->addWidget(side);
        window.resize(600, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        editor->setFocus();
        markOpenEditor(editor, true);
    }
};

TEST(WidthLayout, TheEditorMovedKeepsTheKeysAndOneDroppedIsCounted) {
    keepFocusOnTheScreen();
    struct Case {
        const char *what;
        bool carried;
    };
    for (const Case c : {Case{"carried over", true}, Case{"made again", false}}) {
        SCOPED_TRACE(c.what);
        TwoColumns screen;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
        ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
        screen.editor->setText(QStringLiteral("half a line"));
        const int closed = editorsClosedByWidth();
        relayoutForWidth(&screen.window, [&] {
            QLineEdit *kept = c.carried ? keepAcrossLayouts(screen.editor.data(), &screen.window) : nullptr;
            delete screen.side.data();
            if (!kept) kept = new QLineEdit(&screen.window);
            screen.row->addWidget(kept);
            kept->show();
        });
        test::drainEvents();
        if (c.carried) {
            ASSERT_TRUE(screen.editor);
            EXPECT_TRUE(screen.editor->hasFocus());
            EXPECT_EQ(screen.editor->text(), QStringLiteral("half a line"));
            EXPECT_EQ(editorsClosedByWidth(), closed);
        } else {
            EXPECT_FALSE(screen.editor);
            EXPECT_EQ(editorsClosedByWidth(), closed + 1);
        }
    }
}

// Parts hidden and shown again by the layout: the keys come back to the control that had them,
// not to the control the toolkit passed them to on the way (the window's first).
TEST(WidthLayout, AControlHiddenOnTheWayGetsTheKeysBack) {
    TwoColumns screen;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
    markOpenEditor(screen.editor, false);
    relayoutForWidth(&screen.window, [&] {
        screen.side->hide();
        screen.first->setFocus();
        screen.side->show();
    });
    EXPECT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
}

// A field typed in whose screen is made again over two turns: the keys pass through a button on
// the way (Space would press it) before a field is made in its place: the same field again (its
// identity the same), another field, or none.
enum class Back { same, other, none };
struct RebuiltOverTurns {
    QWidget window;
    QVBoxLayout *column = new QVBoxLayout(&window);
    QToolButton *button = new QToolButton(&window);
    QPointer<QWidget> side = new QWidget(&window);
    QPointer<QLineEdit> field = new QLineEdit(side);
    QPointer<QLineEdit> made;
    int pressed = 0, escapesOnButton = 0, escapesOnField = 0, quits = 0;

    explicit RebuiltOverTurns(Back back, bool deleted = true) {
        column->addWidget(button);
        column->addWidget(side);
        side->setLayout(new QVBoxLayout);
        side->layout()->addWidget(field);
        setFieldIdentity(field, QStringLiteral("reply.thread-1"));
        field->setText(QStringLiteral("abcd"));
        field->setCursorPosition(2);
        button->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(button, &QToolButton::clicked, [this] { ++pressed; });
        auto *quit = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Q), &window);
        QObject::connect(quit, &QShortcut::activated, [this] { ++quits; });
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), button);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(escape, &QShortcut::activated, [this] { ++escapesOnButton; });
        window.resize(400, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        if (!QTest::qWaitForWindowActive(&window) || !test::processUntil([&] { return field->hasFocus(); })) return;
        relayoutForWidth(&window, [this, back, deleted] {
            if (deleted)
                delete side.data();
            else
                side->hide();
            button->setFocus();
            if (back == Back::none) return;
            QTimer::singleShot(0, &window, [this, back] {
                QTimer::singleShot(0, &window, [this, back] {
                    auto *place = new QWidget(&window);
                    place->setLayout(new QVBoxLayout);
                    made = new QLineEdit(place);
                    setFieldIdentity(
                        made, back == Back::same ? QStringLiteral("reply.thread-1") : QStringLiteral("reply.thread-2"));
                    place->layout()->addWidget(made);
                    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), place);
                    escape->setContext(Qt::WidgetWithChildrenShortcut);
                    QObject::connect(escape, &QShortcut::activated, [this] { ++escapesOnField; });
                    column->addWidget(place);
                    place->show();
                    made->setFocus();
                });
            });
        });
    }
};

// Keys typed between the change and the field made in place of the one typed in go to that
// field in order, after its text and at its caret; a plain key's shortcut (Escape) is the field's,
// a chord's runs at once.
TEST(WidthLayout, KeysTypedWhileTheScreenIsMadeAgainGoToTheNewField) {
    RebuiltOverTurns screen(Back::same);
    ASSERT_FALSE(screen.field);
    for (const char key : {'X', ' ', 'Y'}) QTest::keyClick(screen.window.windowHandle(), key);
    QTest::keyClick(screen.window.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(screen.quits, 1) << "a chord's shortcut waits for the change";
    QTest::keyClick(screen.window.windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(test::processUntil([&] { return screen.made && screen.made->text() == QStringLiteral("abX Ycd"); }))
        << (screen.made ? screen.made->text().toStdString() : "no field");
    EXPECT_TRUE(screen.made->hasFocus());
    EXPECT_EQ(screen.made->cursorPosition(), 5);
    EXPECT_EQ(screen.pressed, 0);
    EXPECT_EQ(screen.escapesOnButton, 0);
    EXPECT_EQ(screen.escapesOnField, 1);
    EXPECT_EQ(screen.quits, 1);
    // Settled: a key goes straight where the focus is.
    QTest::keyClick(screen.window.windowHandle(), 'c');
    EXPECT_EQ(screen.made->text(), QStringLiteral("abX Yccd"));
}

// What comes back decides where held keys go: the field of the same identity has them; another
// field, or none, has nothing, no button is pressed, and the field typed in keeps its text.
TEST(WidthLayout, HeldKeysGoOnlyToTheFieldOfTheSameIdentity) {
    struct Case {
        const char *what;
        Back back;
        const char *madeText;  // what the field made reads; null: none made
    };
    for (const Case c : {Case{"the same field back", Back::same, "ab xcd"}, Case{"another field back", Back::other, ""},
                         Case{"no field back", Back::none, nullptr}}) {
        SCOPED_TRACE(c.what);
        RebuiltOverTurns screen(c.back, false);
        ASSERT_TRUE(screen.field);
        for (const char key : {' ', 'x'}) QTest::keyClick(screen.window.windowHandle(), key);
        ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
        test::drainEvents();
        EXPECT_EQ(screen.pressed, 0);
        EXPECT_EQ(screen.field->text(), QStringLiteral("abcd")) << "the field typed in keeps its text";
        if (c.madeText) {
            ASSERT_TRUE(screen.made);
            EXPECT_EQ(screen.made->text(), QString::fromLatin1(c.madeText));
        } else {
            EXPECT_FALSE(screen.made);
        }
    }
}

// A screen that gives the field the focus back and, a turn later, takes it again while it places
// its content anew (a page holding the keys meanwhile), then gives it back: keys typed while it is
// away wait, and every key lands in the field once, in order; none reaches the page or its button.
TEST(WidthLayout, KeysTypedWhileTheFocusIsAwayAgainWaitForTheField) {
    TwoColumns screen;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
    setFieldIdentity(screen.editor, QStringLiteral("page.1#body"));
    auto *page = new QToolButton(&screen.window);
    page->setFocusPolicy(Qt::StrongFocus);
    int pressed = 0;
    QObject::connect(page, &QToolButton::clicked, [&] { ++pressed; });
    screen.row->addWidget(page);
    page->show();
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
    QTest::keyClick(screen.window.windowHandle(), 'a');
    // Later, the content placed again: the page holds the keys, then gives them back.
    page->setFocus(Qt::OtherFocusReason);
    for (const char key : {' ', 'b'}) QTest::keyClick(screen.window.windowHandle(), key);
    screen.editor->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(screen.window.windowHandle(), 'c');
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->text() == QStringLiteral("a bc"); }))
        << screen.editor->text().toStdString();
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(screen.editor->hasFocus());
    // The screen passing the focus to another field on a later turn takes no key from it either.
    screen.first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(screen.window.windowHandle(), 'z');
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->text() == QStringLiteral("a bcz"); }))
        << screen.editor->text().toStdString();
    EXPECT_EQ(screen.first->text(), QString());
    // The change over, a button focused keeps the keys too.
    ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
    page->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(screen.window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(screen.editor->text(), QStringLiteral("a bcz"));
}

// A change made while another field has the keys, the field an earlier change held them for
// gone (its page closed since), holds them for the new field. With the first still shown, the
// screen moved the keys away from it (a thread's reply box, the channel's composer focused as the
// channel comes back beside it), and they are the first's still.
TEST(WidthLayout, AChangeInAnotherFieldHoldsForItOnlyOnceTheFirstIsGone) {
    for (const bool firstGone : {true, false}) {
        SCOPED_TRACE(firstGone ? "the first gone" : "the first still shown");
        TwoColumns screen;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
        ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
        setFieldIdentity(screen.editor, QStringLiteral("page.a#title"));
        setFieldIdentity(screen.first, QStringLiteral("page.b#title"));
        relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
        QTest::keyClick(screen.window.windowHandle(), 'a');
        ASSERT_TRUE(test::processUntil([&] { return screen.editor->text() == QStringLiteral("a"); }));
        ASSERT_TRUE(widthChangeHoldsKeys());
        if (firstGone) delete screen.side.data();
        screen.first->setFocus(Qt::OtherFocusReason);
        auto *button = new QToolButton(&screen.window);
        button->setFocusPolicy(Qt::StrongFocus);
        screen.row->addWidget(button);
        button->show();
        // The next change moves the keys away a while.
        relayoutForWidth(&screen.window, [&] {
            screen.first->setFixedWidth(100);
            button->setFocus(Qt::OtherFocusReason);
        });
        for (const char key : {'b', 'c'}) QTest::keyClick(screen.window.windowHandle(), key);
        if (firstGone) screen.first->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
        test::drainEvents();
        if (firstGone) {
            EXPECT_EQ(screen.first->text(), QStringLiteral("bc"));
            EXPECT_TRUE(screen.first->hasFocus());
        } else {
            EXPECT_EQ(screen.editor->text(), QStringLiteral("abc"));
            EXPECT_EQ(screen.first->text(), QString());
            EXPECT_TRUE(screen.editor->hasFocus());
        }
    }
}

// The screen passing the keys on after it gave them back (a hidden part's heir, a page's first
// control) is undone once the window is quiet; a button named in the field's form is no field, so a
// change made while it has the keys holds none for it. The user's own move stays where it went.
TEST(WidthLayout, TheScreensLaterMoveIsUndoneAndAButtonIsNeverHeldKeys) {
    TwoColumns screen;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
    setFieldsFormKey(&screen.window, QStringLiteral("profile"));
    screen.editor->setObjectName(QStringLiteral("profile-name"));
    auto *picture = new QPushButton(QStringLiteral("Change picture"), &screen.window);
    picture->setObjectName(QStringLiteral("profile-avatar-change"));
    picture->setFocusPolicy(Qt::StrongFocus);
    int pressed = 0;
    QObject::connect(picture, &QPushButton::clicked, [&] { ++pressed; });
    screen.row->addWidget(picture);
    picture->show();
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
    QTest::keyClick(screen.window.windowHandle(), 'a');
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->text() == QStringLiteral("a"); }));
    picture->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
    EXPECT_TRUE(screen.editor->hasFocus());
    // Again, and a change made while the button has the keys.
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(100); });
    picture->setFocus(Qt::OtherFocusReason);
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
    for (const char key : {' ', 'b'}) QTest::keyClick(screen.window.windowHandle(), key);
    ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->text() == QStringLiteral("a b"); }))
        << screen.editor->text().toStdString();
    EXPECT_TRUE(screen.editor->hasFocus());
    EXPECT_EQ(pressed, 0);
    // A click during the change is the user's: the keys stay where it put them.
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
    test::drainEvents();
    ASSERT_TRUE(widthChangeHoldsKeys());
    QTest::mouseClick(picture, Qt::LeftButton);
    ASSERT_TRUE(test::processUntil([] { return !widthChangeHoldsKeys(); }));
    test::drainEvents();
    EXPECT_TRUE(picture->hasFocus());
    EXPECT_EQ(pressed, 1);
}

// A change that leaves the keys where they were holds none back.
TEST(WidthLayout, AChangeThatKeepsTheFieldHoldsNoKeys) {
    TwoColumns screen;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    ASSERT_TRUE(test::processUntil([&] { return screen.editor->hasFocus(); }));
    relayoutForWidth(&screen.window, [&] { screen.first->setFixedWidth(120); });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, {}, QStringLiteral("z"));
    QCoreApplication::sendEvent(screen.editor, &press);
    EXPECT_EQ(screen.editor->text(), QStringLiteral("z"));
}

}  // namespace
}  // namespace vantery
