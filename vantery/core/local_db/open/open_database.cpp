/*
 * Checks the raw key's length and hex-encodes it before handing over to the native layer, so a
 * wrong size throws at the call, before an executor exists; the in-memory variant takes no key.
 */
#include "vantery/core/local_db/open/open_database.h"

#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/paths/local_data_errors.h"

namespace vantery::local_db {

namespace {
constexpr int kKeyLength = 32;
}

std::shared_ptr<QueryExecutor> openEncryptedExecutor(const QString &file, const QByteArray &key) {
    if (key.size() != kKeyLength) {
        throw LocalDbArgumentError(QStringLiteral("A local database key is 32 bytes."));
    }
    return createEncryptedBackgroundExecutor(file, key.toHex());
}

QCoro::Task<std::shared_ptr<QueryExecutor>> openMemoryExecutor() { co_return createMemoryBackgroundExecutor(); }

}  // namespace vantery::local_db
