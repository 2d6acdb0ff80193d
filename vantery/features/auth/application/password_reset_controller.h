#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/controller.h"

namespace vantery {

class AuthController;

// The password-reset flow shared by its screens.
struct PasswordResetState {
    QString email;
    bool codeSent = false;
    std::optional<QDateTime> resendAt;
    bool busy = false;
    std::shared_ptr<const AppException> error;

    // The error compares by identity.
    bool operator==(const PasswordResetState &) const = default;
};

class PasswordResetController : public Controller<PasswordResetState> {
    Q_OBJECT
public:
    struct Deps {
        std::function<std::shared_ptr<AuthController>()> auth;
        NowFn now;
        std::function<QString()> locale;  // the locale tag told to the server
    };
    explicit PasswordResetController(Deps deps);

    // Sends a code unless one is running or the address's wait is not over; true when sent.
    QCoro::Task<bool> sendCode(QString email);
    // The user already has a code for `email`.
    void useEmail(QString email);
    // True when the code was accepted and the reset session installed.
    QCoro::Task<bool> verifyCode(QString email, QString code);
    // The wait left before a new code may be asked for `email`.
    std::chrono::milliseconds resendWait(const QString &email) const;
    // Forgets the address, its wait and its error (sign-out, finished reset).
    void reset();

private:
    Deps _deps;
};

}  // namespace vantery
