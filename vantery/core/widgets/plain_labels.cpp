/*
 * Watches the application's events and, as a label is polished, switches it from guessed text
 * format to plain text, leaving an explicitly chosen format alone.
 */
#include "vantery/core/widgets/plain_labels.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

namespace vantery {

namespace {

class PlainLabels final : public QObject {
public:
    using QObject::QObject;
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            if (auto *label = qobject_cast<QLabel *>(watched)) makePlainUnlessRich(label);
        }
        // False lets the event go on to the widget.
        return false;
    }
};

}  // namespace

void makePlainUnlessRich(QLabel *label) {
    if (label && label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
}

void keepLabelsPlain() {
    static PlainLabels *rule = [] {
        // Owned by the application object, which must exist before the first call; later calls
        // install nothing.
        auto *r = new PlainLabels(qApp);
        qApp->installEventFilter(r);
        return r;
    }();
    Q_UNUSED(rule);
}

}  // namespace vantery
