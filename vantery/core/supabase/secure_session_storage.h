#pragma once

#include "vantery/core/supabase/session_storage.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantery {

class LegacySessionStore;
class NativeSecureValues;
class PrefsStore;
class SessionStoreUnreadableFlag;
class Timer;
class TimerFactory;

// The preferences key of the sign-out mark: set while a signed-out session may still
// sit in the keychain; the next read deletes the item instead of signing back in.
inline constexpr auto kSignedOutMarkKey = "session.signed_out";

// The backend session in one keychain item. Moves an old copy out of the preferences,
// survives a keychain that cannot be read yet (retry every 30 s while the keychain says it
// is unavailable, and at every app resume), and makes sure a signed-out session does not
// come back.
class SecureSessionStorage final : public SessionStorage {
public:
    // Registers `onResume`; returns the function that unregisters it. May throw.
    using ResumeListenerFactory = std::function<std::function<void()>(std::function<void()> onResume)>;
    using RecoverFn = std::function<QCoro::Task<void>(QString stored)>;

    struct Deps {
        std::shared_ptr<NativeSecureValues> keychain;
        std::shared_ptr<LegacySessionStore> legacy;
        std::shared_ptr<PrefsStore> prefs;  // holds the sign-out mark
        SessionStoreUnreadableFlag *flag = nullptr;  // appSessionStoreUnreadable() when null
        std::shared_ptr<TimerFactory> timers;
        ResumeListenerFactory resumeListener;
        RecoverFn recover;
    };

    SecureSessionStorage(QString key, Deps deps);
    ~SecureSessionStorage() override;

    // "sb-" + the first label of the backend host + "-auth-token".
    static QString sessionKeyFor(const QUrl &backendUrl);
    const QString &key() const { return _key; }
    // A new storage under the same key, for a second backend client.
    std::shared_ptr<SecureSessionStorage> forUrl() const;

    // Set once the backend client exists (the storage is made before it).
    void setRecover(RecoverFn recover) { _d.recover = std::move(recover); }

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> hasAccessToken() override;
    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<void> persistSession(QString session) override;
    QCoro::Task<void> removePersistedSession() override;
    QCoro::Task<void> persistCodeVerifier(std::optional<QString> verifier) override;
    QCoro::Task<std::optional<QString>> codeVerifier() override;

    // The item as stored; none on any failure, without touching the unreadable flag.
    QCoro::Task<std::optional<QString>> readStored();
    // While the flag is set: cancels the pending retry and tries now.
    QCoro::Task<void> retryNow();
    // Deletes the item and reads it back, up to 3 tries 200 ms apart; true when gone.
    QCoro::Task<bool> forgetAfterSignOut();

    bool retryPending() const;
    int attempts() const { return _attempts; }

private:
    QCoro::Task<std::optional<QString>> readItem();
    QCoro::Task<void> readFailed();
    QCoro::Task<void> retryIfLocked();
    QCoro::Task<void> tryAgain();
    void recoverLater(std::exception_ptr error);
    void startRetryTimer(std::chrono::milliseconds delay);
    QCoro::Task<bool> available();
    bool signedOutMark() const;
    SessionStoreUnreadableFlag &flag() const;

    QString _key;
    Deps _d;
    std::unique_ptr<Timer> _retryTimer;
    std::optional<std::function<void()>> _resumeDisposer;
    int _attempts = 0;
    std::shared_ptr<bool> _alive;
};

}  // namespace vantery
