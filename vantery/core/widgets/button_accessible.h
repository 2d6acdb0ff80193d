#pragma once

namespace vantery {

// Every button reads as it is now, and its accessible action is its click: a checkable one's
// "Toggle" runs the handlers that listen to clicked(), not only the check mark. The app's root
// view calls it once; a widget with its own accessible interface keeps it. A tab bar's tabs are
// its parts: the current one selected, the focus the bar's alone.
void installButtonAccessibility();

}  // namespace vantery
