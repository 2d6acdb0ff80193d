#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/l10n/locale.h"

namespace vantery {

// Only `pseudo` has behaviour: such languages are test tables, offered only while
// pseudo-locales are enabled and reported to the server as English.
enum class ReviewStatus { reviewed, pseudo };

// The selectable languages, in this order.
enum class AppLanguage { english, spanish, french, serbianCyrillic, serbianLatin, pseudoLong, pseudoRtl };

namespace appLanguage {

// Hyphenated tag: the stored and server form of a choice ("es-419", "sr-Latn", ...).
QString tag(AppLanguage language);
// The language's own name as the pickers show it.
QString label(AppLanguage language);
// The locale that selects the language's table.
Locale locale(AppLanguage language);
ReviewStatus reviewStatus(AppLanguage language);
// "AppLanguage.english".
QString toString(AppLanguage language);

// Every value in enumeration order, without the pseudo ones unless `includePseudo`.
QList<AppLanguage> available(bool includePseudo);
// The first language whose tag equals `tag` exactly.
std::optional<AppLanguage> fromTag(const QString &tag);
// The language told to the server: English for the pseudo languages.
AppLanguage serverLanguage(AppLanguage language);

}  // namespace appLanguage

}  // namespace vantery
