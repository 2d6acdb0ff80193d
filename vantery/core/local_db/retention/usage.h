#pragma once

#include <QCoroTask>
#include <QtCore/QString>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class FilesDatabase;
class GeneratedDatabase;
class OrgDatabase;
class UserDatabase;

// Bytes the local databases of one organisation use.
struct LocalDataUsage {
    qint64 org = 0;
    qint64 files = 0;
    qint64 user = 0;       // 0 without a user database
    qint64 fullFiles = 0;  // sizes of the fully downloaded cached files

    // What the file cache takes besides full files: other variants and its own pages.
    qint64 thumbnailBytes() const { return std::clamp<qint64>(files - fullFiles, 0, files); }
    friend bool operator==(const LocalDataUsage &, const LocalDataUsage &) = default;
};
QString toString(const LocalDataUsage &usage);

// Used (not free) pages times the page size: shrinks as soon as rows are deleted.
QCoro::Task<qint64> databaseBytes(GeneratedDatabase &db);
QCoro::Task<qint64> fullFilesBytes(FilesDatabase &filesDb);
QCoro::Task<LocalDataUsage> measureLocalDataUsage(FilesDatabase &filesDb, OrgDatabase &orgDb, UserDatabase *userDb);

// The organisation's usage, measured once and kept until invalidated (the evictor does so
// after every run) or one of its databases is replaced.
extern const ProviderFamily<SharedTask<LocalDataUsage>, QString> localDataUsageProvider;

}  // namespace vantery::local_db
