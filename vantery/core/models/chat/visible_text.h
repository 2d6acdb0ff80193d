#pragma once

// What of a text someone else wrote can be seen or heard.

#include <QtCore/QString>
#include <QtCore/QStringView>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/orgs/visible_name.h"

namespace vantery {

// A text for assistive technology: control characters (NUL and the like, which cut a text short
// on the way to a screen reader) and bidi controls dropped; line breaks become line feeds.
QString accessibleText(QStringView text);
// A name for assistive technology (a row's, a button's, a part's): one line as shownLine makes it
// (no break, tab or padding a reader would speak or lay out as lines), and never cut.
QString readerName(QStringView text);
template <MemberTextType M>
inline QString readerName(const M &text) {
    return readerName(QStringView(text.written()));
}
// A window's title, which the desktop draws: on one line as shownLine makes it (a name in it cannot
// turn the whole title around there, nor push the rest out with blanks), and never empty.
inline constexpr int kWindowTitleColumns = 160;
QString windowTitleText(QStringView text);

}  // namespace vantery
