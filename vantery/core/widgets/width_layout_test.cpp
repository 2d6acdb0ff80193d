// A view laid out again for a new width: the control that held the keys has them again when the
// new layout shows it, and an open editor the layout drops is counted while one moved is not.
#include "vantery/core/widgets/width_layout.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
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

}  // namespace
}  // namespace vantery
