#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <optional>

namespace vantery {
class PrefsStore;
class ProviderContainer;
}  // namespace vantery

namespace vantery::local_db {

class KeyStore;
class LocalDbLocation;

// The device copy of a user whose session the service ended, not the user: it stays, encrypted
// and with its keys, until someone signs in. The same user gets it back; another user's sign-in
// wipes it (after the sign-in screen warned of its unsent changes).
struct KeptSession {
    QString userId;
    QString email;
    std::optional<int> unsent;  // queued writes when the session ended; none when not counted
    friend bool operator==(const KeptSession &, const KeptSession &) = default;
};

// The account's entries of the ledger's kept preferences (typed fields, dialogs' kept text).
int countKeptPrefs(const PrefsStore &prefs, const QString &userId);

std::optional<KeptSession> keptSession(const PrefsStore &prefs);
std::optional<KeptSession> keptSession(ProviderContainer &container);
QCoro::Task<void> keepSession(PrefsStore &prefs, KeptSession kept);
QCoro::Task<void> forgetKeptSession(PrefsStore &prefs);

// The queued writes in the copies of `userId` on this device, read while nobody is signed in;
// none when a copy cannot be read.
QCoro::Task<std::optional<int>> countKeptWrites(LocalDbLocation &location, KeyStore &keys, QString userId);

}  // namespace vantery::local_db
