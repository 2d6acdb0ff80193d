#pragma once

#include <QtGui/QAccessible>
#include <functional>
#include <optional>

class QAbstractButton;
class QString;
class QWidget;

namespace vantery {

// Every button reads as it is now, and its accessible action is its click: a checkable one's
// "Toggle" runs the handlers that listen to clicked(), not only the check mark. Likewise a tab
// bar's tabs: a press is a click, and only the current tab of a focused bar claims the focus. The app's root
// view calls it once; a widget with its own accessible interface keeps it.
void installButtonAccessibility();

// A control's text as read: "&&" is an ampersand, a lone "&" only marks the shortcut letter.
QString withoutMnemonics(const QString &text);

// The role a reader announces for `widget` in place of its own (a heading, a group): a button
// keeps its name and its press, a label its text as its name.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);
std::optional<QAccessible::Role> accessibleRoleOf(const QWidget *widget);

// A widget that is not a button but acts on a click (a tile, a row) reads as a button whose
// Press runs `press`, as the click does; the reader's call has its answer first.
void setAccessiblePress(QWidget *widget, std::function<void()> press);
// A button that shows or hides the part below it: it becomes checkable, checked while the part
// shows, and reads as a button that is expanded or collapsed, whose Press opens or closes it.
void setAccessibleDisclosure(QAbstractButton *button);
// The widget no longer offers a Press (its click does nothing now); its role stays.
void clearAccessiblePress(QWidget *widget);
// A row the keyboard highlights while the focus stays elsewhere (a field's dropdown): it reads as
// selectable, and selected while `current`; becoming current tells the reader unless `tell` is false.
void setAccessibleCurrent(QWidget *widget, bool current, bool tell = true);

}  // namespace vantery
