#pragma once

// The keycodes this app's own passive grabs use (the stop hot key's): the injector never gives
// one of them another symbol, or the grab would take a key it was not made for and miss its own.

#include <set>

namespace vantery::remote_input {

std::set<int> appGrabbedKeycodes();
void setAppGrabbedKeycodes(std::set<int> keycodes);

// The spare keycodes text has borrowed for now: a symbol on one of them is not the layout's.
std::set<int> appBorrowedKeycodes();
void setAppBorrowedKeycodes(std::set<int> keycodes);

}  // namespace vantery::remote_input
