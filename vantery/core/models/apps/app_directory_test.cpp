/*
 * Checks the text parsers, the ownership tests on an app and the lookups of AppDirectory against
 * small hand-built data. Two helpers make the app records, and the tests write them straight into
 * the directory's public hashes, so nothing has to be loaded first. Results are compared as
 * ordered lists: a QHash has no order of its own, so the order must come from the lookup.
 */
#include "vantery/core/models/apps/app_directory.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

OrgApp appNamed(const QString &id, const QString &name) {
    OrgApp a;
    a.id = id;
    a.orgId = QStringLiteral("o1");
    a.name = name;
    return a;
}

// With no owner given, the result is an ownerless agent, the case in which isAgentOwnedBy and
// isPersonalAgentOf disagree.
OrgApp personalAgent(const QString &id, const QString &name, const std::optional<QString> &owner) {
    OrgApp a = appNamed(id, name);
    a.kind = AppKind::agent;
    a.mode = AgentMode::personal;
    a.ownerUserId = owner;
    return a;
}

TEST(AppDirectoryTest, ParsersKeepTheirDefaultsForUnknownText) {
    EXPECT_EQ(parseAppKind(QStringLiteral("agent")), AppKind::agent);
    // Matching is case-sensitive, so a capital letter is enough to fall back to bot.
    EXPECT_EQ(parseAppKind(QStringLiteral("Agent")), AppKind::bot);
    EXPECT_EQ(parseAppKind(std::nullopt), AppKind::bot);
    EXPECT_EQ(parseAgentMode(QStringLiteral("personal")), AgentMode::personal);
    EXPECT_EQ(parseAgentMode(QStringLiteral("org")), AgentMode::org);
    EXPECT_EQ(parseAgentMode(QStringLiteral("team")), std::nullopt);
    EXPECT_EQ(parseAppPlatformKind(QStringLiteral("feedback_host")), AppPlatformKind::feedbackHost);
    EXPECT_EQ(parseAppPlatformKind(QStringLiteral("other")), std::nullopt);
    EXPECT_EQ(parseAppInstallStatus(QStringLiteral("suspended")), AppInstallStatus::active);
    EXPECT_EQ(parseAppInstallStatus(QStringLiteral("paused")), AppInstallStatus::paused);
}

TEST(AppDirectoryTest, PersonalAgentsAreLiveOnesOfTheOwnerByLowerCasedName) {
    AppDirectory d;
    for (const OrgApp &a : {personalAgent("a1", "beta", "u1"), personalAgent("a2", "Alpha", "u1"),
                            personalAgent("a3", "alpha2", "u1"), personalAgent("a4", "other", "u2")}) {
        d.apps.insert(a.id, a);
    }
    // "aaa" and "aab" below sort ahead of "Alpha", so either one would show up first in the list
    // if it were let through.
    OrgApp deleted = personalAgent("a5", "aaa", "u1");
    deleted.deletedAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
    d.apps.insert(deleted.id, deleted);
    OrgApp orgMode = personalAgent("a6", "aab", "u1");
    orgMode.mode = AgentMode::org;
    d.apps.insert(orgMode.id, orgMode);

    QStringList names;
    for (const OrgApp &a : d.personalAgentsOf(QStringLiteral("u1"))) names << a.name;
    EXPECT_EQ(names, (QStringList{"Alpha", "alpha2", "beta"}));
    EXPECT_TRUE(d.personalAgentsOf(std::nullopt).isEmpty());
    EXPECT_FALSE(deleted.isPersonalAgentOf(QStringLiteral("u1")));
    EXPECT_TRUE(deleted.isAgentOwnedBy(QStringLiteral("u1")));
    EXPECT_FALSE(orgMode.isAgentOwnedBy(QStringLiteral("u1")));
    // An absent owner equals an absent member id here, while the live check on the next line
    // refuses that same pair.
    EXPECT_TRUE(personalAgent("x", "x", std::nullopt).isAgentOwnedBy(std::nullopt));
    EXPECT_FALSE(personalAgent("x", "x", std::nullopt).isPersonalAgentOf(std::nullopt));
}

TEST(AppDirectoryTest, TheChannelsAppsLeaveOutUnknownDeletedAndDisabledInstallations) {
    AppDirectory d;
    const QString c = QStringLiteral("c1");
    OrgApp deleted = appNamed("gone", "Gone");
    deleted.deletedAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
    for (const OrgApp &a : {appNamed("rel", "release bot"), appNamed("pau", "Paused"), appNamed("off", "Off"), deleted,
                            appNamed("else", "Elsewhere")}) {
        d.apps.insert(a.id, a);
    }
    // "rel" gets no installation at all, and "else" is known but never added to the channel.
    d.installations.insert("pau", AppInstallation{"i1", "pau", AppInstallStatus::paused});
    d.installations.insert("off", AppInstallation{"i2", "off", AppInstallStatus::disabled});
    d.channelApps[c] = {"rel", "pau", "off", "gone", "unknown"};
    // Two rows for the same app show which one is picked: the first, added by u1.
    d.channelMemberships[c] = {AppChannelMembership{"rel", c, QStringLiteral("u1"), std::nullopt},
                               AppChannelMembership{"rel", c, QStringLiteral("u2"), std::nullopt}};

    QStringList mentionable;
    for (const OrgApp &a : d.mentionableIn(c)) mentionable << a.id;
    EXPECT_EQ(mentionable, (QStringList{"pau", "rel"}));

    const QList<ChannelApp> inChannel = d.inChannel(c);
    // Stops the test before the indexing below if the size is wrong. The expected order is off,
    // pau, rel; the disabled app is still listed here although it cannot be mentioned.
    ASSERT_EQ(inChannel.size(), 3);
    EXPECT_EQ(inChannel[0].app.id, "off");
    EXPECT_EQ(inChannel[2].app.id, "rel");
    ASSERT_TRUE(inChannel[2].membership);
    EXPECT_EQ(inChannel[2].membership->addedBy, QStringLiteral("u1"));
    EXPECT_FALSE(inChannel[0].membership);

    EXPECT_TRUE(d.mentionableIn(QStringLiteral("c2")).isEmpty());
    // Lookup by id still finds a deleted app, so old references to it can be resolved.
    EXPECT_TRUE(d.app(QStringLiteral("gone")));
    EXPECT_FALSE(d.app(std::nullopt));
    EXPECT_FALSE(AppDirectory{}.installationOf(QStringLiteral("rel")));
}

}  // namespace
}  // namespace vantery
