#pragma once

// Which stored message kinds a chat shows, in every form the counters and their callers need.
// A thread whose root is stored with a hidden kind (for example "work_item") is hidden with
// all its replies; a root that is not stored locally hides nothing.
#include <QtCore/QString>

#include "vantery/core/local_db/schema/chat_kinds.h"

namespace vantery::sync {

// The list itself lives with the store, which evicts by it too.
using local_db::chatKindsSql;
using local_db::kindShownInChat;

// Condition on a message aliased "msg": its parent is stored with a hidden kind.
QString inHiddenThreadSql();
// Condition on a message aliased "msg": its kind is shown and it is not in a hidden thread.
QString shownInChatSql();
// Condition on a message (no alias): a read mark may name it, as the service dates it no later
// than the micros bound to `?parameter`. The service moves a mark to the named row's own time,
// so a row it dates far ahead would mark every message still to come as read.
QString nameableByReadMarkSql(int parameter);
// The bound for it: `nowMicros` and the margin a row may be ahead of the clock.
qint64 latestNameableMicros(qint64 nowMicros);

}  // namespace vantery::sync
