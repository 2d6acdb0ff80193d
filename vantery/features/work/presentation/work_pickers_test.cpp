/*
 * Checks the menu position at its height limit and the assignee menu's order, marks and agent
 * filter. The second test builds members and a directory by hand, runs the directory through
 * workAssignableAgents and feeds the result to workAssigneeChoices, so the two are tested as a
 * caller would chain them. It then takes me out of the members to see that the agents stay.
 */
#include "vantery/features/work/presentation/work_pickers.h"

#include <gtest/gtest.h>

#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

TEST(WorkMenuPosition, TallAnchorsOpenNearTheirUpperMiddleShortOnesBelow) {
    const std::optional<QPointF> tall = workMenuPosition(QRectF(10, 20, 400, 121));
    ASSERT_TRUE(tall);
    EXPECT_DOUBLE_EQ(tall->x(), 10 + 200 - 120);
    // A third of 121 is 40.33 with more digits behind it, hence the tolerance.
    EXPECT_NEAR(tall->y(), 20 + 40.33, 0.01);
    // 120 is not above the limit, so the point is the lower left corner: y = 20 + 120 = 140.
    EXPECT_EQ(workMenuPosition(QRectF(10, 20, 400, 120)), QPointF(10, 140));
    EXPECT_FALSE(workMenuPosition(QRectF()));
}

MemberProfile member(const QString &id, const QString &name, bool active = true) {
    MemberProfile p;
    p.userId = id;
    p.displayName = name;
    p.active = active;
    return p;
}

OrgApp agent(const QString &id, const QString &name, const QString &owner, bool disabled = false) {
    OrgApp app;
    app.id = id;
    app.name = name;
    app.kind = AppKind::agent;
    app.mode = AgentMode::personal;
    app.ownerUserId = owner;
    // The filter asks whether a time is set, not which one, so one second after the epoch is
    // enough.
    if (disabled) app.disabledAt = QDateTime::fromSecsSinceEpoch(1);
    return app;
}

TEST(WorkAssigneeChoices, UnassignedMeMyAgentsThenOthersByName) {
    const AppLocalizations l(QStringLiteral("en"));
    QHash<QString, MemberProfile> members;
    // The names mix cases on purpose: by plain code units "Zebra" would sort before "apple",
    // lower-cased it comes after. "Gone" is inactive and must not appear in the keys.
    for (const MemberProfile &p : {member("z", "Zebra"), member("a", "apple"), member("me", "Ada"),
                                   member("gone", "Gone", false)})
        members.insert(p.userId, p);
    AppDirectory directory;
    directory.apps.insert("bot", agent("bot", "Helper", "me"));
    directory.apps.insert("off", agent("off", "Sleeper", "me", true));
    directory.apps.insert("theirs", agent("theirs", "Other", "z"));
    const QList<OrgApp> agents = workAssignableAgents(directory, false, true, QStringLiteral("me"));
    // Of the three agents "off" is disabled and "theirs" belongs to z, which leaves "bot". An
    // ASSERT, because the entries read by index below rest on it.
    ASSERT_EQ(agents.size(), 1);
    const auto choices = workAssigneeChoices(l, members, QStringLiteral("me"), agents, QStringLiteral("me"),
                                             QStringLiteral("bot"));
    QStringList keys;
    for (const WorkAssigneeChoice &c : choices) keys << c.key;
    EXPECT_EQ(keys, QStringList({"work-assignee-option-none", "work-assignee-option-me",
                                 "work-assignee-option-agent-bot", "work-assignee-option-a", "work-assignee-option-z"}));
    EXPECT_EQ(choices[0].label, QStringLiteral("Unassigned"));
    EXPECT_TRUE(choices[2].label.startsWith(QStringLiteral("My agent: ")));
    // The item is assigned to my agent: only that entry is marked, and it writes me and the agent.
    EXPECT_FALSE(choices[1].marked);
    EXPECT_TRUE(choices[2].marked);
    EXPECT_EQ(choices[2].userId, QStringLiteral("me"));
    EXPECT_EQ(choices[2].agentId, QStringLiteral("bot"));

    // No agents for a guest, outside the channel or without a user; without me among the
    // members the agents follow Unassigned.
    EXPECT_TRUE(workAssignableAgents(directory, true, true, QStringLiteral("me")).isEmpty());
    EXPECT_TRUE(workAssignableAgents(directory, false, false, QStringLiteral("me")).isEmpty());
    EXPECT_TRUE(workAssignableAgents(directory, false, true, std::nullopt).isEmpty());
    // `me` is still passed as the signed-in user; it is only missing from the members, so its
    // person entry goes while the agent's entry moves up to index 1.
    members.remove("me");
    const auto without = workAssigneeChoices(l, members, QStringLiteral("me"), agents, std::nullopt, std::nullopt);
    EXPECT_EQ(without[1].key, QStringLiteral("work-assignee-option-agent-bot"));
    EXPECT_TRUE(without[0].marked);
}

}  // namespace
}  // namespace vantery::work
