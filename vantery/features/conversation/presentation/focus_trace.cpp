#include "vantery/features/conversation/presentation/focus_trace.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QFileDevice>
#include <QtCore/QIODevice>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace vantery {

FocusTrace::FocusTrace(QIODevice *out, QObject *parent) : QObject(parent), _out(out) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
}

void FocusTrace::follow(QWidget *now) {
    for (const QPointer<QWidget> &w : std::as_const(_watched)) {
        if (w) w->removeEventFilter(this);
    }
    _watched.clear();
    _focus = now;
    // Its own geometry is relative to its parent: a parent that moves moves it without an event of its own.
    for (QWidget *w = now; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _watched.append(w);
        if (w->isWindow()) break;
    }
    write(true);
}

bool FocusTrace::eventFilter(QObject *watched, QEvent *event) {
    if (_focus && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) write(false);
    return QObject::eventFilter(watched, event);
}

void FocusTrace::write(bool always) {
    if (!_out) return;
    QWidget *now = _focus;
    QJsonArray rect;
    if (now) {
        const QPoint at = now->mapToGlobal(QPoint(0, 0));
        rect = QJsonArray{at.x(), at.y(), now->width(), now->height()};
    }
    const QString rectText = QString::fromUtf8(QJsonDocument(rect).toJson(QJsonDocument::Compact));
    if (!always && rectText == _lastRect) return;
    _lastRect = rectText;
    const QString line = QStringLiteral("%1 focus %2 %3 %4\n")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(now && !now->objectName().isEmpty() ? now->objectName() : QStringLiteral("-"))
                             .arg(now ? QString::fromLatin1(now->metaObject()->className()) : QStringLiteral("-"))
                             .arg(rectText);
    _out->write(line.toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(_out)) file->flush();
}

}  // namespace vantery
