#pragma once

// Ordering names the way people of a language expect: a sort key per name (compared by plain
// code units), and the rule for names whose keys are equal.

#include <QtCore/QString>

namespace vantery::search {

// Serbian Cyrillic written in Latin letters (Љ as LJ before capitals, Lj otherwise).
QString serbianToLatin(const QString &text);

// The name's sort key under `languageCode` ("es": ñ after n; "sr": č, ć after c, đ after d,
// š after s, ž after z); other letters by their plain lower-case base letter.
QString collationKey(const QString &name, const QString &languageCode);

// Lower-cased names by code units, then the names exactly.
int compareCollatedTies(const QString &a, const QString &b);

}  // namespace vantery::search
