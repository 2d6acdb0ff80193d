#pragma once

// A stored messages row as the chat's message record.

#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::sync {

Message messageFromRow(const local_db::MessageRow &row);

}  // namespace vantery::sync
