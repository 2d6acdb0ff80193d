#pragma once

class QWidget;

namespace vantery {

// Whether `widget` has the focus and the user is moving it with the keyboard. Focus a
// click gave, or the window gave at start, draws no ring; the next Tab or arrow key does.
bool focusRingVisible(const QWidget *widget);
// Whether the last input that moved the focus was a key (true) or the pointer (false).
bool keyboardNavigating();

}  // namespace vantery
