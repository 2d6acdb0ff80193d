#pragma once

// The outbox entry model: the queued operations, their states, a replay handler's answer,
// the interfaces handlers implement, and the row helpers they use.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/local_db/schema/outbox_tables.h"

namespace vantery::local_db {
class DatabaseSession;
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::outbox {

using local_db::JsonMap;
using local_db::OutboxRow;
using local_db::OutboxState;

// The queued write kinds, stored by name; the order is fixed.
enum class OutboxOp {
    sendMessage,
    sendMessageWithAttachment,
    editMessage,
    deleteMessage,
    addReaction,
    removeReaction,
    markRead,
    saveDraft,
    savePage,
    upsertSchedule,
    deleteSchedule,
    upsertHoliday,
    deleteHoliday,
    createWorkItem,
    patchWorkItem,
    saveWorkItemDescription,
    setWorkItemWatch,
    markThreadRead,
    setThreadFollow,
    markAllThreadsRead,
    setConversationPin,
    setNotifyLevel,
    answerCard,
    submitFeedback,
};
inline constexpr int kOutboxOpCount = 24;

QString toName(OutboxOp op);
std::optional<OutboxOp> outboxOpFromName(const QString &name);
// "OutboxOp.sendMessage".
QString toString(OutboxOp op);
// "OutboxState.queued".
QString toString(OutboxState state);

// The backend tables whose rows carry a local_state that the outbox settles.
const QStringList &mirroredOutboxTables();
bool isMirroredOutboxTable(const QString &table);

// One outbox row, read. Immutable by convention.
struct OutboxEntry {
    qint64 seq = 0;
    OutboxOp op = OutboxOp::sendMessage;
    QString entityTable;
    QString entityId;
    std::optional<QString> conversationId;
    std::optional<qint64> dependsOn;
    JsonMap payload;
    std::optional<JsonMap> base;
    OutboxState state = OutboxState::queued;
    qint64 attempts = 0;
    std::optional<QDateTime> nextAttemptAt;
    std::optional<QString> errorCode;
    std::optional<JsonMap> progress;
    QDateTime createdAt;

    // Fails (std::invalid_argument) when the row's op is not an OutboxOp name.
    static OutboxEntry fromRow(const OutboxRow &row);
    friend bool operator==(const OutboxEntry &, const OutboxEntry &) = default;
};

// None for a row whose op this version does not know.
std::optional<OutboxEntry> outboxEntryOrNull(const OutboxRow &row);
std::vector<OutboxEntry> outboxEntriesOf(const std::vector<OutboxRow> &rows);

// The answer of one replay.
struct OutboxResult {
    enum class Kind { done, dropped, permanent, transient };
    Kind kind = Kind::done;
    QString text;              // the reason of Dropped, the code of Permanent
    std::exception_ptr error;  // the error of Transient

    static OutboxResult done() { return {}; }
    static OutboxResult dropped(QString reason) { return {Kind::dropped, std::move(reason), nullptr}; }
    static OutboxResult permanent(QString code) { return {Kind::permanent, std::move(code), nullptr}; }
    static OutboxResult transient(std::exception_ptr error) { return {Kind::transient, {}, std::move(error)}; }
    QString toString() const;
};

// The replay handler of one operation.
class OutboxHandler {
public:
    virtual ~OutboxHandler() = default;
    virtual OutboxOp op() const = 0;
    // `entry` is in flight with its attempts already counted. May throw; the queue classifies.
    virtual QCoro::Task<OutboxResult> replay(OutboxEntry entry) = 0;
};

// A handler that undoes local effects when the user discards one of its entries. Runs inside
// the discard transaction, after the entry is gone.
class OutboxDiscardHook {
public:
    virtual ~OutboxDiscardHook() = default;
    virtual QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) = 0;
};

using OutboxHandlerList = std::vector<std::shared_ptr<OutboxHandler>>;

struct OutboxSummary;

// How features reach their organisation's queue.
class Outbox {
public:
    virtual ~Outbox() = default;
    // Queues one entry; pass the transaction of the local write so both commit together.
    virtual QCoro::Task<qint64> enqueue(OutboxOp op, QString entityId, QString entityTable, JsonMap payload,
                                        std::optional<JsonMap> base = std::nullopt,
                                        std::optional<QString> conversationId = std::nullopt,
                                        std::optional<qint64> dependsOn = std::nullopt,
                                        local_db::Transaction *outer = nullptr) = 0;
    virtual QCoro::Task<void> retry(qint64 seq) = 0;
    virtual QCoro::Task<void> discard(qint64 seq, local_db::Transaction *outer = nullptr) = 0;
    // The latest counts (the empty summary before the first snapshot).
    virtual OutboxSummary summary() const = 0;
};

// Inserts one entry in state queued with the given creation time; the new seq.
QCoro::Task<qint64> insertOutboxEntry(local_db::DatabaseSession &session, OutboxOp op, QString entityId,
                                      QString entityTable, JsonMap payload, std::optional<JsonMap> base,
                                      std::optional<QString> conversationId, std::optional<qint64> dependsOn,
                                      qint64 createdAtMicros);

// The entries of one row queued after `afterSeq` (-1: all), oldest first, optionally only of `ops`.
QCoro::Task<std::vector<OutboxRow>> laterOutboxEntries(local_db::DatabaseSession &session, QString entityId,
                                                       QString entityTable, qint64 afterSeq,
                                                       std::optional<QSet<OutboxOp>> ops = std::nullopt);

// Sets (or clears) the progress of one entry; nothing when it is gone.
QCoro::Task<void> writeOutboxProgress(local_db::DatabaseSession &session, qint64 seq, std::optional<JsonMap> progress);

// Deletes entries and their blob rows.
QCoro::Task<void> deleteOutboxEntries(local_db::DatabaseSession &session, QList<qint64> seqs);

// Sets the row synced when it is mirrored and no entry for it remains.
QCoro::Task<void> settleOutboxEntity(local_db::OrgDatabase &db, local_db::Transaction &transaction, QString entityTable,
                                     QString entityId);

// "?,?,?" for an IN list of n values.
QString sqlPlaceholders(qsizetype n);
// The text under `key` of a JSON object; none when absent or not a text.
std::optional<QString> jsonText(const JsonMap &map, const char *key);

}  // namespace vantery::outbox
