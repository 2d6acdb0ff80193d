/*
 * Drives sign-up from the form to a signed-in session, publishing each step as a new SignupState.
 * `start` requests a code, `resend` repeats that request once the wait is over, and `verify`
 * trades the code for an account and hands its session to the client. These three return early
 * while `busy` is set, so their requests never overlap. After each wait they check that the
 * controller still exists before touching its state. The providers at the end wire the controller
 * up and decide whether sign-up is offered at all.
 */
#include "vantery/features/signup/application/signup_controller.h"

#include <QtCore/QPointer>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/signup/data/signup_repository.h"
#include "vantery/l10n/app_localizations.h"

#ifndef VANTERY_TURNSTILE_SITE_KEY
// A build that sets this must pass a quoted string literal, because QStringLiteral takes it at
// compile time further down.
#define VANTERY_TURNSTILE_SITE_KEY ""
#endif

namespace vantery {

namespace {

bool sameAddress(const QString &a, const QString &b) { return a.trimmed().toLower() == b.trimmed().toLower(); }

QDateTime plus(const QDateTime &t, std::chrono::seconds wait) { return t.addSecs(wait.count()); }

}  // namespace

SignupController::SignupController(Deps deps) : _deps(std::move(deps)) {
    // Without this fallback, `now()` would call an empty std::function and throw.
    if (!_deps.now) {
        _deps.now = systemNow;
    }
}

// Clamped at zero, so callers can test `> 0`: a `resendAt` 30 s ahead gives 30000 ms, and one 5 s
// in the past gives -5000, returned as 0.
std::chrono::milliseconds SignupController::resendWait() const {
    if (!state().resendAt) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(qMax<qint64>(0, now().msecsTo(*state().resendAt)));
}

QCoro::Task<std::chrono::seconds> SignupController::send(SignupFormData data, QString token) {
    // The local copy keeps the repository alive during the request, even if the controller is
    // destroyed meanwhile.
    const auto repository = _deps.repository;
    co_return co_await repository->start(data.email, data.locale, data.name, data.orgName, token);
}

QCoro::Task<bool> SignupController::start(SignupFormData data, QString token) {
    if (state().busy) {
        co_return false;
    }
    // While the wait for the same address runs, no request is made and the token goes unused. The
    // new form data still replaces the old, so a corrected name reaches `verify`. Case and outer
    // spaces don't make an address different.
    if (state().data && sameAddress(state().data->email, data.email) && resendWait().count() > 0) {
        // The code sent for this address moments ago is still valid.
        SignupState next = state();
        next.step = SignupStep::code;
        next.data = data;
        next.error = nullptr;
        setState(std::move(next));
        co_return true;
    }
    // Built from scratch, so the wait, error and `resent` mark of an earlier address are dropped.
    SignupState sending;
    sending.data = data;
    sending.busy = true;
    setState(sending);
    QPointer<SignupController> self(this);
    std::exception_ptr failure;
    std::chrono::seconds wait{0};
    try {
        wait = co_await send(data, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` must be tested first: `mounted()` is a member call and needs a living object.
    if (!self || !mounted()) {
        co_return false;
    }
    // On failure `resendAt` stays unset, so the user can try again at once; the data is kept to
    // refill the form.
    SignupState done;
    done.data = data;
    if (failure) {
        done.error = AppException::from(failure);
        setState(std::move(done));
        co_return false;
    }
    done.step = SignupStep::code;
    // The wait counts from the arrival of the answer: 60 s received at 12:00:00 allows a resend
    // from 12:01:00.
    done.resendAt = plus(now(), wait);
    setState(std::move(done));
    co_return true;
}

QCoro::Task<bool> SignupController::resend(QString token) {
    if (!state().data || state().busy || resendWait().count() > 0) {
        co_return false;
    }
    SignupState next = state();
    next.busy = true;
    next.error = nullptr;
    next.resent = false;
    // Copied, not moved, since `next.data` is read again for the request.
    setState(next);
    QPointer<SignupController> self(this);
    std::exception_ptr failure;
    std::chrono::seconds wait{0};
    try {
        wait = co_await send(*next.data, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !mounted()) {
        co_return false;
    }
    // Reads the state again instead of reusing `next`, so a change made during the request, such
    // as a cleared error, survives.
    SignupState done = state();
    done.busy = false;
    if (failure) {
        done.error = AppException::from(failure);
        setState(std::move(done));
        co_return false;
    }
    done.resendAt = plus(now(), wait);
    done.resent = true;
    setState(std::move(done));
    co_return true;
}

QCoro::Task<std::optional<SignupVerified>> SignupController::verify(QString code, std::optional<QString> password) {
    if (!state().data || state().busy) {
        co_return std::nullopt;
    }
    const SignupFormData data = password ? state().data->withPassword(*password) : *state().data;
    const QString normalized = normalizeRecoveryCode(code);
    // An incomplete code is refused here without a request. The data, including a password just
    // given, is stored all the same, so the next attempt can omit it.
    if (!isCompleteRecoveryCode(normalized)) {
        SignupState next = state();
        next.data = data;
        next.error = std::make_shared<const SignupException>(
            std::nullopt, SignupField::code, [](const AppLocalizations &l) { return l.authResetCodeIncomplete(6); },
            nullptr);
        setState(std::move(next));
        co_return std::nullopt;
    }
    SignupState busy = state();
    busy.data = data;
    busy.busy = true;
    busy.error = nullptr;
    setState(busy);
    QPointer<SignupController> self(this);
    // Both are copied before the first wait because the sequence below runs to its end even if the
    // controller is gone by then; reading `_deps` after a wait would then touch freed memory.
    const auto repository = _deps.repository;
    const auto authFn = _deps.auth;
    std::exception_ptr failure;
    std::optional<SignupVerified> verified;
    try {
        // The order matters: the code is verified first, so a wrong code leaves the present
        // session alone; then another user is signed out; the new session comes last, or the
        // sign-out would end it.
        verified =
            co_await repository->verify(normalized, data.email, data.locale, data.name, data.orgName, data.password);
        const std::shared_ptr<AuthController> auth = authFn ? authFn() : nullptr;
        const std::optional<QString> signedIn = auth ? auth->state().userId() : std::nullopt;
        if (auth && signedIn && *signedIn != verified->userId) {
            // Another person's session must not stay behind the new account.
            co_await auth->signOut();
        }
        co_await repository->adoptSession(*verified);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller is gone, so no state is written, but the caller still learns whether the
    // session was adopted.
    if (!self || !mounted()) {
        co_return failure ? std::nullopt : verified;
    }
    if (failure) {
        SignupState failed = state();
        failed.busy = false;
        failed.error = AppException::from(failure);
        setState(std::move(failed));
        co_return std::nullopt;
    }
    SignupState finished;
    finished.step = SignupStep::code;
    finished.data = data;
    // Stays busy after success, so `start`, `resend` and `verify` refuse to run again for an
    // account that already exists.
    finished.busy = true;
    finished.verified = verified;
    setState(std::move(finished));
    co_return verified;
}

void SignupController::changeEmail() {
    SignupState next;
    next.data = state().data;
    setState(std::move(next));
}

void SignupController::clearError() {
    if (state().error) {
        SignupState next = state();
        next.error = nullptr;
        setState(std::move(next));
    }
}

QCoro::Task<void> SignupInfoController::load(std::shared_ptr<SignupRepository> repository) {
    QPointer<SignupInfoController> self(this);
    std::exception_ptr failure;
    SignupInfo info;
    try {
        info = co_await repository->info();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failure becomes part of the state instead of being thrown, since `loadInfo` runs with
    // nobody awaiting it.
    setState(failure ? AsyncValue<SignupInfo>::failure(failure) : AsyncValue<SignupInfo>::data(info));
}

namespace {
// The coroutine holds the controller by value, which keeps it alive until the answer is in.
QCoro::Task<void> loadInfo(std::shared_ptr<SignupInfoController> controller,
                           std::shared_ptr<SignupRepository> repository) {
    co_await controller->load(std::move(repository));
}
}  // namespace

const Provider<std::shared_ptr<SignupRepository>> signupRepositoryProvider(
    QStringLiteral("signupRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<SignupRepository> {
        return std::make_shared<SupabaseSignupRepository>(ref.watch(supabaseClientProvider));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SignupInfoController>> signupInfoProvider(
    QStringLiteral("signupInfoProvider"),
    [](Ref &ref) {
        auto controller = std::make_shared<SignupInfoController>();
        loadInfo(controller, ref.watch(signupRepositoryProvider));
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<SignupAvailability> signupAvailabilityProvider(
    QStringLiteral("signupAvailabilityProvider"),
    [](Ref &ref) {
        // Tested first, so with sign-up switched off the info request is never triggered from
        // here.
        if (!ref.watch(signupEnabledProvider)) {
            return SignupAvailability::closed;
        }
        const AsyncValue<SignupInfo> info = ref.watch(signupInfoProvider)->state();
        if (info.isLoading()) {
            return SignupAvailability::checking;
        }
        // A failed info request counts as closed, so sign-up is offered only after a positive
        // answer.
        if (info.hasError() || !info.value || !info.value->available) {
            return SignupAvailability::closed;
        }
        return SignupAvailability::open;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SignupController>> signupControllerProvider(
    QStringLiteral("signupControllerProvider"), [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        SignupController::Deps deps;
        deps.repository = ref.read(signupRepositoryProvider);
        // Looked up when `verify` calls it, not when the controller is built. The container
        // pointer doesn't own anything, so the container must outlive the controller's requests.
        deps.auth = [container] { return container->read(authControllerProvider); };
        deps.now = ref.read(clockProvider);
        return std::make_shared<SignupController>(std::move(deps));
    });

const Provider<QString> turnstileBuildKeyProvider(
    QStringLiteral("turnstileBuildKeyProvider"), [](Ref &) { return QStringLiteral(VANTERY_TURNSTILE_SITE_KEY); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
