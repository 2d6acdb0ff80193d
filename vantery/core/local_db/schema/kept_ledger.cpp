/*
 * Declares which local rows and preferences exist only on this device, and builds the SQL that
 * counts such rows by kind. keptRows() is the source that deviceOnlyTableNames(), keptCountSql()
 * and countKeptRows() all walk, so an entry added there reaches all three. keptCountSql() only
 * returns text and assumes the current schema, while countKeptRows() first asks which tables exist
 * and then runs its own query. Table names and conditions go into the SQL as literals from the
 * ledger; only a conversation id is bound.
 */
#include "vantery/core/local_db/schema/kept_ledger.h"

#include <QtCore/QSet>

namespace vantery::local_db {

namespace {
QString quoted(const char *name) { return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"'); }
}  // namespace

// The four outbox conditions must not overlap. Each op named in the first three appears again in
// the NOT IN of the last, so an op given a kind of its own has to be added in both places or its
// row counts twice.
const QList<KeptRows> &keptRows() {
    static const QList<KeptRows> rows{
        {"outbox", KeptKind::message, "op IN ('sendMessage', 'sendMessageWithAttachment')", "conversation_id"},
        {"outbox", KeptKind::messageEdit, "op = 'editMessage'", "conversation_id"},
        {"outbox", KeptKind::draft, "op = 'saveDraft'", "conversation_id"},
        {"outbox", KeptKind::other,
         "op NOT IN ('sendMessage', 'sendMessageWithAttachment', 'editMessage', 'saveDraft')", "conversation_id"},
        {"edit_drafts", KeptKind::messageEdit, "body <> ''", "conversation_id"},
        {"drafts", KeptKind::reply, "root_id <> '' AND body <> ''", "conversation_id"},
        {"drafts", KeptKind::draft, "root_id = '' AND body <> ''", "conversation_id", true},
        // Without attention a draft goes with its queued save, counted there.
        {"page_drafts", KeptKind::pageEdit, "needs_attention = 1", "conversation_id"},
        {"work_drafts", KeptKind::descriptionEdit, "needs_attention = 1", ""},
        // Writes a rebuild of the organisation's copy could not carry over, in the user database.
        {"exported_outbox", KeptKind::other, "1", "conversation_id"},
    };
    return rows;
}

const QList<UnkeptTable> &unkeptTables() {
    static const QList<UnkeptTable> tables{
        {"outbox_blobs", "the bytes of queued sends, counted by their outbox rows"},
        {"sync_state", "how far the pulls came"},
        {"scope_state", "which conversations were loaded"},
        {"work_scope_state", "which work scopes were loaded"},
        {"recent_searches", "the search history, made again by searching"},
        {"memberships", "the service's list of the account's organisations"},
        {"device_settings", "this device's choices, no text"},
        {"file_entries", "a cache of the service's files"},
        {"file_chunks", "a cache of the service's files"},
    };
    return tables;
}

const QStringList &deviceOnlyTableNames() {
    static const QStringList names = [] {
        QStringList out;
        for (const KeptRows &r : keptRows()) {
            // The outbox has four ledger rows but may appear once here, and exported_outbox lives
            // in the user database, not in an organisation's.
            if (QLatin1String(r.table) != QLatin1String("exported_outbox") && !out.contains(QLatin1String(r.table)))
                out << QLatin1String(r.table);
        }
        // Position 1 is right behind outbox, which relies on outbox staying the first ledger row.
        // The bytes have no count of their own, so the loop can't supply this name.
        out.insert(1, QStringLiteral("outbox_blobs"));
        return out;
    }();
    return names;
}

const QList<KeptPref> &keptPrefs() {
    static const QList<KeptPref> prefs{
        {"edits.typed_fields", KeptKind::field},  {"channels.description_draft", KeptKind::field},
        {"channels.name_draft", KeptKind::field}, {"channels.new_channel_draft", KeptKind::field},
        {"feedback.drafts", KeptKind::field},     {"polls.sheet_drafts", KeptKind::field},
        {"work.new_item_draft", KeptKind::field},
    };
    return prefs;
}

QString keptCountSql() {
    QStringList columns;
    for (int k = 0; k < kKeptKinds; ++k) {
        QStringList parts;
        for (const KeptRows &r : keptRows()) {
            if (int(r.kind) != k || r.onAccount || QLatin1String(r.table) == QLatin1String("exported_outbox")) continue;
            parts << QStringLiteral("(SELECT count(*) FROM %1 WHERE %2)").arg(quoted(r.table), QLatin1String(r.where));
        }
        // A kind with no counted table still needs its column, or later counts would shift to the
        // wrong kind. KeptKind::field, for one, has no ledger row and yields 0.
        columns << (parts.isEmpty() ? QStringLiteral("0") : parts.join(QStringLiteral(" + ")));
    }
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
}

int KeptCounts::total() const {
    int sum = 0;
    for (const int v : n) sum += v;
    return sum;
}

KeptCounts &KeptCounts::operator+=(const KeptCounts &other) {
    for (size_t i = 0; i < n.size(); ++i) n[i] += other.n[i];
    return *this;
}

// The executor is held by reference across both awaits, so it must outlive the task; the
// conversation id is taken by value and lives in the coroutine.
QCoro::Task<KeptCounts> countKeptRows(QueryExecutor &executor, std::optional<QString> conversationId) {
    KeptCounts counts;
    auto listing = executor.runSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), {});
    const SqlResultSet present = co_await std::move(listing);
    QSet<QString> existing;
    for (const auto &row : present.rows) {
        if (const auto *name = std::get_if<QString>(&row.front())) existing.insert(*name);
    }
    QStringList parts;
    QList<KeptKind> kinds;
    SqlArgs args;
    // await-safe: the ledger is a static that lives as long as the process
    for (const KeptRows &r : keptRows()) {
        // One unknown table would make the whole combined SELECT fail.
        if (!existing.contains(QLatin1String(r.table))) continue;
        // The account has it while the conversation is the account's: only a conversation's count holds it.
        if (r.onAccount && !conversationId) continue;
        // A conversation's count has its draft once: the draft's row stands for its queued save.
        if (conversationId && r.kind == KeptKind::draft && !r.onAccount) continue;
        QString where = QLatin1String(r.where);
        if (conversationId) {
            // work_drafts names no conversation column, so it is left out of a conversation's
            // count.
            if (!*r.conversation) continue;
            where = QStringLiteral("(%1) AND %2 = ?").arg(where, quoted(r.conversation));
            // Arguments are added in the order of the subqueries, so each ? meets its own value.
            args.push_back(*conversationId);
        }
        parts << QStringLiteral("(SELECT count(*) FROM %1 WHERE %2)").arg(quoted(r.table), where);
        kinds << r.kind;
    }
    // With no subquery the statement would be a bare SELECT, which is not valid SQL.
    if (parts.isEmpty()) co_return counts;
    auto counting = executor.runSelect(QStringLiteral("SELECT ") + parts.join(QStringLiteral(", ")), args);
    const SqlResultSet rs = co_await std::move(counting);
    if (rs.rows.empty()) co_return counts;
    // A kind can own several columns, hence the addition: with 2 in outbox's edits and 1 in
    // edit_drafts, messageEdit ends at 3.
    for (qsizetype i = 0; i < kinds.size() && size_t(i) < rs.rows.front().size(); ++i) {
        if (const auto *v = std::get_if<qint64>(&rs.rows.front()[size_t(i)])) counts[kinds[i]] += int(*v);
    }
    co_return counts;
}

}  // namespace vantery::local_db
