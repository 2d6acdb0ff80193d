#pragma once

#include <cstddef>

namespace vantery::search::detail {

struct TransliterationRow {
    char32_t codePoint;
    const char16_t *replacement;
};
struct CodePointRange {
    char32_t first;
    char32_t last;
};

extern const TransliterationRow kSpecialRows[];
extern const std::size_t kSpecialRowCount;
extern const CodePointRange kCompatibilityRanges[];
extern const std::size_t kCompatibilityRangeCount;
extern const CodePointRange kRemovedRanges[];
extern const std::size_t kRemovedRangeCount;

// Rows of the letter-to-base-letter table used when accents are stripped.
std::size_t baseLetterRowCount();

}  // namespace vantery::search::detail
