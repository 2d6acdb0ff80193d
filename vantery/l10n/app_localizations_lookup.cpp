/*
 * Maps a locale to the name of a text table and builds that table. tableNameFor tries the special
 * script and region cases first, then falls back to the bare language through isSupported;
 * lookupAppLocalizations turns an empty name into an exception.
 */
#include "vantery/l10n/app_localizations_lookup.h"

#include "vantery/core/l10n/locale.h"

namespace vantery {

namespace {

QString tableNameFor(const Locale &locale) {
    const QString &lang = locale.languageCode();
    // "sh" is the retired code of Serbian in Latin script.
    if ((lang == QLatin1String("sr") && locale.scriptCode() == QLatin1String("Latn")) || lang == QLatin1String("sh")) {
        return QStringLiteral("sr_Latn");
    }
    // Must come before the isSupported test, which sees the language alone and would send ar-XB to
    // "ar". The en-XA case below depends on the same order.
    if (lang == QLatin1String("ar") && locale.countryCode() == QLatin1String("XB")) {
        return QStringLiteral("ar_XB");
    }
    if (lang == QLatin1String("en") && locale.countryCode() == QLatin1String("XA")) {
        return QStringLiteral("en_XA");
    }
    if (isSupported(locale)) {
        return lang;
    }
    // An empty name means no table; the caller turns it into the error.
    return {};
}

}  // namespace

bool isSupported(const Locale &locale) {
    static const QStringList languages{QStringLiteral("ar"), QStringLiteral("en"), QStringLiteral("es"),
                                       QStringLiteral("fr"), QStringLiteral("sr")};
    // Region and script are ignored. "sh" is not in the list, so it gives false here although
    // tableNameFor resolves it to sr_Latn.
    return languages.contains(locale.languageCode());
}

AppLocalizations lookupAppLocalizations(const Locale &locale) {
    const QString name = tableNameFor(locale);
    if (name.isEmpty()) {
        throw UnsupportedLocaleError(
            (QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + locale.toString() +
             QStringLiteral("\". The text table generator was configured without this locale: add its table "
                            "file or keep the locale out of the supported list."))
                .toStdString());
    }
    return AppLocalizations(name);
}

}  // namespace vantery
