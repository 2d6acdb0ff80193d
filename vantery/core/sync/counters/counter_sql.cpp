/*
 * Writes unread and mention counts to the table that a CounterRow names, either as given or as
 * changes to what is stored.
 */
#include "vantery/core/sync/counters/counter_sql.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::sync::counter_sql {

QCoro::Task<void> setCounts(local_db::Transaction &tx, CounterRow row, QString id, qint64 unread, qint64 mentions) {
    // Bound in the order of the placeholders. The caller commits `tx`, and an id without a row
    // changes nothing.
    local_db::SqlArgs args{unread, mentions, id};
    co_await tx.customUpdate(QStringLiteral("UPDATE ") + QLatin1String(row.table) +
                                 QStringLiteral(" SET unread_count = ?, mention_count = ? WHERE ") +
                                 QLatin1String(row.key) + QStringLiteral(" = ?"),
                             std::move(args));
}

QCoro::Task<void> adjustCounts(local_db::OrgDatabase &db, CounterRow row, QString id, qint64 unreadDelta,
                               qint64 mentionDelta, local_db::Transaction *outer) {
    // Returns before a transaction is opened.
    if (unreadDelta == 0 && mentionDelta == 0) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    local_db::SqlArgs args{unreadDelta, mentionDelta, id};
    // The sum is computed inside the UPDATE, so no earlier read can be out of date: 2 unread with
    // a delta of -5 becomes 0, not -3.
    co_await tx->customUpdate(QStringLiteral("UPDATE ") + QLatin1String(row.table) +
                                  QStringLiteral(" SET unread_count = max(0, unread_count + ?), mention_count = "
                                                 "max(0, mention_count + ?) WHERE ") +
                                  QLatin1String(row.key) + QStringLiteral(" = ?"),
                              std::move(args));
    co_await tx->commit();
}

}  // namespace vantery::sync::counter_sql
