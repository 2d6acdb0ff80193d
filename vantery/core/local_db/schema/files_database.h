/*
 * Describes the file cache's database to its base class: entity list, schema hash and tables to
 * keep. That last set is empty because cached bytes can be fetched again, so a rebuild carries
 * none of them over.
 */
#pragma once

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/tables_fwd.h"

namespace vantery::local_db {

// One organisation's cache of file bytes.
class FilesDatabase final : public GeneratedDatabase {
public:
    static constexpr quint32 kSchemaHash = 370457173;

    explicit FilesDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent = nullptr);
    ~FilesDatabase() override;

    std::vector<const SchemaEntity *> allSchemaEntities() const override;
    quint32 schemaHash() const override { return kSchemaHash; }
    QSet<QString> tablesKeptAcrossRebuild() const override { return {}; }

#include "vantery/core/local_db/schema/files_database_members.inc"
};

}  // namespace vantery::local_db
