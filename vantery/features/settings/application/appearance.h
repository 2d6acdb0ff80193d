#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/theme/app_theme_controller.h"

namespace vantery {

class PrefsStore;
class ProviderContainer;
class SupabaseClient;

// "theme_mode": "light" or "dark"; anything else, or nothing, is the system's mode.
ThemeMode themeModeFromPrefs(const PrefsStore &prefs);

class ThemeModeController : public Controller<ThemeMode> {
    Q_OBJECT
public:
    static inline const QString kPrefKey = QStringLiteral("theme_mode");
    explicit ThemeModeController(std::shared_ptr<PrefsStore> prefs);
    // Takes effect at once; completes when the preference is written.
    QCoro::Task<void> set(ThemeMode mode);

private:
    std::shared_ptr<PrefsStore> _prefs;
};
extern const Provider<std::shared_ptr<ThemeModeController>> themeModeProvider;

// The user's language as the server keeps it (user_settings.locale and app_locale).
class LocaleSettingsRepository {
public:
    virtual ~LocaleSettingsRepository() = default;
    // The stored choice's tag, none when the user follows the device or has no row.
    virtual QCoro::Task<std::optional<QString>> fetch(QString userId) = 0;
    // Both fail when no settings row of the user was updated: a choice the server never
    // got is not reported as saved.
    virtual QCoro::Task<void> setLocale(QString userId, std::optional<QString> tag) = 0;
    virtual QCoro::Task<void> setAppLocale(QString userId, QString tag) = 0;
};

class SupabaseLocaleSettingsRepository final : public LocaleSettingsRepository {
public:
    explicit SupabaseLocaleSettingsRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<std::optional<QString>> fetch(QString userId) override;
    QCoro::Task<void> setLocale(QString userId, std::optional<QString> tag) override;
    QCoro::Task<void> setAppLocale(QString userId, QString tag) override;

private:
    SupabaseClient *_client;
};
extern const Provider<std::shared_ptr<LocaleSettingsRepository>> localeSettingsRepositoryProvider;

// The server's language for the signed-in user: each sign-in (and each start while signed
// in) takes the user's stored choice once it arrives, unless the user chose anew meanwhile
// or a test language is in force. A load that fails leaves the device's choice.
struct LanguageLoads {
    quint64 epoch = 0;
};
extern const Provider<std::shared_ptr<LanguageLoads>> languageLoadsProvider;
// Side effect, kept alive by the root view: starts the load for each signed-in user.
extern const Provider<std::shared_ptr<LanguageLoads>> serverLanguageLoaderProvider;
// Runs one load; exposed for tests. `alive` turns false when the asking provider goes.
QCoro::Task<void> loadServerLanguage(ProviderContainer *container, QString userId, std::shared_ptr<bool> alive);

// Side effect, kept alive by the root view: tells the server which language is in force
// for the signed-in user, once per change of user or language (test languages as "en").
struct ReportedLocale {
    std::optional<std::pair<QString, QString>> last;  // user id, tag
};
extern const Provider<std::shared_ptr<ReportedLocale>> appLocaleReporterProvider;

// Chooses the app's language (none: the device's). The device keeps it at once; while
// signed in a real language is also saved on the server, and a failure there puts the
// previous choice back and is thrown to the caller.
QCoro::Task<void> chooseLanguage(ProviderContainer *container, std::optional<AppLanguage> language);

}  // namespace vantery
