#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {

namespace {
// Characters that take no ink of their own, whatever their class says: the Hangul fillers, the
// braille blank and the musical null notehead (a symbol drawn as nothing).
bool drawsNothing(char32_t c) {
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || c == 0x1D159;
}
}  // namespace

bool hasVisibleText(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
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
                if (drawsNothing(c)) continue;
                return true;
        }
    }
    return false;
}

}  // namespace vantery
