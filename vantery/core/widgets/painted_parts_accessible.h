#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QAccessible>
#include <functional>
#include <optional>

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
    // What a press does, as a click would; unset: no press action.
    std::function<void(QWidget &, int)> press;
};

// Widgets whose class (meta-object name, "ns::Class") is `className` show their parts so. The
// first registration of a class holds.
void registerPaintedParts(const char *className, PaintedParts parts);
// Tells a screen reader that the parts of `widget` changed (their number, names or selection).
void paintedPartsChanged(QWidget *widget);

}  // namespace vantery
