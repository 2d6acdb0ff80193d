#pragma once

// Folding of queued entries that need not reach the server one by one: planned as a pure
// function over the entries, applied in one transaction.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::outbox {

// Where a message sits in its conversation: created time in microseconds, then id.
struct MessagePosition {
    qint64 createdAt = 0;
    QString id;
};
using PositionOf = std::function<std::optional<MessagePosition>(const QString &messageId)>;

struct CoalesceRewrite {
    std::optional<JsonMap> base;
    std::optional<qint64> dependsOn;
    friend bool operator==(const CoalesceRewrite &, const CoalesceRewrite &) = default;
};

struct CoalescePlan {
    std::set<qint64> removed;
    std::map<qint64, CoalesceRewrite> rewrites;
    std::map<qint64, qint64> redirects;  // removed seq -> kept seq
    std::set<QString> unconfirmedMessages;
    std::set<std::pair<QString, QString>> toSettle;  // (entity_table, entity_id)

    bool isEmpty() const { return removed.empty(); }
};

CoalescePlan planCoalescing(std::vector<OutboxEntry> entries, const PositionOf &positionOf);

// Writes a plan inside `transaction`: removals, rewrites, redirects, unconfirmed messages, settling.
QCoro::Task<void> applyCoalescePlan(local_db::OrgDatabase &db, local_db::Transaction &transaction,
                                    const CoalescePlan &plan);

// The queue's folding step in one transaction of its own; true when it removed anything.
QCoro::Task<bool> coalesceOutbox(local_db::OrgDatabase &db);

// Deletes the local rows of a message that never reached the server: its channel copies,
// its reactions and the message, each only where it was never fetched.
QCoro::Task<void> deleteUnconfirmedMessage(local_db::Transaction &transaction, QString messageId);

}  // namespace vantery::outbox
