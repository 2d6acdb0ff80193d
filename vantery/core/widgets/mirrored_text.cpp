/*
 * Swaps left and right alignment of labels and line edits while their layout runs right to left,
 * and swaps them back afterwards. One event filter on the application triggers it, and two dynamic
 * properties on the widget carry the state between runs.
 */
#include "vantery/core/widgets/mirrored_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace vantery {

namespace {

// The alignment the label's own code asked for, and the one this file set in its place.
constexpr const char *kAskedAlignment = "kitAskedAlignment";
// Set and cleared together with the property above; absent means the widget is not mirrored now.
constexpr const char *kMirroredAlignment = "kitMirroredAlignment";

class MirroredTextWatcher : public QObject {
protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish || type == QEvent::LayoutDirectionChange) {
            if (auto *label = qobject_cast<QLabel *>(watched))
                mirrorLabelAlignment(label);
            else if (auto *field = qobject_cast<QLineEdit *>(watched))
                mirrorFieldAlignment(field);
        }
        // The event is only observed and still reaches its widget.
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

template <class W>
void mirrorAlignment(W *label) {
    const int current = int(label->alignment());
    const QVariant mirrored = label->property(kMirroredAlignment);
    // A label whose code set a new alignment since the last mirroring starts over from it.
    const int asked =
        mirrored.isValid() && mirrored.toInt() == current ? label->property(kAskedAlignment).toInt() : current;
    int wanted = asked;
    // Left with vertical centre, 0x81, becomes right, absolute and vertical centre, 0x92. Without
    // the absolute flag Qt would itself turn right into left again in this layout. Centred and
    // justified text matches neither branch and stays as asked.
    if (label->layoutDirection() == Qt::RightToLeft && !(asked & Qt::AlignAbsolute)) {
        const int horizontal = asked & Qt::AlignHorizontal_Mask;
        const int rest = asked & ~Qt::AlignHorizontal_Mask;
        if (horizontal == Qt::AlignLeft || horizontal == 0)
            wanted = rest | Qt::AlignRight | Qt::AlignAbsolute;
        else if (horizontal == Qt::AlignRight)
            wanted = rest | Qt::AlignLeft | Qt::AlignAbsolute;
    }
    if (wanted == asked) {
        if (mirrored.isValid()) {
            label->setProperty(kMirroredAlignment, QVariant());
            label->setProperty(kAskedAlignment, QVariant());
        }
        if (current != asked) label->setAlignment(Qt::Alignment(asked));
        return;
    }
    // Both values are stored, so the next run can tell its own 0x92 from a new request and find
    // 0x81 again.
    label->setProperty(kAskedAlignment, asked);
    label->setProperty(kMirroredAlignment, wanted);
    if (current != wanted) label->setAlignment(Qt::Alignment(wanted));
}

void mirrorLabelAlignment(QLabel *label) { mirrorAlignment(label); }
void mirrorFieldAlignment(QLineEdit *field) { mirrorAlignment(field); }

void installMirroredText() {
    static MirroredTextWatcher *watcher = nullptr;
    // A call made before the application exists installs nothing, and a later one still can.
    if (watcher || !QCoreApplication::instance()) return;
    watcher = new MirroredTextWatcher;
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace vantery
