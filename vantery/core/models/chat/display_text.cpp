#include "vantery/core/models/chat/display_text.h"

#include <optional>

#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {

namespace {
bool isMark(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing;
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
        run = isMark(c) ? run + 1 : 0;
        if (run <= kMostMarksPerLetter) {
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

namespace {
// Columns a character takes on a line: East Asian wide and fullwidth characters and the emoji
// take two, marks and invisible characters none.
int columnsOf(char32_t c) {
    if (isMark(c) || isInvisible(c)) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}
}  // namespace

namespace {
constexpr qsizetype kLongestJoin = 16;  // code units: a subdivision flag's tags and their cancel
}  // namespace

QString shownLine(QStringView text, int columns) {
    const QString clean = singleLineText(text);
    QString out;
    out.reserve(clean.size());
    QString invisibles;  // between two visible characters they stay (joiners, a flag's tags)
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
            continue;
        }
        if (isInvisible(c)) {
            // Between two visible characters a short run stays (an emoji's joiner, a flag's tags, a
            // break hint); a longer one is padding and goes.
            if (!out.isEmpty() && !gap && invisibles.size() < kLongestJoin) invisibles.append(unit);
            continue;
        }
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
    if (used <= columns) return out;
    out.truncate(cut);
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out + QChar(0x2026);
}

QString isolatedName(QStringView name) { return QChar(0x2068) + shownLine(name, kLongestShownColumns) + QChar(0x2069); }

QString isolatedName(QStringView name, QStringView fallback) {
    const QString line = shownLine(name, kLongestShownColumns);
    return QChar(0x2068) + (hasVisibleText(line) ? line : fallback.toString()) + QChar(0x2069);
}

QString memberLine(const MemberText &text, QStringView fallback, int columns) {
    const QString line = shownLine(text.written(), columns);
    return hasVisibleText(line) ? line : fallback.toString();
}

QString isolatedKey(QStringView key) { return cleaned(key, true, QChar(0x2066)); }

QString isolateAppText(QStringView text, bool singleLine) { return cleaned(text, singleLine, QChar(0x2068)); }

}  // namespace vantery
