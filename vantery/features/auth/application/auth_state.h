#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/auth/application/auth_controller.h"
#include "vantery/features/auth/application/password_reset_controller.h"
#include "vantery/features/auth/application/sign_out_hooks.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/domain/auth_snapshot.h"

namespace vantery {

class AuthRepository;
class TwoFactorRepository;

// The invitation token waiting to be handled, or none. Held in memory only.
class PendingInviteController : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    void set(QString token) { setState(std::move(token)); }
    void clear() { setState(std::nullopt); }
};

// Null while the app has no backend client (tests of other features).
extern const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;
extern const Provider<std::shared_ptr<AuthController>> authControllerProvider;
// Changes only when the signed-in user's id changes, not on flag changes.
extern const Provider<std::optional<QString>> currentUserIdProvider;
extern const Provider<std::shared_ptr<SignOutHooks>> signOutHooksProvider;

extern const Provider<std::shared_ptr<PendingInviteController>> pendingInviteProvider;
// The compiled-in sign-up switch.
extern const Provider<bool> signupEnabledProvider;

// Null while the app has no backend client.
extern const Provider<std::shared_ptr<TwoFactorRepository>> twoFactorRepositoryProvider;
extern const Provider<std::shared_ptr<TwoFactorStatusController>> twoFactorStatusProvider;
// The organisations the two-factor requirement locks the user out of; changes only when the set does.
extern const Provider<QSet<QString>> twoFactorBlockedOrgIdsProvider;

extern const Provider<NowFn> passwordResetClockProvider;
extern const Provider<std::shared_ptr<PasswordResetController>> passwordResetControllerProvider;

}  // namespace vantery
