#include "vantery/core/models/chat/visible_text.h"

#include <limits>

#include "vantery/core/models/chat/display_text.h"

namespace vantery {

QString accessibleText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '\n' || c == '\t') {
            out.append(qc);
        } else if (isLineBreak(c)) {
            out.append(QLatin1Char('\n'));
        } else if (isControlCharacter(c) || isDirectionControl(c)) {
            continue;
        } else {
            out.append(qc);
        }
    }
    return out;
}

QString readerName(QStringView text) {
    // Uncut: a reader hears the whole name; only the eye needs it short.
    return shownLine(text, std::numeric_limits<int>::max() / 2);
}

QString windowTitleText(QStringView text) {
    // A whole title: the names in it were cut where they were joined.
    const QString line = shownLine(text, kWindowTitleColumns);
    return hasVisibleText(line) ? line : QStringLiteral("Vantery");
}

}  // namespace vantery
