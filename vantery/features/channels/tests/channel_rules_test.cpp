/*
 * Checks the plain rules behind the channel screens without a database or a window: who may do
 * what in a channel, how members are sorted, tagged and offered actions, whom a new direct message
 * may reach, and what leaving leads to. Small builders make the conversations and profiles, and
 * table tests run one row per situation through the function under test. The inputs are built in
 * the tests themselves, so a failing row points at a rule and not at loading or timing.
 */
#include <gtest/gtest.h>

#include "vantery/features/channels/data/channel_queries.h"
#include "vantery/features/channels/domain/channel_permissions.h"

namespace vantery::channels {
namespace {

// Called with no arguments it gives a public, unarchived channel that is not org-wide, the base
// from which a row changes just what matters to it. The flags are positional: channel(false,
// false, true) is an archived public channel.
Conversation channel(bool isPrivate = false, bool orgWide = false, bool archived = false) {
    Conversation c;
    c.id = QStringLiteral("c1");
    c.orgId = QStringLiteral("org");
    c.name = QStringLiteral("design");
    c.isPrivate = isPrivate;
    c.isOrgWide = orgWide;
    c.isArchived = archived;
    return c;
}

// Starts from a private channel and changes only the kind, so a rule that looked at privacy alone
// would treat it as a private channel and fail the dm row.
Conversation dm() {
    Conversation c = channel(true);
    c.kind = conversations::ConversationKind::dm;
    return c;
}

TEST(ChannelRole, OnlyTheExactWordManagerMakesAManager) {
    EXPECT_EQ(parseChannelRole(QStringLiteral("manager")), ChannelRole::manager);
    // The match is case-sensitive, and an absent role counts as a plain member. An unknown word
    // such as "owner" therefore gives the least power instead of an error.
    for (const std::optional<QString> &text :
         {std::optional<QString>(QStringLiteral("Manager")), std::optional<QString>(QStringLiteral("owner")),
          std::optional<QString>(QStringLiteral("member")), std::optional<QString>()}) {
        EXPECT_EQ(parseChannelRole(text), ChannelRole::member) << text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// One row per situation: what each getter answers.
TEST(ChannelPermissions, GettersFollowTheRolesAndTheChannelsState) {
    using R = std::optional<ChannelRole>;
    // The ten flags are positional and carry no names of their own, so a new getter has to be
    // added at the same place here, in the rows and in the array built from the getters.
    struct Case {
        const char *name;
        Conversation conversation;
        OrgRole org;
        R mine;
        // manage, add, leave, remove, delete, archive, setOrgWide, makePublic, makePrivate, rename
        std::array<bool, 10> expected;
    };
    const R manager = ChannelRole::manager, member = ChannelRole::member, none = std::nullopt;
    // Two rows show how the inputs combine. An org admin outside a public channel may manage it
    // but has nothing to leave, so the third flag is 0; makePublic is 0 because it is public
    // already. In an archived channel a manager keeps remove and archive, which also covers
    // bringing it back, but loses add and rename.
    const std::vector<Case> cases{
        {"guest manager", channel(), OrgRole::guest, manager, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"admin not a member", channel(), OrgRole::admin, none, {1, 1, 0, 1, 1, 1, 1, 0, 1, 1}},
        {"plain member", channel(), OrgRole::member, member, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"member of org-wide", channel(false, true), OrgRole::member, member, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"manager of private", channel(true), OrgRole::member, manager, {1, 1, 1, 1, 0, 1, 0, 0, 0, 1}},
        {"owner of private", channel(true), OrgRole::owner, member, {1, 1, 1, 1, 1, 1, 0, 1, 0, 1}},
        {"manager of org-wide", channel(false, true), OrgRole::member, manager, {1, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"admin of org-wide", channel(false, true), OrgRole::admin, member, {1, 1, 0, 0, 1, 1, 1, 0, 0, 1}},
        {"manager of archived", channel(false, false, true), OrgRole::member, manager, {1, 0, 1, 1, 0, 1, 0, 0, 0, 0}},
        {"admin of archived private", channel(true, false, true), OrgRole::admin, manager, {1, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
        {"admin of archived org-wide", channel(false, true, true), OrgRole::admin, member, {1, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
        {"owner in a dm", dm(), OrgRole::owner, manager, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        const ChannelPermissions p(c.conversation, c.org, c.mine);
        // Comparing whole arrays reports every getter of a row at once. The order here must stay
        // that of the expected flags, or a right answer is compared with another getter's.
        const std::array<bool, 10> got{p.canManage(),  p.canAdd(),        p.canLeave(),      p.canRemove(),
                                       p.canDelete(),  p.canArchive(),    p.canSetOrgWide(), p.canMakePublic(),
                                       p.canMakePrivate(), p.canRename()};
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ChannelPermissions, MyRoleIsTheFirstMatchingMembersAndPinningFollowsThePolicy) {
    Conversation c = channel();
    c.pinPolicy = conversations::PinPolicy::managers;
    // The viewer is listed twice with different roles. The earlier entry wins, so the role is
    // member, and under the managers-only policy that member may not pin.
    const std::vector<ChannelMember> members{{QStringLiteral("u2"), ChannelRole::member, {}, {}},
                                             {QStringLiteral("me"), ChannelRole::member, {}, {}},
                                             {QStringLiteral("me"), ChannelRole::manager, {}, {}}};
    const ChannelPermissions p = ChannelPermissions::of(c, members, QStringLiteral("me"), OrgRole::member);
    EXPECT_EQ(p.myRole(), ChannelRole::member);
    EXPECT_FALSE(p.canPin());
    EXPECT_TRUE(ChannelPermissions::of(c, members, QStringLiteral("me"), OrgRole::admin).canPin());
    // Being an org admin is not enough to pin: the same admin who may pin as a member of the
    // channel may not when absent from its member list.
    EXPECT_FALSE(ChannelPermissions::of(c, members, QStringLiteral("stranger"), OrgRole::admin).canPin());
}

TEST(SortChannelMembers, ManagersThenOnlineThenLowerCasedName) {
    const std::vector<ChannelMember> members{{QStringLiteral("b"), ChannelRole::member, {}, {}},
                                             {QStringLiteral("m"), ChannelRole::manager, {}, {}},
                                             {QStringLiteral("a"), ChannelRole::member, {}, {}},
                                             {QStringLiteral("off"), ChannelRole::member, {}, {}}};
    // The names are picked so that each sort key has to beat the next one. Zed is last by name and
    // offline, yet comes first as manager; aaron would be first by name, yet comes last as the
    // only offline plain member. Alpha and beta are both online members, so the name decides.
    const QHash<QString, QString> names{{"b", "beta"}, {"m", "Zed"}, {"a", "Alpha"}, {"off", "aaron"}};
    const auto sorted = sortChannelMembers(
        members, [&](const QString &id) { return names.value(id); }, [](const QString &id) { return id != "off" && id != "m"; });
    QStringList order;
    for (const auto &m : sorted) order << m.userId;
    EXPECT_EQ(order, QStringList({"m", "a", "b", "off"}));
    EXPECT_EQ(members.front().userId, "b");  // the input is untouched
}

// The id doubles as the display name, so expectations can speak of ids alone. Passing false for
// active makes a deactivated account.
MemberProfile profile(const QString &id, OrgRole role, bool active = true) {
    MemberProfile p;
    p.userId = id;
    p.role = role;
    p.active = active;
    p.displayName = id;
    return p;
}

TEST(DmPickerLimits, GuestsSeeOnlyMatesAndMembersSeeOutsideGuestsAsUnavailable) {
    const QList<MemberProfile> org{profile("mate", OrgRole::member), profile("stranger", OrgRole::member),
                                   profile("chosen", OrgRole::member), profile("guestMate", OrgRole::guest),
                                   profile("guestOut", OrgRole::guest)};
    // "chosen" is left out of the mates on purpose. A guest would not see such a person at all,
    // but someone already picked has to stay in view, so the id moves from hidden to unavailable.
    const QSet<QString> mates{"mate", "guestMate"};
    const DmPickerLimits asGuest = dmPickerLimits(mates, org, OrgRole::guest, {"chosen"});
    EXPECT_EQ(asGuest.hidden, (QSet<QString>{"stranger", "guestOut"}));
    EXPECT_EQ(asGuest.unavailable, (QSet<QString>{"chosen"}));
    // For a regular member nobody is hidden: "stranger" is neither hidden nor unavailable, and
    // only the guest who shares no channel with the viewer is shown as unavailable.
    const DmPickerLimits asMember = dmPickerLimits(mates, org, OrgRole::member, {});
    EXPECT_TRUE(asMember.hidden.isEmpty());
    EXPECT_EQ(asMember.unavailable, (QSet<QString>{"guestOut"}));
}

TEST(MemberRows, ActionsAndTagsFollowTheViewersPermissions) {
    const ChannelMember manager{QStringLiteral("m"), ChannelRole::manager, {}, {}};
    const ChannelMember member{QStringLiteral("u"), ChannelRole::member, {}, {}};
    const ChannelPermissions asManager(channel(), OrgRole::member, ChannelRole::manager);
    const ChannelPermissions plain(channel(), OrgRole::member, ChannelRole::member);
    const ChannelPermissions orgWideAdmin(channel(false, true), OrgRole::admin, ChannelRole::member);
    using A = MemberAction;
    // The first argument says whether the row is the viewer's own, and the last is the number of
    // managers in the channel. On another person's row a manager gets message, promotion and
    // removal, in the order the menu shows them.
    EXPECT_EQ(memberActions(false, member, OrgRole::member, asManager, 1),
              (std::vector<A>{A::message, A::makeManager, A::remove}));
    EXPECT_EQ(memberActions(true, manager, OrgRole::member, asManager, 1), std::vector<A>{});
    // With two managers the viewer may step down; with one, as in the check before, the own row
    // offers nothing, so the channel keeps a manager.
    EXPECT_EQ(memberActions(true, manager, OrgRole::member, asManager, 2), std::vector<A>{A::removeManager});
    EXPECT_EQ(memberActions(false, member, OrgRole::guest, asManager, 1), (std::vector<A>{A::message, A::remove}));
    // An unknown org role is handled like a guest's: no promotion is offered until the person is
    // known to be a regular member.
    EXPECT_EQ(memberActions(false, member, std::nullopt, asManager, 1), (std::vector<A>{A::message, A::remove}));
    EXPECT_EQ(memberActions(false, member, OrgRole::member, plain, 1), std::vector<A>{A::message});
    EXPECT_EQ(memberActions(false, member, OrgRole::member, std::nullopt, 1), std::vector<A>{A::message});
    // Org-wide membership is not for a channel to take away, so even an org admin gets no remove
    // here while promotion stays.
    EXPECT_EQ(memberActions(false, member, OrgRole::member, orgWideAdmin, 1), (std::vector<A>{A::message, A::makeManager}));

    EXPECT_EQ(memberTags(manager, OrgRole::guest), (std::vector<MemberTag>{MemberTag::manager, MemberTag::guest}));
    // An org owner carries the admin tag; there is no separate tag for owners in this row.
    EXPECT_EQ(memberTags(member, OrgRole::owner), std::vector<MemberTag>{MemberTag::admin});
    EXPECT_EQ(memberTags(member, std::nullopt), std::vector<MemberTag>{});
}

TEST(DeleteConfirmation, TrimsAndIgnoresCase) {
    // Only the outer blanks and the letter case are forgiven. A blank inside the name still
    // counts, so "de sign" does not confirm "design".
    EXPECT_TRUE(deleteConfirmationMatches(QStringLiteral("  DeSign "), QStringLiteral("design")));
    EXPECT_FALSE(deleteConfirmationMatches(QStringLiteral("desig"), QStringLiteral("design")));
    EXPECT_FALSE(deleteConfirmationMatches(QStringLiteral("de sign"), QStringLiteral("design")));
}

TEST(PlanLeave, SoleManagersHandOverAndTheLastStaffOfAPrivateChannelArchives) {
    // "gone" is a deactivated regular member and "gina" an active guest. Neither can take over a
    // channel, which is what separates archiveInstead from handOver in the rows below.
    const QHash<QString, MemberProfile> profiles{{"me", profile("me", OrgRole::member)},
                                                 {"bob", profile("bob", OrgRole::member)},
                                                 {"gina", profile("gina", OrgRole::guest)},
                                                 {"gone", profile("gone", OrgRole::member, false)}};
    const ChannelMember meManager{"me", ChannelRole::manager, {}, {}};
    const ChannelMember meMember{"me", ChannelRole::member, {}, {}};
    const ChannelMember bob{"bob", ChannelRole::member, {}, {}};
    const ChannelMember bobManager{"bob", ChannelRole::manager, {}, {}};
    const ChannelMember gina{"gina", ChannelRole::member, {}, {}};
    const ChannelMember gone{"gone", ChannelRole::member, {}, {}};
    struct Case {
        const char *name;
        Conversation conversation;
        std::vector<ChannelMember> members;
        OrgRole myRole;
        LeaveStep step;
    };
    // The outcome depends on who stays. With me and bob, bob can take over, so the step is
    // handOver; with me, gina and gone in a private channel nobody can, so it is archiveInstead.
    // The same lack in a public channel only asks to confirm.
    const std::vector<Case> cases{
        {"sole manager with a regular member", channel(), {meManager, bob}, OrgRole::member, LeaveStep::handOver},
        {"shares management", channel(), {meManager, bobManager}, OrgRole::member, LeaveStep::confirm},
        {"public, nobody else", channel(), {meManager, gina}, OrgRole::member, LeaveStep::confirm},
        {"private, only guests and deactivated left", channel(true), {meManager, gina, gone}, OrgRole::member,
         LeaveStep::archiveInstead},
        {"guest leaving private", channel(true), {meMember}, OrgRole::guest, LeaveStep::confirm},
        {"member of private with others", channel(true), {meMember, bob}, OrgRole::member, LeaveStep::confirm},
    };
    for (const Case &c : cases) {
        const LeavePlan plan = planLeave(c.conversation, c.members, profiles, "me", c.myRole);
        EXPECT_EQ(plan.step, c.step) << c.name;
    }
    // The candidates leave out the viewer and the guest, so of three members only bob remains.
    EXPECT_EQ(planLeave(channel(), {meManager, bob, gina}, profiles, "me", OrgRole::member).handOverCandidates,
              QStringList{"bob"});
}

}  // namespace
}  // namespace vantery::channels
