#pragma once

// With VANTERY_PROJECTS_TRACE naming a file, the item screens append where their keyed
// controls are ("<ms> <what> <json>", each key to [x, y, w, h, enabled, text]), for the
// outside-in tests.

#include <QtCore/QString>

class QWidget;
class QAbstractItemView;
class QMenu;

namespace vantery::work {

// The router's location as the card host saw it, with the screen shown in `owner` under the card.
void traceItemAddress(const QString &location, const QWidget *owner);
// After the menu shows: its keyed rows.
void traceMenuRowsLater(QMenu *menu, const QString &what);
void traceItemKeysLater(QWidget *root, const QString &what);
// The keys of the whole item screen a section sits in ("work-item"), as the screen traces them.
void traceItemScreenLater(QWidget *section);
// After the current events: the rows of a picker's list under their keys (item data role).
void traceItemRowsLater(QAbstractItemView *list, int keyRole, const QString &what);

}  // namespace vantery::work
