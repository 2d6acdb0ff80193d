#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

struct sqlite3;

namespace vantery::local_db {

class QueryExecutor;

// Per-connection setup of an encrypted database, in this order: check the build can
// encrypt, choose the page format, set the raw key, probe it, then journal, vacuum and
// foreign-key settings and configureConnection.
struct EncryptedSetup {
    QByteArray keyHex;  // 64 lower-case hexadecimal digits
    void apply(sqlite3 *db) const;
};

// The cipher, the raw key and its probe: the first steps of every connection to an encrypted
// file (LocalDbKeyMismatch when the key does not open it).
void applyEncryptionKey(sqlite3 *db, const QByteArray &keyHex);

// Per-connection setup of an in-memory database.
struct MemorySetup {
    void apply(sqlite3 *db) const;
};

// The VFS an encrypted database is opened through; empty when this build has none.
QByteArray encryptingVfsName();

std::shared_ptr<QueryExecutor> createEncryptedBackgroundExecutor(const QString &file, const QByteArray &keyHex);
std::shared_ptr<QueryExecutor> createMemoryBackgroundExecutor();

}  // namespace vantery::local_db
