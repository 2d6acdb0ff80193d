#pragma once

class QWidget;

namespace vantery {

// Whether `widget` has the focus and the user is moving it with the keyboard. Focus a
// click gave, or the window gave at start, draws no ring; the next Tab or arrow key does.
bool focusRingVisible(const QWidget *widget);
// Whether the last input that moved the focus was a key (true) or the pointer (false).
bool keyboardNavigating();
// Starts watching the input: from then on the focused control carries the property
// "focusRing" (true) only while the focus came from the keyboard, and the root style sheet
// draws rings only there. The app's root view calls it once.
void installFocusRings();

}  // namespace vantery
