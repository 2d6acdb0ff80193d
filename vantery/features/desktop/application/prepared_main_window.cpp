/*
 * Prepares the app's main window according to how the runner says it was launched. A headless
 * launch gets a window from the factory; if that is absent or fails, the runner is asked to attach
 * its implicit view and a plain window is used. Any other answer, or none, leads straight to the
 * plain window. The result owns the window and its shell operations, and stays unshown until run()
 * gives it a view.
 */
#include "vantery/features/desktop/application/prepared_main_window.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/web_engine/web_engine_library.h"
#include "vantery/features/desktop/application/app_windowing.h"
#include "vantery/features/desktop/application/shell_window_ops.h"
#include "vantery/features/desktop/icon/app_icon.h"

namespace vantery {

namespace {
constexpr int kImplicitViewId = 0;
constexpr int kMainViewId = 1;

// Tells the runner about the app's window without waiting; it may not answer.
void tellRunner(const std::shared_ptr<AppWindowsChannel> &channel,
                QCoro::Task<QVariant> (AppWindowsChannel::*method)(qint64), int viewId) {
    // The lambda captures nothing and takes the channel by value: the coroutine's own copy keeps
    // the channel alive until the reply, even though the returned task is dropped at once.
    auto send = [](std::shared_ptr<AppWindowsChannel> c, QCoro::Task<QVariant> (AppWindowsChannel::*m)(qint64),
                   int id) -> QCoro::Task<void> {
        try {
            QCoro::Task<QVariant> call = ((*c).*m)(id);
            co_await std::move(call);
        } catch (...) {
        }
    };
    send(channel, method, viewId);
}

std::unique_ptr<QMainWindow> makeImplicitWindow() {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Vantery"));
    window->resize(1280, 800);
    window->setMinimumSize(480, 560);
    return window;
}
}  // namespace

QCoro::Task<std::shared_ptr<PreparedMainWindow>> PreparedMainWindow::prepare(MainWindowFactory factory) {
    auto channel = std::make_shared<AppWindowsChannel>();
    std::optional<AppWindowsLaunch> launch;
    try {
        QCoro::Task<std::optional<AppWindowsLaunch>> ask = channel->launch();
        launch = co_await std::move(ask);
    } catch (...) {
        // A runner that fails the question: no answer.
    }
    // A runner that does not answer is treated like one that is not headless. The start-hidden
    // wish is not used on this path, so run() shows the window.
    if (!launch || launch->mode != AppWindowsMode::headless) {
        std::shared_ptr<PreparedMainWindow> implicit(
            new PreparedMainWindow(makeImplicitWindow(), false, false, kImplicitViewId, true));
        implicit->_channel = channel;
        co_return implicit;
    }

    if (!factory) {
        logSafe(QStringLiteral("desktop: no windowing in this build: one window"));
    } else {
        std::unique_ptr<QMainWindow> made;
        try {
            made = factory();
            if (!made) {
                throw StateError(QStringLiteral("no window"));
            }
            made->setWindowTitle(QStringLiteral("Vantery"));
            made->resize(1280, 800);
            made->setMinimumSize(480, 560);
        } catch (...) {
            logSafe(QStringLiteral("desktop: making the main window failed"), std::current_exception());
            // Dropping the window also covers a failure halfway through its setup; control then
            // falls to the implicit view below, as it does without a factory.
            made.reset();
        }
        if (made) {
            made->setProperty(kWindowViewIdProperty, kMainViewId);
            // No "startHidden": this window never shows by itself (run() leaves it hidden), and
            // the host would hide the user's first show from the tray as if it were the start's.
            tellRunner(channel, &AppWindowsChannel::setTitleBarHidden, kMainViewId);
            tellRunner(channel, &AppWindowsChannel::autosaveFrame, kMainViewId);
            std::shared_ptr<PreparedMainWindow> windowed(
                new PreparedMainWindow(std::move(made), true, launch->startHidden, kMainViewId, true));
            windowed->_channel = channel;
            co_return windowed;
        }
    }

    // A refusal and an exception both leave this false. That is only logged, and the fallback
    // window is made either way, so the caller still gets a usable object.
    bool attached = false;
    try {
        QCoro::Task<bool> attach = channel->attachImplicitView();
        attached = co_await std::move(attach);
    } catch (...) {
    }
    if (!attached) {
        logSafe(QStringLiteral("desktop: the runner gave no window"),
                std::make_exception_ptr(StateError(QStringLiteral("no view"))));
    }
    std::shared_ptr<PreparedMainWindow> fallback(
        new PreparedMainWindow(makeImplicitWindow(), false, launch->startHidden, kImplicitViewId, true));
    fallback->_channel = channel;
    co_return fallback;
}

// The window must not be null, since it is used at once. The view id is stored as a property on
// the window and also passed to the shell operations, so both carry the same number.
PreparedMainWindow::PreparedMainWindow(std::unique_ptr<QMainWindow> window, bool windowed, bool startHidden, int viewId,
                                       bool withShell)
    : _window(std::move(window)), _windowed(windowed), _startHidden(startHidden), _viewId(viewId) {
    _window->setProperty(kWindowViewIdProperty, _viewId);
    prepareWindowForWebViews(_window.get());
    // Every window of the app, and the taskbar's entry, show the app's icon; the desktop finds
    // the entry (and its icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantery"));
    QApplication::setWindowIcon(appIcon());
    _window->setWindowIcon(appIcon());
    if (withShell) {
        _shell = std::make_shared<WidgetWindowOps>(_window.get(), _viewId);
    }
}

PreparedMainWindow::~PreparedMainWindow() {
    _shell.reset();  // the operations watch the window: drop them first
}

std::function<void(int)> PreparedMainWindow::raiseWindow() const {
    // Outside windowed mode the returned function is empty, and calling an empty std::function
    // throws, so callers must test it first.
    if (!_windowed) {
        return {};
    }
    // The function may outlive this object. The guarded pointer turns null when the window is
    // destroyed, and a later call for the main id then does nothing.
    QPointer<QMainWindow> window = _window.get();
    const int mainId = _viewId;
    return [window, mainId](int viewId) {
        QWidget *target = viewId == mainId ? window.data() : appWindowWithViewId(viewId);
        if (!target) {
            return;
        }
        // Only the minimized flag is removed, so a window that was maximized before comes back
        // maximized.
        target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
        target->show();
        target->raise();
        target->activateWindow();
    };
}

void PreparedMainWindow::run(QWidget *view) {
    // The window takes ownership of `view` here, also when it stays hidden, so a later show needs
    // no further setup.
    _window->setCentralWidget(view);
    if (!_startHidden) {
        _window->show();
    }
}

}  // namespace vantery
