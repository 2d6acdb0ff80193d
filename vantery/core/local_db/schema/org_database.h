/*
 * Describes one organisation's database to GeneratedDatabase: the entities it consists of, its
 * version and hash, the steps that bring older copies forward and the tables a rebuild keeps. The
 * user id is set at construction and has no setter, so another user needs another object.
 */
#pragma once

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/tables_fwd.h"

#include <optional>

namespace vantery::local_db {

// The database of one organisation.
class OrgDatabase final : public GeneratedDatabase {
public:
    // The steps in schemaUpgrades() start from versions 1 to 6, so the last one leads here. The
    // number and that list have to move together.
    static constexpr int kSchemaVersion = 7;
    static constexpr quint32 kSchemaHash = 1468203517;

    explicit OrgDatabase(std::shared_ptr<QueryExecutor> executor, std::optional<QString> userId = std::nullopt,
                         QObject *parent = nullptr);
    ~OrgDatabase() override;

    // The signed-in user's id; absent when nobody is signed in.
    const std::optional<QString> &userId() const { return userId_; }

    // In creation order; kept in org_database_entities.cpp.
    std::vector<const SchemaEntity *> allSchemaEntities() const override;
    int schemaVersion() const override { return kSchemaVersion; }
    quint32 schemaHash() const override { return kSchemaHash; }
    std::vector<SchemaUpgrade> schemaUpgrades() const override;
    QSet<QString> tablesKeptAcrossRebuild() const override;
    std::vector<UpdateRule> updateRules() const override { return declaredUpdateRules(); }

#include "vantery/core/local_db/schema/org_database_members.inc"

private:
    std::optional<QString> userId_;
};

}  // namespace vantery::local_db
