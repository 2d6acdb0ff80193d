#include "vantery/core/widgets/focus_ring.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

namespace vantery {

namespace {

class InputModeWatcher : public QObject {
public:
    bool keyboard = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent *>(event)->key();
                if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Up || key == Qt::Key_Down ||
                    key == Qt::Key_Left || key == Qt::Key_Right) {
                    setKeyboard(true);
                }
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
                setKeyboard(false);
                break;
            case QEvent::FocusIn:
                if (auto *widget = qobject_cast<QWidget *>(watched)) {
                    markRing(widget, keyboard);
                    styleRings(widget->window(), keyboard);
                }
                break;
            case QEvent::FocusOut:
                if (auto *widget = qobject_cast<QWidget *>(watched)) markRing(widget, false);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void setKeyboard(bool on) {
        if (keyboard == on) return;
        keyboard = on;
        // The focused control repaints with or without its ring.
        if (QWidget *focus = QApplication::focusWidget()) {
            markRing(focus, on);
            styleRings(focus->window(), on);
            focus->update();
        }
    }

    // The style draws its own focus frames (buttons, check boxes) in a window that once saw a Tab,
    // for as long as it lives; they follow the last input instead, as the sheet's rings do.
    static void styleRings(QWidget *window, bool on) {
        if (!window || window->testAttribute(Qt::WA_KeyboardFocusChange) == on) return;
        window->setAttribute(Qt::WA_KeyboardFocusChange, on);
        window->update();
    }

    // The root style sheet draws the ring of a control that has this property.
    static void markRing(QWidget *widget, bool on) {
        if (widget->property("focusRing").toBool() == on) return;
        widget->setProperty("focusRing", on);
        if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
};

InputModeWatcher *watcher() {
    static InputModeWatcher *w = [] {
        auto *created = new InputModeWatcher;
        if (auto *app = QCoreApplication::instance()) {
            created->setParent(app);
            app->installEventFilter(created);
        }
        return created;
    }();
    return w;
}

}  // namespace

bool keyboardNavigating() { return watcher()->keyboard; }

void installFocusRings() { watcher(); }

bool focusRingVisible(const QWidget *widget) { return widget && widget->hasFocus() && keyboardNavigating(); }

}  // namespace vantery
