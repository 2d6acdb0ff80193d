#pragma once

// Replay of a conversation's pin and notify level. Of several queued changes of one setting only
// the last writes its value, and the row becomes synced only when nothing else of that
// conversation's state (a read mark, the other setting) is still queued.

#include "vantery/features/messages/data/chat_handler.h"

namespace vantery::messages {

// Another entry than `seq` of the conversation's state (of `op` when given) is queued.
QCoro::Task<bool> conversationStateWritesQueued(local_db::DatabaseSession &session, QString conversationId, qint64 seq,
                                                std::optional<outbox::OutboxOp> op = std::nullopt);

class SetConversationPinHandler final : public ChatHandler, public outbox::OutboxDiscardHook {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::setConversationPin; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<void> restore(OutboxEntry entry, local_db::Transaction *outer);
};

class SetNotifyLevelHandler final : public ChatHandler, public outbox::OutboxDiscardHook {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::setNotifyLevel; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<void> restore(OutboxEntry entry, local_db::Transaction *outer);
};

}  // namespace vantery::messages
