#pragma once

// The channel reads of the organisation database: a channel's members, the people the user
// shares a live channel with, a channel's project, and a member's open items in it.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>
#include <vector>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/features/channels/domain/channel_permissions.h"

namespace vantery::local_db {
class GeneratedDatabase;
}

namespace vantery::channels {

// Ordered by join time (none first), then user id. Argument: the conversation id.
QString channelMembersSql();
QSet<QString> channelMembersTables();
std::vector<ChannelMember> channelMembersFrom(const local_db::SqlResultSet &rows);

// Arguments: the user id twice.
QString channelMatesSql();
QSet<QString> channelMatesTables();
QSet<QString> channelMatesFrom(const local_db::SqlResultSet &rows);

// A channel's project as the details read it: live (not archived) or only present.
struct ChannelProjectInfo {
    QString id;
    QString key;
    bool archived = false;
    friend bool operator==(const ChannelProjectInfo &, const ChannelProjectInfo &) = default;
};

// Open (not started or started, not deleted) items of the project assigned to the user.
QCoro::Task<int> countOpenItems(local_db::GeneratedDatabase &db, QString projectId, QString userId);

}  // namespace vantery::channels
