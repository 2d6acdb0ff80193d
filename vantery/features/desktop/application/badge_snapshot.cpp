/*
 * One UNION ALL statement gathers four kinds of count, and fromRows() sorts the mixed rows back
 * into a BadgeSnapshot by the tag in column 0. Columns 4 to 6 change meaning with that tag, so the
 * statement and the parser have to be edited together. Thread rows are first collected per
 * conversation and totalled only after the last row.
 */
#include "vantery/features/desktop/application/badge_snapshot.h"

#include <vector>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/sync/counters/thread_counters.h"

namespace vantery {

// Each SELECT yields seven columns, padded with NULL, as UNION ALL demands. The COUNT(*) branch
// gives a row even when ?1 is NULL, with a count of 0.
QString BadgeSnapshot::sql() {
    return QStringLiteral(
        "SELECT 'c' AS k, s.conversation_id AS id, s.notify_level AS level, c.kind AS kind, s.unread_count AS a, "
        "s.mention_count AS b, NULL AS m FROM conversation_state s LEFT JOIN conversations c ON c.id = s.conversation_id "
        "UNION ALL SELECT 't', conversation_id, NULL, NULL, following, unread_count, mention_count FROM thread_state "
        "WHERE following = 1 OR mention_count > 0 "
        "UNION ALL SELECT 'w', NULL, NULL, NULL, COUNT(*), NULL, NULL FROM work_inbox WHERE ?1 IS NOT NULL "
        "AND user_id = ?1 AND (org_id IS NULL OR org_id = '' OR org_id = ?2) AND read_at IS NULL "
        "UNION ALL SELECT 's', NULL, NULL, NULL, last_success_at, NULL, NULL FROM sync_state WHERE id = 1");
}

// Mirrors the tables sql() reads; a table added there belongs here too.
QSet<QString> BadgeSnapshot::tables() {
    return {QStringLiteral("sync_state"), QStringLiteral("conversation_state"), QStringLiteral("conversations"),
            QStringLiteral("thread_state"), QStringLiteral("work_inbox")};
}

BadgeSnapshot BadgeSnapshot::fromRows(const local_db::SqlResultSet &result) {
    BadgeSnapshot s;
    QHash<QString, std::vector<sync::ThreadState>> threads;
    for (const auto &row : result.rows) {
        // NULL or a non-text value reads as an empty string, so a missing level or kind needs no
        // separate check.
        const auto text = [&](std::size_t i) {
            const auto *v = std::get_if<QString>(&row[i]);
            return v ? *v : QString();
        };
        const auto number = [&](std::size_t i) -> std::optional<qint64> {
            if (const auto *v = std::get_if<qint64>(&row[i])) return *v;
            return std::nullopt;
        };
        const QString kind = text(0);
        if (kind == QLatin1String("c")) {
            const QString level = text(2);
            // Any level other than "mentions" or "none", NULL included, becomes "all". A
            // conversation missing from the LEFT JOIN has a NULL kind and so counts as not "dm".
            s.conversations << BadgeConversation{
                text(1),
                level == QLatin1String("mentions") || level == QLatin1String("none") ? level : QStringLiteral("all"),
                text(3) == QLatin1String("dm"), number(4).value_or(0), number(5).value_or(0)};
        } else if (kind == QLatin1String("t")) {
            sync::ThreadState state;
            state.conversationId = text(1);
            state.following = number(4).value_or(0) != 0;
            state.unread = number(5).value_or(0);
            state.mentions = number(6).value_or(0);
            threads[state.conversationId].push_back(state);
        } else if (kind == QLatin1String("w")) {
            s.workUnread = number(4).value_or(0);
        } else if (kind == QLatin1String("s")) {
            // A NULL last_success_at leaves syncedAt unset.
            if (const std::optional<qint64> at = number(4)) s.syncedAt = local_db::fromMicros(*at);
        }
    }
    // Two thread rows of one conversation end up as a single entry here.
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        const sync::ThreadTotals t = sync::threadTotalsOf(it.value());
        s.threads.insert(it.key(), BadgeThreadTotals{t.unreadThreads, t.badgeThreads, t.mentions});
    }
    return s;
}

}  // namespace vantery
