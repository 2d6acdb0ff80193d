#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/signup/domain/signup_models.h"

namespace vantery {

class AuthController;
class SignupRepository;

// The two steps of sign-up: the form asks for a code, the code step verifies it and adopts
// the new session. `busy` refuses a second request while one runs.
class SignupController : public Controller<SignupState> {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<SignupRepository> repository;
        std::function<std::shared_ptr<AuthController>()> auth;
        NowFn now;
    };
    explicit SignupController(Deps deps);

    // True when the code step should be shown.
    QCoro::Task<bool> start(SignupFormData data, QString token);
    // True when a new code was sent.
    QCoro::Task<bool> resend(QString token);
    std::chrono::milliseconds resendWait() const;
    // The verified answer, or none.
    QCoro::Task<std::optional<SignupVerified>> verify(QString code, std::optional<QString> password = std::nullopt);
    void changeEmail();
    void clearError();

private:
    QCoro::Task<std::chrono::seconds> send(SignupFormData data, QString token);
    QDateTime now() const { return _deps.now(); }

    Deps _deps;
};

extern const Provider<std::shared_ptr<SignupRepository>> signupRepositoryProvider;
// The "info" answer; invalidate to ask again.
class SignupInfoController : public Controller<AsyncValue<SignupInfo>> {
    Q_OBJECT
public:
    QCoro::Task<void> load(std::shared_ptr<SignupRepository> repository);
};
extern const Provider<std::shared_ptr<SignupInfoController>> signupInfoProvider;
extern const Provider<SignupAvailability> signupAvailabilityProvider;
extern const Provider<std::shared_ptr<SignupController>> signupControllerProvider;
// The bot-check site key configured in the build; empty when none.
extern const Provider<QString> turnstileBuildKeyProvider;

}  // namespace vantery
