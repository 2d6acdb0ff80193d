#pragma once

// What of a text someone else wrote can be seen or heard.

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace vantery {

// A text for assistive technology: control characters (NUL and the like, which cut a text short
// on the way to a screen reader) and bidi controls dropped; line breaks become line feeds.
QString accessibleText(QStringView text);
// A window's title, which the desktop draws: the same, on one line (a name in it cannot turn the
// whole title around there).
QString windowTitleText(QStringView text);
// Whether a name shows anything: false when it is only spaces, controls, format characters
// (zero-width spaces, joiners, bidi controls) and marks with nothing to sit on.
bool hasVisibleText(QStringView text);

}  // namespace vantery
