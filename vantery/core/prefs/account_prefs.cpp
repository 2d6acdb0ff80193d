/*
 * Builds per-account preference keys from declared names and finds the account in a key again,
 * which lets a sign-in clear the entries of other accounts. Constructing an AccountPref adds its
 * name to one shared list, and accountOf recognises only names on that list.
 */
#include "vantery/core/prefs/account_prefs.h"

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
// A local static exists from the first call on, so globals of other source files can register
// whatever the initialisation order.
QStringList &declared() {
    static QStringList names;
    return names;
}
}  // namespace

AccountPref::AccountPref(const char *name) : _name(QString::fromLatin1(name)) {
    if (!declared().contains(_name)) declared().append(_name);
}

QString AccountPref::key(const QString &userId) const { return _name + QLatin1Char('.') + userId; }

QString AccountPref::key(const QString &userId, const QString &part) const {
    return key(userId) + QLatin1Char('.') + part;
}

std::optional<QString> AccountPref::accountOf(const QString &key) {
    for (const QString &name : declared()) {
        // The length test also keeps at() in range. For "test.saved", "test.savedgifs.x" fails
        // because position 10 holds "g", not a dot.
        if (key.size() <= name.size() + 1 || !key.startsWith(name) || key.at(name.size()) != QLatin1Char('.')) continue;
        // User ids hold no dot: what follows one is the entry's part.
        const QString rest = key.mid(name.size() + 1);
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        const QString user = dot < 0 ? rest : rest.left(dot);
        if (!user.isEmpty()) return user;
    }
    return std::nullopt;
}

QStringList AccountPref::names() { return declared(); }

QCoro::Task<void> forgetOtherAccounts(std::shared_ptr<PrefsStore> store, QString userId) {
    // Without the check for an empty id, every declared entry would count as another account's.
    if (!store || userId.isEmpty()) co_return;
    const QStringList keys = store->keys();
    for (const QString &key : keys) {
        const std::optional<QString> owner = AccountPref::accountOf(key);
        if (!owner || *owner == userId) continue;
        // Caught per key, so one failed removal does not stop the rest.
        try {
            auto removing = store->remove(key);
            co_await std::move(removing);
        } catch (...) {
            // A full disk keeps the removal and writes it once there is room.
            logSafe(QStringLiteral("preferences: another account's entry not removed yet"), std::current_exception());
        }
    }
}

}  // namespace vantery
