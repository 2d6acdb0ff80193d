#pragma once

#include <QtCore/QString>

namespace vantery::search {

// Serbian Cyrillic text in Latin letters, letter by letter; other characters stay.
// Љ, Њ and Џ become LJ, NJ, DŽ inside upper-case words and Lj, Nj, Dž otherwise.
QString serbianToLatin(const QString &text);

}  // namespace vantery::search
