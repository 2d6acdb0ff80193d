#pragma once

#include "vantery/core/theme/color_scheme.h"

class QWidget;

namespace vantery {

// The part of a widget a colour role paints.
enum class RolePart {
    text,   // the text colour
    fill,   // the background
    edge,   // a 1-unit border
    hover,  // the background under the pointer
};

// Gives `widget`'s part the colour of `role` in whatever theme is in force: the root style sheet
// of every theme holds one rule per role and part, so a theme switch recolours the widget
// together with everything else. Widgets outside the kit never write a colour into a sheet.
void setColorRole(QWidget *widget, RolePart part, ColorRole role);
void clearColorRole(QWidget *widget, RolePart part);

// One of the kit's named looks, drawn by the root style sheet from the theme's roles:
// "keycap" (a key of a shortcut), "badge" (a small rounded count or tag), "caption" (small
// muted text), "section-title" (a group's heading), "divider" (a hairline), "danger" (a button
// or text in the error colour), "row-menu" (a menu of 48-pixel rows with their icons), "jump"
// (the pill that goes back to the newest message), and the looks of single screens listed in
// theme.cpp (kScreenLooks).
void setKitLook(QWidget *widget, const char *look);
// A boolean state that a look draws differently ("active" or "dim" of the "field-box" look).
void setKitState(QWidget *widget, const char *state, bool on);

}  // namespace vantery
