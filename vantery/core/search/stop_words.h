#pragma once

#include <QtCore/QString>

namespace vantery::search {

// Whether a folded word is one of the common English, Spanish or French words a search leaves
// out (compared exactly: an entry with accents never matches a word folded without them).
bool isSearchStopWord(const QString &word);

}  // namespace vantery::search
