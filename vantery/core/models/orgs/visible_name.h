#pragma once

// Whether a name someone chose shows anything at all: the one rule the app and the stand-in
// both keep.

#include <QtCore/QStringView>

namespace vantery {

// False when the text is only spaces, controls, format characters (zero-width spaces, joiners,
// bidi controls), private-use and unassigned characters, combining marks (with nothing to sit
// on) and characters that draw nothing (the Hangul fillers, the braille blank, the musical null
// notehead).
bool hasVisibleText(QStringView text);

}  // namespace vantery
