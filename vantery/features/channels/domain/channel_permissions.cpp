/*
 * Answers, from plain values, what the user may do in a channel, how its members are ordered,
 * tagged and given actions, and which step comes before leaving. The rights combine the
 * organisation role, the user's role in the channel if there is one, and the flags of the
 * conversation. Several of them build on canManage, so a change there widens or narrows adding,
 * removing, archiving, renaming and making private as well.
 */
#include "vantery/features/channels/domain/channel_permissions.h"

#include <algorithm>

#include "vantery/features/messages/data/message_pins.h"

namespace vantery::channels {

ChannelRole parseChannelRole(const std::optional<QString> &text) {
    return text && *text == QLatin1String("manager") ? ChannelRole::manager : ChannelRole::member;
}

ChannelPermissions ChannelPermissions::of(const Conversation &conversation, const std::vector<ChannelMember> &members,
                                          const QString &userId, OrgRole orgRole) {
    // Stays empty for someone who is not in the list, which is not the same as the plain member
    // role: an organisation admin outside the channel can manage it but cannot leave it.
    std::optional<ChannelRole> mine;
    for (const ChannelMember &m : members) {
        if (m.userId == userId) {
            mine = m.role;
            break;
        }
    }
    return ChannelPermissions(conversation, orgRole, mine);
}

// Owners and admins of the organisation need no membership. A guest gains nothing from holding the
// manager role, because the role counts only together with staff.
bool ChannelPermissions::canManage() const {
    return channel() && ((staff() && _myRole == ChannelRole::manager) || admin());
}

// Any staff member of the channel may add people, manager or not. A guest in the channel may not,
// and an archived channel takes nobody.
bool ChannelPermissions::canAdd() const {
    return channel() && !_conversation.isArchived && (canManage() || (staff() && _myRole.has_value()));
}

// Guests may leave too, and archiving does not stand in the way; only an organisation-wide channel
// holds its members.
bool ChannelPermissions::canLeave() const { return channel() && _myRole.has_value() && !_conversation.isOrgWide; }

// Translates the values of this namespace into those of the messages code, which has its own enums
// of the same names, and leaves the decision to canPinIn. A missing role is passed on as missing,
// not as a plain member.
bool ChannelPermissions::canPin() const {
    messages::PinPlace place;
    place.direct = _conversation.isDm();
    place.archived = _conversation.isArchived;
    place.policy = _conversation.pinPolicy == conversations::PinPolicy::managers ? messages::PinPolicy::managers
                                                                                 : messages::PinPolicy::everyone;
    std::optional<messages::ChannelRole> role;
    if (_myRole) role = *_myRole == ChannelRole::manager ? messages::ChannelRole::manager : messages::ChannelRole::member;
    return messages::canPinIn(role, place, _orgRole);
}

bool ChannelPermissions::canRemove() const { return canManage() && !_conversation.isOrgWide; }

bool ChannelPermissions::canDelete() const { return channel() && admin(); }

// A manager who is no admin may archive an ordinary channel, but for an organisation-wide one the
// right moves up to owners and admins.
bool ChannelPermissions::canArchive() const {
    if (!_conversation.isOrgWide) return canManage();
    return channel() && admin();
}

bool ChannelPermissions::canSetOrgWide() const {
    if (!channel() || !admin()) return false;
    // Switching it off is open to an admin in any state, even archived. The conditions below limit
    // only switching it on.
    if (_conversation.isOrgWide) return true;
    return !_conversation.isPrivate && !_conversation.isArchived;
}

// Stricter than the way back: opening a private channel takes an admin, while closing a public one
// takes only canManage.
bool ChannelPermissions::canMakePublic() const {
    return channel() && admin() && !_conversation.isArchived && _conversation.isPrivate;
}

bool ChannelPermissions::canMakePrivate() const {
    return canManage() && !_conversation.isArchived && !_conversation.isPrivate && !_conversation.isOrgWide;
}

bool ChannelPermissions::canRename() const { return canManage() && !_conversation.isArchived; }

std::vector<ChannelMember> sortChannelMembers(const std::vector<ChannelMember> &members,
                                              const std::function<QString(const QString &)> &nameOf,
                                              const std::function<bool(const QString &)> &isOnline) {
    // The sort keys are worked out once per member, so the callbacks do not run again for each
    // comparison. The pointers refer to the caller's vector, which stays untouched until the
    // result is copied.
    struct Keyed {
        const ChannelMember *member;
        bool online;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (const ChannelMember &m : members) keyed.push_back({&m, isOnline(m.userId), nameOf(m.userId).toLower()});
    // Stable, so members equal in role, presence and name keep their input order. An offline
    // manager "zoe" still comes before an online member "adam", because the role is compared
    // first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        const bool am = a.member->role == ChannelRole::manager;
        const bool bm = b.member->role == ChannelRole::manager;
        if (am != bm) return am;
        if (a.online != b.online) return a.online;
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    std::vector<ChannelMember> out;
    out.reserve(keyed.size());
    for (const Keyed &k : keyed) out.push_back(*k.member);
    return out;
}

// Staff are limited only towards guests, a guest towards everybody. Sharing a channel lifts the
// limit in both cases.
DmPickerLimits dmPickerLimits(const QSet<QString> &mates, const QList<MemberProfile> &members, OrgRole viewer,
                              const QSet<QString> &initiallyChosen) {
    DmPickerLimits out;
    const bool viewerGuest = viewer == OrgRole::guest;
    for (const MemberProfile &m : members) {
        const bool memberGuest = m.role == OrgRole::guest;
        if (!viewerGuest && !memberGuest) continue;
        if (mates.contains(m.userId)) continue;
        // A guest does not see strangers at all, except those who were chosen from the start:
        // these stay visible but cannot be ticked. Staff see an unreachable guest as unavailable
        // and not hidden.
        if (viewerGuest) {
            (initiallyChosen.contains(m.userId) ? out.unavailable : out.hidden).insert(m.userId);
        } else {
            out.unavailable.insert(m.userId);
        }
    }
    return out;
}

QString memberActionName(MemberAction action) {
    switch (action) {
    case MemberAction::message:
        return QStringLiteral("message");
    case MemberAction::makeManager:
        return QStringLiteral("makeManager");
    case MemberAction::removeManager:
        return QStringLiteral("removeManager");
    case MemberAction::remove:
        return QStringLiteral("remove");
    }
    // Reached only by a value outside the enum.
    return {};
}

std::vector<MemberAction> memberActions(bool own, const ChannelMember &member, const std::optional<OrgRole> &memberOrgRole,
                                        const std::optional<ChannelPermissions> &permissions, int managerCount) {
    std::vector<MemberAction> out;
    if (!own) out.push_back(MemberAction::message);
    const bool manages = permissions && permissions->canManage();
    const bool isManager = member.role == ChannelRole::manager;
    // Someone whose organisation role is unknown is treated like a guest here and is not offered
    // the manager role.
    if (manages && !isManager && memberOrgRole && *memberOrgRole != OrgRole::guest) {
        out.push_back(MemberAction::makeManager);
    }
    // Keeps the last manager in place: with a count of 1 the action is missing, with 2 it appears,
    // also on the user's own row.
    if (manages && isManager && managerCount > 1) out.push_back(MemberAction::removeManager);
    if (permissions && permissions->canRemove() && !own) out.push_back(MemberAction::remove);
    return out;
}

// An unknown organisation role equals none of the compared values and so adds no tag. A channel
// manager who is also an owner gets two tags, manager and then admin.
std::vector<MemberTag> memberTags(const ChannelMember &member, const std::optional<OrgRole> &memberOrgRole) {
    std::vector<MemberTag> out;
    if (member.role == ChannelRole::manager) out.push_back(MemberTag::manager);
    if (memberOrgRole == OrgRole::guest) out.push_back(MemberTag::guest);
    if (memberOrgRole == OrgRole::owner || memberOrgRole == OrgRole::admin) out.push_back(MemberTag::admin);
    return out;
}

bool deleteConfirmationMatches(const QString &typed, const QString &channelName) {
    return typed.trimmed().toLower() == channelName.toLower();
}

// The steps are tested in order and the first that fits wins, so archiving is suggested before a
// hand-over is considered.
LeavePlan planLeave(const Conversation &conversation, const std::vector<ChannelMember> &members,
                    const QHash<QString, MemberProfile> &profiles, const QString &userId,
                    const std::optional<OrgRole> &myOrgRole) {
    LeavePlan plan;
    std::vector<const ChannelMember *> others;
    for (const ChannelMember &m : members) {
        if (m.userId == userId) continue;
        const auto p = profiles.constFind(m.userId);
        // Leaves out those who could not take the channel over: people without a profile in the
        // organisation, guests and inactive members.
        if (p == profiles.constEnd() || p->role == OrgRole::guest || !p->active) continue;
        others.push_back(&m);
    }
    bool manager = false;
    for (const ChannelMember &m : members) {
        if (m.userId == userId && m.role == ChannelRole::manager) manager = true;
    }
    const bool staff = myOrgRole && *myOrgRole != OrgRole::guest;
    // Guests who remain do not count. A private channel with the user and two guests has no
    // others, so archiving is proposed.
    if (staff && conversation.isPrivate && others.empty()) {
        plan.step = LeaveStep::archiveInstead;
        return plan;
    }
    const bool otherManager =
        std::any_of(others.begin(), others.end(), [](const ChannelMember *m) { return m->role == ChannelRole::manager; });
    // Only a sole manager has to hand over. Two staff members left without the role become the
    // candidates; if one of them is a manager already, the plain confirmation follows.
    if (staff && manager && !otherManager && !others.empty()) {
        plan.step = LeaveStep::handOver;
        for (const ChannelMember *m : others) plan.handOverCandidates << m->userId;
        return plan;
    }
    // Guests, and users whose organisation role is unknown, end up here in every case, since both
    // earlier steps require staff.
    plan.step = LeaveStep::confirm;
    return plan;
}

}  // namespace vantery::channels
