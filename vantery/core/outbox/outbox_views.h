#pragma once

// What screens read of the outbox: the live counts, the entries of a conversation or a row,
// and the per-message state the timeline shows.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <vector>

#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::local_db {
class GeneratedDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::outbox {

// A dropped entry, or a permanent failure because the organisation is read-only.
struct OutboxNotice {
    OutboxEntry entry;
    QString reason;
};

struct OutboxSummary {
    int queued = 0;
    int inflight = 0;
    int failed = 0;
    int blocked = 0;
    QHash<QString, int> pendingSends;  // conversation id -> sends not failed
    QHash<QString, int> failedSends;   // conversation id -> failed sends
    friend bool operator==(const OutboxSummary &, const OutboxSummary &) = default;
};

// One pass over the rows; every row counts in the state counts, whatever its op.
OutboxSummary summarizeOutbox(const std::vector<OutboxRow> &rows);

struct MessageOutboxState {
    QSet<QString> pending;
    QHash<QString, QString> failed;  // message id -> error code
    QSet<QString> unsent;

    // Built from the entries of one conversation (any order gives the same value).
    static MessageOutboxState fromEntries(const std::vector<OutboxEntry> &entries);
    QString toString() const;
    friend bool operator==(const MessageOutboxState &, const MessageOutboxState &) = default;
};
size_t qHash(const MessageOutboxState &state, size_t seed = 0);

// The entries (of one conversation, or all), oldest first, re-read after every change of
// the table; rows of unknown operations are left out.
class OutboxEntriesWatch final : public QObject {
    Q_OBJECT
public:
    OutboxEntriesWatch(local_db::GeneratedDatabase &db, std::optional<QString> conversationId);
    ~OutboxEntriesWatch() override;
    bool hasEntries() const { return _has; }
    const std::vector<OutboxEntry> &entries() const { return _entries; }

Q_SIGNALS:
    void entriesChanged();

private:
    void onResult();
    std::unique_ptr<local_db::QueryWatch> _watch;
    std::vector<OutboxEntry> _entries;
    bool _has = false;
};
std::unique_ptr<OutboxEntriesWatch> watchOutboxEntries(local_db::GeneratedDatabase &db,
                                                       std::optional<QString> conversationId = std::nullopt);

QCoro::Task<std::vector<OutboxEntry>> outboxEntriesFor(local_db::DatabaseSession &session, QString entityTable,
                                                       QString entityId);

}  // namespace vantery::outbox
