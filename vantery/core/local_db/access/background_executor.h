#pragma once

#include "vantery/core/local_db/query_executor.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>

struct sqlite3;

namespace vantery::local_db {

struct BackgroundConnectionOptions {
    // The database file; empty opens a private in-memory database.
    QString path;
    // The SQLite VFS to open the file through; empty uses the default one.
    QByteArray vfsName;
    // Runs on the worker thread for every new connection, right after it opened. An
    // exception it throws closes the connection and reaches the caller of ensureOpen.
    std::function<void(sqlite3 *)> setup;
    // Runs on the worker thread once the connection, after running jobs, has had none for a
    // moment: gives back what only a busy connection needs. Never while a job runs. With one,
    // the statements kept for the work are finalized just before it.
    std::function<void(sqlite3 *)> idle;
};

// An executor whose one connection lives on a worker thread of its own. Results come back
// on the thread that created the executor; nothing there ever waits on SQLite.
std::shared_ptr<QueryExecutor> createBackgroundExecutor(BackgroundConnectionOptions options);

}  // namespace vantery::local_db
