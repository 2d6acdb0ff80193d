/*
 * Drives one top-level widget through a shared State holding the window, its listener and the
 * geometry saved on hiding. Calls go down to the widget, and its Qt events come back through the
 * filter that init installs, which turns them into listener calls. The window is held by a
 * QPointer, so once the widget is destroyed the window calls do nothing and the queries answer
 * false. None of the coroutines here awaits anything.
 */
#include "vantery/features/desktop/application/shell_window_ops.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

namespace vantery {

// Owned by the operations and only weakly held by the event filter, so the filter can tell when
// the operations are gone.
struct WidgetWindowOps::State {
    QPointer<QWidget> window;
    // Where the window was when it went to the tray: it comes back there, maximised or not.
    QByteArray placeAtHide;
    ShellWindowListener *listener = nullptr;
    QPointer<QObject> forwarder;
};

// Turns the window's Qt events into listener calls.
class WidgetWindowOps::EventForwarder : public QObject {
public:
    explicit EventForwarder(std::weak_ptr<State> state, QObject *parent) : QObject(parent), _state(std::move(state)) {}

    // Returns true, which swallows the event, only for a close the listener took. Everything else
    // goes on to the widget after the listener has heard of it.
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto state = _state.lock();
        if (!state || !state->listener || watched != state->window) {
            return false;
        }
        ShellWindowListener *l = state->listener;
        switch (event->type()) {
            case QEvent::Show:
                l->onWindowShow();
                break;
            case QEvent::Hide:
                l->onWindowHide();
                break;
            case QEvent::Close:
                // With a tray the shell hides the window there; without one the window closes
                // as it always did (asking about unsent changes, then quitting): a window only
                // minimised would leave no way to quit the app from inside it.
                if (!l->onWindowCloseRequested()) break;
                event->ignore();
                return true;
            case QEvent::WindowStateChange: {
                // Qt sends this event after the change, so the old state comes from the event and
                // the new one from the window.
                const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
                const Qt::WindowStates now = state->window->windowState();
                // Compares one flag at a time, so only real changes are reported. Going from
                // maximised to maximised and minimised calls onWindowMinimize alone, because the
                // maximised flag is the same on both sides.
                auto changed = [&](Qt::WindowState s, void (ShellWindowListener::*on)(),
                                   void (ShellWindowListener::*off)()) {
                    if ((before & s) != (now & s)) {
                        (l->*((now & s) ? on : off))();
                    }
                };
                changed(Qt::WindowMinimized, &ShellWindowListener::onWindowMinimize,
                        &ShellWindowListener::onWindowRestore);
                changed(Qt::WindowMaximized, &ShellWindowListener::onWindowMaximize,
                        &ShellWindowListener::onWindowUnmaximize);
                changed(Qt::WindowFullScreen, &ShellWindowListener::onWindowEnterFullScreen,
                        &ShellWindowListener::onWindowLeaveFullScreen);
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    std::weak_ptr<State> _state;
};

WidgetWindowOps::WidgetWindowOps(QWidget *window, std::optional<int> viewId)
    : _state(std::make_shared<State>()), _viewId(viewId) {
    _state->window = window;
}

// The filter is a child of the window, which may outlive these operations. If the window died
// first it took the filter with it and the QPointer is null, so nothing is deleted twice.
WidgetWindowOps::~WidgetWindowOps() {
    if (_state->forwarder) {
        delete _state->forwarder.data();
    }
}

// A second call only swaps the listener. The filter is installed once, as two would report each
// event twice.
void WidgetWindowOps::init(ShellWindowListener *listener) {
    _state->listener = listener;
    if (!_state->forwarder && _state->window) {
        auto *f = new EventForwarder(_state, _state->window);
        _state->window->installEventFilter(f);
        _state->forwarder = f;
    }
}

QCoro::Task<void> WidgetWindowOps::show() {
    if (QWidget *w = _state->window) {
        // The window manager would place a window shown again where it likes.
        if (!w->isVisible() && !_state->placeAtHide.isEmpty()) {
            // The exchange empties the saved place, so one hide is restored at most once.
            w->restoreGeometry(std::exchange(_state->placeAtHide, {}));
            // An unchanged place is left to the window manager unless the window claims it.
            if (QWindow *handle = w->windowHandle();
                handle && !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                handle->setGeometry(handle->geometry());
        }
        // Only the minimised flag is cleared, so a maximised window comes back maximised.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::hide() {
    if (QWidget *w = _state->window) {
        // A second hide finds the window invisible and keeps the place saved by the first.
        if (w->isVisible() && !w->isMinimized()) _state->placeAtHide = w->saveGeometry();
        w->hide();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::close() {
    if (QWidget *w = _state->window) {
        // This sends a close event through the filter, so the listener can still keep the window
        // open.
        w->close();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::minimize() {
    if (QWidget *w = _state->window) {
        w->showMinimized();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::maximize() {
    if (QWidget *w = _state->window) {
        w->showMaximized();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::unmaximize() {
    if (QWidget *w = _state->window) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    }
    co_return;
}

QCoro::Task<bool> WidgetWindowOps::isVisible() {
    QWidget *w = _state->window;
    co_return w && w->isVisible();
}

QCoro::Task<bool> WidgetWindowOps::isMinimized() {
    QWidget *w = _state->window;
    co_return w && w->isMinimized();
}

QCoro::Task<bool> WidgetWindowOps::isMaximized() {
    QWidget *w = _state->window;
    co_return w && w->isMaximized();
}

QCoro::Task<bool> WidgetWindowOps::isFullScreen() {
    QWidget *w = _state->window;
    co_return w && w->isFullScreen();
}

QCoro::Task<void> WidgetWindowOps::setFullScreen(bool on) {
    if (QWidget *w = _state->window) {
        // The other flags are kept: a maximised window that leaves full screen is maximised again.
        w->setWindowState(on ? (w->windowState() | Qt::WindowFullScreen) : (w->windowState() & ~Qt::WindowFullScreen));
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::startDragging() {
    // The native handle exists only once the widget has been created on the platform, so before
    // that there is nothing to drag.
    if (QWidget *w = _state->window; w && w->windowHandle()) {
        w->windowHandle()->startSystemMove();
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::startResizing(CaptionResizeEdge edge) {
    if (QWidget *w = _state->window; w && w->windowHandle()) {
        // The top edge is in each case; topLeft, for example, gives top plus left.
        Qt::Edges edges = Qt::TopEdge;
        if (edge == CaptionResizeEdge::topLeft) {
            edges |= Qt::LeftEdge;
        } else if (edge == CaptionResizeEdge::topRight) {
            edges |= Qt::RightEdge;
        }
        w->windowHandle()->startSystemResize(edges);
    }
    co_return;
}

QCoro::Task<void> WidgetWindowOps::setBadgeLabel(QString) { co_return; }

QCoro::Task<void> WidgetWindowOps::exitApp() {
    QCoreApplication::quit();
    co_return;
}

}  // namespace vantery
