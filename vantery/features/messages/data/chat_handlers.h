#pragma once

// The chat's handler list for an organisation's outbox, and its registration with the queue.

#include <QtCore/QString>

#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/messages/data/chat_handler.h"

namespace vantery {
class Ref;
}

namespace vantery::messages {

// The twelve chat handlers on one context, in the queue's order.
outbox::OutboxHandlerList buildChatHandlers(std::shared_ptr<const ChatHandlerContext> context);
// The list for `orgId`: the chat remote, the organisation's database (when open) and the clock,
// then the attachment sender.
outbox::OutboxHandlerList chatHandlers(Ref &ref, const QString &orgId);
// Puts the chat list into the outbox's handler table; once, at start-up.
void registerChatOutboxHandlers();

}  // namespace vantery::messages
