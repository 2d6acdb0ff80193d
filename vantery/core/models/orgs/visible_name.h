#pragma once

// Whether a name someone chose shows anything at all.

#include <QtCore/QStringView>

namespace vantery {

// False when the text is only spaces, controls, format characters (zero-width spaces, joiners,
// bidi controls), marks with nothing to sit on and blank-looking letters.
bool hasVisibleText(QStringView text);

}  // namespace vantery
