/*
 * Drives a tab strip through setTabs, key presses and its accessibility interface, and checks the
 * rule for plain channel routes. The strip reports a press through its tapped signal and leaves
 * the selection alone, so the tests act as the owner and call setTabs again to move it. The
 * keyboard tests wait for an active window before sending any key.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {

TEST(RouteTabBar, ClampsTheSelectionAndMeasuresWithPadding) {
    RouteTabBar bar;
    bar.resize(400, 48);
    // Index 7 among three tabs is pulled back to 2, and -3 with a single tab becomes 0.
    bar.setTabs({"Chat", "Docs", "Board"}, {"channel-tab-chat", "channel-tab-docs", "channel-tab-board"}, 7, false, 16);
    EXPECT_EQ(bar.selectedIndex(), 2);
    bar.setTabs({"Chat"}, {"channel-tab-chat"}, -3, true, 16);
    EXPECT_EQ(bar.selectedIndex(), 0);
    const QFont font = bar.font();
    const int plain = RouteTabBar::tabWidth(font, QStringLiteral("Board"));
    // The padding counts on both sides: going from the default of 16 to 12 takes off 2 × 4 = 8.
    // The check against 32 below is the padding alone, so the text must add to it.
    EXPECT_EQ(RouteTabBar::tabWidth(font, QStringLiteral("Board"), 12), plain - 8);
    EXPECT_EQ(RouteTabBar::tabWidth(font, QStringLiteral("Board")), plain);  // cached, same answer
    EXPECT_GT(plain, 32);
}

TEST(RouteTabBar, EachTabIsAPageTabWithItsNameSelectionAndPress) {
    RouteTabBar bar;
    bar.setTabs({QStringLiteral("Chat"), QStringLiteral("Docs"), QStringLiteral("Board")},
                {QStringLiteral("chat"), QStringLiteral("docs"), QStringLiteral("board")}, 0, true, 16);
    bar.resize(400, 48);
    bar.show();
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->role(), QAccessible::PageTabList);
    EXPECT_NE(strip->text(QAccessible::Name), QStringLiteral("Chat"));  // no filler named after one tab
    ASSERT_EQ(strip->childCount(), 3);
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *tab = strip->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->state().selected, i == 0) << i;
        EXPECT_EQ(strip->indexOfChild(tab), i);
        // Only the sizes are compared, because the accessible rectangle is in screen coordinates
        // and tabRect is in the strip's own.
        EXPECT_EQ(tab->rect().size(), bar.tabRect(i).size());
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names, (QStringList{"Chat", "Docs", "Board"}));
    EXPECT_EQ(strip->child(1), strip->child(1));  // one interface per tab, kept

    // The spy is attached before the press, since it records only signals sent after it exists.
    QSignalSpy tapped(&bar, &RouteTabBar::tapped);
    QAccessibleActionInterface *press = strip->child(2)->actionInterface();
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    // The press runs once the reader's call has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tapped.size() == 1; }));
    EXPECT_EQ(tapped.at(0).at(0).toInt(), 2);
    // The press alone did not select the tab. The selected state moves once the owner passes the
    // new index.
    bar.setTabs(bar.labels(), bar.keys(), 2, true, 16);
    EXPECT_TRUE(strip->child(2)->state().selected);
    EXPECT_FALSE(strip->child(0)->state().selected);
}

// The platform's habits: arrows, Home and End move the ring without switching; Space and Return
// press the ringed tab; Ctrl+Tab and its kin step the selection from anywhere in the view.
TEST(RouteTabBar, KeysMoveTheRingAndSwitchTabs) {
    // One key sequence with its expected outcome: the ring is the tab that has the keyboard focus,
    // and the taps are the indexes reported, in order. The selection is expected to stay where it
    // started.
    struct Case {
        const char *what;
        int selected;
        QList<QPair<int, Qt::KeyboardModifiers>> keys;
        bool inView;  // pressed on a field of the view rather than on the strip
        int ring;
        QList<int> taps;
    };
    // With four tabs, Ctrl+Tab from 3 wraps to 0 and Ctrl+Shift+Tab from 0 wraps to 3. Qt reports
    // Shift+Tab as Backtab, and the keypad's Enter is a different key from Return, so each is sent
    // as such.
    const Case cases[] = {
        {"right moves the ring only", 0, {{Qt::Key_Right, Qt::NoModifier}}, false, 1, {}},
        {"right then return presses",
         0,
         {{Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}},
         false,
         1,
         {1}},
        {"left stops at the first", 0, {{Qt::Key_Left, Qt::NoModifier}}, false, 0, {}},
        {"right stops at the last", 3, {{Qt::Key_Right, Qt::NoModifier}}, false, 3, {}},
        {"end then space", 0, {{Qt::Key_End, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}, false, 3, {3}},
        {"home then enter", 2, {{Qt::Key_Home, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}, false, 0, {0}},
        {"ctrl+tab on the strip", 1, {{Qt::Key_Tab, Qt::ControlModifier}}, false, 1, {2}},
        {"ctrl+tab wraps", 3, {{Qt::Key_Tab, Qt::ControlModifier}}, true, 3, {0}},
        {"ctrl+shift+tab", 0, {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}, true, 0, {3}},
        {"ctrl+pgdn", 1, {{Qt::Key_PageDown, Qt::ControlModifier}}, true, 1, {2}},
        {"ctrl+pgup", 1, {{Qt::Key_PageUp, Qt::ControlModifier}}, true, 1, {0}},
        {"arrows in a field stay there",
         1,
         {{Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}},
         true,
         1,
         {}},
    };
    for (const Case &c : cases) {
        // Every case gets a new view, so no ring or focus is carried over from the one before.
        QWidget view;
        auto *bar = new RouteTabBar(&view);
        auto *field = new QLineEdit(&view);
        bar->setGeometry(0, 0, 400, 48);
        field->setGeometry(0, 60, 200, 30);
        bar->setTabs({"Chat", "Docs", "Board", "List"}, {"chat", "docs", "board", "list"}, c.selected, true, 16);
        // Without a handler of its own, a step from anywhere in the view comes out as a tap on the
        // neighbouring tab.
        bar->stepWithin(&view);
        view.resize(400, 100);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view)) << c.what;
        QWidget *target = c.inView ? static_cast<QWidget *>(field) : bar;
        target->setFocus(Qt::TabFocusReason);
        // Keys must not be sent before the focus has arrived, or the case would not test the
        // widget it names.
        ASSERT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); })) << c.what;
        QSignalSpy tapped(bar, &RouteTabBar::tapped);
        for (const auto &[key, mods] : c.keys) QTest::keyClick(target, Qt::Key(key), mods);
        QList<int> taps;
        for (const QList<QVariant> &t : tapped) taps << t.at(0).toInt();
        EXPECT_EQ(taps, c.taps) << c.what;
        EXPECT_EQ(bar->currentIndex(), c.ring) << c.what;
        EXPECT_EQ(bar->selectedIndex(), c.selected) << c.what << ": the owner moves the selection";
    }
}

// Sets the ring apart from the selection: setting the same tabs and selection again keeps the ring
// where the keys put it, while a new selection takes it along.
TEST(RouteTabBar, TheRingFollowsANewSelectionAndAStepGoesToItsOwner) {
    QWidget view;
    auto *bar = new RouteTabBar(&view);
    bar->setGeometry(0, 0, 400, 48);
    bar->setTabs({"Chat", "Docs", "More"}, {"chat", "docs", "more"}, 0, true, 16);
    QList<int> steps;
    // The handler gets a direction, 1 or -1, and not a tab index, so the owner decides where the
    // step leads.
    bar->stepWithin(&view, [&](int delta) { steps << delta; });
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    bar->setFocus(Qt::TabFocusReason);
    QSignalSpy tapped(bar, &RouteTabBar::tapped);
    QTest::keyClick(bar, Qt::Key_Right);
    bar->setTabs(bar->labels(), bar->keys(), 0, true, 16);  // a rebuild with the same selection
    EXPECT_EQ(bar->currentIndex(), 1);
    bar->setTabs(bar->labels(), bar->keys(), 2, true, 16);  // the owner moved it
    EXPECT_EQ(bar->currentIndex(), 2);
    QTest::keyClick(bar, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(bar, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(steps, (QList<int>{1, -1}));
    EXPECT_TRUE(tapped.isEmpty()) << "a strip with an owner's step taps nothing itself";
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(strip, nullptr);
    // The reader's focus follows the ring, which the new selection moved to the third tab.
    EXPECT_TRUE(strip->child(2)->state().focused);
}

TEST(ProjectTabScreens, PlainOpensAndTheNoteForTabsWithoutAScreen) {
    EXPECT_TRUE(opensChannelPlainly({}));
    EXPECT_TRUE(opensChannelPlainly({{"org", "o1"}}));
    EXPECT_FALSE(opensChannelPlainly({{"message", "m1"}}));
    QWidget host;
    // Installed before the note is made, because the note takes its text from the localisation of
    // its parent.
    L10nScope::install(&host, ResolvedLocale{});
    ProviderContainer container;
    EXPECT_EQ(projectTabScreen(ChannelTab::board, container, "c1", "p1", &host), nullptr);
    QWidget *note = tabNotAvailableNote(&host);
    EXPECT_EQ(note->objectName(), "channel-tab-not-available");
}

}  // namespace vantery::projects
