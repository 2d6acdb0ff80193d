#pragma once

#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QString>
#include <algorithm>

namespace vantery {

// Whether a key's text is something that types: judged by code point, since an emoji or any
// character beyond the first plane is a surrogate pair, and neither half is printable alone.
inline bool isPrintableText(const QString &text) {
    if (text.isEmpty()) return false;
    const QList<uint> points = text.toUcs4();
    return std::all_of(points.cbegin(), points.cend(), [](uint cp) { return QChar::isPrint(char32_t(cp)); });
}

}  // namespace vantery
