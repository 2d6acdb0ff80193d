/*
 * Supplies the schema answers for the user database: three entities make up its schema, and a
 * rebuild is told to keep two tables by name, leaving memberships out of that set.
 */
#include "vantery/core/local_db/schema/user_database.h"

#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/user_database_tables.h"

namespace vantery::local_db {

UserDatabase::UserDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent)
    : GeneratedDatabase(std::move(executor), parent) {}

std::vector<const SchemaEntity *> UserDatabase::allSchemaEntities() const {
    return {&memberships(), &deviceSettings(), &exportedOutbox()};
}

QSet<QString> UserDatabase::tablesKeptAcrossRebuild() const {
    return {QStringLiteral("device_settings"), QStringLiteral("exported_outbox")};
}

}  // namespace vantery::local_db
