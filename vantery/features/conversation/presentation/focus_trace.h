#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <functional>

class QIODevice;
class QWidget;

namespace vantery {

// Calls `moved` whenever the watched widget or one it sits in moves or changes size, or is put
// into another parent: a widget's geometry is relative to its parent, so a parent that moves
// moves it on the screen without an event of its own (and a moved widget may be copied on the
// screen, not painted again).
class ScreenGeometryWatch final : public QObject {
public:
    ScreenGeometryWatch(std::function<void()> moved, QObject *parent);

    // Replaces what was watched; null watches nothing.
    void watch(QWidget *widget);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> _moved;
    QPointer<QWidget> _widget;
    QList<QPointer<QWidget>> _chain;
};

// Writes each move of the keyboard focus to `out` as "<ms> focus <object name> <class> [x, y, w,
// h]" ("-" and [] while no window of the app holds it), and again whenever the focused widget
// moves on the screen: a field that takes the focus while a panel beside it closes is laid out
// after, and a script reading the newest line must see where it is now.
class FocusTrace final : public QObject {
public:
    FocusTrace(QIODevice *out, QObject *parent);

private:
    void write(bool always);

    QIODevice *_out;
    QPointer<QWidget> _focus;
    ScreenGeometryWatch *_watch;
    QString _lastRect;
};

// Writes each control a person can reach that a reader would hear with no name, as "<ms> unnamed
// {"role", "class", "path", "window", "rect"}": a showing, enabled node that takes the focus or an
// action other than focus, its name blank (scroll bars read as their value). The windows shown are
// walked once the focus and the windows have been still for a moment, and again while a node found
// unnamed is not yet written: it counts once it has stayed unnamed for three seconds, as a tree
// filling in names its parts as it goes. Each node is written once.
class UnnamedControlsTrace final : public QObject {
public:
    // `alsoWalk` runs at each walk: another look at the windows shown, at the same moments.
    UnnamedControlsTrace(QIODevice *out, QObject *parent, std::function<void()> alsoWalk = {});
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void walk();

    QIODevice *_out;
    std::function<void()> _alsoWalk;
    QTimer _settle;
    QHash<QString, qint64> _pending;  // unnamed since (ms since the epoch)
    QSet<QString> _written;
};

// Writes each text field holding typed text that no keep holds through the exits, as "<ms> unkept
// {"path", "class", "window"}": shown, editable, changed by the user and not empty, and neither it
// nor a widget it sits in marked kept or saying why it need not be (field_marks.h). A spin box's
// or a combo box's own line is its value, not typed words. Each field is written once.
class UnkeptFieldsTrace final : public QObject {
public:
    UnkeptFieldsTrace(QIODevice *out, QObject *parent);
    void walk();

private:
    QIODevice *_out;
    QSet<QObject *> _written;
};

}  // namespace vantery
