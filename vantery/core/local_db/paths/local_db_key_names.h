#pragma once

#include <QtCore/QString>

namespace vantery::local_db {

// Keychain item names of the database keys. Plain concatenations: every item of one user
// starts with userPrefix(userId), every item of one organisation with org(userId, orgId).
struct LocalDbKeyNames {
    static QString userPrefix(const QString &userId) { return QStringLiteral("vantery.localdb.") + userId + QLatin1Char('.'); }
    static QString user(const QString &userId) { return userPrefix(userId) + QStringLiteral("user"); }
    static QString org(const QString &userId, const QString &orgId) { return userPrefix(userId) + orgId; }
    static QString files(const QString &userId, const QString &orgId) { return org(userId, orgId) + QStringLiteral(".files"); }
};

}  // namespace vantery::local_db
