/*
 * Keeps a small record in the preferences of whose local copy stays on the device, and counts what
 * that copy still holds unsent. The record is three string entries, and the user id entry decides
 * whether it exists: it is written last and removed first. The counting reads each organisation
 * database of the user in turn through a short-lived connection of its own, and keeps "none" apart
 * from zero throughout.
 */
#include "vantery/core/local_db/wipe/kept_session.h"

#include <QtCore/QFileInfo>

#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/kept_ledger.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {
const QString kUser = QStringLiteral("localData.keptSession.userId");
const QString kEmail = QStringLiteral("localData.keptSession.email");
const QString kUnsent = QStringLiteral("localData.keptSession.unsent");

// Counting only reads: the copy is not migrated or changed before its user is back.
QCoro::Task<void> leaveAsIs(QueryExecutor &, GeneratedDatabase &) { co_return; }

QCoro::Task<std::optional<qint64>> countIn(QString file, QByteArray key, QString userId) {
    std::shared_ptr<QueryExecutor> executor = createEncryptedBackgroundExecutor(file, key.toHex());
    std::optional<qint64> count;
    try {
        OrgDatabase db(executor, userId);
        // Has to be set before ensureOpen, which is where a migration would otherwise run.
        db.setMigrationStrategy(leaveAsIs);
        auto open = db.ensureOpen();
        co_await std::move(open);
        auto counting = countKeptRows(db.executor());
        const KeptCounts kept = co_await std::move(counting);
        count = kept.total();
    } catch (...) {
        logSafe(QStringLiteral("local data: a kept copy's queued writes could not be counted"),
                std::current_exception());
    }
    // Sits after the handler, since a coroutine cannot await inside a catch block; this way the
    // connection is closed whether or not the count succeeded.
    auto closing = executor->close();
    co_await std::move(closing);
    co_return count;
}
}  // namespace

int countKeptPrefs(const PrefsStore &prefs, const QString &userId) {
    int n = 0;
    const QStringList keys = prefs.keys();
    for (const KeptPref &kept : keptPrefs()) {
        const QString own = QLatin1String(kept.name) + QLatin1Char('.') + userId;
        for (const QString &key : keys) {
            // The dot keeps ids with a common start apart: for name "a" and user "u1", "a.u1" and
            // "a.u1.x" count, "a.u12" does not.
            if (key == own || key.startsWith(own + QLatin1Char('.'))) ++n;
        }
    }
    return n;
}

std::optional<KeptSession> keptSession(const PrefsStore &prefs) {
    const std::optional<QString> user = prefs.getString(kUser);
    if (!user || user->isEmpty()) return std::nullopt;
    KeptSession kept{*user, prefs.getString(kEmail).value_or(QString()), std::nullopt};
    bool ok = false;
    const int unsent = prefs.getString(kUnsent).value_or(QString()).toInt(&ok);
    // A stored "0" gives 0, while a missing, non-numeric or negative entry leaves the count at
    // none.
    if (ok && unsent >= 0) kept.unsent = unsent;
    return kept;
}

std::optional<KeptSession> keptSession(ProviderContainer &container) {
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    return prefs ? keptSession(*prefs) : std::nullopt;
}

// await-safe: every caller awaits it at once and holds the store by a shared_ptr
QCoro::Task<void> keepSession(PrefsStore &prefs, KeptSession kept) {
    // The user id goes last: a record is only read once it names its user.
    co_await prefs.setString(kEmail, kept.email);
    if (kept.unsent) {
        co_await prefs.setString(kUnsent, QString::number(*kept.unsent));
    } else {
        // Otherwise a number left by an earlier record would be read as this one's.
        co_await prefs.remove(kUnsent);
    }
    co_await prefs.setString(kUser, kept.userId);
}

QCoro::Task<void> forgetKeptSession(PrefsStore &prefs) {
    // With the user id gone first, keptSession finds no record even if the later removals do not
    // happen.
    co_await prefs.remove(kUser);
    co_await prefs.remove(kEmail);
    co_await prefs.remove(kUnsent);
}

// await-safe: its caller awaits it at once and holds both by shared_ptrs
QCoro::Task<std::optional<int>> countKeptWrites(LocalDbLocation &location, KeyStore &keys, QString userId) {
    auto listing = location.orgIds(userId);
    const QStringList orgIds = co_await std::move(listing);
    int total = 0;
    for (const QString &orgId : orgIds) {
        auto locating = location.orgDb(userId, orgId);
        const QString file = co_await std::move(locating);
        // Checked before the key, so an organisation without a file adds nothing and needs no key.
        if (!QFileInfo::exists(file)) continue;
        auto reading = keys.read(LocalDbKeyNames::org(userId, orgId));
        const std::optional<QByteArray> key = co_await std::move(reading);
        if (!key) co_return std::nullopt;
        auto counting = countIn(file, *key, userId);
        const std::optional<qint64> n = co_await std::move(counting);
        // One copy that cannot be counted voids the whole sum: 3 in the first and a failure in the
        // second give none, not 3.
        if (!n) co_return std::nullopt;
        total += int(*n);
    }
    co_return total;
}

}  // namespace vantery::local_db
