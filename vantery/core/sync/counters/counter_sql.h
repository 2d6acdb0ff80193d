#pragma once

// Small readers of one-row results and the counter writes shared by the counter operations.
#include <QCoroTask>
#include <optional>

#include "vantery/core/local_db/query_executor.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync::counter_sql {

// The integer in column `column` of the first row; none when there is no row or it is NULL.
inline std::optional<qint64> intAt(const local_db::SqlResultSet &result, size_t column = 0) {
    if (result.rows.empty() || result.rows.front().size() <= column) {
        return std::nullopt;
    }
    if (const auto *n = std::get_if<qint64>(&result.rows.front()[column])) {
        return *n;
    }
    return std::nullopt;
}

inline local_db::SqlValue optionalArg(const std::optional<qint64> &value) {
    return value ? local_db::SqlValue(*value) : local_db::SqlValue(nullptr);
}
inline local_db::SqlValue optionalArg(const std::optional<QString> &value) {
    return value ? local_db::SqlValue(*value) : local_db::SqlValue(nullptr);
}

// A condition on a message aliased "msg": user `param` (a numbered parameter such as "?2") is
// among its mention ids.
inline QString mentionsUserSql(const QString &param) {
    return QStringLiteral("EXISTS (SELECT 1 FROM json_each(msg.mention_ids) WHERE json_each.value = ") + param +
           QLatin1Char(')');
}

// The two counters of one row of `table` ("conversation_state" keyed by "conversation_id", or
// "thread_state" keyed by "root_id"): set both, or add both deltas clamped at zero (nothing is
// written when both are zero).
struct CounterRow {
    const char *table;
    const char *key;
};
inline constexpr CounterRow kConversationCounters{"conversation_state", "conversation_id"};
inline constexpr CounterRow kThreadCounters{"thread_state", "root_id"};

QCoro::Task<void> setCounts(local_db::Transaction &tx, CounterRow row, QString id, qint64 unread, qint64 mentions);
QCoro::Task<void> adjustCounts(local_db::OrgDatabase &db, CounterRow row, QString id, qint64 unreadDelta,
                               qint64 mentionDelta, local_db::Transaction *outer);

}  // namespace vantery::sync::counter_sql
