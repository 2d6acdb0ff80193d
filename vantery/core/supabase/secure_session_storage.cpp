/*
 * Keeps the session string in one keychain item and turns a keychain failure into a state the app
 * can wait out. When the keychain throws during accessToken() or initialize(), the unreadable flag
 * goes up. A 30 s timer, used while the keychain calls itself unavailable, or the next app resume
 * then leads to another read. If that read finds a session, the recover callback gets it, and the
 * flag drops once it is accepted or refused for good. Signing out sets a mark in the preferences
 * before deleting, and readItem() checks that mark first, so a leftover item does not count as a
 * session.
 */
#include "vantery/core/supabase/secure_session_storage.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/supabase/legacy_session_store.h"
#include "vantery/core/supabase/session_store_unreadable.h"

#include <stdexcept>

namespace vantery {

namespace {
constexpr std::chrono::seconds kBaseDelay(30);
constexpr std::chrono::seconds kMaxDelay(600);
constexpr std::chrono::milliseconds kForgetGap(200);
constexpr int kForgetTries = 3;

// Not thrown: forgetAfterSignOut() wraps it in an exception pointer, so its last log line has an
// error to show when the delete reported success but the read-back still found the item.
class SessionStillStored : public std::logic_error {
public:
    SessionStillStored() : std::logic_error("the session is still stored") {}
};
}  // namespace

SecureSessionStorage::SecureSessionStorage(QString key, Deps deps)
    : _key(std::move(key)), _d(std::move(deps)), _alive(std::make_shared<bool>(true)) {
    if (!_d.timers) {
        _d.timers = systemTimerFactory();
    }
}

// Callbacks hold `_alive` weakly. It is the last member declared and so the first destroyed, which
// means the weak pointers expire before the timer goes.
SecureSessionStorage::~SecureSessionStorage() {
    *_alive = false;
    if (_resumeDisposer && *_resumeDisposer) {
        (*_resumeDisposer)();
    }
}

QString SecureSessionStorage::sessionKeyFor(const QUrl &backendUrl) {
    return QStringLiteral("sb-") + backendUrl.host().split(QLatin1Char('.')).first() + QStringLiteral("-auth-token");
}

std::shared_ptr<SecureSessionStorage> SecureSessionStorage::forUrl() const {
    Deps deps = _d;
    // The copy shares the keychain, the preferences and the flag, but a retry in it stops after
    // reading the item, because it has nobody to hand the session to.
    deps.recover = nullptr;
    return std::make_shared<SecureSessionStorage>(_key, std::move(deps));
}

SessionStoreUnreadableFlag &SecureSessionStorage::flag() const {
    return _d.flag ? *_d.flag : appSessionStoreUnreadable();
}

bool SecureSessionStorage::retryPending() const { return _retryTimer && _retryTimer->isActive(); }

bool SecureSessionStorage::signedOutMark() const {
    return _d.prefs && _d.prefs->getString(QLatin1String(kSignedOutMarkKey)).has_value();
}

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<std::optional<QString>> SecureSessionStorage::readItem() {
    if (signedOutMark()) {
        // A sign-out whose delete did not stick: finish it now instead of signing back in.
        co_await _d.keychain->remove(_key);
        // A delete can report success and still leave the item, so only a read-back that finds
        // nothing drops the mark. If either keychain call throws, the mark stays for the next
        // read.
        const std::optional<QString> left = co_await _d.keychain->read(_key);
        if (!left) {
            co_await _d.prefs->remove(QLatin1String(kSignedOutMarkKey));
        } else {
            logSafe(QStringLiteral("auth: the stored session outlived the sign-out"));
        }
        co_return std::nullopt;
    }
    std::optional<QString> value = co_await _d.keychain->read(_key);
    if (value && value->isEmpty()) {
        value.reset();
    }
    co_return value;
}

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<void> SecureSessionStorage::initialize() {
    std::optional<QString> old;
    try {
        old = co_await _d.legacy->read(_key);
    } catch (...) {
        logSafe(QStringLiteral("session: the old session store is unreadable"), std::current_exception());
        co_return;
    }
    if (!old) {
        co_return;
    }
    // co_await is not allowed inside a catch handler, so the handler only records the failure and
    // readFailed() is awaited after it. accessToken() does the same.
    bool failed = false;
    // With the mark set, the old copy is only removed below; moving it would bring back a
    // signed-out session. Otherwise the write comes before the remove, so an interruption between
    // them leaves two copies, and the next start drops the old one.
    if (!signedOutMark()) {
        try {
            const std::optional<QString> current = co_await _d.keychain->read(_key);
            if (!current || current->isEmpty()) {
                co_await _d.keychain->write(_key, *old);
            }
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        // The old copy stays for the next start.
        co_await readFailed();
        co_return;
    }
    try {
        co_await _d.legacy->remove(_key);
    } catch (...) {
        // The keychain already holds the session; the copy goes at a later start.
        logSafe(QStringLiteral("session: the old session copy could not be removed"), std::current_exception());
    }
}

// Returns none both for no session and for an unreadable keychain; the flag tells the two apart. A
// read that works clears the flag even if it finds no item.
QCoro::Task<std::optional<QString>> SecureSessionStorage::accessToken() {
    std::optional<QString> value;
    bool failed = false;
    try {
        value = co_await readItem();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        co_await readFailed();
        co_return std::nullopt;
    }
    flag().set(false);
    co_return value;
}

QCoro::Task<bool> SecureSessionStorage::hasAccessToken() { co_return (co_await accessToken()).has_value(); }

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<void> SecureSessionStorage::persistSession(QString session) {
    // The write comes first: if it throws, the mark stays and the older item it covers still
    // cannot be read as a session.
    co_await _d.keychain->write(_key, session);
    if (signedOutMark()) {
        // A new sign-in replaced the lingering session.
        co_await _d.prefs->remove(QLatin1String(kSignedOutMarkKey));
    }
}

QCoro::Task<void> SecureSessionStorage::removePersistedSession() { co_await _d.keychain->remove(_key); }

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<void> SecureSessionStorage::persistCodeVerifier(std::optional<QString> verifier) {
    const QString name = _key + QStringLiteral("-code-verifier");
    if (verifier) {
        co_await _d.keychain->write(name, *verifier);
    } else {
        co_await _d.keychain->remove(name);
    }
}

QCoro::Task<std::optional<QString>> SecureSessionStorage::codeVerifier() {
    co_return co_await _d.keychain->read(_key + QStringLiteral("-code-verifier"));
}

QCoro::Task<std::optional<QString>> SecureSessionStorage::readStored() {
    try {
        co_return co_await readItem();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> SecureSessionStorage::available() {
    try {
        co_return co_await _d.keychain->available();
    } catch (...) {
        // A question that fails counts as available: no 30 s polling starts, and tryAgain() goes
        // on to the read, which gives the real answer.
        co_return true;
    }
}

QCoro::Task<void> SecureSessionStorage::readFailed() {
    flag().set(true);
    // Set on the first failure, with a no-op if need be, so registration is tried only once, even
    // when it threw.
    if (!_resumeDisposer) {
        std::function<void()> disposer = [] {};
        if (_d.resumeListener) {
            try {
                std::weak_ptr<bool> alive = _alive;
                disposer = _d.resumeListener([this, alive] {
                    if (alive.lock()) {
                        retryNow();
                    }
                });
            } catch (...) {
                disposer = [] {};
            }
        }
        _resumeDisposer = disposer;
    }
    if (!_retryTimer) {
        co_await retryIfLocked();
    }
}

void SecureSessionStorage::startRetryTimer(std::chrono::milliseconds delay) {
    std::weak_ptr<bool> alive = _alive;
    _retryTimer = _d.timers->oneShot(delay, [this, alive] {
        if (alive.lock()) {
            tryAgain();
        }
    });
}

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<void> SecureSessionStorage::retryIfLocked() {
    const bool ok = co_await available();
    // The timer is checked again because another failed read may have started one during the
    // await. A keychain that is available but failed gets no timer here and waits for an app
    // resume.
    if (!ok && !_retryTimer) {
        startRetryTimer(kBaseDelay);
    }
}

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<void> SecureSessionStorage::tryAgain() {
    std::weak_ptr<bool> alive = _alive;
    const bool ok = co_await available();
    if (!alive.lock()) {
        co_return;
    }
    // Waiting for the keychain stays at 30 s and leaves `_attempts` alone; only failed recoveries
    // lengthen the delay.
    if (!ok) {
        startRetryTimer(kBaseDelay);
        co_return;
    }
    // retryIfLocked() starts nothing while a timer object is held, even one that has fired, so it
    // is dropped before the read.
    _retryTimer.reset();
    std::optional<QString> stored;
    try {
        stored = co_await readItem();
    } catch (...) {
        co_return;  // the flag stays; app resume tries again
    }
    if (stored && _d.recover) {
        std::exception_ptr error;
        try {
            co_await _d.recover(*stored);
        } catch (const AuthRetryableFetchException &) {
            error = std::current_exception();
        } catch (const AuthException &) {
            logSafe(QStringLiteral("session: the stored session was refused"), std::current_exception());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            recoverLater(error);
            co_return;
        }
    }
    _attempts = 0;
    flag().set(false);
}

void SecureSessionStorage::recoverLater(std::exception_ptr error) {
    logSafe(QStringLiteral("session: the stored session is not recovered yet"), error);
    // Counts 0 to 4 give 30, 60, 120, 240 and 480 s. At 5 the product is 960 s, so the delay
    // becomes 600 s and the count stops growing, which also keeps the shift small.
    std::chrono::milliseconds delay = kBaseDelay * (qint64(1) << _attempts);
    if (delay < kMaxDelay) {
        ++_attempts;
    } else {
        delay = kMaxDelay;
    }
    startRetryTimer(delay);
}

QCoro::Task<void> SecureSessionStorage::retryNow() {
    // The listener stays registered after the first failure, so later resumes also arrive here;
    // with the flag down they must not recover the session again.
    if (!flag().value()) {
        co_return;
    }
    _retryTimer.reset();
    co_await tryAgain();
}

// await-safe: the app's session store (init_supabase) is held for the process's life
QCoro::Task<bool> SecureSessionStorage::forgetAfterSignOut() {
    // The mark goes first: if every delete fails (or the app dies meanwhile), the next
    // start deletes the item instead of signing the user back in.
    if (_d.prefs) {
        try {
            co_await _d.prefs->setString(QLatin1String(kSignedOutMarkKey), QStringLiteral("1"));
        } catch (...) {
            logSafe(QStringLiteral("auth: the sign-out mark could not be stored"), std::current_exception());
        }
    }
    std::exception_ptr last;
    bool gone = false;
    for (int attempt = 0; attempt < kForgetTries && !gone; ++attempt) {
        // The pause falls only between tries, so three tries add at most 400 ms.
        if (attempt > 0) {
            co_await delayFor(*_d.timers, kForgetGap);
        }
        try {
            co_await _d.keychain->remove(_key);
            const std::optional<QString> left = co_await _d.keychain->read(_key);
            if (!left || left->isEmpty()) {
                gone = true;
            } else {
                last = std::make_exception_ptr(SessionStillStored());
            }
        } catch (...) {
            last = std::current_exception();
        }
    }
    // A stored mark is left in place here, so the next readItem() tries the delete again.
    if (!gone) {
        logSafe(QStringLiteral("auth: the stored session outlived the sign-out"), last);
        co_return false;
    }
    if (_d.prefs) {
        try {
            co_await _d.prefs->remove(QLatin1String(kSignedOutMarkKey));
        } catch (...) {
            // A stale mark only deletes an item that is already gone.
        }
    }
    co_return true;
}

}  // namespace vantery
