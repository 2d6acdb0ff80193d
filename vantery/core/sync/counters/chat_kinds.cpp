/*
 * Builds SQL conditions on messages; the tests of a message's kind and of its root's kind both use
 * chatKindsSql(), so they follow one list.
 */
#include "vantery/core/sync/counters/chat_kinds.h"

#include "vantery/core/models/chat/message.h"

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

QString nameableByReadMarkSql(int parameter) {
    // A row without a service time passes. Parameter 3 gives "?3", which the caller must bind.
    return QStringLiteral("(service_created_at IS NULL OR service_created_at <= ?%1)").arg(parameter);
}

qint64 latestNameableMicros(qint64 nowMicros) { return nowMicros + kFutureMarginMicros; }

}  // namespace vantery::sync
