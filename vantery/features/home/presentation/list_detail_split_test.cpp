/*
 * Exercises the split and its handle through their public operations and through real key and
 * mouse events. The split tests share one store key and read it back after each action, so they
 * check what is kept as well as what is shown. The window width that decides between narrow and
 * wide is mostly set by an override, apart from the split's own width. The last test drives a
 * handle alone, with callbacks of its own.
 */
#include "vantery/features/home/presentation/list_detail_split.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/features/home/presentation/pane_resize_handle.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// The window owns the split through the parent link, so `split` is valid only as long as `window`
// is. The store is shared with the split and can be read at any time.
struct SplitFixture {
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::unique_ptr<QWidget> window;
    ListDetailSplit *split = nullptr;

    void build(int width, std::optional<QString> stored = std::nullopt) {
        // Must come before the split is built, since the split reads its stored layout only in its
        // constructor.
        if (stored) prefs->setString(QStringLiteral("list_pane.conversations"), *stored);
        window = std::make_unique<QWidget>();
        // The split takes its texts while being built, so the language scope has to be on the
        // window first.
        L10nScope::install(window.get(), {});
        split = new ListDetailSplit(QStringLiteral("conversations"), 320, new QLabel(QStringLiteral("list")),
                                    new QLabel(QStringLiteral("detail")), prefs, window.get());
        window->resize(width, 600);
        // Nothing lays out the window's children, so the split is sized by hand. Qt holds back the
        // resize event of a widget that is not shown yet; in these tests the call to
        // setWindowWidthOverride runs the layout with the new width.
        split->setGeometry(0, 0, width, 600);
    }
    std::optional<QString> stored() const { return prefs->getString(QStringLiteral("list_pane.conversations")); }
};

// The override of 839 makes the window narrow, whatever the split's own 500. The list then has a
// computed width and the handle is hidden, but the gap remains as a line of 1.
TEST(ListDetailSplit, NarrowWindowsComputeTheList) {
    SplitFixture f;
    f.build(500);
    f.split->setWindowWidthOverride(839);
    EXPECT_FALSE(f.split->isResizable());
    // The window is never shown, so isVisible would be false in any case; isVisibleTo asks whether
    // the handle itself was hidden.
    EXPECT_FALSE(f.split->handle()->isVisibleTo(f.split));
    EXPECT_DOUBLE_EQ(f.split->listWidth(), 260);
    EXPECT_DOUBLE_EQ(f.split->gapWidth(), 1);
    EXPECT_NE(f.split->findChild<QWidget *>(QStringLiteral("list-detail-gap")), nullptr);
}

TEST(ListDetailSplit, StoredWidthsAreKeptWithinLimits) {
    // Available width, stored layout, expected list width. A stored 600 is cut to 480 and 250 is
    // kept as it is; in only 400 the preferred 320 gives way to 220.
    const std::tuple<int, std::optional<QString>, double> cases[] = {
        {1000, std::nullopt, 320},
        {1000, QStringLiteral(R"({"width":600})"), 480},
        {1000, QStringLiteral(R"({"width":250})"), 250},
        {400, std::nullopt, 220},
    };
    for (const auto &[available, stored, expected] : cases) {
        SplitFixture f;
        f.build(available, stored);
        f.split->setWindowWidthOverride(1200);
        EXPECT_TRUE(f.split->isResizable());
        EXPECT_DOUBLE_EQ(f.split->listWidth(), expected) << available;
    }
}

TEST(ListDetailSplit, DragsStoreWholeWidthsOrCollapse) {
    SplitFixture f;
    f.build(1000);
    f.split->setWindowWidthOverride(1200);
    f.split->dragStart();
    f.split->dragUpdate(13.6);
    // The live width keeps its fraction, 320 + 13.6 = 333.6; rounding to 334 happens only when the
    // drag ends.
    EXPECT_DOUBLE_EQ(f.split->listWidth(), 333.6);
    f.split->dragEnd();
    EXPECT_EQ(f.stored(), QStringLiteral(R"({"width":334})"));

    f.split->dragStart();
    // The drag starts at 334 and ends at 320.3, close enough to the preferred 320 to count as the
    // default, so the entry is removed.
    f.split->dragUpdate(320.3 - 334);
    f.split->dragEnd();
    EXPECT_EQ(f.stored(), std::nullopt);  // within 0.5 of the preferred width, not collapsed

    f.split->dragStart();
    // 320 - 220 = 100 falls below the collapse limit. The stored value then holds only the
    // collapsed flag, as the width is still the preferred one.
    f.split->dragUpdate(-220);
    EXPECT_TRUE(f.split->isCollapsed());  // live, below 120
    f.split->dragEnd();
    EXPECT_TRUE(f.split->isCollapsed());
    EXPECT_EQ(f.stored(), QStringLiteral(R"({"collapsed":true})"));
    EXPECT_DOUBLE_EQ(f.split->listWidth(), 0);
    EXPECT_DOUBLE_EQ(f.split->gapWidth(), 16);
    EXPECT_FALSE(f.split->findChild<QWidget *>(QStringLiteral("list-detail-list"))->isVisibleTo(f.split));
}

TEST(ListDetailSplit, KeysStepToggleAndReset) {
    SplitFixture f;
    f.build(1000, QStringLiteral(R"({"width":400})"));
    f.window->show();
    f.split->setWindowWidthOverride(1200);
    PaneResizeHandle *handle = f.split->handle();
    EXPECT_EQ(handle->objectName(), QStringLiteral("list-pane-handle"));
    // One key press moves the edge by 16: 400 to 416, and back again with Left.
    QTest::keyClick(handle, Qt::Key_Right);
    EXPECT_EQ(f.stored(), QStringLiteral(R"({"width":416})"));
    QTest::keyClick(handle, Qt::Key_Left);
    EXPECT_EQ(f.stored(), QStringLiteral(R"({"width":400})"));
    QTest::mouseDClick(handle, Qt::LeftButton);
    EXPECT_EQ(f.stored(), std::nullopt);
    EXPECT_DOUBLE_EQ(f.split->listWidth(), 320);

    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_TRUE(f.split->isCollapsed());
    EXPECT_EQ(handle->valueText(), QStringLiteral("0"));
    // The list shows 0, but the handle still knows the kept width of 320, which is what one step
    // up would restore.
    EXPECT_EQ(handle->increasedValueText(), QStringLiteral("320"));
    // Left asks for a narrower list, and a collapsed one ignores negative steps.
    QTest::keyClick(handle, Qt::Key_Left);
    EXPECT_TRUE(f.split->isCollapsed());
    QTest::mouseDClick(handle, Qt::LeftButton);  // nothing while collapsed
    EXPECT_TRUE(f.split->isCollapsed());
    // Reopens at 320 with no 16 added, which the final 336 of this test confirms.
    QTest::keyClick(handle, Qt::Key_Right);
    EXPECT_FALSE(f.split->isCollapsed());

    // Right to left: Left widens.
    f.split->setLayoutDirection(Qt::RightToLeft);
    QTest::keyClick(handle, Qt::Key_Left);
    EXPECT_EQ(f.stored(), QStringLiteral(R"({"width":336})"));
}

// A view shown after sign-in or a rail press gives the keys to the list, not to the controls that
// hide it (their Return would take the list away).
TEST(ListDetailSplit, AShownViewGivesTheKeysToTheListNotToWhatHidesIt) {
    auto prefs = std::make_shared<MemoryPrefsStore>();
    QWidget window;
    L10nScope::install(&window, {});
    auto *list = new QWidget(&window);  // in the window's language as the button is made
    auto *top = new QVBoxLayout(list);
    // Built before any split exists, so it can only find its split when it is shown.
    auto *hide = new ListPaneCollapseButton(list);
    auto *rows = new QListWidget(list);
    rows->addItem(QStringLiteral("# general"));
    top->addWidget(hide);
    top->addWidget(rows);
    auto *split = new ListDetailSplit(QStringLiteral("conversations"), 320, list, new QLabel(QStringLiteral("detail")),
                                      prefs, &window);
    window.resize(1200, 600);
    split->setGeometry(0, 0, 1200, 600);
    window.show();
    QApplication::processEvents();
    auto *hideButton = hide->findChild<QToolButton *>(QStringLiteral("list-pane-collapse"));
    // Both controls must be visible first; hidden ones could not take the focus, and the check
    // below would pass without proving anything.
    ASSERT_TRUE(hideButton && hideButton->isVisible());
    ASSERT_TRUE(split->handle()->isVisible());
    focusShownView(&window);
    EXPECT_EQ(window.focusWidget(), rows);
    // Sent to whatever holds the focus: had that been the handle or the hide button, Return could
    // have collapsed the list.
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(split->isCollapsed());
}

TEST(PaneResizeHandle, ValuesKeysAndDirections) {
    QWidget host;
    L10nScope::install(&host, {});
    auto *handle = new PaneResizeHandle(PaneEdge::start, QStringLiteral("side-panel"), &host);
    handle->setLimits(220, 400);
    // With limits 220 and 400, one step down from 230 would be 214 and is held at 220, while one
    // up gives 246. From 395 a step up would be 411 and is held at 400.
    handle->setWidthValue(230);
    EXPECT_EQ(handle->decreasedValueText(), QStringLiteral("220"));
    EXPECT_EQ(handle->increasedValueText(), QStringLiteral("246"));
    handle->setWidthValue(395);
    EXPECT_EQ(handle->increasedValueText(), QStringLiteral("400"));
    EXPECT_DOUBLE_EQ(handle->mapDelta(-10), 10);  // start edge: a drag to the left widens

    QList<double> steps;
    int toggles = 0;
    handle->onStep = [&](double d) { steps << d; };
    // On a start edge the pane lies to the right of the handle, so Right narrows it and each press
    // reports -16.
    QTest::keyClick(handle, Qt::Key_Right);
    QTest::keyClick(handle, Qt::Key_Right);
    EXPECT_EQ(steps, (QList<double>{-16, -16}));
    // Without a toggle Enter passes on; with one, a held key toggles once.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    EXPECT_FALSE(enter.isAccepted());
    handle->onToggle = [&] { ++toggles; };
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), false);
    // The last argument marks the event as an auto-repeat, which is how a held key arrives.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(handle, &first);
    QApplication::sendEvent(handle, &repeat);
    EXPECT_EQ(toggles, 1);

    // Highlight: hover shows the 60 % colour, focus the full one.
    EXPECT_EQ(handle->highlightState(), std::make_pair(false, false));
    handle->setActive(true);
    EXPECT_EQ(handle->highlightState(), std::make_pair(true, true));

    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(handle);
    ASSERT_NE(a11y, nullptr);
    ASSERT_NE(a11y->valueInterface(), nullptr);
    // Still 395 after two steps: the handle only reports steps, and this callback does not set a
    // new width.
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("395"));
}

}  // namespace
}  // namespace vantery
