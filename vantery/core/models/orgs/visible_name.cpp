/*
 * Sorts single code points into classes (direction controls, breaks, controls, blanks, invisible
 * ones) and decides from Unicode categories whether a whole text shows anything. The predicates
 * build on each other, so a character added to one list also moves in the classes that call it.
 */
#include "vantery/core/models/orgs/visible_name.h"

#include <QtCore/QChar>

namespace vantery {

bool isDirectionControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// LF to CR and NEL lie inside these ranges, so breaks are taken out again, as is the tab.
bool isControlCharacter(char32_t c) { return (c < 0x20 || (c >= 0x7F && c <= 0x9F)) && c != '\t' && !isLineBreak(c); }

bool drawsNothing(char32_t c) {
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || c == 0x1D159;
}

bool isBlank(char32_t c) { return c == '\t' || QChar::category(c) == QChar::Separator_Space || drawsNothing(c); }

// Direction controls are format characters too; leaving them out keeps the two classes apart.
bool isInvisible(char32_t c) {
    return (QChar::category(c) == QChar::Other_Format && !isDirectionControl(c)) || QChar::isNonCharacter(c);
}

bool hasVisibleText(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // Characters above U+FFFF arrive as two units: 0xD834 0xDD59 is U+1D159, which
        // drawsNothing knows only as one code point. An unpaired half stays as it is and counts as
        // a surrogate, so not visible.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::category(c)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Other_Surrogate:
            case QChar::Other_PrivateUse:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Space:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
            // Marks sit on a letter; with none they draw on nothing (or a dotted circle).
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Mark_Enclosing:
                continue;
            default:
                // The Hangul fillers are letters by category and would otherwise pass as visible.
                if (drawsNothing(c)) continue;
                return true;
        }
    }
    return false;
}

}  // namespace vantery
