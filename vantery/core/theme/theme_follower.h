#pragma once

#include <functional>

class QWidget;

namespace vantery {

// Runs `apply` with the theme in force at `widget` now, and again whenever the theme in
// force there changes: when the widget gets its place in a window, is shown, or the window's
// theme changes. Widgets are often built before they have a place in the window, so colours
// taken at construction alone would be those of the default theme.
void followTheme(QWidget *widget, std::function<void(QWidget *)> apply);

// Runs the followers at or below `root` (every window's, when null) whose theme in force changed.
// A switch calls it once the new theme is in place: the events it raises come while the window
// still holds the old one, so a follower that read the theme then would keep the old colours.
void reapplyThemeFollowers(QWidget *root);

}  // namespace vantery
