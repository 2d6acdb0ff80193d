#pragma once

class QObject;

namespace vantery {

// Whether `object` lies in a dialog of the toolkit's own making (a file, colour or font dialog):
// its widgets are the toolkit's to lay out, restyle, reparent and delete. The app's app-wide
// rules (event filters on the application) change nothing in it: a splitter there takes any
// child widget for a pane of its own, and a widget moved in or out of it while it lays itself
// out again was listed twice and deleted twice.
bool inToolkitDialog(const QObject *object);

}  // namespace vantery
