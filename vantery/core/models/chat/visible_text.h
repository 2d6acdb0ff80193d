#pragma once

// What of a text someone else wrote can be seen or heard.

#include <QtCore/QString>
#include <QtCore/QStringView>

#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {

// A text for assistive technology: control characters (NUL and the like, which cut a text short
// on the way to a screen reader) and bidi controls dropped; line breaks become line feeds.
QString accessibleText(QStringView text);
// A window's title, which the desktop draws: the same, on one line (a name in it cannot turn the
// whole title around there).
QString windowTitleText(QStringView text);

}  // namespace vantery
