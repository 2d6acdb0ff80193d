/*
 * Turns the repository's session events and the results of session operations into one
 * AuthSnapshot. Events come in through onEvent; operations are coroutines that await a repository
 * and then set the snapshot themselves. The flags _leaving and _verifyingRecovery tell onEvent
 * which operation is under way, and _epoch lets a newer event overrule an ending that still waits.
 * The controller can be destroyed while a coroutine is suspended, so code that touches members
 * after an await first checks a QPointer.
 */
#include "vantery/features/auth/application/auth_controller.h"

#include <QtCore/QPointer>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/application/sign_out_hooks.h"
#include "vantery/features/auth/data/auth_repository.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

AuthController::AuthController(Deps deps) : _deps(std::move(deps)) {
    if (!_deps.repository) {
        return;
    }
    connect(_deps.repository.get(), &AuthRepository::authEvent, this, &AuthController::onEvent);
    // A session the repository already holds is read here, so the first state is right without
    // waiting for an event.
    if (auto user = _deps.repository->currentUser()) {
        setSnapshot(AuthSnapshot{user, false, _deps.repository->needsSecondFactor()});
    }
}

AuthController::~AuthController() = default;

void AuthController::setSnapshot(AuthSnapshot next) {
    // Dropping an equal snapshot keeps previous() meaningful: a repeated event would otherwise
    // make it the same as state().
    if (next == state()) {
        return;
    }
    _previous = state();
    setState(std::move(next));
}

std::shared_ptr<AuthRepository> AuthController::repository() const {
    if (!_deps.repository) {
        throw StateError(QStringLiteral("auth: no backend client"));
    }
    return _deps.repository;
}

// The factory is called on each use, so a repository that becomes available later is found. A
// missing factory and a null result both raise StateError.
std::shared_ptr<TwoFactorRepository> AuthController::twoFactor() const {
    auto repo = _deps.twoFactor ? _deps.twoFactor() : nullptr;
    if (!repo) {
        throw StateError(QStringLiteral("auth: no backend client"));
    }
    return repo;
}

bool AuthController::needsSecondFactor() const { return _deps.repository && _deps.repository->needsSecondFactor(); }

void AuthController::onEvent(const AuthEvent &event) {
    // Returns before the epoch moves, so an event of this type cannot cancel an ending in
    // progress.
    if (event.type == AuthEventType::other) return;
    const quint64 epoch = ++_epoch;
    switch (event.type) {
        case AuthEventType::signedOut:
            // signOut and accountDeleted set _leaving before their first await, so a signedOut
            // event they cause does not count as the service ending the session.
            if (state().user && !_leaving) {
                _endedFor = state().user->email;
                if (_deps.sessionEnding) {
                    // A QCoro task starts running at once and goes on after its Task object is
                    // dropped. Until endSession finishes, the snapshot still shows the user.
                    auto ending = endSession(epoch, *state().user);
                    Q_UNUSED(ending);
                    return;
                }
            }
            setSnapshot(AuthSnapshot::signedOut());
            return;
        case AuthEventType::passwordRecovery:
            // Recovery shows with the second-factor flag off, whatever the repository says. An
            // event without a user keeps the one already shown.
            setSnapshot(AuthSnapshot{event.user ? event.user : state().user, true, false});
            return;
        case AuthEventType::signedIn:
        case AuthEventType::userUpdated:
            if (!event.user) {
                setSnapshot(AuthSnapshot::signedOut());
            } else {
                // A recovery under way outlives these events, for example a token refresh.
                // _verifyingRecovery covers a sign-in event that arrives while the code is being
                // checked, before the snapshot says recovery.
                setSnapshot(AuthSnapshot{event.user, state().recovery || _verifyingRecovery, needsSecondFactor()});
            }
            return;
        case AuthEventType::other:
            return;
    }
}

QCoro::Task<void> AuthController::endSession(quint64 epoch, AppUser user) {
    QPointer<AuthController> self(this);
    try {
        auto keeping = _deps.sessionEnding(user.id, user.email);
        co_await std::move(keeping);
    } catch (...) {
        // A hook that fails costs only the kept copy; the user still turns signed out below.
        logSafe(QStringLiteral("auth: the ended session's copy could not be kept"), std::current_exception());
    }
    // If the ending began at epoch 2 and a sign-in moved it to 3 during the wait, 2 no longer
    // matches and the newer snapshot stays.
    if (self && self->_epoch == epoch) {
        self->setSnapshot(AuthSnapshot::signedOut());
    }
}

QCoro::Task<void> AuthController::signIn(QString email, QString password) {
    const auto repo = repository();
    QPointer<AuthController> self(this);
    co_await repo->signIn(email, password);
    if (self) {
        self->_endedFor.reset();
        const auto user = repo->currentUser();
        setSnapshot(AuthSnapshot{user, false, user && repo->needsSecondFactor()});
    }
}

QCoro::Task<void> AuthController::runHooks() {
    const std::shared_ptr<SignOutHooks> hooks = _deps.hooks ? _deps.hooks() : nullptr;
    if (hooks) {
        co_await hooks->run();
    }
}

QCoro::Task<void> AuthController::signOut() {
    const auto repo = repository();
    QPointer<AuthController> self(this);
    _leaving = true;
    std::exception_ptr failure;
    try {
        co_await runHooks();
        // A failure leaves the state to the session events: the client may still hold a session.
        co_await repo->signOut();
    } catch (...) {
        // Held until _leaving is cleared below: if it stayed set, a later ending by the service
        // would pass for the user's own sign-out.
        failure = std::current_exception();
    }
    if (self) {
        self->_leaving = false;
        if (!failure) {
            self->setSnapshot(AuthSnapshot::signedOut());
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AuthController::accountDeleted() {
    const auto repo = repository();
    QPointer<AuthController> self(this);
    _leaving = true;
    co_await runHooks();
    try {
        co_await repo->signOut();
    } catch (...) {
        // Unlike in signOut, a backend failure is not raised and the snapshot is cleared anyway,
        // since the account no longer exists.
        logSafe(QStringLiteral("auth: sign-out after account deletion failed"), std::current_exception());
    }
    if (self) {
        self->_leaving = false;
        setSnapshot(AuthSnapshot::signedOut());
    }
}

QCoro::Task<void> AuthController::changePassword(QString current, QString next) {
    const auto repo = repository();
    const QString email = state().user ? state().user->email : QString();
    if (email.isEmpty()) {
        throw AppException(ErrorTextKey::SignInRequired, std::nullopt);
    }
    std::exception_ptr wrong;
    try {
        co_await repo->checkPassword(email, current);
    } catch (const AppException &e) {
        // Either the error code or the message marks a wrong password; the message is compared in
        // English so the user's language plays no part. Other failures, such as a rate limit, pass
        // on unchanged.
        const bool invalid = e.code() == QStringLiteral("invalid_credentials") ||
                             e.messageIn(englishL10n()) == englishL10n().errorInvalidCredentials();
        if (!invalid) {
            throw;
        }
        wrong = std::current_exception();
    }
    if (wrong) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &l) { return l.settingsAccountPasswordWrong(); }, false,
            QStringLiteral("wrong_current_password"), wrong);
    }
    co_await repo->updatePassword(next);
}

QCoro::Task<void> AuthController::updatePassword(QString password) {
    const auto repo = repository();
    QPointer<AuthController> self(this);
    co_await repo->updatePassword(password);
    if (self) {
        // Clears the recovery flag only: saving the new password completes a reset.
        setSnapshot(state().copyWith(false));
    }
}

void AuthController::twoFactorChanged() {
    if (state().user) {
        // The nullopt leaves the recovery flag as it is; only the second-factor flag is read
        // afresh.
        setSnapshot(state().copyWith(std::nullopt, needsSecondFactor()));
    }
}

QCoro::Task<void> AuthController::verifySecondFactor(QString code) {
    const auto repo = twoFactor();
    QPointer<AuthController> self(this);
    co_await repo->verifyCode(code);
    if (self) {
        setSnapshot(state().copyWith(std::nullopt, needsSecondFactor()));
    }
}

QCoro::Task<RecoveryResult> AuthController::recoverSecondFactor(QString code) {
    const auto repo = twoFactor();
    QPointer<AuthController> self(this);
    const RecoveryResult result = co_await repo->recover(code);
    // Any other result leaves the snapshot alone and is handed to the caller as a value.
    if (self && std::holds_alternative<RecoveryAccepted>(result)) {
        setSnapshot(state().copyWith(std::nullopt, needsSecondFactor()));
    }
    co_return result;
}

QCoro::Task<std::chrono::seconds> AuthController::sendPasswordReset(QString email, QString locale) {
    const auto repo = repository();
    co_return co_await repo->sendPasswordReset(email, locale);
}

QCoro::Task<void> AuthController::verifyRecoveryCode(QString code, QString email) {
    const auto repo = repository();
    QPointer<AuthController> self(this);
    _verifyingRecovery = true;
    std::exception_ptr failure;
    try {
        co_await repo->verifyRecoveryCode(code, email);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag below is a member, so it may be reset only while the controller lives; a failure
    // still reaches the caller either way.
    if (!self) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    _verifyingRecovery = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (const auto user = repo->currentUser()) {
        setSnapshot(AuthSnapshot{user, true, repo->needsSecondFactor()});
    }
}

}  // namespace vantery
