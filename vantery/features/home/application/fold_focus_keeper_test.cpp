/*
 * Drives the keeper with a hand-moved clock: focus changes reach it through Qt, while fold()
 * passes the size change in by a direct call. A restoration waits on a zero timer, so a test has
 * to run the event loop, through focus() or settle(), before it looks at the result.
 */
#include "vantery/features/home/application/fold_focus_keeper.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace vantery {
namespace {

struct FoldFocus : ::testing::Test {
    QDateTime now = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    QWidget window;
    QLineEdit *field = nullptr;
    QPushButton *other = nullptr;
    std::unique_ptr<FoldFocusKeeper> keeper;

    void SetUp() override {
        auto *column = new QVBoxLayout(&window);
        field = new QLineEdit(QStringLiteral("hello world"), &window);
        other = new QPushButton(QStringLiteral("other"), &window);
        column->addWidget(field);
        column->addWidget(other);
        window.resize(400, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        // Attached as on a device with chrome: it hears focus changes itself.
        keeper = std::make_unique<FoldFocusKeeper>(&window, true, [this] { return now; });
        focus(field);
        field->setSelection(0, 5);
    }
    // The keeper is also a child of window, so it has to go first or it would be deleted twice.
    void TearDown() override { keeper.reset(); }
    void after(int ms) { now = now.addMSecs(ms); }
    void focus(QWidget *w) {
        w->setFocus();
        QCoreApplication::processEvents();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // The fold: the field loses focus without the user, then the window changes size.
    void fold(int size) {
        focus(other);
        // 100 ms lies inside the 1500 ms allowed between loss and size change.
        after(100);
        keeper->onWindowSize(QSize(size, 300));
        settle();
    }
};

TEST_F(FoldFocus, GivesFocusAndSelectionBackAfterASizeChange) {
    fold(600);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello"));
    EXPECT_EQ(keeper->restores(), 1);
}

TEST_F(FoldFocus, LeavesFocusAloneWhenTheUserMovedIt) {
    keeper->onInput();
    after(200);
    fold(600);
    EXPECT_TRUE(other->hasFocus()) << "lost within a second of user input";
}

TEST_F(FoldFocus, ASizeChangeTooLateOrAKeyPressInBetweenRestoresNothing) {
    focus(other);
    after(2000);
    keeper->onWindowSize(QSize(600, 300));
    settle();
    EXPECT_TRUE(other->hasFocus()) << "the size changed 2 s after the loss";

    focus(field);
    // 2 s on, the earlier size change is too old for the loss alone to schedule anything, so the
    // next call does.
    after(2000);
    focus(other);
    keeper->onWindowSize(QSize(700, 300));
    ASSERT_TRUE(keeper->restoreScheduled());
    after(10);
    keeper->onInput();
    settle();
    EXPECT_TRUE(other->hasFocus()) << "a key press between the change and the restoration";
}

TEST_F(FoldFocus, AtMostThreeRestorationsPerSizeChange) {
    fold(600);
    // fold() made the first restoration; rounds one and two make the second and third, and round
    // three finds the limit reached.
    for (int i = 0; i < 3; ++i) {
        after(50);
        focus(other);
        settle();
    }
    EXPECT_EQ(keeper->restores(), 3);
    EXPECT_TRUE(other->hasFocus()) << "no fourth restoration until the next size change";
    after(50);
    // A new size sets the count back to 0, and the last loss is only 50 ms old.
    keeper->onWindowSize(QSize(500, 300));
    settle();
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(FoldFocus, TheDesktopAttachesNothing) {
    // The attached keeper would otherwise give focus back in this test too.
    keeper.reset();
    FoldFocusKeeper desktop(&window, false, [this] { return now; });
    EXPECT_FALSE(desktop.attached());
    focus(field);
    focus(other);
    window.resize(640, 300);
    settle();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(desktop.restores(), 0);
}

}  // namespace
}  // namespace vantery
