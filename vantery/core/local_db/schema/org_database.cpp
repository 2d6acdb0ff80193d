/*
 * Stores the user id it is given and turns the ledger's ordered list of device-only tables into
 * the set that a schema rebuild keeps.
 */
#include "vantery/core/local_db/schema/org_database.h"

#include "vantery/core/local_db/schema/kept_ledger.h"

namespace vantery::local_db {

OrgDatabase::OrgDatabase(std::shared_ptr<QueryExecutor> executor, std::optional<QString> userId, QObject *parent)
    : GeneratedDatabase(std::move(executor), parent), userId_(std::move(userId)) {}

QSet<QString> OrgDatabase::tablesKeptAcrossRebuild() const {
    const QStringList &kept = deviceOnlyTableNames();
    return QSet<QString>(kept.begin(), kept.end());
}

}  // namespace vantery::local_db
