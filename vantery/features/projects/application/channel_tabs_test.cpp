/*
 * Checks the tab strings, the visible tabs per project, the fitting arithmetic and the saved last
 * tab. The project and names helpers let the visibility cases be written as flags in and words
 * out. The fitting cases use fixed width functions instead of real text, so each expected split
 * can be worked out by hand. The memory cases share one in-memory store, and each step builds on
 * what the earlier ones wrote.
 */
#include "vantery/features/projects/application/channel_tabs.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {
namespace {

using T = ChannelTab;

// Admin defaults to false, so settings is expected only in the cases that pass true.
work::ChannelProject project(const QString &templateKey, bool sprints, bool releases, bool calendar, bool admin = false) {
    work::ChannelProject p;
    p.projectId = QStringLiteral("p1");
    p.templateKey = templateKey;
    p.sprintsEnabled = sprints;
    p.releasesEnabled = releases;
    p.calendarEnabled = calendar;
    p.isAdmin = admin;
    return p;
}

// Words instead of enum values make a failed comparison readable.
QStringList names(const QList<ChannelTab> &tabs) {
    QStringList out;
    for (ChannelTab t : tabs) out.append(channelTab::name(t));
    return out;
}

}  // namespace

TEST(ChannelTabs, SegmentsLocationsAndLabels) {
    EXPECT_EQ(channelTab::fromSegment(std::nullopt), T::chat);
    EXPECT_EQ(channelTab::fromSegment(QStringLiteral("board")), T::board);
    // Pins the case-sensitive match: a capital letter makes the segment unknown.
    EXPECT_EQ(channelTab::fromSegment(QStringLiteral("Board")), T::chat);
    EXPECT_EQ(channelTab::fromSegment(QStringLiteral("")), T::chat);
    EXPECT_EQ(channelTab::location(T::chat, "c1"), "/conversations/c1");
    EXPECT_EQ(channelTab::location(T::reports, "c1"), "/conversations/c1/reports");
    const AppLocalizations l(QStringLiteral("en"));
    QStringList labels;
    // Looping over all() also pins its order and length, so a new tab needs a label added to the
    // expected list.
    for (ChannelTab t : channelTab::all()) labels.append(channelTab::label(l, t));
    EXPECT_EQ(labels, (QStringList{"Chat", "Docs", "Board", "Backlog", "List", "Sprints", "Releases", "Table", "Calendar",
                                   "Reports", "Settings"}));
}

TEST(ChannelTabs, VisibleTabs) {
    struct Case {
        const char *what;
        std::optional<bool> feature;
        std::optional<work::ChannelProject> project;
        QStringList tabs;
    };
    // Design expects calendar ahead of backlog, though the default order puts it after table,
    // which shows the template order winning. Reports appears only where sprints or releases are
    // on, and the cases with sprints off expect list instead of backlog.
    const Case cases[] = {
        {"no project", true, std::nullopt, {"chat", "docs"}},
        {"feature off", false, project("software_scrum", true, true, true), {"chat", "docs"}},
        {"feature unknown", std::nullopt, project("software_scrum", true, true, true), {"chat", "docs"}},
        {"everything off, admin",
         true,
         project("", false, false, false, true),
         {"chat", "docs", "board", "list", "table", "settings"}},
        {"design with sprints, at any width",
         true,
         project("design", true, false, true),
         {"chat", "docs", "board", "calendar", "backlog", "sprints", "table", "reports"}},
        {"kanban",
         true,
         project("software_kanban", false, true, true),
         {"chat", "docs", "board", "list", "releases", "table", "calendar", "reports"}},
        {"scrum",
         true,
         project("software_scrum", true, true, true, true),
         {"chat", "docs", "board", "backlog", "sprints", "releases", "table", "calendar", "reports", "settings"}},
        {"unknown template keeps the default order",
         true,
         project("nope", true, true, true),
         {"chat", "docs", "board", "backlog", "sprints", "releases", "table", "calendar", "reports"}},
        {"ops names a tab it does not show",
         true,
         project("ops", false, false, false),
         {"chat", "docs", "board", "list", "table"}},
    };
    // The case's text is printed on failure, since the loop gives the same line number for every
    // case.
    for (const Case &c : cases) EXPECT_EQ(names(visibleChannelTabs(c.feature, c.project)), c.tabs) << c.what;
}

TEST(ChannelTabs, Fitting) {
    // At 80 a tab, the four primary tabs and More need 400. In a width of 300, three tabs and More
    // still need 320, so the strip goes down to two, needing 240.
    const auto width80 = [](ChannelTab) { return 80.0; };
    const QList<T> compactTabs{T::chat, T::docs, T::board, T::backlog, T::sprints, T::releases, T::table};
    // Compact: the rest always goes to More; four tabs and More at a fifth of 500 each fit unscrolled.
    EXPECT_EQ(fitChannelTabs(true, T::chat, width80, compactTabs, 80, 500),
              (TabFit{{T::chat, T::docs, T::board, T::backlog}, {T::sprints, T::releases, T::table}, false}));
    // Narrower: tabs are dropped from the end until they and More fit, and the strip scrolls.
    EXPECT_EQ(fitChannelTabs(true, T::chat, width80, compactTabs, 80, 300),
              (TabFit{{T::chat, T::docs}, {T::board, T::backlog, T::sprints, T::releases, T::table}, true}));
    // The selected tab keeps a place in the pick.
    EXPECT_EQ(fitChannelTabs(true, T::backlog, width80, compactTabs, 80, 300),
              (TabFit{{T::chat, T::backlog}, {T::docs, T::board, T::sprints, T::releases, T::table}, true}));
    // Too narrow for even one tab and More: the pick of 1, plus the selected primary tab.
    EXPECT_EQ(fitChannelTabs(true, T::board, width80, compactTabs, 80, 50),
              (TabFit{{T::chat, T::board}, {T::docs, T::backlog, T::sprints, T::releases, T::table}, true}));
    // A selected tab outside the primary set changes nothing.
    EXPECT_EQ(fitChannelTabs(true, T::table, width80, compactTabs, 80, 300).shown, (QList<T>{T::chat, T::docs}));
    // Wide: everything fits and scrolls (natural widths); too narrow moves the last tabs to More.
    const QList<T> wide{T::chat, T::docs, T::board, T::list, T::table};
    // Five tabs at 80 make exactly 400, so this pins that an exact fit counts as fitting.
    EXPECT_EQ(fitChannelTabs(false, T::chat, width80, wide, 80, 400), (TabFit{wide, {}, true}));
    // One unit less and the full set fails. Four tabs and More need 400 again, so a second tab
    // goes as well, leaving three and More at 320.
    EXPECT_EQ(fitChannelTabs(false, T::chat, width80, wide, 80, 399),
              (TabFit{{T::chat, T::docs, T::board}, {T::list, T::table}, true}));
    // Compact without a rest: equal shares when every tab fits its share.
    EXPECT_EQ(fitChannelTabs(true, T::chat, width80, {T::chat, T::docs}, 80, 200), (TabFit{{T::chat, T::docs}, {}, false}));
    // The total of 160 fits into 200, but chat's 120 exceeds its share of 100, so the strip stays
    // scrollable.
    const auto uneven = [](ChannelTab t) { return t == T::chat ? 120.0 : 40.0; };
    EXPECT_EQ(fitChannelTabs(true, T::chat, uneven, {T::chat, T::docs}, 80, 200), (TabFit{{T::chat, T::docs}, {}, true}));
    // Settings is not a primary tab, so a compact strip with nothing else shows no tabs and leaves
    // it to More.
    EXPECT_EQ(fitChannelTabs(true, T::chat, width80, {T::settings}, 80, 200), (TabFit{{}, {T::settings}, false}));
    // Both halves keep the order of the input.
    const auto split = splitCompactTabs({T::chat, T::reports, T::list, T::settings});
    EXPECT_EQ(split.primary, (QList<T>{T::chat, T::list}));
    EXPECT_EQ(split.rest, (QList<T>{T::reports, T::settings}));
}

TEST(ChannelTabs, MemoryPerUserAndChannel) {
    auto prefs = std::make_shared<MemoryPrefsStore>();
    EXPECT_EQ(ChannelTabMemory::keyFor("u1", "c1"), "channel_tab.u1.c1");
    ChannelTabMemory memory(prefs, QStringLiteral("u1"));
    // Nothing is saved yet, so the missing key reads as chat.
    EXPECT_EQ(memory.lastTab("c1"), T::chat);
    test::await(memory.remember("c1", T::table));
    EXPECT_EQ(prefs->getString("channel_tab.u1.c1"), QStringLiteral("table"));
    EXPECT_EQ(memory.lastTab("c1"), T::table);
    // Same store and channel but another user: the user id in the key keeps the saved table tab
    // from showing up here.
    EXPECT_EQ(ChannelTabMemory(prefs, QStringLiteral("u2")).lastTab("c1"), T::chat);
    // Chat is saved as the absence of a key, so the earlier entry must disappear rather than hold
    // the word chat.
    test::await(memory.remember("c1", T::chat));
    EXPECT_FALSE(prefs->getString("channel_tab.u1.c1").has_value());
    // Written straight to the store, because remember can only save names of existing tabs.
    test::await(prefs->setString("channel_tab.u1.c2", "gone"));
    EXPECT_EQ(memory.lastTab("c2"), T::chat);
    // Without a user id, remember returns before building a key and lastTab answers chat without
    // reading the store. The last check makes sure no key with an empty user part was written.
    ChannelTabMemory nobody(prefs, std::nullopt);
    test::await(nobody.remember("c3", T::board));
    EXPECT_EQ(nobody.lastTab("c3"), T::chat);
    EXPECT_FALSE(prefs->getString("channel_tab..c3").has_value());
}

}  // namespace vantery::projects
