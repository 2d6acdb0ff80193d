#pragma once

namespace vantery {

// Every combo box reads as its label with its choice as its value (the toolkit names it by its
// value on this platform), and a choice a reader makes in its open list is kept, as a click on
// the entry keeps it: the list's Toggle or a selection only marks the entry otherwise. The app's
// root view calls it once.
void installComboAccessibility();

}  // namespace vantery
