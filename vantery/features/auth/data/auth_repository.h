#pragma once

#include <QCoroTask>
#include <QtCore/QObject>
#include <chrono>
#include <optional>

#include "vantery/features/auth/domain/auth_snapshot.h"

namespace vantery {

// The auth service as the account flows see it. Every failure is an AppException.
class AuthRepository : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AuthRepository() override = default;

    virtual std::optional<AppUser> currentUser() const = 0;
    // The current session is at aal1 while the account's verified factor allows aal2.
    virtual bool needsSecondFactor() const = 0;

    virtual QCoro::Task<void> signIn(QString email, QString password) = 0;
    // Ends the session; the stored session is cleaned up also when this fails.
    virtual QCoro::Task<void> signOut() = 0;
    // The wait until a new reset code may be asked for.
    virtual QCoro::Task<std::chrono::seconds> sendPasswordReset(QString email, QString locale) = 0;
    // Installs the reset session the code opens.
    virtual QCoro::Task<void> verifyRecoveryCode(QString code, QString email) = 0;
    virtual QCoro::Task<void> updatePassword(QString password) = 0;
    // Checks a password without touching the current session.
    virtual QCoro::Task<void> checkPassword(QString email, QString password) = 0;

Q_SIGNALS:
    void authEvent(const vantery::AuthEvent &event);
};

}  // namespace vantery
