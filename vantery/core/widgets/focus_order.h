#pragma once

// The keyboard's way through a screen: the Tab order follows the screen's parts as they are
// laid out, and focus that a hidden control held stays on the same screen.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <initializer_list>

class QWidget;

namespace vantery {

// Puts the focusable controls of `sections` in the Tab order one section after the other, in the
// order given, each section's controls in their own order. A control belongs to the innermost
// section that holds it; null sections are skipped. Controls made later than their screen (a
// header's actions, a rebuilt composer) otherwise join the order at its end.
void orderFocusChain(std::initializer_list<QWidget *> sections);

// Marks a control whose Space or Return leaves the screen it is on (a header's Back): the focus
// is never handed to it when a view changes, or a line typed next would press it.
// Only the Back kit (back_button.h) calls it: tools/back_check fails on any other caller.
void markNavigatesAway(QWidget *control);
bool navigatesAway(const QWidget *control);
// Marks a control whose Space or Return hides or narrows a part of its screen (Hide list, a
// pane's resize handle): no Back, it leaves nothing, but a view change never hands it the keys
// either, or a line typed next would take the part away.
void markHidesAPart(QWidget *control);
// Whether a view change never hands `control` the keys: it navigates away or hides a part.
bool handedNoKeys(const QWidget *control);

// The first control of `view` in the Tab order that takes the focus now and does not navigate
// away; failing that, any such control, in the order of making; else `view` itself when it takes
// the focus; null when none.
QWidget *firstControlIn(QWidget *view);

// Marks the control where typing on its screen goes first (a conversation's composer).
void markTypingControl(QWidget *control);
// The marked typing control of `view` that takes the focus now; else its first control. Null
// when none is there yet.
QWidget *typingControlIn(QWidget *view);
// Whether the focus is in `area` or nowhere in the app (its holder went): a view shown in its
// place takes it.
bool focusWithinOrLost(const QWidget *area);
// `view` came on screen in place of the one that held the focus: the focus goes to its typing
// control, now and once more after the view's first queued building (a composer made late).
// Every change of the screen a branch shows goes through here.
void focusShownView(QWidget *view);
// Where the focus goes when `shown` comes back as what covered it (a page, a sheet) closes: the
// typing control of `shown`, else `opener` (the control that opened the cover) when it is still
// shown in it and does not navigate away, else the first control of `shown`. Null when none.
QWidget *focusAfterClose(const QList<QWidget *> &shown, QWidget *opener, bool orFirstControl = true);

// The control that takes the focus when `hidden` (holding the focus) goes: the nearest visible,
// enabled control that takes Tab focus, looked for in the closest ancestor of `hidden` that has
// one, so that it is on the same screen; one of the class of `focused` (the control that held the
// focus) first; failing that, the closest ancestor that takes the focus itself (a screen holding it
// while it is built again); null when the window has none.
QWidget *focusHeirOf(QWidget *hidden, const QWidget *focused = nullptr);

// Where the focus is on a screen, in terms that outlive the screen being built again: the object
// names on the way from the screen down to the focused control, the control's class, and where it
// was in the window. Empty when the focus is elsewhere.
struct FocusPlace {
    QStringList names;
    QString className;
    QPoint at;
    bool isEmpty() const { return className.isEmpty(); }
};
FocusPlace focusPlaceIn(QWidget *screen);
// The control that stands at `place` on `screen` built again: the one with the same names, when it
// is shown and takes the focus; else, in the deepest named part of the way that is still shown, the
// control nearest to where the focus was, one of the same class first (from one text field to
// another). Null when `screen` shows no control.
QWidget *controlAt(QWidget *screen, const FocusPlace &place);

// The control that had the focus before a cover or a sheet came, to give it back when it goes:
// the same control, or, when its screen was built again meanwhile (a strip rebuilt by the press
// that opened the sheet), the one standing in its place; null when none is shown.
class FocusReturn {
public:
    void take();
    // The control that had the focus before it went into `area`: the focused one when it is
    // outside `area`; when the focus is already inside (a field of a view not yet shown took it
    // as the view was made), the one it came from. Nothing when the focus is nowhere.
    void takeBefore(const QWidget *area);
    // From now on the last few holders of the focus are kept for `takeBefore`. Installed once
    // for the application, as it starts and by the first cover.
    static void keepHistory();
    QWidget *control() const;

private:
    QPointer<QWidget> _control;
    QPointer<QWidget> _window;
    FocusPlace _place;
};

// From now on, a control that hides (a panel closed by a narrower window, a page or strip put
// away) hands the focus to its heir rather than to the next control of the window's Tab order,
// which is often the window's first one (the top search). Installed once for the application.
void keepFocusOnTheScreen();

}  // namespace vantery
