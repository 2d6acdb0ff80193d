/*
 * Builds sort keys that plain code unit comparison puts in a language's letter order. A name is
 * first turned from Serbian Cyrillic into Latin, then each character becomes a letter followed by
 * a digit: 0 for a plain letter, 1 or 2 for a letter the language places after it. Names with
 * equal keys are left to the tie comparison, which callers apply second.
 */
#include "vantery/core/search/collation.h"

#include <unordered_map>
#include <vector>

#include "vantery/core/search/folding.h"

namespace vantery::search {

namespace {

// Capital Љ, Њ and Џ have no row here because their Latin form depends on the neighbouring
// letters; serbianToLatin looks in digraphs() first. The small ones have a single form and stay in
// this table.
const std::unordered_map<char32_t, const char16_t *> &serbianLatin() {
    static const std::unordered_map<char32_t, const char16_t *> table = {
        {U'а', u"a"},  {U'б', u"b"}, {U'в', u"v"}, {U'г', u"g"}, {U'д', u"d"},  {U'ђ', u"đ"}, {U'е', u"e"},
        {U'ж', u"ž"},  {U'з', u"z"}, {U'и', u"i"}, {U'ј', u"j"}, {U'к', u"k"},  {U'л', u"l"}, {U'љ', u"lj"},
        {U'м', u"m"},  {U'н', u"n"}, {U'њ', u"nj"}, {U'о', u"o"}, {U'п', u"p"}, {U'р', u"r"}, {U'с', u"s"},
        {U'т', u"t"},  {U'ћ', u"ć"}, {U'у', u"u"}, {U'ф', u"f"}, {U'х', u"h"},  {U'ц', u"c"}, {U'ч', u"č"},
        {U'џ', u"dž"}, {U'ш', u"š"}, {U'А', u"A"}, {U'Б', u"B"}, {U'В', u"V"},  {U'Г', u"G"}, {U'Д', u"D"},
        {U'Ђ', u"Đ"},  {U'Е', u"E"}, {U'Ж', u"Ž"}, {U'З', u"Z"}, {U'И', u"I"},  {U'Ј', u"J"}, {U'К', u"K"},
        {U'Л', u"L"},  {U'М', u"M"}, {U'Н', u"N"}, {U'О', u"O"}, {U'П', u"P"},  {U'Р', u"R"}, {U'С', u"S"},
        {U'Т', u"T"},  {U'Ћ', u"Ć"}, {U'У', u"U"}, {U'Ф', u"F"}, {U'Х', u"H"},  {U'Ц', u"C"}, {U'Ч', u"Č"},
        {U'Ш', u"Š"},
    };
    return table;
}

struct Digraph {
    const char16_t *capitals;
    const char16_t *title;
};

const std::unordered_map<char32_t, Digraph> &digraphs() {
    static const std::unordered_map<char32_t, Digraph> table = {
        {U'Љ', {u"LJ", u"Lj"}}, {U'Њ', {u"NJ", u"Nj"}}, {U'Џ', {u"DŽ", u"Dž"}}};
    return table;
}

// Both cases of a letter share one token, so case never changes the key. An unlisted language code
// gets the empty table, and its letters are all reduced by folding.
const std::unordered_map<char32_t, const char *> &tokensFor(const QString &languageCode) {
    static const std::unordered_map<char32_t, const char *> none;
    static const std::unordered_map<char32_t, const char *> es = {{U'ñ', "n1"}, {U'Ñ', "n1"}};
    static const std::unordered_map<char32_t, const char *> sr = {
        {U'č', "c1"}, {U'Č', "c1"}, {U'ć', "c2"}, {U'Ć', "c2"}, {U'đ', "d1"},
        {U'Đ', "d1"}, {U'š', "s1"}, {U'Š', "s1"}, {U'ž', "z1"}, {U'Ž', "z1"}};
    if (languageCode == QLatin1String("es")) return es;
    if (languageCode == QLatin1String("sr")) return sr;
    return none;
}

std::vector<char32_t> codePoints(const QString &text) {
    std::vector<char32_t> out;
    out.reserve(std::size_t(text.size()));
    for (const char32_t c : text.toUcs4()) out.push_back(c);
    return out;
}

// The second test keeps out title case letters such as ǅ, which have a lower case but are not
// their own upper case.
bool isUpperLetter(char32_t c) { return QChar::toLower(c) != c && QChar::toUpper(c) == c; }

void append(QString &out, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

}  // namespace

QString serbianToLatin(const QString &text) {
    const std::vector<char32_t> points = codePoints(text);
    QString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (auto d = digraphs().find(c); d != digraphs().end()) {
            const bool nextUpper = i + 1 < points.size() && isUpperLetter(points[i + 1]);
            const bool prevUpper = i > 0 && isUpperLetter(points[i - 1]);
            const bool nextNotLetter = i + 1 >= points.size() || !QChar::isLetter(points[i + 1]);
            // A following capital gives the all-capitals form: "ЉУБОВ" becomes "LJUBOV". At the
            // end of a word the letter before decides, so "КОЊ" becomes "KONJ", while a lone "Љ"
            // has no capital beside it and becomes "Lj".
            out += QString::fromUtf16(nextUpper || (prevUpper && nextNotLetter) ? d->second.capitals : d->second.title);
            continue;
        }
        if (auto s = serbianLatin().find(c); s != serbianLatin().end()) {
            out += QString::fromUtf16(s->second);
            continue;
        }
        append(out, c);
    }
    return out;
}

QString collationKey(const QString &name, const QString &languageCode) {
    if (name.isEmpty()) return QString();
    const auto &tokens = tokensFor(languageCode);
    QString key;
    key.reserve(name.size() * 2);
    for (const char32_t c : codePoints(serbianToLatin(name))) {
        // Tokens must be tried before folding, which would strip ñ to n and turn đ into "dj",
        // losing the distinction.
        if (auto t = tokens.find(c); t != tokens.end()) {
            key += QLatin1String(t->second);
            continue;
        }
        QString one;
        append(one, c);
        // One character may fold to several letters or to none: ß adds "s0s0", a combining acute
        // adds nothing. The 0 after each letter keeps the pairs aligned, so "n0" sorts before "n1"
        // whatever follows, and both sort before "o0".
        for (const char32_t f : codePoints(normalizeForSearch(one))) {
            append(key, f);
            key += QLatin1Char('0');
        }
    }
    return key;
}

int compareCollatedTies(const QString &a, const QString &b) {
    // In "en", "cafe" and "café" share the key "c0a0f0e0"; the lower-cased texts then put "cafe"
    // first. The result is 0 only for identical names.
    const int lower = QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
    return lower != 0 ? lower : QString::compare(a, b, Qt::CaseSensitive);
}

}  // namespace vantery::search
