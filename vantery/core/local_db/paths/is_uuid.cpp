/*
 * Checks the text by length and then position by position, stopping at the first character that
 * does not fit.
 */
#include "vantery/core/local_db/paths/is_uuid.h"

namespace vantery {

namespace {
bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
}  // namespace

bool isUuid(QStringView value) {
    // 8-4-4-4-12 hexadecimal digits.
    if (value.size() != 36) {
        return false;
    }
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? value[i] != QLatin1Char('-') : !isHex(value[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace vantery
