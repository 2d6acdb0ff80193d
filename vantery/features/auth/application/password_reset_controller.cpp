/*
 * Runs the two requests of the password-reset flow, asking for a code and checking one, and
 * publishes their progress as a single state. Both refuse to start while busy, note the state to
 * fall back on, set busy, await the auth controller and then publish either the result or the
 * error. The controller may be destroyed during the await, so that is checked before any member is
 * touched again. The resend wait is a point in time that belongs to the address in the state.
 */
#include "vantery/features/auth/application/password_reset_controller.h"

#include <QtCore/QPointer>

#include "vantery/features/auth/application/auth_controller.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

QString keyOf(const QString &email) { return email.trimmed().toLower(); }

// The state for `address`: its sent code and wait carry over only for the same address.
PasswordResetState forAddress(const PasswordResetState &s, const QString &address, bool busy,
                              std::shared_ptr<const AppException> error) {
    const bool same = keyOf(address) == keyOf(s.email);
    return PasswordResetState{address, same && s.codeSent, same ? s.resendAt : std::nullopt, busy, std::move(error)};
}

}  // namespace

PasswordResetController::PasswordResetController(Deps deps) : _deps(std::move(deps)) {
    // Calling an empty function would throw, so a missing clock falls back to the system's.
    if (!_deps.now) {
        _deps.now = systemNow;
    }
}

std::chrono::milliseconds PasswordResetController::resendWait(const QString &email) const {
    const auto &s = state();
    if (!s.resendAt || keyOf(email) != keyOf(s.email)) {
        return std::chrono::milliseconds(0);
    }
    // Once the time has passed the difference is negative, for example -1000 ms one second later,
    // and is raised to 0.
    return std::chrono::milliseconds(qMax<qint64>(0, _deps.now().msecsTo(*s.resendAt)));
}

void PasswordResetController::reset() {
    // Publishing only a real change spares listeners a needless notification.
    if (!(state() == PasswordResetState{})) {
        setState(PasswordResetState{});
    }
}

QCoro::Task<bool> PasswordResetController::sendCode(QString email) {
    const QString address = email.trimmed();
    if (state().busy || resendWait(address).count() > 0) {
        co_return false;
    }
    // Taken before busy is set. A failed resend returns to it, so an earlier code and its wait
    // stay valid for the same address.
    const PasswordResetState kept = forAddress(state(), address, false, nullptr);
    setState(forAddress(state(), address, true, nullptr));
    QPointer<PasswordResetController> self(this);
    std::exception_ptr failure;
    std::chrono::seconds wait{0};
    try {
        const auto auth = _deps.auth();
        const QString locale = _deps.locale ? _deps.locale() : QStringLiteral("en");
        QCoro::Task<std::chrono::seconds> sending = auth->sendPasswordReset(address, locale);
        wait = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The outcome is still reported to the caller, but without touching the destroyed
        // controller.
        co_return !failure;
    }
    if (failure) {
        setState(forAddress(kept, address, false, AppException::from(failure)));
        co_return false;
    }
    // An answer of 60 seconds at 12:00:00 allows the next code at 12:01:00.
    setState(PasswordResetState{address, true, _deps.now().addMSecs(qint64(wait.count()) * 1000), false, nullptr});
    co_return true;
}

void PasswordResetController::useEmail(QString email) {
    const QString address = email.trimmed();
    const auto &s = state();
    if (keyOf(address) != keyOf(s.email)) {
        setState(PasswordResetState{address, false, std::nullopt, false, nullptr});
    } else if (s.error) {
        // For the same address only the error goes; the sent code, the wait and the earlier
        // spelling stay.
        setState(PasswordResetState{s.email, s.codeSent, s.resendAt, false, nullptr});
    }
}

QCoro::Task<bool> PasswordResetController::verifyCode(QString email, QString code) {
    if (state().busy) {
        co_return false;
    }
    const QString address = email.trimmed();
    const QString normalized = normalizeRecoveryCode(code);
    const PasswordResetState kept = forAddress(state(), address, false, nullptr);
    // An incomplete code is refused here without a request, and the state keeps its sent code and
    // wait.
    if (!isCompleteRecoveryCode(normalized)) {
        auto incomplete = std::make_shared<const AppException>(
            std::nullopt, [](const AppLocalizations &l) { return l.authResetCodeIncomplete(6); }, false, std::nullopt);
        setState(forAddress(kept, address, false, std::move(incomplete)));
        co_return false;
    }
    setState(forAddress(kept, address, true, nullptr));
    QPointer<PasswordResetController> self(this);
    std::exception_ptr failure;
    try {
        const auto auth = _deps.auth();
        co_await auth->verifyRecoveryCode(normalized, address);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return !failure;
    }
    if (failure) {
        setState(forAddress(kept, address, false, AppException::from(failure)));
        co_return false;
    }
    // The code and the wait are dropped but the address stays until reset() is called, which the
    // provider does when recovery ends.
    setState(PasswordResetState{address, false, std::nullopt, false, nullptr});
    co_return true;
}

}  // namespace vantery
