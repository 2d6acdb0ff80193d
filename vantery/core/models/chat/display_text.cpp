#include "vantery/core/models/chat/display_text.h"

#include <optional>

namespace vantery {

namespace {
bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool isBreak(char16_t c) { return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029; }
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
        if (!isBidiControl(qc.unicode())) out.append(qc);
    }
    out.append(QChar(0x2069));
    return out;
}

namespace {
void appendClean(QString &out, QStringView text, bool singleLine) {
    for (const QChar qc : withFewMarks(text)) {
        const char16_t c = qc.unicode();
        if (isBreak(c) || c == '\t') {
            if (singleLine) {
                out.append(QLatin1Char(' '));
            } else if (c == '\n' || c == '\t') {
                out.append(qc);
            }
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c)) continue;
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

QString isolatedKey(QStringView key) { return cleaned(key, true, QChar(0x2066)); }

QString isolateAppText(QStringView text, bool singleLine) { return cleaned(text, singleLine, QChar(0x2068)); }

}  // namespace vantery
