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

}  // namespace vantery::sync
