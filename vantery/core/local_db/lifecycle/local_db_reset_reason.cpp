/*
 * Turns a reset reason into a prefixed text name, through one switch with a case for each
 * enumerator.
 */
#include "vantery/core/local_db/lifecycle/local_db_reset_reason.h"

namespace vantery::local_db {

QString toString(LocalDbResetReason reason) {
    // The initial value stands for a number outside the enum, which matches no case and so reads
    // as keyMissing.
    const char *name = "keyMissing";
    // Without a default label, compilers that check switches can report an enumerator that has no
    // case.
    switch (reason) {
    case LocalDbResetReason::keyMissing:
        name = "keyMissing";
        break;
    case LocalDbResetReason::keyUnreadable:
        name = "keyUnreadable";
        break;
    case LocalDbResetReason::keyMismatch:
        name = "keyMismatch";
        break;
    case LocalDbResetReason::keyStoreUnavailable:
        name = "keyStoreUnavailable";
        break;
    case LocalDbResetReason::schemaChanged:
        name = "schemaChanged";
        break;
    case LocalDbResetReason::missingStep:
        name = "missingStep";
        break;
    case LocalDbResetReason::downgrade:
        name = "downgrade";
        break;
    }
    return QStringLiteral("LocalDbResetReason.") + QLatin1String(name);
}

}  // namespace vantery::local_db
