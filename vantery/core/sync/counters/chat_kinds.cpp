#include "vantery/core/sync/counters/chat_kinds.h"

namespace vantery::sync {

QString inHiddenThreadSql() {
    return QStringLiteral(
               "EXISTS (SELECT 1 FROM messages hidden_root WHERE hidden_root.id = msg.parent_id "
               "AND hidden_root.kind NOT IN ") +
           chatKindsSql() + QLatin1Char(')');
}

QString shownInChatSql() {
    return QStringLiteral("msg.kind IN ") + chatKindsSql() + QStringLiteral(" AND NOT ") + inHiddenThreadSql();
}

}  // namespace vantery::sync
