#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QIODevice;
class QWidget;

namespace vantery {

// Writes each move of the keyboard focus to `out` as "<ms> focus <object name> <class> [x, y, w,
// h]" ("-" and [] while no window of the app holds it), and again whenever the focused widget or
// one it sits in moves or changes size: a field that takes the focus while a panel beside it
// closes is laid out after, and a script reading the newest line must see where it is now.
class FocusTrace final : public QObject {
public:
    FocusTrace(QIODevice *out, QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *now);
    void write(bool always);

    QIODevice *_out;
    QPointer<QWidget> _focus;
    QList<QPointer<QWidget>> _watched;
    QString _lastRect;
};

}  // namespace vantery
