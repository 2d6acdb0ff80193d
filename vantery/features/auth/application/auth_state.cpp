#include "vantery/features/auth/application/auth_state.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

void AuthController::setSnapshot(AuthSnapshot next) {
    _previous = state();
    setState(std::move(next));
}

const Provider<std::shared_ptr<AuthController>> authControllerProvider(
    QStringLiteral("authControllerProvider"), [](Ref &) { return std::make_shared<AuthController>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::optional<QString>> currentUserIdProvider(QStringLiteral("currentUserIdProvider"), [](Ref &ref) {
    return ref.watch(authControllerProvider)->state().userId;
});

const Provider<std::shared_ptr<PendingInviteController>> pendingInviteProvider(
    QStringLiteral("pendingInviteProvider"), [](Ref &) { return std::make_shared<PendingInviteController>(); },
    ProviderLifetime::KeepAlive);

const Provider<bool> signupEnabledProvider(
    QStringLiteral("signupEnabledProvider"), [](Ref &) { return false; }, ProviderLifetime::KeepAlive);

const Provider<QSet<QString>> twoFactorBlockedOrgIdsProvider(
    QStringLiteral("twoFactorBlockedOrgIdsProvider"), [](Ref &) { return QSet<QString>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SignOutHooks>> signOutHooksProvider(
    QStringLiteral("signOutHooksProvider"), [](Ref &) { return std::make_shared<SignOutHooks>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
