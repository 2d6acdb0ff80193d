/*
 * Declares the GeneratedDatabase subclass through whose overrides the base class learns the
 * schema, its hash and the tables to keep across a rebuild. The executor is passed on to the base;
 * accessors for the tables come from the included members file.
 */
#pragma once

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/tables_fwd.h"

namespace vantery::local_db {

// The signed-in user's database: memberships, device settings, exported outbox rows.
class UserDatabase final : public GeneratedDatabase {
public:
    static constexpr quint32 kSchemaHash = 729052263;

    explicit UserDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent = nullptr);
    ~UserDatabase() override;

    std::vector<const SchemaEntity *> allSchemaEntities() const override;
    quint32 schemaHash() const override { return kSchemaHash; }
    QSet<QString> tablesKeptAcrossRebuild() const override;

#include "vantery/core/local_db/schema/user_database_members.inc"
};

}  // namespace vantery::local_db
