#pragma once

// Where a menu's keyed entries are on screen, for the traces the outside-in tests read: each
// entry's object name to [x, y, w, h, enabled, text].

#include <QtCore/QJsonObject>

class QMenu;

namespace vantery {

QJsonObject keyedMenuEntries(const QMenu &menu);

}  // namespace vantery
