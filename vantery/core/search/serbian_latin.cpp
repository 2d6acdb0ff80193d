/*
 * Converts text one code point at a time: the three capitals that become two Latin letters are
 * settled by their neighbours, and the rest by a table lookup. Characters in neither table are
 * copied unchanged.
 */
#include "vantery/core/search/serbian_latin.h"

#include <QtCore/QHash>
#include <QtCore/QList>

namespace vantery::search {
namespace {

// The Latin side is a string because some letters, such as "љ", become two.
struct LatinRow {
    char32_t cyrillic;
    const char16_t *latin;
};

// Lower-case letters, then the upper-case ones whose Latin form is one letter.
constexpr LatinRow kSerbianRows[] = {
    {U'а', u"a"},  {U'б', u"b"}, {U'в', u"v"},  {U'г', u"g"},  {U'д', u"d"}, {U'ђ', u"đ"},  {U'е', u"e"},
    {U'ж', u"ž"},  {U'з', u"z"}, {U'и', u"i"},  {U'ј', u"j"},  {U'к', u"k"}, {U'л', u"l"},  {U'љ', u"lj"},
    {U'м', u"m"},  {U'н', u"n"}, {U'њ', u"nj"}, {U'о', u"o"},  {U'п', u"p"}, {U'р', u"r"},  {U'с', u"s"},
    {U'т', u"t"},  {U'ћ', u"ć"}, {U'у', u"u"},  {U'ф', u"f"},  {U'х', u"h"}, {U'ц', u"c"},  {U'ч', u"č"},
    {U'џ', u"dž"}, {U'ш', u"š"}, {U'А', u"A"},  {U'Б', u"B"},  {U'В', u"V"}, {U'Г', u"G"},  {U'Д', u"D"},
    {U'Ђ', u"Đ"},  {U'Е', u"E"}, {U'Ж', u"Ž"},  {U'З', u"Z"},  {U'И', u"I"}, {U'Ј', u"J"},  {U'К', u"K"},
    {U'Л', u"L"},  {U'М', u"M"}, {U'Н', u"N"},  {U'О', u"O"},  {U'П', u"P"}, {U'Р', u"R"},  {U'С', u"S"},
    {U'Т', u"T"},  {U'Ћ', u"Ć"}, {U'У', u"U"},  {U'Ф', u"F"},  {U'Х', u"H"}, {U'Ц', u"C"},  {U'Ч', u"Č"},
    {U'Ш', u"Š"},
};

struct Digraph {
    char32_t cyrillic;
    const char16_t *capitals;
    const char16_t *title;
};

constexpr Digraph kDigraphs[] = {{U'Љ', u"LJ", u"Lj"}, {U'Њ', u"NJ", u"Nj"}, {U'Џ', u"DŽ", u"Dž"}};

// A character without case, such as a digit, equals its own lower case and is refused. The second
// test refuses title-case letters.
bool isUpperLetter(char32_t c) { return QChar::toLower(c) != c && QChar::toUpper(c) == c; }

// Built on the first call and then shared.
const QHash<char32_t, QString> &serbianRows() {
    static const QHash<char32_t, QString> rows = [] {
        QHash<char32_t, QString> h;
        for (const LatinRow &row : kSerbianRows) h.insert(row.cyrillic, QString::fromUtf16(row.latin));
        return h;
    }();
    return rows;
}

}  // namespace

QString serbianToLatin(const QString &text) {
    // Code points rather than UTF-16 units, so that the neighbours looked at below are whole
    // characters.
    const QList<uint> points = text.toUcs4();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        const Digraph *digraph = nullptr;
        for (const Digraph &d : kDigraphs)
            if (d.cyrillic == c) digraph = &d;
        if (digraph) {
            const bool hasNext = i + 1 < points.size();
            const bool nextUpper = hasNext && isUpperLetter(points[i + 1]);
            const bool prevUpper = i > 0 && isUpperLetter(points[i - 1]);
            const bool nextNoLetter = !hasNext || !QChar::isLetter(points[i + 1]);
            // An upper-case letter after it is enough: "ЉУБОВ" gives "LJUBOV". At the end of a
            // word the letter before decides: "МЏ." gives "MDŽ.". In "ЕП Џ" the character before
            // is a space, so the result is "Dž".
            const bool capitals = nextUpper || (prevUpper && nextNoLetter);
            out += QString::fromUtf16(capitals ? digraph->capitals : digraph->title);
            continue;
        }
        const auto row = serbianRows().constFind(c);
        if (row != serbianRows().constEnd())
            out += *row;
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace vantery::search
