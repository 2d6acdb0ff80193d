/*
 * Reads and writes the user's `push_hold_while_active` setting and shows it through a controller.
 * `phoneHoldProvider` makes a controller for the current user and starts its load from the event
 * loop; `set` shows a new value first and then saves it. A controller may go while a request runs,
 * so the coroutines work on copies of the repository and user id and reach the controller again
 * only through a `QPointer`.
 */
#include "vantery/features/settings/application/phone_hold.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QCoro::Task<bool> SupabasePhoneHoldRepository::fetch(QString userId) {
    std::exception_ptr failure;
    QJsonValue row;
    try {
        // The client is fetched inside the try block, so a failure to get it also reaches the
        // caller as an `AppException`.
        PostgrestQuery query = _client()->from(QStringLiteral("user_settings"));
        query.select(QStringLiteral("push_hold_while_active")).eq(QStringLiteral("user_id"), userId).maybeSingle();
        auto run = query.execute();
        row = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    const QJsonValue value = row.toObject().value(QLatin1String("push_hold_while_active"));
    // Only a real false turns the hold off: false gives !(true && true), which is false. True,
    // null and a missing row all give true.
    co_return !(value.isBool() && !value.toBool());
}

QCoro::Task<void> SupabasePhoneHoldRepository::set(QString userId, bool hold) {
    std::exception_ptr failure;
    QJsonValue rows;
    try {
        PostgrestQuery query = _client()->from(QStringLiteral("user_settings"));
        // The written rows come back: a choice that reached no row would look saved and be lost.
        query.update(QJsonObject{{QStringLiteral("push_hold_while_active"), hold}})
            .eq(QStringLiteral("user_id"), userId)
            .select(QStringLiteral("user_id"));
        auto run = query.execute();
        rows = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    // An answer that is no array counts as empty too, because `toArray()` then gives an empty one.
    if (rows.toArray().isEmpty()) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &l10n) { return l10n.pushHoldNoSettingsRow(); }, false,
            QStringLiteral("no-settings-row"));
    }
}

// With a user the state is loading until `load` ends. Without one it is true from the start, and
// `repo` may be null because `load` and `set` return before using it.
PhoneHoldController::PhoneHoldController(std::shared_ptr<PhoneHoldRepository> repo, std::optional<QString> userId)
    : Controller(userId ? AsyncValue<bool>::loading() : AsyncValue<bool>::data(true)),
      _repo(std::move(repo)),
      _userId(std::move(userId)) {}

// Static, with a `QPointer` in place of `this`, because the controller may be destroyed during the
// wait. A failed read becomes the state and is not thrown.
QCoro::Task<void> PhoneHoldController::load(QPointer<PhoneHoldController> self) {
    if (!self || !self->_userId) co_return;
    auto repo = self->_repo;
    const QString userId = *self->_userId;
    AsyncValue<bool> result;
    try {
        auto reading = repo->fetch(userId);
        result = AsyncValue<bool>::data(co_await std::move(reading));
    } catch (...) {
        result = AsyncValue<bool>::failure(std::current_exception());
    }
    if (self && self->mounted()) self->setState(std::move(result));
}

QCoro::Task<void> PhoneHoldController::set(bool hold) {
    if (!_userId) co_return;
    QPointer<PhoneHoldController> self(this);
    // Kept whole, so a loading or failed state also comes back as it was.
    const AsyncValue<bool> before = state();
    setState(AsyncValue<bool>::data(hold));
    auto repo = _repo;
    const QString userId = *_userId;
    std::exception_ptr failure;
    try {
        auto writing = repo->set(userId, hold);
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The old value is put back only if the controller is still there, but the error reaches
        // the caller either way.
        if (self && self->mounted()) self->setState(before);
        std::rethrow_exception(failure);
    }
}

const Provider<std::shared_ptr<PhoneHoldRepository>> phoneHoldRepositoryProvider(
    QStringLiteral("phoneHoldRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<PhoneHoldRepository> {
        ProviderContainer *c = &ref.container();
        // The client is looked up at each request, not when the repository is made. The container
        // must therefore outlive the repository.
        return std::make_shared<SupabasePhoneHoldRepository>([c] { return c->read(supabaseClientProvider); });
    });

const Provider<std::shared_ptr<PhoneHoldController>> phoneHoldProvider(
    QStringLiteral("phoneHoldProvider"), [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!userId) return std::make_shared<PhoneHoldController>(nullptr, std::nullopt);
        auto controller = std::make_shared<PhoneHoldController>(ref.watch(phoneHoldRepositoryProvider), userId);
        QPointer<PhoneHoldController> guard(controller.get());
        // Waits for the event loop, so the provider returns the controller before the load can
        // change its state. Qt drops the call if the controller goes first, and the weak guard
        // does not keep it alive.
        QTimer::singleShot(0, controller.get(), [guard] {
            auto loading = PhoneHoldController::load(guard);
            // Dropping the handle does not stop a QCoro task, and `load` catches the errors of its
            // own request.
            Q_UNUSED(loading);
        });
        return controller;
    });

}  // namespace vantery
