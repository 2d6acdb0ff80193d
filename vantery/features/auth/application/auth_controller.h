#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/features/auth/domain/auth_snapshot.h"
#include "vantery/features/auth/domain/two_factor_status.h"

namespace vantery {

class AuthRepository;
class SignOutHooks;
class TwoFactorRepository;

// Owns the AuthSnapshot: follows the backend's session events and runs every operation
// that changes the session. Without a repository (no backend client yet) it is a plain
// signed-out holder whose operations fail.
class AuthController : public Controller<AuthSnapshot> {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<AuthRepository> repository;
        // Read at the moment of use.
        std::function<std::shared_ptr<SignOutHooks>()> hooks;
        std::function<std::shared_ptr<TwoFactorRepository>()> twoFactor;
        // Runs before a session the service ended shows as signed out (user id, e-mail).
        std::function<QCoro::Task<void>(QString, QString)> sessionEnding;
    };
    explicit AuthController(Deps deps = {});
    ~AuthController() override;

    // Replaces the snapshot when it differs; `previous()` keeps the one before.
    void setSnapshot(AuthSnapshot next);
    const AuthSnapshot &previous() const { return _previous; }

    QCoro::Task<void> signIn(QString email, QString password);
    // Runs the sign-out hooks, then ends the session; a backend failure is raised after
    // the stored session was cleaned up.
    QCoro::Task<void> signOut();
    // Sign-out after the account was deleted on the server; never fails.
    QCoro::Task<void> accountDeleted();
    QCoro::Task<void> changePassword(QString current, QString next);
    QCoro::Task<void> updatePassword(QString password);
    void twoFactorChanged();
    QCoro::Task<void> verifySecondFactor(QString code);
    QCoro::Task<RecoveryResult> recoverSecondFactor(QString code);
    QCoro::Task<std::chrono::seconds> sendPasswordReset(QString email, QString locale);
    QCoro::Task<void> verifyRecoveryCode(QString code, QString email);
    // The e-mail address of the user whose session the service ended (its refresh token was
    // refused) rather than the user signing out; none once someone signs in again.
    const std::optional<QString> &sessionEndedFor() const { return _endedFor; }

private:
    void onEvent(const AuthEvent &event);
    std::shared_ptr<AuthRepository> repository() const;
    std::shared_ptr<TwoFactorRepository> twoFactor() const;
    QCoro::Task<void> runHooks();
    bool needsSecondFactor() const;
    QCoro::Task<void> endSession(quint64 epoch, AppUser user);

    Deps _deps;
    AuthSnapshot _previous;
    bool _verifyingRecovery = false;
    bool _leaving = false;  // the user signs out or the account was deleted
    std::optional<QString> _endedFor;
    quint64 _epoch = 0;  // moves with every session event: an older ending gives way
};

}  // namespace vantery
