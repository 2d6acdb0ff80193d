#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QCoroTask>

#include <memory>

namespace vantery::local_db {

class QueryExecutor;

// An executor for the encrypted database `file` on a worker of its own, not yet opened.
// Every new connection is keyed with `key` (exactly 32 bytes, else LocalDbArgumentError
// "A local database key is 32 bytes." before any worker starts). A key that does not open
// the file makes ensureOpen fail with LocalDbKeyMismatch.
std::shared_ptr<QueryExecutor> openEncryptedExecutor(const QString &file, const QByteArray &key);

// An executor for a new in-memory database on a worker of its own, not yet opened; the
// database lives as long as the executor and never reaches the disk.
QCoro::Task<std::shared_ptr<QueryExecutor>> openMemoryExecutor();

}  // namespace vantery::local_db
