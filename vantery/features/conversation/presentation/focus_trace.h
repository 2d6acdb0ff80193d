#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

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

}  // namespace vantery
