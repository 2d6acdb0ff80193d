#pragma once

class QWindow;

namespace vantery {

// On X11 a window manager places a new window itself, and tells the app where in a configure
// event of its own. Under load the toolkit can keep the place it asked for instead (a dialog at
// (0, 0) while it is shown at (360, 24)), and every pop-up the window places from then on (a
// combo box's list, a button's menu, a tooltip, a completer) opens that far from its control.
// Each top-level window is checked against the X server's record when it is first shown and
// whenever it becomes active. Nothing is done on other platforms, nor when the places agree.
void installWindowPlacementCheck();

// Tells the toolkit where the X server holds `window`, without moving it, when the toolkit's
// record differs; whether it differed. False on other platforms and for windows not yet shown.
bool correctWindowPlacement(QWindow *window);

}  // namespace vantery
