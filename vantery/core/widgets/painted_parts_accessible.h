#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QAccessible>
#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QListView;
class QWidget;

namespace vantery {

// What a screen reader needs of a widget that paints its parts itself (tabs, tiles, rows): one
// child per part, named and placed as painted, read afresh each time it is asked.
struct PaintedParts {
    QAccessible::Role role = QAccessible::List;  // the widget's own
    std::function<int(const QWidget &)> count;
    std::function<QString(const QWidget &, int)> name;
    // Where the part is painted, in the widget's coordinates.
    std::function<QRect(const QWidget &, int)> rect;
    std::function<QAccessible::Role(const QWidget &, int)> partRole;  // unset: a button
    std::function<QString(const QWidget &, int)> description;       // unset: none
    // Whether the part is the selected one; unset: the parts are not selectable.
    std::function<bool(const QWidget &, int)> selected;
    // A painted check box ticked for some of what it stands for (a "Select all" of a part
    // selection); unset: none is.
    std::function<bool(const QWidget &, int)> mixed;
    // What a press does, as a click would; unset: no press action. It runs after the reader's
    // call has had its answer, so that a menu or dialog it opens does not hold the call.
    std::function<void(QWidget &, int)> press;
    // Whether the part takes the press; unset: every part does.
    std::function<bool(const QWidget &, int)> pressable;
    // A part that folds what follows it: whether it is open now; unset or none: it does not fold.
    std::function<std::optional<bool>(const QWidget &, int)> expanded;
    // The keyboard's part, which claims the focus in the widget's place while it has it; unset
    // or -1: the widget claims it.
    std::function<int(const QWidget &)> current;
    // Makes a part the keyboard's, as its arrow keys do, and gives the widget the focus: a reader's
    // focus request on the part (GrabFocus). Only parts it returns true for read focusable;
    // unset: only the keyboard's part does, and a reader's request has nothing to run.
    std::function<bool(const QWidget &, int)> takesFocus;
    std::function<void(QWidget &, int)> focus;
    // The widget's own actions beyond the toolkit's, and what running one does.
    std::function<QStringList(const QWidget &)> actions;
    std::function<void(QWidget &, const QString &)> runAction;
    // Buttons painted inside a part (a tile's own star): how many a part has, each one's name,
    // where it is painted (the widget's coordinates) and what its press does, as its click does;
    // unset: parts hold none.
    std::function<int(const QWidget &, int)> innerCount;
    std::function<QString(const QWidget &, int, int)> innerName;
    std::function<QRect(const QWidget &, int, int)> innerRect;
    std::function<void(QWidget &, int, int)> innerPress;
    // Whether an inner button opens a menu: a reader then shows it by ShowMenu, as a menu
    // button's; unset: none does.
    std::function<bool(const QWidget &, int, int)> innerOpensMenu;
    // Whether an inner button takes its press now; unset: each does.
    std::function<bool(const QWidget &, int, int)> innerEnabled;
    // The inner button of a part that the keyboard is on (Tab reaches it), which then claims
    // the focus in its part's place; unset or -1: none.
    std::function<int(const QWidget &, int)> innerCurrent;
};

// The buttons a list view paints on its rows (a row's "⋮", its "Jump"), each read as a button
// inside its row. Rects are in the viewport's coordinates; a press does what the button's click
// does, and a menu opens at the button, not at the pointer.
struct RowButtons {
    std::function<int(const QListView &, int)> count;
    std::function<QString(const QListView &, int, int)> name;
    std::function<QRect(const QListView &, int, int)> rect;
    std::function<bool(const QListView &, int, int)> opensMenu;  // unset: none does
    std::function<bool(const QListView &, int, int)> enabled;    // unset: each is
    std::function<void(QListView &, int, int)> press;
    // Whether the row itself takes a press, and what it does; unset: every enabled row does,
    // as a click on its middle.
    std::function<bool(const QListView &, int)> rowPressable;
    std::function<void(QListView &, int)> pressRow;
    // The row's name; unset: its accessible text, else its display text.
    std::function<QString(const QListView &, int)> rowName;
    // The row's role; unset: a list item.
    std::function<QAccessible::Role(const QListView &, int)> rowRole;
    // The button the keyboard is on: its row and its place in it ({-1, -1}: none), which claims
    // the focus in place of the current row.
    std::function<std::pair<int, int>(const QListView &)> focused;
};

// Widgets whose class (meta-object name, "ns::Class") is `className` show their parts so. The
// first registration of a class holds.
void registerPaintedParts(const char *className, PaintedParts parts);
// Every list view of class `className` (and the classes made from it) reads as its rows: named
// by their accessible text, else their display text, and pressed as a click on the row is.
// `buttons`, when given, are the buttons painted on each row.
void registerListViewRows(const char *className, RowButtons buttons = {});

// The key that opens the menu of what has the keyboard: the context-menu key, or Shift+F10.
bool isContextMenuKey(const QKeyEvent &event);

// Tells a screen reader that the parts of `widget` changed (their number, names or selection).
void paintedPartsChanged(QWidget *widget);
// Tells a screen reader that the keyboard moved to another part of `widget` (its `current`): a
// focus event naming that part, while the widget has the focus. A widget taking the focus names
// its keyboard's part by itself.
void paintedPartFocused(QWidget *widget);

}  // namespace vantery
