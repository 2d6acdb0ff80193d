#pragma once

// After a message arrives, each other member of its conversation gets the new counts on the
// user channel: a "badge" broadcast holding the badge summary ("total", "orgs" with
// "org_id", "badge", "has_unread") and "counts", the conversation's rows as the
// unread_counts procedure gives them, so an app that never read that conversation on this
// device still moves its badge at once. A thread reply goes to the thread's followers only,
// with "threads": {root id: {"unread_count", "mention_count"}} beside the conversation's row.
// A read mark (conversation or thread) or a work inbox change of a user sends that user the
// new summary too; a conversation's read mark adds its "counts", from whichever device it came.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class Realtime;
class World;
struct Change;

void pushCountsAfter(const Change &change, const World &world, Realtime &realtime);
// What badge_summary answers: {"total", "orgs": [{"org_id", "badge", "has_unread"}]}.
QJsonObject badgeSummary(const World &world, const QString &userId);

}  // namespace vantery::test
