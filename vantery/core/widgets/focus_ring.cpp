#include "vantery/core/widgets/focus_ring.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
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
        if (QWidget *focus = QApplication::focusWidget()) focus->update();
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

bool focusRingVisible(const QWidget *widget) { return widget && widget->hasFocus() && keyboardNavigating(); }

}  // namespace vantery
