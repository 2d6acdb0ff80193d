/*
 * Converts outbox rows to typed entries and back, and runs the SQL that inserts, finds, updates
 * and deletes them. Operations are stored by name, so writing goes through toName and reading
 * through outboxOpFromName, both over one name array indexed by the enum value. The database
 * functions work on the session or transaction they are given and open none themselves, so the
 * caller decides what commits together. settleOutboxEntity looks at what is left in the outbox
 * table, so a finished entry has to be deleted before it is called.
 */
#include "vantery/core/outbox/outbox_entry.h"

#include <stdexcept>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"

namespace vantery::outbox {

using local_db::DatabaseSession;
using local_db::SqlArgs;
using local_db::SqlValue;

namespace {

// Each position must match the enum value of the same name: editMessage has value 2 and reads the
// string at index 2. The strings are also what the op column holds, so changing one makes rows
// already stored under the old name unreadable to outboxOpFromName.
const char *const kOpNames[kOutboxOpCount] = {
    "sendMessage",        "sendMessageWithAttachment",
    "editMessage",        "deleteMessage",
    "addReaction",        "removeReaction",
    "markRead",           "saveDraft",
    "savePage",           "upsertSchedule",
    "deleteSchedule",     "upsertHoliday",
    "deleteHoliday",      "createWorkItem",
    "patchWorkItem",      "saveWorkItemDescription",
    "setWorkItemWatch",   "markThreadRead",
    "setThreadFollow",    "markAllThreadsRead",
    "setConversationPin", "setNotifyLevel",
    "answerCard",         "submitFeedback",
};

}  // namespace

// Builds only the marks; the caller must bind exactly n values in the same statement. Zero gives
// an empty string, so the callers here handle an empty list before they get this far.
QString sqlPlaceholders(qsizetype n) {
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i) {
        marks << QStringLiteral("?");
    }
    return marks.join(QLatin1Char(','));
}

// A number, null or nested object under the key gives none, just like a missing key, so a caller
// cannot tell the two apart. An empty string is still returned as a text.
std::optional<QString> jsonText(const JsonMap &map, const char *key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

QString toName(OutboxOp op) { return QString::fromLatin1(kOpNames[static_cast<int>(op)]); }

// Scans the names in order with an exact, case-sensitive comparison and casts the matching index
// back to the enum. This is the inverse of toName and relies on the same array order.
std::optional<OutboxOp> outboxOpFromName(const QString &name) {
    for (int i = 0; i < kOutboxOpCount; ++i) {
        if (name == QLatin1String(kOpNames[i])) {
            return static_cast<OutboxOp>(i);
        }
    }
    return std::nullopt;
}

QString toString(OutboxOp op) { return QStringLiteral("OutboxOp.") + toName(op); }
QString toString(OutboxState state) { return QStringLiteral("OutboxState.") + local_db::toName(state); }

const QStringList &mirroredOutboxTables() {
    static const QStringList tables = {
        QStringLiteral("orgs"),
        QStringLiteral("org_members"),
        QStringLiteral("org_member_profiles"),
        QStringLiteral("conversations"),
        QStringLiteral("conversation_members"),
        QStringLiteral("conversation_user_state"),
        QStringLiteral("unread_counts"),
        QStringLiteral("messages"),
        QStringLiteral("reactions"),
        QStringLiteral("message_pins"),
        QStringLiteral("files"),
        QStringLiteral("pages"),
        QStringLiteral("schedules"),
        QStringLiteral("holidays"),
        QStringLiteral("thread_user_state"),
        QStringLiteral("card_responses"),
        QStringLiteral("projects"),
        QStringLiteral("project_keys"),
        QStringLiteral("project_admins"),
        QStringLiteral("work_item_types"),
        QStringLiteral("project_types"),
        QStringLiteral("workflows"),
        QStringLiteral("workflow_statuses"),
        QStringLiteral("workflow_transitions"),
        QStringLiteral("board_columns"),
        QStringLiteral("custom_field_defs"),
        QStringLiteral("labels"),
        QStringLiteral("work_items"),
        QStringLiteral("work_item_links"),
        QStringLiteral("work_item_watchers"),
        QStringLiteral("work_item_pages"),
        QStringLiteral("work_item_aliases"),
        QStringLiteral("feedback_items"),
        QStringLiteral("sprints"),
        QStringLiteral("releases"),
        QStringLiteral("initiatives"),
        QStringLiteral("saved_filters"),
        QStringLiteral("work_inbox"),
        QStringLiteral("project_user_settings"),
        QStringLiteral("org_features"),
        QStringLiteral("apps"),
        QStringLiteral("app_installations"),
        QStringLiteral("app_channel_members"),
        QStringLiteral("app_reactions"),
        QStringLiteral("feedback_orgs"),
        QStringLiteral("custom_emoji"),
    };
    return tables;
}

// The set is built from the list on the first call and kept, so later calls cost one hash lookup.
// Names must match exactly, including case.
bool isMirroredOutboxTable(const QString &table) {
    static const QSet<QString> set(mirroredOutboxTables().begin(), mirroredOutboxTables().end());
    return set.contains(table);
}

// The op is resolved before any field is copied. A new entry starts out as sendMessage, so an
// unknown name has to throw here instead of passing for a message to send.
OutboxEntry OutboxEntry::fromRow(const OutboxRow &row) {
    const auto op = outboxOpFromName(row.op);
    if (!op) {
        throw std::invalid_argument("not an outbox operation");
    }
    OutboxEntry e;
    e.seq = row.seq;
    e.op = *op;
    e.entityTable = row.entityTable;
    e.entityId = row.entityId;
    e.conversationId = row.conversationId;
    e.dependsOn = row.dependsOn;
    e.payload = row.payload;
    e.base = row.base;
    e.state = row.state;
    e.attempts = row.attempts;
    // Only this time may be absent, so it goes through the converter that accepts null, while
    // createdAt is expected on every row.
    e.nextAttemptAt = local_db::fromMicrosOrNull(row.nextAttemptAt);
    e.errorCode = row.errorCode;
    e.progress = row.progress;
    e.createdAt = local_db::fromMicros(row.createdAt);
    return e;
}

// Tests the name first so that the throw in fromRow is not reached for an unknown operation.
std::optional<OutboxEntry> outboxEntryOrNull(const OutboxRow &row) {
    if (!outboxOpFromName(row.op)) {
        return std::nullopt;
    }
    return OutboxEntry::fromRow(row);
}

// Keeps the input order but may return fewer entries than rows, so positions in the two lists need
// not line up. A skipped row is not deleted; it stays in the table.
std::vector<OutboxEntry> outboxEntriesOf(const std::vector<OutboxRow> &rows) {
    std::vector<OutboxEntry> out;
    out.reserve(rows.size());
    for (const OutboxRow &row : rows) {
        if (auto entry = outboxEntryOrNull(row)) {
            out.push_back(std::move(*entry));
        }
    }
    return out;
}

QString OutboxResult::toString() const {
    switch (kind) {
        case Kind::done:
            return QStringLiteral("Done");
        case Kind::dropped:
            return QStringLiteral("Dropped(") + text + QLatin1Char(')');
        case Kind::permanent:
            return QStringLiteral("Permanent(") + text + QLatin1Char(')');
        case Kind::transient:
            return QStringLiteral("Transient");
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

// The entity id comes before the table in this signature, while the companion takes the table
// first. Both are QString, so the compiler does not notice a swap.
QCoro::Task<qint64> insertOutboxEntry(DatabaseSession &session, OutboxOp op, QString entityId, QString entityTable,
                                      JsonMap payload, std::optional<JsonMap> base,
                                      std::optional<QString> conversationId, std::optional<qint64> dependsOn,
                                      qint64 createdAtMicros) {
    const local_db::$OutboxEntriesTable table;
    const auto value = local_db::OutboxEntriesCompanion::insert(toName(op), std::move(entityTable), std::move(entityId),
                                                                std::move(payload), createdAtMicros,
                                                                std::move(conversationId), dependsOn, std::move(base));
    auto inserting = session.insert(table, value);
    co_return co_await std::move(inserting);
}

// No set of operations means no filter, while an empty set means nothing can match. With two
// operations the condition ends in "op IN (?,?)" and five values are bound: table, id, seq and the
// two names.
QCoro::Task<std::vector<OutboxRow>> laterOutboxEntries(DatabaseSession &session, QString entityId, QString entityTable,
                                                       qint64 afterSeq, std::optional<QSet<OutboxOp>> ops) {
    QString where = QStringLiteral("entity_table = ? AND entity_id = ? AND seq > ?");
    SqlArgs args{entityTable, entityId, afterSeq};
    if (ops) {
        if (ops->isEmpty()) {
            co_return std::vector<OutboxRow>{};
        }
        where += QStringLiteral(" AND op IN (") + sqlPlaceholders(ops->size()) + QLatin1Char(')');
        // The names are appended after the three fixed values because the marks are filled from
        // left to right. The order in which the set yields them does not matter inside an IN list.
        for (OutboxOp op : *ops) {
            args.emplace_back(toName(op));
        }
    }
    const local_db::$OutboxEntriesTable table;
    auto reading = session.select(table, where, std::move(args), QStringLiteral("seq ASC"));
    co_return co_await std::move(reading);
}

QCoro::Task<void> writeOutboxProgress(DatabaseSession &session, qint64 seq, std::optional<JsonMap> progress) {
    // Absent progress is bound as SQL NULL, which is how an earlier value is cleared.
    const SqlValue value = progress ? SqlValue(local_db::JsonMapConverter::toSql(*progress)) : SqlValue(nullptr);
    auto writing = session.customUpdate(QStringLiteral("UPDATE outbox SET progress = ? WHERE seq = ?"), {value, seq});
    co_await std::move(writing);
}

QCoro::Task<void> deleteOutboxEntries(DatabaseSession &session, QList<qint64> seqs) {
    if (seqs.isEmpty()) {
        co_return;
    }
    SqlArgs args;
    for (qint64 seq : seqs) {
        args.emplace_back(seq);
    }
    // Both deletes share this condition and the same values, which is why args is passed without
    // being moved. They are separate statements, so they take effect as one only when the session
    // is a transaction.
    const QString in = QStringLiteral(" WHERE seq IN (") + sqlPlaceholders(seqs.size()) + QLatin1Char(')');
    auto blobs = session.customUpdate(QStringLiteral("DELETE FROM outbox_blobs") + in, args);
    co_await std::move(blobs);
    auto entries = session.customUpdate(QStringLiteral("DELETE FROM outbox") + in, args);
    co_await std::move(entries);
}

QCoro::Task<void> settleOutboxEntity(local_db::OrgDatabase &db, local_db::Transaction &transaction, QString entityTable,
                                     QString entityId) {
    if (!isMirroredOutboxTable(entityTable)) {
        co_return;
    }
    // The state is not part of the condition, so an entry in any state, not just a queued one,
    // keeps the row from being marked synced.
    auto counting = transaction.customSelect(
        QStringLiteral("SELECT 1 FROM outbox WHERE entity_table = ? AND entity_id = ? LIMIT 1"),
        {entityTable, entityId});
    const local_db::SqlResultSet left = co_await std::move(counting);
    if (!left.rows.empty()) {
        co_return;
    }
    // Passing the transaction ties this mark to the same commit as the check above and whatever
    // the caller deleted in it.
    auto setting = local_db::setLocalState(db, entityTable, entityId, local_db::LocalState::synced, &transaction);
    co_await std::move(setting);
}

}  // namespace vantery::outbox
