/*
 * Chooses the app language from the device's ordered locales or from an override, then decides how
 * much of the device locale survives in the result. The list is scanned with languageOf, and the
 * first match goes to localeFor, which may put the device's region on the language's own locale.
 * An override that stays in force fixes the language and only narrows which device locale may
 * match.
 */
#include "vantery/core/l10n/locale_resolution.h"

namespace vantery {

namespace {

bool isPseudoRegion(const QString &region) { return region == QLatin1String("XA") || region == QLatin1String("XB"); }

Locale localeFor(AppLanguage language, const Locale &device) {
    // Keeps a test region from being copied as if it were a real one: "en-XA" with pseudo-locales
    // off gives "en", not "en_XA".
    if (isPseudoRegion(device.countryCode())) {
        return appLanguage::locale(language);
    }
    // Just these three languages take over the device's region. For the rest it is dropped, so
    // "sr-Latn-RS" resolves to "sr_Latn".
    if (language != AppLanguage::english && language != AppLanguage::spanish && language != AppLanguage::french) {
        return appLanguage::locale(language);
    }
    if (device.countryCode().isEmpty()) {
        return appLanguage::locale(language);
    }
    return Locale(appLanguage::locale(language).languageCode(), device.countryCode());
}

}  // namespace

QString ResolvedLocale::toString() const {
    return QStringLiteral("ResolvedLocale(") + appLanguage::tag(language) + QStringLiteral(", ") + locale.toString() +
           QLatin1Char(')');
}

std::optional<AppLanguage> languageOf(const Locale &locale, bool pseudoLocalesEnabled) {
    const QString &lang = locale.languageCode();
    if (lang == QLatin1String("en")) {
        return pseudoLocalesEnabled && locale.countryCode() == QLatin1String("XA") ? AppLanguage::pseudoLong
                                                                                   : AppLanguage::english;
    }
    if (lang == QLatin1String("ar")) {
        if (pseudoLocalesEnabled && locale.countryCode() == QLatin1String("XB")) {
            return AppLanguage::pseudoRtl;
        }
        // Having no language here lets the scan go on to the next preference: "ar-EG", "es-MX"
        // ends at Spanish.
        return std::nullopt;
    }
    if (lang == QLatin1String("es")) {
        return AppLanguage::spanish;
    }
    if (lang == QLatin1String("fr")) {
        return AppLanguage::french;
    }
    if (lang == QLatin1String("sr")) {
        // A missing script, or one other than Latn, reads as Cyrillic.
        return locale.scriptCode() == QLatin1String("Latn") ? AppLanguage::serbianLatin : AppLanguage::serbianCyrillic;
    }
    if (lang == QLatin1String("sh")) {
        return AppLanguage::serbianLatin;
    }
    return std::nullopt;
}

ResolvedLocale resolveLocale(const QList<Locale> &deviceLocales, bool pseudoLocalesEnabled,
                             std::optional<AppLanguage> override) {
    // Must run before the test below, so that a dropped pseudo choice is resolved from the device
    // list as if none had been made.
    if (override && appLanguage::reviewStatus(*override) == ReviewStatus::pseudo && !pseudoLocalesEnabled) {
        override.reset();
    }
    if (!override) {
        for (const Locale &device : deviceLocales) {
            if (auto language = languageOf(device, pseudoLocalesEnabled)) {
                return {*language, localeFor(*language, device)};
            }
        }
        return {AppLanguage::english, Locale(QStringLiteral("en"))};
    }
    for (const Locale &device : deviceLocales) {
        // The override holds a value here, so a device locale without a language never compares
        // equal to it.
        if (languageOf(device, pseudoLocalesEnabled) == override) {
            return {*override, localeFor(*override, device)};
        }
    }
    return {*override, appLanguage::locale(*override)};
}

}  // namespace vantery
