#pragma once

// The preferences one account keeps on the device (its saved GIFs, its list order, its badge
// total...), stored under "<name>.<user id>" or "<name>.<user id>.<part>". Each name is declared
// once, as an AccountPref of the feature that keeps it, and only through it are such keys made:
// the device keeps the signed-in account's entries only, and another account's sign-in removes
// the rest, whichever feature wrote them. tools/account_scope checks that no key is spelled
// with a user id past it.

#include <QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/prefs/prefs_store.h"

namespace vantery {

class AccountPref {
public:
    // A global of its feature: declared once, it counts among the names before any sign-in.
    explicit AccountPref(const char *name);
    QString key(const QString &userId) const;
    QString key(const QString &userId, const QString &part) const;

    // The account whose entry `key` is, when it is one of a declared name.
    static std::optional<QString> accountOf(const QString &key);
    // Every declared name, for checks.
    static QStringList names();

private:
    QString _name;
};

// Removes every declared per-account entry of another account than `userId`.
QCoro::Task<void> forgetOtherAccounts(std::shared_ptr<PrefsStore> store, QString userId);

}  // namespace vantery
