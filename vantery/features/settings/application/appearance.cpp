/*
 * Keeps the theme mode in the device's preferences, and the app language both there and in the
 * user's `user_settings` row. A sign-in starts a load that brings the stored language to the
 * device, a choice goes to the device first and then to the server, and a reporter tells the
 * server which language is in force. Loads and choices share one counter, `LanguageLoads::epoch`:
 * each raises it, and a load whose number is no longer the latest drops its answer. Repository
 * calls pass through `asAppError`, so their callers meet server failures as `AppException`.
 */
#include "vantery/features/settings/application/appearance.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// The match is exact: a stored "Light" is neither word and gives the system's mode.
ThemeMode themeModeFromPrefs(const PrefsStore &prefs) {
    const auto stored = prefs.getString(ThemeModeController::kPrefKey);
    if (stored == QLatin1String("light")) return ThemeMode::light;
    if (stored == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

// The base class is initialised before the members, so `*prefs` is read before the pointer is
// moved into `_prefs`. The store must not be null.
ThemeModeController::ThemeModeController(std::shared_ptr<PrefsStore> prefs)
    : Controller<ThemeMode>(themeModeFromPrefs(*prefs)), _prefs(std::move(prefs)) {}

QCoro::Task<void> ThemeModeController::set(ThemeMode mode) {
    // The coroutine's own copy keeps the store alive while the write is under way, even if the
    // controller goes; no member is touched after the wait.
    auto prefs = _prefs;
    setState(mode);
    // The system's mode is stored as a missing key, which `themeModeFromPrefs` reads back as
    // `system`.
    if (mode == ThemeMode::system) {
        auto removing = prefs->remove(kPrefKey);
        co_await std::move(removing);
    } else {
        const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        auto writing = prefs->setString(kPrefKey, name);
        co_await std::move(writing);
    }
}

const Provider<std::shared_ptr<ThemeModeController>> themeModeProvider(
    QStringLiteral("themeModeProvider"),
    [](Ref &ref) { return std::make_shared<ThemeModeController>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

namespace {

// Runs an update of the user's settings row. No row updated is a failure: a choice that
// reached no row would look saved and be lost on the next sign-in. Its text says so, rather
// than blaming a connection that works.
QCoro::Task<void> updateSettingsRow(SupabaseClient *client, QString userId, QJsonObject values) {
    PostgrestQuery query = client->from(QStringLiteral("user_settings"));
    // PostgREST counts an update that matches no row as a success. The select asks for the changed
    // rows back, so that an empty array shows that nothing was written.
    query.update(values).eq(QStringLiteral("user_id"), userId).select(QStringLiteral("user_id"));
    auto running = query.execute();
    const QJsonValue rows = co_await std::move(running);
    if (!rows.isArray() || rows.toArray().isEmpty()) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &l10n) { return l10n.settingsLanguageNoSettingsRow(); }, false,
            QStringLiteral("no-settings-row"));
    }
}

// Takes the task by value so that this coroutine's frame owns it: the repository methods below
// return as soon as they have made both tasks. The result waits in an optional, so T needs no
// default constructor.
template <class T>
QCoro::Task<T> asAppError(QCoro::Task<T> task) {
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    co_return std::move(*value);
}

// An overload for tasks without a result, since `std::optional<void>` cannot exist. For
// `Task<void>` the compiler prefers it to the template.
QCoro::Task<void> asAppError(QCoro::Task<void> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
}

QCoro::Task<std::optional<QString>> readLocale(SupabaseClient *client, QString userId) {
    PostgrestQuery query = client->from(QStringLiteral("user_settings"));
    query.select(QStringLiteral("locale, app_locale")).eq(QStringLiteral("user_id"), userId).maybeSingle();
    auto running = query.execute();
    const QJsonValue row = co_await std::move(running);
    // Without a row the answer is no object, so `toObject()` is empty and the value undefined.
    // That case and a null column both fail `isString()` and give none.
    const QJsonValue locale = row.toObject().value(QLatin1String("locale"));
    if (!locale.isString()) co_return std::nullopt;
    co_return locale.toString();
}

}  // namespace

// Not a coroutine itself: `_client` is read during the call, and the returned task no longer needs
// this repository.
QCoro::Task<std::optional<QString>> SupabaseLocaleSettingsRepository::fetch(QString userId) {
    return asAppError(readLocale(_client, std::move(userId)));
}

QCoro::Task<void> SupabaseLocaleSettingsRepository::setLocale(QString userId, std::optional<QString> tag) {
    // No tag is sent as an explicit null, which clears the column; leaving the key out would keep
    // the old choice. So "de" gives {"locale": "de"} and none gives {"locale": null}.
    QJsonObject values{{QStringLiteral("locale"), tag ? QJsonValue(*tag) : QJsonValue(QJsonValue::Null)}};
    return asAppError(updateSettingsRow(_client, std::move(userId), std::move(values)));
}

// Writes a column of its own, so reporting the language in force never changes what the user chose
// in `locale`.
QCoro::Task<void> SupabaseLocaleSettingsRepository::setAppLocale(QString userId, QString tag) {
    QJsonObject values{{QStringLiteral("app_locale"), tag}};
    return asAppError(updateSettingsRow(_client, std::move(userId), std::move(values)));
}

const Provider<std::shared_ptr<LocaleSettingsRepository>> localeSettingsRepositoryProvider(
    QStringLiteral("localeSettingsRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<LocaleSettingsRepository> {
        return std::make_shared<SupabaseLocaleSettingsRepository>(ref.watch(supabaseClientProvider));
    });

// A running load holds the object it counted on. If a new one took its place, a later choice would
// raise a counter that this load does not look at.
const Provider<std::shared_ptr<LanguageLoads>> languageLoadsProvider(
    QStringLiteral("languageLoadsProvider"), [](Ref &) { return std::make_shared<LanguageLoads>(); },
    ProviderLifetime::KeepAlive);

// The provider that starts this is disposed with the container, and then `*alive` is false.
// await-safe: `container` is read after the first wait only once `*alive` says its provider lives
QCoro::Task<void> loadServerLanguage(ProviderContainer *container, QString userId, std::shared_ptr<bool> alive) {
    std::shared_ptr<LanguageLoads> loads = container->read(languageLoadsProvider);
    // For example, this load takes 1 and a choice made during the wait raises the counter to 2;
    // the answer then finds 2 instead of 1 and is dropped.
    const quint64 mine = ++loads->epoch;
    std::optional<QString> tag;
    try {
        auto repository = container->read(localeSettingsRepositoryProvider);
        auto fetching = repository->fetch(userId);
        tag = co_await std::move(fetching);
    } catch (...) {
        // Logged and not thrown, because `serverLanguageLoaderProvider` does not wait for this
        // task and nobody would receive the error.
        logSafe(QStringLiteral("settings: Could not load the language setting"), std::current_exception());
        co_return;
    }
    // A later load or choice wins; a load for a user who has gone is dropped.
    if (!*alive || loads->epoch != mine) co_return;
    // Read after the wait, so the comparison uses the language in force now, not the one at the
    // start.
    auto controller = container->read(localeOverrideProvider);
    const std::optional<AppLanguage> now = controller->state();
    if (now && appLanguage::reviewStatus(*now) == ReviewStatus::pseudo) co_return;
    // No stored tag, or one that `fromTag` gives nothing for, becomes none. The device's own
    // choice is then cleared, and the app follows the device's language.
    const std::optional<AppLanguage> server = tag ? appLanguage::fromTag(*tag) : std::nullopt;
    if (server == now) co_return;
    auto remembering = controller->set(server);
    co_await std::move(remembering);
}

const Provider<std::shared_ptr<LanguageLoads>> serverLanguageLoaderProvider(
    QStringLiteral("serverLanguageLoaderProvider"), [](Ref &ref) {
        const std::optional<QString> user = ref.watch(currentUserIdProvider);
        auto alive = std::make_shared<bool>(true);
        // Watching the user id means that another user rebuilds this provider. The old load's flag
        // turns false here, while the new build makes a flag of its own.
        ref.onDispose([alive] { *alive = false; });
        // The task is not awaited: a QCoro task starts at once and runs on after its handle is
        // dropped.
        if (user) loadServerLanguage(&ref.container(), *user, alive);
        return ref.read(languageLoadsProvider);
    });

namespace {
// Takes the id and tag by value because it outlives the call that starts it. Nobody awaits it, so
// it must handle its own errors.
QCoro::Task<void> reportLocale(ProviderContainer *container, QString userId, QString tag) {
    try {
        auto repository = container->read(localeSettingsRepositoryProvider);
        auto saving = repository->setAppLocale(userId, tag);
        co_await std::move(saving);
    } catch (...) {
        logSafe(QStringLiteral("settings: Could not save app_locale"), std::current_exception());
    }
}
}  // namespace

const Provider<std::shared_ptr<ReportedLocale>> appLocaleReporterProvider(
    QStringLiteral("appLocaleReporterProvider"), [](Ref &ref) {
        auto reported = std::make_shared<ReportedLocale>();
        auto follow = [reported, container = &ref.container()] {
            const std::optional<QString> user = container->read(currentUserIdProvider);
            if (!user) {
                // Forgetting the pair at sign-out makes the same user's next sign-in report again,
                // even with the same language.
                reported->last.reset();
                return;
            }
            const QString tag = appLanguage::tag(appLanguage::serverLanguage(container->read(appLocaleProvider).language));
            const std::pair<QString, QString> now{*user, tag};
            if (reported->last == now) return;
            // Noted before the save starts, so a second call with the same pair during the save
            // sends nothing. After ("u1", "de"), another "de" stops above, while "fr" is reported.
            reported->last = now;
            reportLocale(container, now.first, now.second);
        };
        ref.listen<std::optional<QString>>(currentUserIdProvider, [follow](const std::optional<QString> &) { follow(); });
        ref.listen<ResolvedLocale>(appLocaleProvider, [follow](const ResolvedLocale &) { follow(); });
        // Reports the user and language already in force at the start, without waiting for a
        // change.
        follow();
        return reported;
    });

QCoro::Task<void> chooseLanguage(ProviderContainer *container, std::optional<AppLanguage> language) {
    // A choice made now wins over a server load still under way.
    ++container->read(languageLoadsProvider)->epoch;
    auto controller = container->read(localeOverrideProvider);
    // Taken before `set` replaces it, for the way back if the server save fails.
    const std::optional<AppLanguage> previous = controller->state();
    auto remembering = controller->set(language);
    co_await std::move(remembering);
    // A test language stays on this device; the server keeps the last real choice.
    const bool pseudo = language && appLanguage::reviewStatus(*language) == ReviewStatus::pseudo;
    const std::optional<QString> user = container->read(currentUserIdProvider);
    if (pseudo || !user) co_return;
    std::exception_ptr failure;
    try {
        auto repository = container->read(localeSettingsRepositoryProvider);
        const std::optional<QString> tag = language ? std::optional<QString>(appLanguage::tag(*language)) : std::nullopt;
        auto saving = repository->setLocale(*user, tag);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The way back needs `co_await`, which C++ does not allow inside a catch block, so the error
    // is kept and handled here. The caller gets it only after the previous choice is back.
    if (failure) {
        auto restoring = controller->set(previous);
        co_await std::move(restoring);
        std::rethrow_exception(failure);
    }
}

}  // namespace vantery
