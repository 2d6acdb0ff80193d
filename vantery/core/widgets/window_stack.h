#pragma once

// The app's top-level windows as they are stacked on the screen, for the questions of what lies
// over what: a control under another window of the app is not what a click there reaches.

#include <QtCore/QRect>

class QWidget;

namespace vantery {

// Whether `area` (in global coordinates) lies whole under a shown top-level window of the app
// stacked above `window`. Windows that let input through (a toast's) cover nothing; `onlyOpaque`
// leaves out translucent ones too.
bool coveredByAnotherWindow(const QWidget *window, const QRect &area, bool onlyOpaque = false);

// Whether `above` is stacked over `below` on the screen: the X server's stack where there is one,
// else a window opened over the other, a popup or the active window over the rest.
bool stackedAbove(const QWidget *above, const QWidget *below);

}  // namespace vantery
