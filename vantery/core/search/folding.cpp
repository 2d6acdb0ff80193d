/*
 * Folds text into the forms used for search, one code point at a time. ASCII takes a short path;
 * anything else is lower-cased, turned from Serbian Cyrillic into Latin, and then reduced through
 * the transliteration table. The two public forms share this path and differ in one flag, which
 * also strips accents from precomposed letters. Markdown is reduced to words before folding. The
 * mapping tables are built once on first use and then only read, while the lower-case caches
 * belong to each thread.
 */
#include "vantery/core/search/folding.h"

#include "vantery/core/search/transliteration_table.h"

#include <QtCore/QRegularExpression>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <unordered_map>

namespace vantery::search {

namespace {

using Table = std::unordered_map<char32_t, std::u16string>;

// Code points from 0x10000 up need two units: 0x1F600 leaves 0xF600, which gives 0xD83D and
// 0xDE00. An unpaired surrogate is below that limit and is written back unchanged.
void appendCodePoint(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes UTF-16 code points; an unpaired surrogate stands for itself.
template <class Fn>
void forEachCodePoint(const char16_t *s, std::size_t n, Fn &&fn) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        // The check of i + 1 against n comes before the reads of the next unit, so a high
        // surrogate at the very end is passed on alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        fn(c);
    }
}

bool isCombiningMark(char32_t c) {
    const int8_t type = u_charType(UChar32(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// Fills the table in three passes whose order matters, since a later row replaces an earlier one:
// removed code points map to nothing, compatibility forms to their decomposition without marks,
// and the special rows have the last word.
Table buildTransliteration() {
    Table table;
    for (std::size_t i = 0; i < detail::kRemovedRangeCount; ++i) {
        for (char32_t c = detail::kRemovedRanges[i].first; c <= detail::kRemovedRanges[i].last; ++c) {
            table[c] = std::u16string();
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
    for (std::size_t i = 0; i < detail::kCompatibilityRangeCount; ++i) {
        for (char32_t c = detail::kCompatibilityRanges[i].first; c <= detail::kCompatibilityRanges[i].last; ++c) {
            std::u16string out;
            icu::UnicodeString decomposed;
            if (U_SUCCESS(status)) {
                UErrorCode s = U_ZERO_ERROR;
                decomposed = nfkd->normalize(icu::UnicodeString(UChar32(c)), s);
                // A code point that fails to decompose stands for itself.
                if (U_FAILURE(s)) {
                    decomposed = icu::UnicodeString(UChar32(c));
                }
            }
            forEachCodePoint(reinterpret_cast<const char16_t *>(decomposed.getBuffer()), std::size_t(decomposed.length()),
                             [&](char32_t d) {
                                 if (!isCombiningMark(d)) {
                                     appendCodePoint(out, d);
                                 }
                             });
            table[c] = out;
        }
    }
    for (std::size_t i = 0; i < detail::kSpecialRowCount; ++i) {
        table[detail::kSpecialRows[i].codePoint] = detail::kSpecialRows[i].replacement;
    }
    return table;
}

// Initialization of a local static is thread-safe, and the table is not changed afterwards, so
// threads can share it without a lock.
const Table &transliteration() {
    static const Table table = buildTransliteration();
    return table;
}

// Needs only small letters because it is consulted after lower-casing. The values may still carry
// accents, and foldLower passes them on to unaccent.
const std::unordered_map<char32_t, const char16_t *> &serbianLower() {
    static const std::unordered_map<char32_t, const char16_t *> table = {
        {U'а', u"a"}, {U'б', u"b"}, {U'в', u"v"}, {U'г', u"g"},  {U'д', u"d"},  {U'ђ', u"đ"},  {U'е', u"e"}, {U'ж', u"ž"},
        {U'з', u"z"}, {U'и', u"i"}, {U'ј', u"j"}, {U'к', u"k"},  {U'л', u"l"},  {U'љ', u"lj"}, {U'м', u"m"}, {U'н', u"n"},
        {U'њ', u"nj"}, {U'о', u"o"}, {U'п', u"p"}, {U'р', u"r"}, {U'с', u"s"},  {U'т', u"t"},  {U'ћ', u"ć"}, {U'у', u"u"},
        {U'ф', u"f"}, {U'х', u"h"}, {U'ц', u"c"}, {U'ч', u"č"},  {U'џ', u"dž"}, {U'ш', u"š"},
    };
    return table;
}

// Each worker thread (every database connection) keeps its own caches: no locks.
constexpr std::size_t kLowerCacheLimit = 4096;
// A cached -1 relies on the matching tLowerMulti entry, so entries there must not be erased while
// this cache lives. Once the cache holds kLowerCacheLimit entries, further code points are worked
// out again on each call.
thread_local std::unordered_map<char32_t, int32_t> tLowerCache;
thread_local std::unordered_map<char32_t, std::u16string> tLowerMulti;

// The lower case of one code point, or -1 when it is longer than one code point (then
// tLowerMulti holds it).
int32_t lowerRune(char32_t c) {
    if (auto it = tLowerCache.find(c); it != tLowerCache.end()) {
        return it->second;
    }
    int32_t result;
    // The full lower case of U+0130 is i with a combining dot above; this gives the plain i
    // directly and keeps it a single code point.
    if (c == 0x0130) {
        result = 'i';
    } else {
        std::u16string one;
        appendCodePoint(one, c);
        UChar buffer[16];
        UErrorCode status = U_ZERO_ERROR;
        // The code point is lowered without its neighbours, so a capital sigma gives σ even at the
        // end of a word. If the call fails, the code point is kept as it is.
        const int32_t len = u_strToLower(buffer, 16, reinterpret_cast<const UChar *>(one.data()), int32_t(one.size()), "", &status);
        std::u16string lower = U_SUCCESS(status) ? std::u16string(reinterpret_cast<const char16_t *>(buffer), std::size_t(len)) : one;
        int count = 0;
        char32_t single = 0;
        // Counts code points rather than units, so a letter outside the 16-bit range still counts
        // as one.
        forEachCodePoint(lower.data(), lower.size(), [&](char32_t d) {
            ++count;
            single = d;
        });
        if (count == 1) {
            result = int32_t(single);
        } else {
            // The text must be stored before -1 is returned, as fold reads it straight afterwards.
            tLowerMulti[c] = lower;
            result = -1;
        }
    }
    if (tLowerCache.size() < kLowerCacheLimit) {
        tLowerCache.emplace(c, result);
    }
    return result;
}

// Letters whose canonical decomposition is one ASCII letter and combining marks, to that letter.
std::unordered_map<char32_t, char16_t> buildBaseLetters() {
    std::unordered_map<char32_t, char16_t> table;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    // Without the normalizer the table stays empty, and accented letters then pass through
    // unaccent unreduced unless another table has them.
    if (U_FAILURE(status)) {
        return table;
    }
    for (char32_t c = 0x00C0; c <= 0x1EF9; ++c) {
        if (c == 0x01E0 || c == 0x01E1) {
            continue;  // compatibility rows with the same letter
        }
        UErrorCode s = U_ZERO_ERROR;
        const icu::UnicodeString d = nfd->normalize(icu::UnicodeString(UChar32(c)), s);
        // Fewer than two units means there is no letter followed by a mark, as with ø, which has
        // no canonical decomposition.
        if (U_FAILURE(s) || d.length() < 2) {
            continue;
        }
        const char16_t head = char16_t(d.charAt(0));
        // Leaves out letters with a base outside ASCII, such as Greek ά.
        if (!((head >= 'a' && head <= 'z') || (head >= 'A' && head <= 'Z'))) {
            continue;
        }
        bool marksOnly = true;
        // Steps by whole code points and stops at the first one that is not a mark. ế passes,
        // being e followed by two marks.
        for (int32_t i = 1; i < d.length() && marksOnly; i = d.moveIndex32(i, 1)) {
            marksOnly = isCombiningMark(char32_t(d.char32At(i)));
        }
        if (marksOnly) {
            table.emplace(c, head);
        }
    }
    return table;
}

const std::unordered_map<char32_t, char16_t> &baseLetters() {
    static const std::unordered_map<char32_t, char16_t> table = buildBaseLetters();
    return table;
}

}  // namespace

// Lets a test check the size of the table, building it if this is the first use.
std::size_t detail::baseLetterRowCount() { return baseLetters().size(); }

namespace {

// Expects a lower-cased code point. The first rule that applies wins: ASCII, đ, the
// transliteration table, the base letters when accents are stripped, and otherwise the code point
// itself.
void unaccent(std::u16string &out, char32_t c, bool stripAccents) {
    if (c <= 0x7F) {
        out.push_back(char16_t(c));
        return;
    }
    // đ has no canonical decomposition, so the base letter table could not reduce it.
    if (c == 0x0111) {
        out += u"dj";
        return;
    }
    const Table &table = transliteration();
    if (auto it = table.find(c); it != table.end()) {
        out += it->second;
        return;
    }
    if (stripAccents) {
        const auto &base = baseLetters();
        if (auto it = base.find(c); it != base.end()) {
            out.push_back(it->second);
            return;
        }
    }
    appendCodePoint(out, c);
}

// The Latin replacement goes through unaccent as well: ђ becomes đ and then "dj", the same as a
// Latin đ. џ becomes "dž", or "dz" when accents are stripped.
void foldLower(std::u16string &out, char32_t c, bool stripAccents) {
    const auto &serbian = serbianLower();
    if (auto it = serbian.find(c); it != serbian.end()) {
        const std::u16string latin(it->second);
        forEachCodePoint(latin.data(), latin.size(), [&](char32_t d) { unaccent(out, d, stripAccents); });
        return;
    }
    unaccent(out, c, stripAccents);
}

QString fold(const QString &text, bool stripAccents) {
    if (text.isEmpty()) {
        return text;
    }
    std::u16string out;
    // Only a first estimate, since one character can give several: "Straße" grows to "strasse".
    out.reserve(std::size_t(text.size()));
    forEachCodePoint(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()), [&](char32_t c) {
        if (c <= 0x7F) {
            out.push_back(char16_t(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            return;
        }
        const int32_t lower = lowerRune(c);
        if (lower >= 0) {
            foldLower(out, char32_t(lower), stripAccents);
            return;
        }
        // The entry is present because lowerRune has just returned -1 on this same thread.
        const std::u16string multi = tLowerMulti[c];
        forEachCodePoint(multi.data(), multi.size(), [&](char32_t d) { foldLower(out, d, stripAccents); });
    });
    return QString::fromUtf16(out.data(), qsizetype(out.size()));
}

}  // namespace

QString foldForSearch(const QString &text) { return fold(text, false); }

QString normalizeForSearch(const QString &text) { return fold(text, true); }

QString markdownSearchText(const QString &markdown) {
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]\n]*)\]\([^)\n]*\))"));
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]\n]*)\]\([^)\n]*\))"));
    static const QRegularExpression boxesAndRules(QStringLiteral(R"(\[[ xX]\]|:?-{3,}:?)"));
    static const QRegularExpression punctuation(QStringLiteral(R"([#*_~`>|\\]+)"));
    QString text = markdown;
    // Images go before links, because the link pattern also matches the part after "!" and would
    // leave that sign in the text.
    text.replace(image, QStringLiteral("\\1"));
    text.replace(link, QStringLiteral("\\1"));
    // Runs after links, so "[x](url)" keeps its label x instead of being taken for a ticked box.
    // Three or more dashes make a rule, so "a-b" is untouched.
    text.replace(boxesAndRules, QStringLiteral(" "));
    // A run becomes one space, but spaces beside it stay: "**bold** _it_" has three spaces between
    // its words.
    text.replace(punctuation, QStringLiteral(" "));
    return text;
}

// Markup is removed first, so a character that folds to ASCII punctuation is not taken for markup.
QString foldMarkdownForSearch(const QString &text) { return foldForSearch(markdownSearchText(text)); }

}  // namespace vantery::search
