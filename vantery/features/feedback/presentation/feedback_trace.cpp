#include "vantery/features/feedback/presentation/feedback_trace.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

namespace vantery::feedback {

namespace {

QString tracePath() {
    const QString path = qEnvironmentVariable("VANTERY_FEEDBACK_TRACE");
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return qEnvironmentVariable("HOME") + QLatin1Char('/') + path;
}

QString textOf(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w)) return e->toPlainText();
    return w->accessibleName();
}

}  // namespace

void traceFeedbackKeys(QWidget *root, const QString &what) {
    if (!root || tracePath().isEmpty()) return;
    QPointer<QWidget> guard(root);
    QTimer::singleShot(50, root, [guard, what] {
        if (!guard || !guard->isVisible()) return;
        QJsonObject keys;
        QList<QWidget *> widgets = guard->findChildren<QWidget *>();
        widgets.prepend(guard);
        for (QWidget *w : widgets) {
            const QString name = w->objectName();
            if ((!name.startsWith(QLatin1String("feedback-")) && name != QLatin1String("settings-about-send-feedback")) ||
                !w->isVisible()) {
                continue;
            }
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            keys.insert(name, QJsonArray{at.x(), at.y(), w->width(), w->height(), w->isEnabled(), textOf(w)});
        }
        QFile f(tracePath());
        if (!f.open(QIODevice::Append | QIODevice::Text)) return;
        f.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + ' ' +
                QJsonDocument(keys).toJson(QJsonDocument::Compact) + '\n');
    });
}

}  // namespace vantery::feedback
