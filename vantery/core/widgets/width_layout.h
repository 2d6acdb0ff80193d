#pragma once

// A view laid out again for a new window width (parts hidden, shown, moved or made anew) runs the
// change through relayoutForWidth. What holds the keys in it keeps them, and an editor open in it
// stays open: the layout moves the editor rather than making it again, and one it deletes is logged.

#include <QtCore/QList>
#include <functional>

class QWidget;

namespace vantery {

// Runs `relayout` on `view`: the control that held the keys in it has them again afterwards when
// it is still shown; keys typed into a text field meanwhile wait and go to that field or its twin
// of the same identity (fieldIdentity), never to another field or a button; a part marked as an
// open editor that the change deleted is logged and counted as closed (one hidden goes on in the
// view shown in its place).
void relayoutForWidth(QWidget *view, const std::function<void()> &relayout);

// `editor` is open for typing (a page being edited, a reply under a card) or no longer.
void markOpenEditor(QWidget *editor, bool open);
bool isOpenEditor(const QWidget *widget);
// The editors open now, oldest first. A view made for the new width in place of another (a
// conversation on its own page when the list and detail no longer fit) takes the open editor
// of what it shows from the view it replaces.
QList<QWidget *> openEditorsNow();

// Takes `part` out of the layout about to be cleared, into `view` and hidden, for the new layout
// to place again; `part` itself when done, null when there is none.
template <class T>
T *keepAcrossLayouts(T *part, QWidget *view);
QWidget *keepWidgetAcrossLayouts(QWidget *part, QWidget *view);
template <class T>
T *keepAcrossLayouts(T *part, QWidget *view) {
    return static_cast<T *>(keepWidgetAcrossLayouts(part, view));
}

// Whether keys typed now wait for the field typed in (or its twin) while a width change rebuilds.
bool widthChangeHoldsKeys();

// How many open editors a width change closed since the app started.
int editorsClosedByWidth();

}  // namespace vantery
