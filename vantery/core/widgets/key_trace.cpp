/*
 * Appends lines of control places to a file named by an environment variable. traceKeys waits for
 * the layout through traceWhenLaidOut, then writes by way of writeKeys and traceLine, or leaves a
 * ShowFollower on a hidden root that asks again at its next show. retraceWhenMoved hangs a
 * MoveFollower on a window in the same manner. Both followers are children of the widget they
 * watch and carry `what` in their object name, which is how a repeated ask is told from a new one.
 */
#include "vantery/core/widgets/key_trace.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

namespace vantery {

namespace {

// Empty means tracing is off, which the callers test for. With HOME at /home/u, "a.log" gives
// /home/u/a.log, while "/tmp/a.log" stays as it is.
QString tracePath(const char *variable) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return qEnvironmentVariable("HOME") + QLatin1Char('/') + path;
}

QString textOf(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w)) return e->toPlainText();
    if (auto *c = qobject_cast<QComboBox *>(w)) return c->currentText();
    return w->accessibleName();
}

// Its parent is the window it watches, so it goes when the window goes. The filter returns false
// to let the window still handle its move.
class MoveFollower : public QObject {
public:
    MoveFollower(QWidget *window, std::function<void()> trace) : QObject(window), _trace(std::move(trace)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && event->type() == QEvent::Move) _trace();
        return false;
    }

private:
    std::function<void()> _trace;
};

// Runs `trace` once, the next time the widget shows.
class ShowFollower : public QObject {
public:
    static QString nameFor(const QString &what) { return QStringLiteral("key-trace-shown-") + what; }

    ShowFollower(QWidget *widget, const QString &what, std::function<void()> trace)
        : QObject(widget), _trace(std::move(trace)) {
        setObjectName(nameFor(what));
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && event->type() == QEvent::Show && _trace) {
            // Unhooked and emptied before the trace runs, so a further show cannot run it twice.
            // deleteLater, as the object is still inside its own filter here.
            parent()->removeEventFilter(this);
            const std::function<void()> trace = std::move(_trace);
            _trace = nullptr;
            deleteLater();
            trace();
        }
        return false;
    }

private:
    std::function<void()> _trace;
};

// A name found twice keeps the later widget's place, since insert replaces. With no control kept,
// a line with an empty object is still written.
void writeKeys(QWidget *root, const QString &what, const char *variable,
               const std::function<bool(const QString &)> &keep) {
    QJsonObject keys;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        const QString name = w->objectName();
        if (name.isEmpty() || !keep(name) || !w->isVisible()) {
            continue;
        }
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        QJsonArray rect{at.x(), at.y(), w->width(), w->height(), w->isEnabled(), textOf(w)};
        if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable()) rect.append(b->isChecked());
        keys.insert(name, rect);
    }
    traceLine(variable, what, keys);
}

}  // namespace

// A second ask with the same `what` drops its own `trace`; the first one stays in use.
void retraceWhenMoved(QWidget *window, const QString &what, const char *variable, std::function<void()> trace) {
    if (!window || !window->isWindow() || tracePath(variable).isEmpty()) return;
    const QString name = QStringLiteral("key-trace-follows-") + what;
    if (window->findChild<QObject *>(name, Qt::FindDirectChildrenOnly)) return;
    auto *follower = new MoveFollower(window, std::move(trace));
    follower->setObjectName(name);
}

void traceKeys(QWidget *root, const QString &what, const char *variable, std::function<bool(const QString &)> keep) {
    if (!root || tracePath(variable).isEmpty()) return;
    // `variable` is kept as a bare pointer until the timer and perhaps a later show, so it must
    // outlive both, as a literal does.
    traceWhenLaidOut(root, [what, variable, keep](QWidget &shown) {
        if (!shown.isVisible()) {
            // Not on screen yet: traced once it shows, else its last change is never told.
            if (!shown.findChild<QObject *>(ShowFollower::nameFor(what), Qt::FindDirectChildrenOnly)) {
                QPointer<QWidget> guard(&shown);
                new ShowFollower(&shown, what, [guard, what, variable, keep] {
                    if (guard) traceKeys(guard, what, variable, keep);
                });
            }
            return;
        }
        writeKeys(&shown, what, variable, keep);
    });
}

void traceWhenLaidOut(QWidget *root, std::function<void(QWidget &root)> trace) {
    QPointer<QWidget> guard(root);
    // With `root` as context the timer is dropped if `root` dies first.
    QTimer::singleShot(50, root, [guard, trace = std::move(trace)] {
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, trace] {
                if (guard) trace(*guard);
            },
            Qt::QueuedConnection);
    });
}

// The time is that of writing, not of asking. A file that cannot be opened loses the line without
// a word. A space inside `what` would shift the JSON for a reader that splits at spaces.
void traceLine(const char *variable, const QString &what, const QJsonObject &keys) {
    const QString path = tracePath(variable);
    if (path.isEmpty()) return;
    QFile f(path);
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    f.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + ' ' +
            QJsonDocument(keys).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace vantery
