#include "vantery/features/conversation/presentation/timeline_trace.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>

#include "vantery/features/messages/presentation/timeline/message_list.h"

namespace vantery {

namespace {

QFile *traceFile() {
    static QFile *file = [] () -> QFile * {
        const QString path = qEnvironmentVariable("VANTERY_TIMELINE_TRACE");
        if (path.isEmpty()) return nullptr;
        auto *f = new QFile(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return file;
}

class PaintTrace final : public QObject {
public:
    PaintTrace(timeline::MessageList *list, QString pane) : QObject(list), _list(list), _pane(std::move(pane)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && _list) write();
        return QObject::eventFilter(watched, event);
    }

private:
    void write() {
        QFile *file = traceFile();
        timeline::TimelineView *view = _list->view();
        const auto &state = view->state();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QByteArray out;
        for (const QString &id : view->visibleRowIds()) {
            const std::optional<Message> m = state.find(id);
            const std::optional<QRect> rect = view->keyRect(QStringLiteral("message-") + id);
            if (!m || !rect) continue;
            const QPoint origin = view->viewport()->mapToGlobal(rect->topLeft());
            const QString body = QString::fromUtf8(QJsonDocument(QJsonArray{m->body}).toJson(QJsonDocument::Compact));
            const QString signature =
                QStringLiteral("replies=%1 reactions=%2 edited=%3 deleted=%4 %5")
                    .arg(m->replyCount.value_or(0))
                    .arg(state.reactions.forMessage(id).size())
                    .arg(m->editedAt && !m->deletedAt ? 1 : 0)
                    .arg(m->deletedAt ? 1 : 0)
                    .arg(body.mid(1, body.size() - 2));
            const QString place = QStringLiteral("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(rect->width()).arg(rect->height());
            const QString key = place + QLatin1Char(' ') + signature;
            if (_seen.value(id) == key) continue;
            _seen.insert(id, key);
            out += QStringLiteral("%1 %2 %3 %4\n").arg(now).arg(_pane, id, key).toUtf8();
        }
        if (!out.isEmpty()) {
            file->write(out);
            file->flush();
        }
    }

    QPointer<timeline::MessageList> _list;
    QString _pane;
    QHash<QString, QString> _seen;
};

}  // namespace

void traceTimelinePaints(timeline::MessageList *list, const QString &pane) {
    if (!traceFile() || !list) return;
    list->view()->viewport()->installEventFilter(new PaintTrace(list, pane));
}

}  // namespace vantery
