#pragma once

class QWidget;

namespace vantery {

// From now on Return and Enter press a focused button as Space does (the rail's, a call's
// controls, a header's), where the toolkit leaves them to a dialog's default button only.
// Inside a dialog the dialog's own rule holds (its default button, or none where Enter must be
// inert); check boxes and radio buttons keep Space alone. A held key presses once. Installed
// once for the application.
void installReturnPressesButtons();

// The buttons directly inside `row` (a menu's row of reactions) take the keys as a toolbar's do:
// the row's focus lands on its first button, Left and Right go between them as they are laid
// out, and Return or Space press one. Call it once the buttons are made.
void arrowsBetweenButtons(QWidget *row);

}  // namespace vantery
