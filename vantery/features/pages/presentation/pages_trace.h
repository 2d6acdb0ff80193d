#pragma once

// With VANTERY_PAGES_TRACE naming a file, the page screens append where their keyed controls
// and painted tree rows are on screen, for the outside-in tests: "<ms> <what> <json>" per
// line, the JSON mapping each key to [x, y, w, h, enabled, text].

#include <QtCore/QString>

class QWidget;
class QMenu;

namespace vantery::pages {

bool pagesTraceOn();
// After the current events: the keyed controls under `root` (and the rows of page trees).
void traceKeyedLater(QWidget *root, const QString &what);
void traceMenuLater(QMenu *menu, const QString &what);
// A line now: `what` with one value.
void traceEvent(const QString &what, const QString &key, const QString &text);

}  // namespace vantery::pages
