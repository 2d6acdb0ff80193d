#include "vantery/core/models/chat/display_text.h"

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

QString isolateAppText(QStringView text, bool singleLine) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(QChar(0x2068));
    for (const QChar qc : withFewMarks(text)) {
        const char16_t c = qc.unicode();
        if (isBreak(c)) {
            if (singleLine) {
                out.append(QLatin1Char(' '));
            } else if (c == '\n') {
                out.append(qc);
            }
            continue;
        }
        if (c < 0x20 && c != '\t') {
            continue;
        }
        if ((c >= 0x7F && c <= 0x9F) || isBidiControl(c)) {
            continue;
        }
        out.append(qc);
    }
    out.append(QChar(0x2069));
    return out;
}

}  // namespace vantery
