/*
 * Holds the user's language choice in a controller backed by the preferences, and derives the
 * app's locale from that choice, the device locales and the pseudo switch. The controller loads
 * the stored tag once, when it is built; later changes go through set(), which updates the state
 * first and the preference second. The derived providers watch their inputs and leave the decision
 * to resolveLocale().
 */
#include "vantery/core/l10n/l10n_providers.h"

#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {

std::optional<AppLanguage> storedChoice(const PrefsStore &prefs) {
    const auto tag = prefs.getString(LocaleOverrideController::kPrefKey);
    // A tag that no language has gives the same result as no preference, so the app follows the
    // device; the stored text is left as it is.
    return tag ? appLanguage::fromTag(*tag) : std::nullopt;
}

}  // namespace

// The base class is initialised before _prefs, so storedChoice() reads through the parameter
// before it is moved from.
LocaleOverrideController::LocaleOverrideController(std::shared_ptr<PrefsStore> prefs)
    : Controller<std::optional<AppLanguage>>(storedChoice(*prefs)), _prefs(std::move(prefs)) {}

QCoro::Task<void> LocaleOverrideController::set(std::optional<AppLanguage> language) {
    // The coroutine's own copy keeps the store alive while the write is pending, even if the
    // controller goes away meanwhile. No member is touched after the co_await.
    auto prefs = _prefs;
    setState(language);
    if (language) {
        const QString tag = appLanguage::tag(*language);
        co_await prefs->setString(kPrefKey, tag);
    } else {
        co_await prefs->remove(kPrefKey);
    }
}

const Provider<std::shared_ptr<DeviceLocales>> deviceLocalesProvider(QStringLiteral("deviceLocalesProvider"),
                                                                     [](Ref &) {
                                                                         return std::make_shared<DeviceLocales>();
                                                                     });

const Provider<bool> pseudoLocalesEnabledProvider(QStringLiteral("pseudoLocalesEnabledProvider"),
                                                  [](Ref &) { return false; });

const Provider<std::shared_ptr<LocaleOverrideController>> localeOverrideProvider(
    QStringLiteral("localeOverrideProvider"),
    [](Ref &ref) { return std::make_shared<LocaleOverrideController>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

const Provider<ResolvedLocale> appLocaleProvider(QStringLiteral("appLocaleProvider"), [](Ref &ref) {
    const auto device = ref.watch(deviceLocalesProvider);
    const bool pseudo = ref.watch(pseudoLocalesEnabledProvider);
    const auto choice = ref.watch(localeOverrideProvider);
    return resolveLocale(device->state(), pseudo, choice->state());
});

const Provider<AppLanguage> deviceLanguageProvider(QStringLiteral("deviceLanguageProvider"), [](Ref &ref) {
    const auto device = ref.watch(deviceLocalesProvider);
    // The user's choice is left out on purpose: with the device on es-MX and serbianLatin chosen,
    // this still gives spanish.
    return resolveLocale(device->state(), ref.watch(pseudoLocalesEnabledProvider)).language;
});

}  // namespace vantery
