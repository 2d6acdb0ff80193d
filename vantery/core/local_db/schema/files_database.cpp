/*
 * Runs on an executor it shares with its other owners, and lists the two cache tables ahead of the
 * index on the entries.
 */
#include "vantery/core/local_db/schema/files_database.h"

#include "vantery/core/local_db/schema/file_cache_tables.h"

namespace vantery::local_db {

FilesDatabase::FilesDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent)
    : GeneratedDatabase(std::move(executor), parent) {}

std::vector<const SchemaEntity *> FilesDatabase::allSchemaEntities() const {
    return {&fileEntries(), &fileChunks(), &fileEntriesUsedIdx()};
}

}  // namespace vantery::local_db
