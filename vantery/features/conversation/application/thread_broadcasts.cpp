/*
 * Finds, for one thread root, the replies that channel copies point back to, through a query
 * stream on the organisation's local database. The provider watches the current organisation first
 * and then that organisation's database, and gives null while either is absent.
 */
#include "vantery/features/conversation/application/thread_broadcasts.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {
// Empty rows and first columns that hold no QString are skipped; two copies of one reply become a
// single id.
QSet<QString> idsFrom(const local_db::SqlResultSet &rows) {
    QSet<QString> out;
    for (const auto &row : rows.rows) {
        if (!row.empty()) {
            if (const auto *id = std::get_if<QString>(&row[0])) out.insert(*id);
        }
    }
    return out;
}
}  // namespace

const ProviderFamily<std::shared_ptr<BroadcastRepliesStream>, QString> threadBroadcastRepliesProvider(
    QStringLiteral("threadBroadcastRepliesProvider"),
    [](Ref &ref, const QString &rootId) -> std::shared_ptr<BroadcastRepliesStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) return nullptr;
        // Deleted copies don't count, so a reply whose only copy is deleted drops out of the
        // result.
        return std::make_shared<BroadcastRepliesStream>(
            db,
            QStringLiteral("SELECT broadcast_of_id FROM messages WHERE broadcast_root_id = ? "
                           "AND deleted_at IS NULL AND broadcast_of_id IS NOT NULL"),
            local_db::SqlArgs{rootId}, QSet<QString>{QStringLiteral("messages")}, &idsFrom);
    });

}  // namespace vantery
