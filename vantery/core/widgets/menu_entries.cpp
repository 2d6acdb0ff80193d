/*
 * Walks a menu's actions in order and records those with an object name; of two that share a name,
 * the later replaces the earlier.
 */
#include "vantery/core/widgets/menu_entries.h"

#include <QtCore/QJsonArray>
#include <QtWidgets/QMenu>

namespace vantery {

QJsonObject keyedMenuEntries(const QMenu &menu) {
    QJsonObject keys;
    for (QAction *a : menu.actions()) {
        if (a->objectName().isEmpty()) continue;
        const QRect r = menu.actionGeometry(a);
        const QPoint at = menu.mapToGlobal(r.topLeft());
        keys.insert(a->objectName(), QJsonArray{at.x(), at.y(), r.width(), r.height(), a->isEnabled(), a->text()});
    }
    return keys;
}

}  // namespace vantery
