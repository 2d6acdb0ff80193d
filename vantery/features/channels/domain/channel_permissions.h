#pragma once

// Who is in a channel and what the signed-in user may do in it. Pure values and rules: the
// screens and the backend stand-in read the same answers.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery::channels {

using conversations::Conversation;

enum class ChannelRole { member, manager };
// "manager" exactly gives manager; any other text, or none, gives member.
ChannelRole parseChannelRole(const std::optional<QString> &text);

struct ChannelMember {
    QString userId;
    ChannelRole role = ChannelRole::member;
    std::optional<qint64> joinedAt;  // microseconds since the epoch
    std::optional<QString> addedBy;
    friend bool operator==(const ChannelMember &, const ChannelMember &) = default;
};

class ChannelPermissions {
public:
    ChannelPermissions(Conversation conversation, OrgRole orgRole, std::optional<ChannelRole> myRole)
        : _conversation(std::move(conversation)), _orgRole(orgRole), _myRole(myRole) {}
    // `myRole` is the role of the first member with `userId`.
    static ChannelPermissions of(const Conversation &conversation, const std::vector<ChannelMember> &members,
                                 const QString &userId, OrgRole orgRole);

    const Conversation &conversation() const { return _conversation; }
    OrgRole orgRole() const { return _orgRole; }
    const std::optional<ChannelRole> &myRole() const { return _myRole; }

    bool canManage() const;
    bool canAdd() const;
    bool canLeave() const;
    bool canPin() const;
    bool canRemove() const;
    bool canDelete() const;
    bool canArchive() const;
    bool canSetOrgWide() const;
    bool canMakePublic() const;
    bool canMakePrivate() const;
    bool canRename() const;

    friend bool operator==(const ChannelPermissions &, const ChannelPermissions &) = default;

private:
    bool channel() const { return !_conversation.isDm(); }
    bool staff() const { return _orgRole != OrgRole::guest; }
    bool admin() const { return _orgRole == OrgRole::owner || _orgRole == OrgRole::admin; }

    Conversation _conversation;
    OrgRole _orgRole;
    std::optional<ChannelRole> _myRole;
};

// Managers first, then online before offline, then by lower-cased name in code-unit order.
// The input is left as it is.
std::vector<ChannelMember> sortChannelMembers(const std::vector<ChannelMember> &members,
                                              const std::function<QString(const QString &)> &nameOf,
                                              const std::function<bool(const QString &)> &isOnline);

// Who the direct-message picker hides and who it shows but will not let be ticked.
struct DmPickerLimits {
    QSet<QString> hidden;
    QSet<QString> unavailable;
};
DmPickerLimits dmPickerLimits(const QSet<QString> &mates, const QList<MemberProfile> &members, OrgRole viewer,
                              const QSet<QString> &initiallyChosen);

// The actions of one member row of a channel's member list, in menu order.
enum class MemberAction { message, makeManager, removeManager, remove };
QString memberActionName(MemberAction action);
std::vector<MemberAction> memberActions(bool own, const ChannelMember &member, const std::optional<OrgRole> &memberOrgRole,
                                        const std::optional<ChannelPermissions> &permissions, int managerCount);

enum class MemberTag { manager, guest, admin };
std::vector<MemberTag> memberTags(const ChannelMember &member, const std::optional<OrgRole> &memberOrgRole);

inline constexpr int kMembersShownCollapsed = 8;
inline constexpr int kAddPeopleLimit = 100;
inline constexpr int kNewDmLimit = 15;
inline constexpr int kChannelNameMax = 100;
inline constexpr int kChannelDescriptionMax = 1000;

// Whether the typed confirmation matches the channel's name: trimmed, letters without case.
bool deleteConfirmationMatches(const QString &typed, const QString &channelName);

// Who must be asked before the user leaves a channel.
enum class LeaveStep { archiveInstead, handOver, confirm };
struct LeavePlan {
    LeaveStep step = LeaveStep::confirm;
    QStringList handOverCandidates;  // the staff others, for the hand-over
};
// `profiles` are the organisation's; the others are the members other than `userId` who are
// active, non-guest members of the organisation.
LeavePlan planLeave(const Conversation &conversation, const std::vector<ChannelMember> &members,
                    const QHash<QString, MemberProfile> &profiles, const QString &userId,
                    const std::optional<OrgRole> &myOrgRole);

}  // namespace vantery::channels
