#include "vantery/core/models/chat/display_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {

namespace {
bool isMark(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing;
}
// Takes no glyph of its own, so marks after it are drawn on the letter before it.
bool carriesMarksOn(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return k == QChar::Other_Format || k == QChar::Other_Control || k == QChar::Other_NotAssigned ||
           QChar::isNonCharacter(c);
}
}  // namespace

QString withFewMarks(QStringView text) {
    QString out;
    out.reserve(text.size());
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        // A format character (a joiner, a zero-width space) or a control between two groups of
        // marks sits on nothing: the marks after it stack on the same letter, so the run goes on.
        const bool mark = isMark(c);
        if (mark) {
            ++run;
        } else if (!carriesMarksOn(c)) {
            run = 0;
        }
        if (!mark || run <= kMostMarksPerLetter) {
            out.append(text[i]);
            if (pair) out.append(text[i + 1]);
        }
        if (pair) ++i;
    }
    return out;
}

QString withInertOverrides(QStringView text) {
    QString out = text.toString();
    for (QChar &c : out) {
        if (c.unicode() >= 0x202A && c.unicode() <= 0x202E) c = QChar(0x2060);
    }
    return out;
}

QString isolated(QStringView text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(QChar(0x2068));
    for (const QChar qc : withFewMarks(text)) {
        if (!isDirectionControl(qc.unicode())) out.append(qc);
    }
    out.append(QChar(0x2069));
    return out;
}

namespace {
void appendClean(QString &out, QStringView text, bool singleLine) {
    for (const QChar qc : withFewMarks(text)) {
        const char16_t c = qc.unicode();
        if (isLineBreak(c) || c == '\t') {
            if (singleLine) {
                out.append(QLatin1Char(' '));
            } else if (c == '\n' || c == '\t') {
                out.append(qc);
            }
            continue;
        }
        if (isControlCharacter(c) || isDirectionControl(c)) continue;
        out.append(qc);
    }
}

// The cleaned text between `open` (an isolate, or none) and its POP DIRECTIONAL ISOLATE.
QString cleaned(QStringView text, bool singleLine, std::optional<QChar> open) {
    QString out;
    out.reserve(text.size() + 2);
    if (open) out.append(*open);
    appendClean(out, text, singleLine);
    if (open) out.append(QChar(0x2069));
    return out;
}
}  // namespace

QString singleLineText(QStringView text) { return cleaned(text, true, std::nullopt); }

int columnsOf(char32_t c) {
    if (isMark(c) || isInvisible(c)) return 0;
    // The Unicode data's own widths: East Asian wide and fullwidth characters, and every
    // character drawn as an emoji by default, take two columns.
    const int width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    const bool wide = width == U_EA_WIDE || width == U_EA_FULLWIDTH || u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION);
    return wide ? 2 : 1;
}

namespace {
constexpr qsizetype kLongestJoin = 16;  // code units: a subdivision flag's tags and their cancel
}  // namespace

QString shownLine(QStringView text, int columns) {
    const QString clean = singleLineText(text);
    QString out;
    out.reserve(clean.size());
    QString invisibles;  // between two visible characters they stay (joiners, a flag's tags)
    qsizetype run = -1;  // code units of the invisible run being read (marks in it included), -1 outside one
    bool gap = false;
    int used = 0;
    qsizetype cut = -1;  // where the ellipsis goes once the line is too long
    for (qsizetype i = 0; i < clean.size(); ++i) {
        char32_t c = clean[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < clean.size() && clean[i + 1].isLowSurrogate();
        if (pair) c = QChar::surrogateToUcs4(clean[i], clean[i + 1]);
        const QStringView unit = QStringView(clean).sliced(i, pair ? 2 : 1);
        if (pair) ++i;
        if (isBlank(c) || c == ' ') {
            gap = !out.isEmpty();
            invisibles.clear();
            run = -1;
            continue;
        }
        // A mark on an invisible character sits on nothing: it is part of the run, however the
        // run interleaves them, so marks cannot split padding into short runs that each stay.
        if (isInvisible(c) || (run >= 0 && isMark(c))) {
            // Between two visible characters a short run stays (an emoji's joiner, a flag's tags, a
            // break hint); a longer one is padding and goes whole.
            run = std::max<qsizetype>(run, 0) + unit.size();
            if (!out.isEmpty() && !gap) invisibles.append(unit);
            continue;
        }
        if (run > kLongestJoin) invisibles.clear();
        run = -1;
        const int width = columnsOf(c);
        // The ellipsis takes one column: the last place it still fits.
        if (cut < 0 && width > 0 && used + (gap ? 1 : 0) + width > columns - 1) cut = out.size();
        if (gap) out.append(QLatin1Char(' '));
        out.append(invisibles);
        out.append(unit);
        invisibles.clear();
        used += (gap ? 1 : 0) + width;
        gap = false;
        if (used > columns) break;
    }
    // A subdivision flag's tags end with their cancel tag: at the line's end they stay too.
    if (run > 0 && run <= kLongestJoin && invisibles.endsWith(QString::fromUcs4(U"\U000E007F", 1))) out.append(invisibles);
    if (used <= columns) return out;
    out.truncate(cut);
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out + QChar(0x2026);
}

QStringList shownPieces(const QStringList &pieces) {
    const auto blank = [](QChar c) { return c == u' ' || isBlank(c.unicode()); };
    QStringList out;
    out.reserve(pieces.size());
    bool gap = false;  // a blank ended what came before
    bool any = false;  // something shows before this piece
    for (const QString &piece : pieces) {
        const QString clean = singleLineText(piece);
        const QString line = shownLine(piece, std::numeric_limits<int>::max() / 2);
        if (line.isEmpty()) {
            gap = gap || std::any_of(clean.begin(), clean.end(), blank);
            out << QString();
            continue;
        }
        const bool lead = !clean.isEmpty() && blank(clean.front());
        out << ((gap || lead) && any ? QStringLiteral(" ") + line : line);
        any = true;
        gap = !clean.isEmpty() && blank(clean.back());
    }
    return out;
}

QString isolatedName(QStringView name) { return QChar(0x2068) + shownLine(name, kLongestShownColumns) + QChar(0x2069); }

QString isolatedName(QStringView name, QStringView fallback) {
    const QString line = shownLine(name, kLongestShownColumns);
    return QChar(0x2068) + (hasVisibleText(line) ? line : fallback.toString()) + QChar(0x2069);
}

ShownText shownText(QStringView text, QStringView fallback, int columns) {
    const QString line = shownLine(text, columns);
    return ShownText(hasVisibleText(line) ? line : fallback.toString());
}

ShownText shownIsolated(QStringView text, QStringView fallback) { return ShownText(isolatedName(text, fallback)); }

QString memberLine(const MemberText &text, QStringView fallback, int columns) {
    const QString line = shownLine(text.written(), columns);
    return hasVisibleText(line) ? line : fallback.toString();
}

qsizetype extensionStart(QStringView line) {
    const qsizetype dot = line.lastIndexOf(u'.');
    const qsizetype length = line.size() - dot - 1;
    if (dot <= 0 || length < 1 || length > 16 || line.sliced(dot + 1).contains(u' ')) return -1;
    return dot;
}

ShownText shownFileLine(const MemberText &name, QStringView fallback) {
    // Uncut here: the painter cuts to its width, keeping the extension.
    const QString line = shownLine(name.written(), std::numeric_limits<int>::max() / 2);
    if (!hasVisibleText(line)) return ShownText(fallback.toString());
    if (line.size() <= kLongestFileNameUnits) return ShownText(line);
    const qsizetype ext = extensionStart(line);
    const QString tail = ext > 0 ? line.sliced(ext) : QString();
    QString head = line.left(kLongestFileNameUnits - tail.size() - 1);
    if (!head.isEmpty() && head.back().isHighSurrogate()) head.chop(1);
    return ShownText(head + QChar(0x2026) + tail);
}

QString isolatedKey(QStringView key) { return cleaned(key, true, QChar(0x2066)); }

QString isolateAppText(QStringView text, bool singleLine) { return cleaned(text, singleLine, QChar(0x2068)); }

}  // namespace vantery
