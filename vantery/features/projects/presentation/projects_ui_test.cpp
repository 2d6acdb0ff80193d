#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {

TEST(RouteTabBar, ClampsTheSelectionAndMeasuresWithPadding) {
    RouteTabBar bar;
    bar.resize(400, 48);
    bar.setTabs({"Chat", "Docs", "Board"}, {"channel-tab-chat", "channel-tab-docs", "channel-tab-board"}, 7, false, 16);
    EXPECT_EQ(bar.selectedIndex(), 2);
    bar.setTabs({"Chat"}, {"channel-tab-chat"}, -3, true, 16);
    EXPECT_EQ(bar.selectedIndex(), 0);
    const QFont font = bar.font();
    const int plain = RouteTabBar::tabWidth(font, QStringLiteral("Board"));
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
        EXPECT_EQ(tab->rect().size(), bar.tabRect(i).size());
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names, (QStringList{"Chat", "Docs", "Board"}));
    EXPECT_EQ(strip->child(1), strip->child(1));  // one interface per tab, kept

    QSignalSpy tapped(&bar, &RouteTabBar::tapped);
    QAccessibleActionInterface *press = strip->child(2)->actionInterface();
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    // The press runs once the reader's call has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tapped.size() == 1; }));
    EXPECT_EQ(tapped.at(0).at(0).toInt(), 2);
    bar.setTabs(bar.labels(), bar.keys(), 2, true, 16);
    EXPECT_TRUE(strip->child(2)->state().selected);
    EXPECT_FALSE(strip->child(0)->state().selected);
}

TEST(ProjectTabScreens, PlainOpensAndTheNoteForTabsWithoutAScreen) {
    EXPECT_TRUE(opensChannelPlainly({}));
    EXPECT_TRUE(opensChannelPlainly({{"org", "o1"}}));
    EXPECT_FALSE(opensChannelPlainly({{"message", "m1"}}));
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    ProviderContainer container;
    EXPECT_EQ(projectTabScreen(ChannelTab::board, container, "c1", "p1", &host), nullptr);
    QWidget *note = tabNotAvailableNote(&host);
    EXPECT_EQ(note->objectName(), "channel-tab-not-available");
}

}  // namespace vantery::projects
