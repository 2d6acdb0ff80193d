/*
 * Assembles the chat's outbox handlers for one organisation and offers them to the queue. The
 * builder gives twelve handlers one shared context; the provider side fills that context from a
 * Ref and appends the attachment sender.
 */
#include "vantery/features/messages/data/chat_handlers.h"

#include <QCoroTimer>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/data/attachment_send_handler.h"
#include "vantery/features/messages/data/conversation_state_handlers.h"
#include "vantery/features/messages/data/message_handlers.h"
#include "vantery/features/messages/data/reaction_read_handlers.h"
#include "vantery/features/messages/data/thread_state_handlers.h"

namespace vantery::messages {

// Each handler keeps a pointer to the same const context, so a caller with another remote, clock
// or sleep needs to fill only one object.
outbox::OutboxHandlerList buildChatHandlers(std::shared_ptr<const ChatHandlerContext> context) {
    return {
        std::make_shared<SendMessageHandler>(context),        std::make_shared<EditMessageHandler>(context),
        std::make_shared<DeleteMessageHandler>(context),      std::make_shared<AddReactionHandler>(context),
        std::make_shared<RemoveReactionHandler>(context),     std::make_shared<MarkReadHandler>(context),
        std::make_shared<SaveDraftHandler>(context),          std::make_shared<MarkThreadReadHandler>(context),
        std::make_shared<SetThreadFollowHandler>(context),    std::make_shared<MarkAllThreadsReadHandler>(context),
        std::make_shared<SetConversationPinHandler>(context), std::make_shared<SetNotifyLevelHandler>(context),
    };
}

outbox::OutboxHandlerList chatHandlers(Ref &ref, const QString &orgId) {
    auto context = std::make_shared<ChatHandlerContext>();
    context->remote = ref.watch(chatRemoteProvider);
    context->database = ref.watch(local_db::orgDbProvider(orgId));
    context->clock = ref.watch(clockProvider);
    context->sleep = [](std::chrono::milliseconds span) { return QCoro::sleepFor(span); };
    // The context is complete before it is moved in; from here on the handlers see it as const.
    outbox::OutboxHandlerList list = buildChatHandlers(std::move(context));
    // Appended after the twelve, so their places at the front of the list stay as built.
    list.push_back(attachmentSendHandler(ref, orgId));
    return list;
}

// Registers the function and not a list, because a list needs a Ref and an organisation id.
void registerChatOutboxHandlers() { outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::chat, &chatHandlers); }

}  // namespace vantery::messages
