#pragma once

// The organisation-wide snapshot: the organisation, its members, the conversations, the
// user's memberships, read states and counts, pages, calendars, thread states, apps,
// feedback channels and custom emoji, read in three waves.

#include <QCoroTask>
#include <QtCore/QString>
#include <utility>

#include "vantery/core/sync/snapshot/snapshot.h"

namespace vantery::sync {

// Always these fifteen keys, in this order: orgs, org_member_profiles, conversations,
// conversation_members, conversation_user_state, unread_counts, pages, schedules, holidays,
// thread_user_state, apps, app_installations, app_channel_members, feedback_orgs, custom_emoji.
QCoro::Task<Snapshot> orgScope(SupabaseSyncApi &api, QString orgId, QString userId);

// Profile rows merged with the org_members rows of the same user: the membership's id as
// `id` and `member_id`, and the later of the two update times. Profile order.
QList<ServerRow> memberRows(const QList<ServerRow> &profiles, const QList<ServerRow> &members);

// State rows with the counts of their conversation; and the count rows of conversations
// without a state row.
std::pair<QList<ServerRow>, QList<ServerRow>> stateRowsWithCounts(const QList<ServerRow> &states,
                                                                  const QList<ServerRow> &counts);

}  // namespace vantery::sync
