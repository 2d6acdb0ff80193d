/*
 * Orders positions in a timeline and gives them the text forms used in backend queries.
 */
#include "vantery/core/sync/history/message_cursor.h"

#include "vantery/core/models/time/timestamps.h"

namespace vantery::sync {

int MessageCursor::compareTo(const MessageCursor &other) const {
    if (createdAtMicros != other.createdAtMicros) {
        return createdAtMicros < other.createdAtMicros ? -1 : 1;
    }
    // Equal times fall to the ids: "M-2" and "m-2" compare as 0 here, though operator== tells them
    // apart.
    const int byId = id.toLower().compare(other.id.toLower());
    return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

QString MessageCursor::timestampText() const { return local_db::formatTimestampMicros(createdAtMicros); }

QString MessageCursor::beforeFilter() const { return messageBeforeFilter(page()); }

}  // namespace vantery::sync
