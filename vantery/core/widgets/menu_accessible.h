#pragma once

#include "vantery/core/widgets/reader_gate.h"

class QAccessibleInterface;
class QAction;
class QMenu;
class QWidget;

namespace vantery {

// A screen reader finds the open pop-up windows (menus, the account menu, lists and calendars
// that drop down) under the application, beside its windows: the toolkit leaves them out, so a
// reader walking the app saw none of their entries. A menu's entries read as menu items with
// their names, and an entry's Press does what its click does: the menu closes and the entry is
// chosen (an open exec() returns it), after the reader's call has its answer. An entry that is
// a widget holds that widget. The app's root view calls it once.
void installMenuAccessibility();

// A reader's action on `node` runs no input event: a pop-up that opens from it soon after is
// named after it. Each accessible action of the app's controls calls it.
void notePressedByReader(QAccessibleInterface *node);

// The visible pop-up windows a reader finds under the application, in the toolkit's order.
// Submenus are found below their entry and a combo box's list below the combo box, not here.
QList<QWidget *> readablePopups();

// The menu a reader's entry for `action` belongs to: the open menu holding it, else the first.
QMenu *menuOfEntry(const QAction *action);

}  // namespace vantery
