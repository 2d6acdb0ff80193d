/*
 * Builds the providers of the account feature and joins them together. The backend client leads to
 * the repositories, the auth repository to the auth controller, and the user id, two-factor status
 * and password-reset providers follow that controller's state. Several dependencies are handed
 * over as functions that read the container when called, so building one provider does not build
 * those others and a later call meets the current instance. The providers of plain values read
 * their value once, then listen and invalidate themselves when it differs from the one they were
 * built with.
 */
#include "vantery/features/auth/application/auth_state.h"

#include <stdexcept>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/data/supabase_auth_repository.h"
#include "vantery/features/auth/data/two_factor_repository.h"

namespace vantery {

namespace {

// The backend client, or null before it exists.
SupabaseClient *backendClient(Ref &ref) {
    try {
        return ref.watch(supabaseClientProvider);
    } catch (const std::logic_error &) {
        // A std::logic_error from the read counts as having no client, so callers test for null;
        // an exception of another type passes through.
        return nullptr;
    }
}

// Rebuilds `ref`'s provider only when `part` of the auth snapshot changes.
template <class T>
T watchAuthPart(Ref &ref, std::function<T(const AuthSnapshot &)> part) {
    // Read and not watched: a watch would tie the provider to the whole controller instead of to
    // this one part.
    const T current = part(ref.read(authControllerProvider)->state());
    Ref self = ref;
    // The listener compares with the value captured at build time. With the user id as the part, a
    // changed flag gives the same id and nothing happens, while signing out turns the id into
    // nullopt and invalidates the provider; the rebuild then captures the new value.
    ref.listen<std::shared_ptr<AuthController>>(
        authControllerProvider, [self, part, current](const std::shared_ptr<AuthController> &auth) mutable {
            if (part(auth->state()) != current) {
                self.invalidateSelf();
            }
        });
    return current;
}

// The pointer is taken by value so that the coroutine's own copy keeps the controller alive until
// loading ends, although the caller drops the task.
QCoro::Task<void> startStatus(std::shared_ptr<TwoFactorStatusController> controller) { co_await controller->load(); }

QCoro::Task<void> refreshStatus(std::shared_ptr<TwoFactorStatusController> controller) {
    co_await controller->refresh();
}

}  // namespace

const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider(
    QStringLiteral("authRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AuthRepository> {
        SupabaseClient *client = backendClient(ref);
        if (!client) {
            return nullptr;
        }
        // The storage is passed as a function, so it is looked up when the repository asks for it.
        return std::make_shared<SupabaseAuthRepository>(client, [] { return appSessionStorage(); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AuthController>> authControllerProvider(
    QStringLiteral("authControllerProvider"),
    [](Ref &ref) {
        // The functions below capture this plain pointer, so they may be called only while the
        // container exists.
        ProviderContainer *container = &ref.container();
        AuthController::Deps deps;
        // Watched, so that a new repository also brings a new controller; the hooks and the
        // two-factor repository are read at call time instead.
        deps.repository = ref.watch(authRepositoryProvider);
        deps.hooks = [container] { return container->read(signOutHooksProvider); };
        deps.twoFactor = [container] { return container->read(twoFactorRepositoryProvider); };
        deps.sessionEnding = [container](QString userId, QString email) {
            return container->read(accountSessionEndingProvider)(std::move(userId), std::move(email));
        };
        return std::make_shared<AuthController>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::optional<QString>> currentUserIdProvider(QStringLiteral("currentUserIdProvider"), [](Ref &ref) {
    return watchAuthPart<std::optional<QString>>(ref, [](const AuthSnapshot &s) { return s.userId(); });
});

// The registered hooks live in this object. The timer factory is therefore read without being
// watched, since a rebuild would start again with an empty list.
const Provider<std::shared_ptr<SignOutHooks>> signOutHooksProvider(
    QStringLiteral("signOutHooksProvider"),
    [](Ref &ref) { return std::make_shared<SignOutHooks>(ref.read(timerFactoryProvider)); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<PendingInviteController>> pendingInviteProvider(
    QStringLiteral("pendingInviteProvider"), [](Ref &) { return std::make_shared<PendingInviteController>(); },
    ProviderLifetime::KeepAlive);

// Only whether the macro is defined counts, not its value: defining it as 0 still gives true.
const Provider<bool> signupEnabledProvider(
    QStringLiteral("signupEnabledProvider"),
    [](Ref &) {
#ifdef VANTERY_SIGNUP_ENABLED
        return true;
#else
        return false;
#endif
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<TwoFactorRepository>> twoFactorRepositoryProvider(
    QStringLiteral("twoFactorRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<TwoFactorRepository> {
        SupabaseClient *client = backendClient(ref);
        return client ? std::make_shared<SupabaseTwoFactorRepository>(client) : nullptr;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<TwoFactorStatusController>> twoFactorStatusProvider(
    QStringLiteral("twoFactorStatusProvider"),
    [](Ref &ref) {
        const std::shared_ptr<AuthController> auth = ref.watch(authControllerProvider);
        const AuthSnapshot snapshot = auth->state();
        // Without a user who has an id, or while the second factor is pending, the controller gets
        // a null repository and no channel is opened.
        const bool readable = snapshot.user && !snapshot.user->id.isEmpty() && !snapshot.secondFactor;
        std::shared_ptr<TwoFactorRepository> repository = readable ? ref.watch(twoFactorRepositoryProvider) : nullptr;
        ProviderContainer *container = &ref.container();
        auto controller = std::make_shared<TwoFactorStatusController>(
            repository, [container] { return container->read(authControllerProvider)->state(); });
        if (repository) {
            // The user's channel tells when the status changed elsewhere.
            std::shared_ptr<FeedStream> stream =
                ref.watch(realtimeFeedProvider)
                    ->watch(QStringLiteral("user:") + snapshot.user->id, {}, {QStringLiteral("two_factor_changed")});
            // A strong pointer here would let the stream's listener keep the controller alive for
            // as long as the stream exists.
            std::weak_ptr<TwoFactorStatusController> weak = controller;
            stream->listen([weak](const FeedEvent &event) {
                const auto *broadcast = std::get_if<FeedBroadcast>(&event);
                auto c = weak.lock();
                if (c && broadcast && broadcast->event == QLatin1String("two_factor_changed")) {
                    refreshStatus(c);
                }
            });
            // This capture also keeps the stream alive once the builder returns; without it the
            // local pointer would be the last owner.
            ref.onDispose([stream] { stream->cancel(); });
        }
        // Loading starts after the listener is attached, so a change announced during the load
        // still causes a refresh.
        startStatus(controller);
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<QSet<QString>> twoFactorBlockedOrgIdsProvider(
    QStringLiteral("twoFactorBlockedOrgIdsProvider"),
    [](Ref &ref) {
        const auto status = ref.read(twoFactorStatusProvider);
        // Until a status has loaded the set is empty, so no organisation counts as blocked yet.
        const QSet<QString> current = status->state().value ? status->state().value->blockedIds() : QSet<QString>();
        Ref self = ref;
        // With a current set of {A}, a status without a value or with {A} again changes nothing;
        // one with {A, B} invalidates the provider, and the rebuild picks up the new set.
        ref.listen<std::shared_ptr<TwoFactorStatusController>>(
            twoFactorStatusProvider, [self, current](const std::shared_ptr<TwoFactorStatusController> &c) mutable {
                // The last value stays while a new one loads.
                if (c->state().value && c->state().value->blockedIds() != current) {
                    self.invalidateSelf();
                }
            });
        return current;
    },
    ProviderLifetime::KeepAlive);

const Provider<NowFn> passwordResetClockProvider(
    QStringLiteral("passwordResetClockProvider"), [](Ref &) -> NowFn { return systemNow; },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<PasswordResetController>> passwordResetControllerProvider(
    QStringLiteral("passwordResetControllerProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        PasswordResetController::Deps deps;
        // Looked up for each request, so a rebuilt auth controller is used from the next call on.
        // The locale below works the same way, and a changed language reaches the next mail
        // request.
        deps.auth = [container] { return container->read(authControllerProvider); };
        deps.now = ref.read(passwordResetClockProvider);
        deps.locale = [container] {
            return appLanguage::tag(appLanguage::serverLanguage(container->read(appLocaleProvider).language));
        };
        auto controller = std::make_shared<PasswordResetController>(std::move(deps));
        // The next person at this machine must not find the last address, wait or error.
        std::weak_ptr<PasswordResetController> weak = controller;
        // Listened to and not watched: verifying a code itself changes the auth state, and a
        // rebuild at that point would throw away the address and the running step.
        ref.listen<std::shared_ptr<AuthController>>(
            authControllerProvider, [weak](const std::shared_ptr<AuthController> &auth) {
                const AuthSnapshot &now = auth->state();
                const AuthSnapshot &before = auth->previous();
                const bool signedOut = before.signedIn() && !now.signedIn();
                // Accepting the code switches recovery on, which must not clear the flow. Only the
                // step back from recovery to an ordinary signed-in session, after the new password
                // is set, counts as done.
                const bool resetDone = before.recovery && !now.recovery && now.signedIn();
                if (auto c = weak.lock(); c && (signedOut || resetDone)) {
                    c->reset();
                }
            });
        return controller;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
