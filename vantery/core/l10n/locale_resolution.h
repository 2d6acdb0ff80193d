#pragma once

#include <QtCore/QList>
#include <optional>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/l10n/locale.h"

namespace vantery {

// The language and locale in force.
struct ResolvedLocale {
    AppLanguage language = AppLanguage::english;
    Locale locale{QStringLiteral("en")};

    // "ResolvedLocale(en, en_GB)".
    QString toString() const;
    friend bool operator==(const ResolvedLocale &, const ResolvedLocale &) = default;
};

// The language a device locale asks for, or none.
std::optional<AppLanguage> languageOf(const Locale &locale, bool pseudoLocalesEnabled);

// Turns the device's preferred locales (most preferred first) and the user's choice
// into the language and locale in force.
ResolvedLocale resolveLocale(const QList<Locale> &deviceLocales, bool pseudoLocalesEnabled,
                             std::optional<AppLanguage> override = std::nullopt);

}  // namespace vantery
