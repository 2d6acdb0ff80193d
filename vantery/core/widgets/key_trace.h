#pragma once

// With the environment variable `variable` naming a file (relative names are under HOME),
// screens append where their keyed controls are on screen, for the outside-in tests:
// "<ms> <what> <json>" per line, the JSON mapping each key to [x, y, w, h, enabled, text] and,
// for a checkable button, whether it is checked.
// Off, and free, without the variable.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <functional>

class QWidget;

namespace vantery {

// Runs `trace` with `root` 50 ms on and behind the events posted by then, while `root` lives: a
// layout shows a widget added under a shown parent only when its posted show runs, and timers due
// in the same pass as the change (a busy machine) would trace before it and leave the widget out.
void traceWhenLaidOut(QWidget *root, std::function<void(QWidget &root)> trace);
// After the current events and those already posted: the visible controls under `root` whose
// object name `keep` takes; a `root` not shown by then is traced once it shows.
void traceKeys(QWidget *root, const QString &what, const char *variable, std::function<bool(const QString &)> keep);
// Runs `trace` again each time the window `window` moves, once per `what` (with the variable
// set only): a window manager may place a new window after Qt first reported where it is, and a
// trace taken before that points beside the controls.
void retraceWhenMoved(QWidget *window, const QString &what, const char *variable, std::function<void()> trace);
// At once: one line of keys given by the caller.
void traceLine(const char *variable, const QString &what, const QJsonObject &keys);

}  // namespace vantery
