/*
 * Builds the SQL fragments and checks that decide which messages a chat shows, all based on the
 * shared list of chat kinds so that queries and in-memory tests agree. The fragments are spliced
 * into larger statements, which must supply the alias msg or bind ?1 as the fragment expects.
 * hiddenRootsAmong applies the same list to a set of ids, using chunksOf and placeholders to bound
 * the size of each statement.
 */
#include "vantery/features/messages/data/hidden_messages.h"

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::messages {

namespace {
// The argument is SQL, a column or a parameter, not an id. A root that is not stored yields no
// row, so its thread does not count as hidden.
QString rootHiddenWhere(const QString &rootIdSql) {
    return QStringLiteral("EXISTS (SELECT 1 FROM messages hidden_root WHERE hidden_root.id = ") + rootIdSql +
           QStringLiteral(" AND hidden_root.kind NOT IN ") + chatKindsSql() + QLatin1Char(')');
}
}  // namespace

QString hiddenRootSql() { return rootHiddenWhere(QStringLiteral("?1")); }

QString inHiddenThreadSql() { return rootHiddenWhere(QStringLiteral("msg.parent_id")); }

// A top-level message has a NULL parent_id, which matches no root, so only its own kind decides.
QString shownInChatSql() {
    return QStringLiteral("msg.kind IN ") + chatKindsSql() + QStringLiteral(" AND NOT ") + inHiddenThreadSql();
}

QString shownKind(const QString &alias) { return alias + QStringLiteral(".kind IN ") + chatKindsSql(); }

bool kindTextShownInChat(const std::optional<QString> &kind) {
    const MessageKind parsed = parseMessageKind(kind);
    return parsed != MessageKind::unknown && local_db::chatKinds().contains(messageKindText(parsed));
}

bool rowShownInChat(const local_db::MessageRow &row) { return kindTextShownInChat(row.kind); }

QList<QStringList> chunksOf(const QStringList &ids, int size) {
    QList<QStringList> out;
    // The size must be above 0 or the loop would not advance. 1200 ids at 500 give runs of 500,
    // 500 and 200; an empty list gives none.
    for (qsizetype at = 0; at < ids.size(); at += size) {
        out.append(ids.mid(at, size));
    }
    return out;
}

QString placeholders(int count, int first) {
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Numbered marks let a list follow other numbered parameters: count 3 from 7 gives ?7, ?8,
        // ?9.
        marks.append(first > 0 ? QStringLiteral("?") + QString::number(first + i) : QStringLiteral("?"));
    }
    return marks.join(QStringLiteral(", "));
}

QCoro::Task<QSet<QString>> hiddenRootsAmong(local_db::DatabaseSession &db, QStringList ids) {
    // Repeated ids are dropped first, so the chunks carry each id once. Ids that are not stored
    // are missing from the result, just like shown ones.
    QStringList unique;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    QSet<QString> hidden;
    for (const QStringList &chunk : chunksOf(unique)) {
        const QString sql = QStringLiteral("SELECT id FROM messages WHERE id IN (") + placeholders(int(chunk.size())) +
                            QStringLiteral(") AND kind NOT IN ") + chatKindsSql();
        local_db::SqlArgs args(chunk.begin(), chunk.end());
        auto run = db.customSelect(sql, std::move(args));
        const local_db::SqlResultSet rows = co_await std::move(run);
        for (const auto &row : rows.rows) {
            hidden.insert(std::get<QString>(row.front()));
        }
    }
    co_return hidden;
}

}  // namespace vantery::messages
