#include <gtest/gtest.h>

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
