#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::local_db {

OrgDatabase::OrgDatabase(std::shared_ptr<QueryExecutor> executor, std::optional<QString> userId, QObject *parent)
    : GeneratedDatabase(std::move(executor), parent), userId_(std::move(userId)) {}

QSet<QString> OrgDatabase::tablesKeptAcrossRebuild() const {
    return {QStringLiteral("outbox"), QStringLiteral("outbox_blobs"), QStringLiteral("drafts"), QStringLiteral("edit_drafts"),
            QStringLiteral("page_drafts"), QStringLiteral("work_drafts")};
}

}  // namespace vantery::local_db
