/*
 * Holds the SQL for channel members and channel mates, the tables each query reads, and the
 * functions that turn its rows into values. The mappers read columns by position, so a change to a
 * SELECT list must be matched in its mapper, and a new joined table in its table set.
 */
#include "vantery/features/channels/data/channel_queries.h"

#include "vantery/core/local_db/access/generated_database.h"

namespace vantery::channels {

namespace {
std::optional<QString> textAt(const std::vector<local_db::SqlValue> &row, size_t i) {
    if (i >= row.size()) return std::nullopt;
    if (const auto *s = std::get_if<QString>(&row[i])) return *s;
    return std::nullopt;
}
std::optional<qint64> intAt(const std::vector<local_db::SqlValue> &row, size_t i) {
    if (i >= row.size()) return std::nullopt;
    if (const auto *v = std::get_if<qint64>(&row[i])) return *v;
    // Accepts a real number too, dropping its fraction: 3.9 becomes 3. Null or text gives none.
    if (const auto *d = std::get_if<double>(&row[i])) return qint64(*d);
    return std::nullopt;
}
}  // namespace

QString channelMembersSql() {
    return QStringLiteral(
        "SELECT user_id, role, joined_at, added_by FROM conversation_members WHERE conversation_id = ? "
        "ORDER BY joined_at ASC, user_id ASC");
}

QSet<QString> channelMembersTables() { return {QStringLiteral("conversation_members")}; }

std::vector<ChannelMember> channelMembersFrom(const local_db::SqlResultSet &rows) {
    std::vector<ChannelMember> out;
    out.reserve(rows.rows.size());
    for (const auto &row : rows.rows) {
        ChannelMember m;
        // A row without a text id is kept with an empty userId, whereas channelMatesFrom skips
        // such rows.
        m.userId = textAt(row, 0).value_or(QString());
        m.role = parseChannelRole(textAt(row, 1));
        m.joinedAt = intAt(row, 2);
        m.addedBy = textAt(row, 3);
        out.push_back(std::move(m));
    }
    return out;
}

// Joins the membership table to itself. If the user shares one live channel with B and C and
// another with B, the join yields B, C, B and DISTINCT leaves B and C.
QString channelMatesSql() {
    return QStringLiteral(
        "SELECT DISTINCT cm.user_id FROM conversation_members cm "
        "JOIN conversations c ON c.id = cm.conversation_id "
        "JOIN conversation_members mine ON mine.conversation_id = cm.conversation_id AND mine.user_id = ? "
        "WHERE c.kind = 'channel' AND c.is_archived = 0 AND cm.user_id <> ?");
}

QSet<QString> channelMatesTables() { return {QStringLiteral("conversation_members"), QStringLiteral("conversations")}; }

QSet<QString> channelMatesFrom(const local_db::SqlResultSet &rows) {
    QSet<QString> out;
    for (const auto &row : rows.rows) {
        if (auto id = textAt(row, 0)) out.insert(*id);
    }
    return out;
}

QCoro::Task<int> countOpenItems(local_db::GeneratedDatabase &db, QString projectId, QString userId) {
    auto run = db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM work_items WHERE project_id = ? AND "
                                              "assignee_id = ? AND deleted_at IS NULL AND status_category IN "
                                              "('not_started', 'started')"),
                               local_db::SqlArgs{projectId, userId});
    const local_db::SqlResultSet rows = co_await std::move(run);
    // COUNT returns a row even when nothing matches, so this only covers an empty result set.
    if (rows.rows.empty()) co_return 0;
    co_return int(intAt(rows.rows.front(), 0).value_or(0));
}

}  // namespace vantery::channels
