/*
 * Derives what the interface shows of the outbox, as counts or as a state per message. The summary
 * works on raw rows and their operation names, while the message state and the watch work on
 * parsed entries. The watch parses each new query result and keeps the latest list for its
 * readers. The two folds depend on their input alone and share no state with the watch.
 */
#include "vantery/core/outbox/outbox_views.h"

#include <QtCore/QStringList>
#include <algorithm>

#include "vantery/core/local_db/access/generated_database.h"

namespace vantery::outbox {

namespace {

bool isSendOp(const QString &op) {
    return op == QLatin1String("sendMessage") || op == QLatin1String("sendMessageWithAttachment");
}

// The channel copy of a thread reply, named by the send's payload.
std::optional<QString> broadcastIdOf(const JsonMap &payload) {
    // An id at the top level wins over one inside the nested message.
    if (auto direct = jsonText(payload, "broadcast_id")) {
        return direct;
    }
    if (payload.is_object()) {
        const auto message = payload.find("message");
        if (message != payload.end() && message->is_object()) {
            return jsonText(*message, "broadcast_id");
        }
    }
    return std::nullopt;
}

// Set and hash order can differ between equal values, so the items are sorted to give equal states
// the same text.
QString sortedList(QStringList items) {
    std::sort(items.begin(), items.end());
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// XOR ignores the order of iteration, which may differ between equal sets. An empty set gives 0.
size_t unorderedHash(const QSet<QString> &set, size_t seed) {
    size_t h = 0;
    for (const QString &s : set) {
        h ^= qHash(s, seed);
    }
    return h;
}

}  // namespace

OutboxSummary summarizeOutbox(const std::vector<OutboxRow> &rows) {
    OutboxSummary s;
    for (const OutboxRow &row : rows) {
        switch (row.state) {
            case OutboxState::queued:
                ++s.queued;
                break;
            case OutboxState::inflight:
                ++s.inflight;
                break;
            case OutboxState::failed:
                ++s.failed;
                break;
            case OutboxState::blocked:
                ++s.blocked;
                break;
        }
        // A send without a conversation id is still in the state counts above, but in neither
        // per-conversation map.
        if (isSendOp(row.op) && row.conversationId) {
            // Blocked and in-flight sends count as pending too: one queued, one blocked and one
            // failed send of a conversation give pending 2, failed 1.
            auto &counts = row.state == OutboxState::failed ? s.failedSends : s.pendingSends;
            counts[*row.conversationId] += 1;
        }
    }
    return s;
}

MessageOutboxState MessageOutboxState::fromEntries(const std::vector<OutboxEntry> &input) {
    std::vector<const OutboxEntry *> entries;
    for (const auto &e : input) {
        entries.push_back(&e);
    }
    // The order decides which error code is kept below: if entries 4 and 7 of one message both
    // failed, the code of 4 stays, whatever order they came in.
    std::sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) { return a->seq < b->seq; });
    MessageOutboxState s;
    for (const OutboxEntry *e : entries) {
        if (e->entityTable != QLatin1String("messages")) {
            continue;
        }
        const bool send = e->op == OutboxOp::sendMessage || e->op == OutboxOp::sendMessageWithAttachment;
        // The channel copy of a reply has no entry of its own here, so it takes the state of the
        // send that makes it.
        QStringList ids{e->entityId};
        if (send) {
            if (auto copy = broadcastIdOf(e->payload)) {
                ids << *copy;
            }
        }
        for (const QString &id : ids) {
            if (e->state == OutboxState::failed) {
                if (!s.failed.contains(id)) {
                    s.failed.insert(id, e->errorCode.value_or(QStringLiteral("unexpected")));
                }
            } else {
                // An id can be both pending and failed, as when one entry of a message failed and
                // another is still queued.
                s.pending.insert(id);
            }
            // A failed send counts as unsent as well.
            if (send) {
                s.unsent.insert(id);
            }
        }
    }
    return s;
}

QString MessageOutboxState::toString() const {
    QStringList failedItems;
    for (auto it = failed.begin(); it != failed.end(); ++it) {
        failedItems << it.key() + QStringLiteral(": ") + it.value();
    }
    return QStringLiteral("MessageOutboxState(pending: ") + sortedList(pending.values()) +
           QStringLiteral(", failed: ") + sortedList(failedItems) + QStringLiteral(", unsent: ") +
           sortedList(unsent.values()) + QLatin1Char(')');
}

// Only the ids of failed messages are hashed, not their codes. States that differ in a code alone
// collide, and operator== tells them apart.
size_t qHash(const MessageOutboxState &state, size_t seed) {
    QSet<QString> failedIds(state.failed.keyBegin(), state.failed.keyEnd());
    return qHashMulti(seed, unorderedHash(state.pending, seed), unorderedHash(state.unsent, seed),
                      unorderedHash(failedIds, seed));
}

OutboxEntriesWatch::OutboxEntriesWatch(local_db::GeneratedDatabase &db, std::optional<QString> conversationId) {
    QString sql = QStringLiteral("SELECT * FROM outbox");
    local_db::SqlArgs args;
    if (conversationId) {
        sql += QStringLiteral(" WHERE conversation_id = ?");
        args.emplace_back(*conversationId);
    }
    sql += QStringLiteral(" ORDER BY seq ASC");
    _watch = db.watch(sql, std::move(args), {QStringLiteral("outbox")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &OutboxEntriesWatch::onResult);
    // A result that was there before the connection brings no signal, so it is read here. Nobody
    // can be connected to entriesChanged during construction: callers check hasEntries() first.
    if (_watch->hasResult()) {
        onResult();
    }
}

// Defined here because the header only forward-declares QueryWatch, which unique_ptr must know in
// full to delete.
OutboxEntriesWatch::~OutboxEntriesWatch() = default;

void OutboxEntriesWatch::onResult() {
    const local_db::$OutboxEntriesTable table;
    _entries = outboxEntriesOf(table.mapAll(_watch->result()));
    // Set before the signal, so that slots see it. It is true for an empty result too, which tells
    // "no entries" from "not read yet".
    _has = true;
    Q_EMIT entriesChanged();
}

std::unique_ptr<OutboxEntriesWatch> watchOutboxEntries(local_db::GeneratedDatabase &db,
                                                       std::optional<QString> conversationId) {
    return std::make_unique<OutboxEntriesWatch>(db, std::move(conversationId));
}

QCoro::Task<std::vector<OutboxEntry>> outboxEntriesFor(local_db::DatabaseSession &session, QString entityTable,
                                                       QString entityId) {
    // The id goes before the table here, the reverse of this function's own parameters; both are
    // QString, so a swap would still compile.
    auto reading = laterOutboxEntries(session, std::move(entityId), std::move(entityTable), -1);
    const std::vector<OutboxRow> rows = co_await std::move(reading);
    co_return outboxEntriesOf(rows);
}

}  // namespace vantery::outbox
