#pragma once

// The thread-state handlers (read mark, follow, mark all read) and the steps that decide when a
// pending thread row may become synced: only when no queued entry could still change it (a
// write of the same thread, any "mark all threads read", any send whose root is the thread).

#include <QtCore/QStringList>

#include "vantery/features/messages/data/chat_handler.h"

namespace vantery::messages {

// Another queued entry than `seq` could change the thread of `rootId`.
QCoro::Task<bool> threadWritesQueued(local_db::DatabaseSession &session, QString rootId, qint64 seq);
// Marks synced every unsynced thread row (of `rootIds` when given) that no other entry can change.
QCoro::Task<void> settleThreadRows(local_db::OrgDatabase &db, local_db::Transaction &tx, qint64 seq,
                                   std::optional<QStringList> rootIds = std::nullopt);
// After a thread reply was sent: its channel copy is synced, and its thread settled.
QCoro::Task<void> replySent(local_db::OrgDatabase &db, local_db::Transaction &tx, std::optional<QString> broadcastId,
                            std::optional<QString> parentId, qint64 seq);
// Drops a thread row the server never had, else marks it synced; nothing while others are queued.
QCoro::Task<void> forgetThreadRow(local_db::OrgDatabase &db, local_db::Transaction &tx, QString rootId, qint64 seq);

class MarkThreadReadHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::markThreadRead; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

class SetThreadFollowHandler final : public ChatHandler, public outbox::OutboxDiscardHook {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::setThreadFollow; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

class MarkAllThreadsReadHandler final : public ChatHandler {
public:
    using ChatHandler::ChatHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::markAllThreadsRead; }

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

}  // namespace vantery::messages
