#pragma once

#include <QtCore/QString>

namespace vantery::local_db {

// Why a local database was started afresh. The opener reports the first four; the
// migration reports the last three.
enum class LocalDbResetReason {
    keyMissing,
    keyUnreadable,
    keyMismatch,
    keyStoreUnavailable,
    schemaChanged,
    missingStep,
    downgrade,
};

// "LocalDbResetReason." followed by the value's name.
QString toString(LocalDbResetReason reason);

}  // namespace vantery::local_db
