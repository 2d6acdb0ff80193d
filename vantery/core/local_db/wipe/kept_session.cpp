#include "vantery/core/local_db/wipe/kept_session.h"

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {
const QString kUser = QStringLiteral("localData.keptSession.userId");
const QString kEmail = QStringLiteral("localData.keptSession.email");
const QString kUnsent = QStringLiteral("localData.keptSession.unsent");
}  // namespace

std::optional<KeptSession> keptSession(const PrefsStore &prefs) {
    const std::optional<QString> user = prefs.getString(kUser);
    if (!user || user->isEmpty()) return std::nullopt;
    KeptSession kept{*user, prefs.getString(kEmail).value_or(QString()), std::nullopt};
    bool ok = false;
    const int unsent = prefs.getString(kUnsent).value_or(QString()).toInt(&ok);
    if (ok && unsent >= 0) kept.unsent = unsent;
    return kept;
}

std::optional<KeptSession> keptSession(ProviderContainer &container) {
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    return prefs ? keptSession(*prefs) : std::nullopt;
}

QCoro::Task<void> keepSession(PrefsStore &prefs, KeptSession kept) {
    // The user id goes last: a record is only read once it names its user.
    co_await prefs.setString(kEmail, kept.email);
    if (kept.unsent) {
        co_await prefs.setString(kUnsent, QString::number(*kept.unsent));
    } else {
        co_await prefs.remove(kUnsent);
    }
    co_await prefs.setString(kUser, kept.userId);
}

QCoro::Task<void> forgetKeptSession(PrefsStore &prefs) {
    co_await prefs.remove(kUser);
    co_await prefs.remove(kEmail);
    co_await prefs.remove(kUnsent);
}

}  // namespace vantery::local_db
