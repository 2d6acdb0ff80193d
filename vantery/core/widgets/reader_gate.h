#pragma once

// The one gate in front of everything an assistive technology does to the app: a press or any
// other action, text set, typed, cut, pasted or deleted, a value set, a selection made, the focus
// taken. It lets through only what a person could do with the mouse now: to a control that is
// shown (it and every widget it lies in), of some size, not lying whole under a view stacked over
// it, some of it in sight (not scrolled out of its area), enabled, and not behind a modal dialog. Reading stays open to everything. On the reader's
// bus it also checks every call's arguments against the node: an index inside the children, the
// actions or the selections, an offset inside the text, a text no longer than the field takes.

#include <QtCore/QString>

class QAccessibleInterface;
class QWidget;

namespace vantery {

// Whether a reader's action may reach `widget` now, as a click could.
bool readerMayAct(const QWidget *widget);

// Whether what shows of `widget` lies whole under a view stacked over it (or over a widget it
// lies in) that paints all it covers: a person sees nothing of it, and a reader reads it so.
bool readerCoveredWhole(const QWidget *widget);

// Before a reader's action on `node`: a control scrolled out of its scroll area (one a click could
// reach once in sight) is scrolled into view, as a keyboard focus change does. Whatever is not in
// sight otherwise stays refused.
void bringIntoSight(QAccessibleInterface *node);

// Whether a reader's action on `node` may run: the node is neither hidden nor disabled, and the
// widget it is (or is drawn in, or the menu holding its entry) passes readerMayAct.
bool readerMayActOn(QAccessibleInterface *node);

// Whether a reader's call `member` of the AT-SPI interface `interfaceName` only reads. Properties
// are read by "Get" followed by their name and set by "Set" followed by it. Whatever is not known
// to only read passes the gate, so that a call the toolkit adds later is not let by.
bool readerCallOnlyReads(const QString &interfaceName, const QString &member);

// The most characters a reader may leave in `field` by writing, inserting or pasting, as a paste
// is cut there. A line field's own limit is its maxLength; a field that says none takes
// kReaderTextCeiling.
void setReaderTextLimit(QWidget *field, int limit);
int readerTextLimit(const QWidget *field);
inline constexpr int kReaderTextCeiling = 32767;

// Puts the gate in front of the toolkit's AT-SPI bridge, now and whenever assistive technologies
// are turned on later. The app's root view calls it once.
void installReaderGate();

// Whether the gate stands in front of the toolkit's bridge now (false while no reader is on).
bool readerGateInstalled();

}  // namespace vantery
