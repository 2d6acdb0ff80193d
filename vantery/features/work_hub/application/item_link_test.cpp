/*
 * Checks the pure parts of an item link: the tab chosen for a project's switches, the width and
 * full-screen conditions, and the address text. No resolver, database or event loop is needed.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_hub/application/item_link.h"
#include "vantery/features/work/application/item_opener.h"

namespace vantery::work_hub {
namespace {

using projects::ChannelTab;

TEST(ItemLinkTest, TabsFollowTheProjectsSwitches) {
    work::Project sprints;
    sprints.sprintsEnabled = true;
    work::Project plain;
    work::Project archived;
    // Only the presence of a time matters to itemLinkTab, so 1 does as well as a real one.
    archived.archivedAt = 1;
    work::Project releases;
    releases.releasesEnabled = true;
    // The rows hold references to the projects above, which must therefore be declared first and
    // outlive the table.
    const struct {
        ChannelTab remembered;
        const work::Project &project;
        ChannelTab opens;
    } cases[] = {
        {ChannelTab::board, archived, ChannelTab::chat},
        {ChannelTab::table, plain, ChannelTab::table},
        {ChannelTab::list, sprints, ChannelTab::board},
        {ChannelTab::list, plain, ChannelTab::list},
        {ChannelTab::backlog, plain, ChannelTab::board},
        {ChannelTab::backlog, sprints, ChannelTab::backlog},
        {ChannelTab::reports, plain, ChannelTab::board},
        {ChannelTab::reports, releases, ChannelTab::reports},
        {ChannelTab::chat, plain, ChannelTab::board},
        {ChannelTab::settings, plain, ChannelTab::board},
    };
    for (const auto &c : cases) {
        // The tab's name is printed on failure, as the loop alone would not tell which row broke.
        EXPECT_EQ(itemLinkTab(c.remembered, c.project), c.opens) << projects::channelTab::name(c.remembered).toStdString();
    }
}

TEST(ItemLinkTest, OnlyWideWindowsAndNeverFullScreenAsked) {
    // 839 and 840 pin the limit as inclusive.
    EXPECT_FALSE(itemLinkMayRedirect(std::nullopt, 839));
    EXPECT_TRUE(itemLinkMayRedirect(std::nullopt, 840));
    // The window is wide enough here, so only the full-screen request can refuse.
    EXPECT_FALSE(itemLinkMayRedirect(work::kItemFullScreenExtra, 1600));
    EXPECT_FALSE(itemLinkMayRedirect(std::nullopt, std::nullopt));
    EXPECT_EQ(itemLinkLocation(ChannelTab::board, QStringLiteral("c1"), QStringLiteral("ENG-12"), QStringLiteral("m9")),
              QStringLiteral("/conversations/c1/board?item=ENG-12&comment=m9"));
    EXPECT_EQ(itemLinkLocation(ChannelTab::chat, QStringLiteral("c1"), QStringLiteral("ENG-12"), std::nullopt),
              QStringLiteral("/conversations/c1?item=ENG-12"));
}

}  // namespace
}  // namespace vantery::work_hub
