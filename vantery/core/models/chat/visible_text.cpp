#include "vantery/core/models/chat/visible_text.h"

namespace vantery {

namespace {
bool isDirectionControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool isLineBreak(char16_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
}  // namespace

QString accessibleText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '\n' || c == '\t') {
            out.append(qc);
        } else if (isLineBreak(c)) {
            out.append(QLatin1Char('\n'));
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isDirectionControl(c)) {
            continue;
        } else {
            out.append(qc);
        }
    }
    return out;
}

QString windowTitleText(QStringView text) {
    QString out = accessibleText(text);
    out.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

}  // namespace vantery
