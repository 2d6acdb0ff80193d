#pragma once

// Replay of reactions, the conversation draft and conversation read marks. The local rows were
// changed by the writer; these bring the backend in line and, where it answers with data, put
// the answer into the local mirror.

#include "vantery/features/messages/data/chat_handler.h"

namespace vantery::messages {

class AddReactionHandler final : public ChatHandler, public outbox::OutboxDiscardHook {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::addReaction; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

class RemoveReactionHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::removeReaction; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

class MarkReadHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::markRead; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

// Only a conversation's own draft lives on the backend. A draft changed a moment ago waits up
// to 2 s for typing to settle, so that one request carries the final text.
class SaveDraftHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::saveDraft; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

}  // namespace vantery::messages
