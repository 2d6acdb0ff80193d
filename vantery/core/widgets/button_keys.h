#pragma once

namespace vantery {

// From now on Return and Enter press a focused button as Space does (the rail's, a call's
// controls, a header's), where the toolkit leaves them to a dialog's default button only.
// Inside a dialog the dialog's own rule holds (its default button, or none where Enter must be
// inert); check boxes and radio buttons keep Space alone. A held key presses once. Installed
// once for the application.
void installReturnPressesButtons();

}  // namespace vantery
