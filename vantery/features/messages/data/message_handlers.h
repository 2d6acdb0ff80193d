#pragma once

// Replay of a chat message's life: send (also polls), edit (with its mention rows) and delete.
// A send is safe to replay: the client made the id, so a second attempt after a lost answer
// meets a duplicate key and adopts the stored row when it is the user's own in the same
// conversation.

#include "vantery/features/messages/data/chat_handler.h"

namespace vantery::messages {

class SendMessageHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::sendMessage; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<OutboxResult> existing(OutboxEntry entry, QString conversationId, SendMessagePayload payload);
    QCoro::Task<void> sent(const OutboxEntry &entry, const SendMessagePayload &payload);
};

class EditMessageHandler final : public ChatHandler, public outbox::OutboxDiscardHook {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::editMessage; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<OutboxResult> notUpdated(OutboxEntry entry);
};

class DeleteMessageHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::deleteMessage; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

}  // namespace vantery::messages
