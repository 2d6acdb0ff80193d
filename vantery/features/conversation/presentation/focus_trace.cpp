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

ScreenGeometryWatch::ScreenGeometryWatch(std::function<void()> moved, QObject *parent)
    : QObject(parent), _moved(std::move(moved)) {}

void ScreenGeometryWatch::watch(QWidget *widget) {
    for (const QPointer<QWidget> &w : std::as_const(_chain)) {
        if (w) w->removeEventFilter(this);
    }
    _chain.clear();
    _widget = widget;
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _chain.append(w);
        if (w->isWindow()) break;
    }
}

bool ScreenGeometryWatch::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::ParentChange:
            if (_widget) {
                watch(_widget);
                _moved();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (_widget) _moved();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

FocusTrace::FocusTrace(QIODevice *out, QObject *parent)
    : QObject(parent), _out(out), _watch(new ScreenGeometryWatch([this] { write(false); }, this)) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        _focus = now;
        _watch->watch(now);
        write(true);
    });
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
