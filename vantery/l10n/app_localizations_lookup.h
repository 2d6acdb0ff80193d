#pragma once

#include <stdexcept>

#include "vantery/l10n/app_localizations.h"

namespace vantery {

class Locale;

// The error of a lookup for a language that has no table.
class UnsupportedLocaleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new table for `locale`: Serbian Latin for sr with script Latn, the test tables for
// ar-XB and en-XA, else by language alone (ar, en, es, fr, sr). Throws
// UnsupportedLocaleError for any other language.
AppLocalizations lookupAppLocalizations(const Locale &locale);

// True exactly when the locale's language has a table: ar, en, es, fr or sr.
bool isSupported(const Locale &locale);

}  // namespace vantery
