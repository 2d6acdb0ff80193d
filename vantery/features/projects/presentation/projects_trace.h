#pragma once

// With VANTERY_PROJECTS_TRACE naming a file, the project screens append where their keyed
// controls are on screen, for the outside-in tests: "<ms> <what> <json>" per line, the JSON
// mapping each key to [x, y, w, h, enabled, text].

#include <QtCore/QString>

class QWidget;
class QMenu;

namespace vantery::projects {

bool projectsTraceOn();
// After the current events: the keyed controls under `root`.
void traceKeyedLater(QWidget *root, const QString &what);
// After the current events: the keyed actions of a shown menu.
void traceMenuLater(QMenu *menu, const QString &what);
// Keys a painted view drew itself (rows of a list), written at once.
void traceKeysNow(const QString &what, const class QJsonObject &keys);

}  // namespace vantery::projects
