#include <gtest/gtest.h>

#include "vantery/features/pages/presentation/page_host.h"

namespace vantery::pages {
namespace {

TEST(PageHostTest, LocationsOfThePagesScreenAndOfAChannel) {
    const PageHost pages;
    EXPECT_EQ(pages.index(), QStringLiteral("/pages"));
    EXPECT_EQ(pages.page(QStringLiteral("p1"), true), QStringLiteral("/pages/p1?edit=1"));
    EXPECT_EQ(pages.page(QStringLiteral("p1")), QStringLiteral("/pages/p1"));
    EXPECT_EQ(pages.debugText(), QStringLiteral("PageHost(pages)"));
    const PageHost channel{QStringLiteral("c1")};
    EXPECT_EQ(channel.index(), QStringLiteral("/conversations/c1/docs"));
    EXPECT_EQ(channel.page(QStringLiteral("p1")), QStringLiteral("/conversations/c1/docs/p1"));
    EXPECT_EQ(channel.page(QStringLiteral("p1"), true), QStringLiteral("/conversations/c1/docs/p1?edit=1"));
    EXPECT_EQ(channel.debugText(), QStringLiteral("PageHost(c1)"));
    EXPECT_FALSE(pages == channel);
    EXPECT_EQ(channel, PageHost{QStringLiteral("c1")});
}

}  // namespace
}  // namespace vantery::pages
