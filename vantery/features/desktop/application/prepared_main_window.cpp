#include "vantery/features/desktop/application/prepared_main_window.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QMainWindow>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/desktop/application/shell_window_ops.h"

namespace vantery {

namespace {
constexpr int kImplicitViewId = 0;
constexpr int kMainViewId = 1;

struct Launch {
    bool headless = false;
    bool startHidden = false;
};

QCoro::Task<std::optional<Launch>> askLaunch(const MethodChannel &channel) {
    std::optional<QVariant> reply;
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("launch"));
        reply = co_await std::move(call);
    } catch (...) {
        // No runner side: no answer.
    }
    if (!reply || !reply->canConvert<QVariantMap>()) {
        co_return std::nullopt;
    }
    const QVariantMap map = reply->toMap();
    Launch launch;
    launch.headless = map.value(QStringLiteral("mode")).toString() == QLatin1String("headless");
    const QVariant hidden = map.value(QStringLiteral("startHidden"));
    launch.startHidden = hidden.typeId() == QMetaType::Bool && hidden.toBool();
    co_return launch;
}

QCoro::Task<bool> attachImplicitView(const MethodChannel &channel) {
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("attachImplicitView"));
        const QVariant answer = co_await std::move(call);
        co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
    } catch (...) {
        co_return false;
    }
}

// Tells the runner about the app's window without waiting; it may not answer.
void tellRunner(const QString &method, int viewId) {
    auto send = [](QString m, int id) -> QCoro::Task<void> {
        try {
            MethodChannel channel(QString::fromLatin1(PreparedMainWindow::kChannel));
            QCoro::Task<QVariant> call = channel.invokeMethod(m, QVariantMap{{QStringLiteral("viewId"), id}});
            co_await std::move(call);
        } catch (...) {
        }
    };
    send(method, viewId);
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
    const MethodChannel channel(QString::fromLatin1(kChannel));
    std::optional<Launch> launch;
    {
        QCoro::Task<std::optional<Launch>> ask = askLaunch(channel);
        launch = co_await std::move(ask);
    }
    if (!launch || !launch->headless) {
        std::shared_ptr<PreparedMainWindow> implicit(
            new PreparedMainWindow(makeImplicitWindow(), false, false, kImplicitViewId, true));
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
            made.reset();
        }
        if (made) {
            if (launch->startHidden) {
                tellRunner(QStringLiteral("startHidden"), kMainViewId);
            }
            tellRunner(QStringLiteral("setTitleBarHidden"), kMainViewId);
            tellRunner(QStringLiteral("autosaveFrame"), kMainViewId);
            std::shared_ptr<PreparedMainWindow> windowed(
                new PreparedMainWindow(std::move(made), true, launch->startHidden, kMainViewId, true));
            co_return windowed;
        }
    }

    bool attached = false;
    {
        QCoro::Task<bool> attach = attachImplicitView(channel);
        attached = co_await std::move(attach);
    }
    if (!attached) {
        logSafe(QStringLiteral("desktop: the runner gave no window"),
                std::make_exception_ptr(StateError(QStringLiteral("no view"))));
    }
    std::shared_ptr<PreparedMainWindow> fallback(
        new PreparedMainWindow(makeImplicitWindow(), false, launch->startHidden, kImplicitViewId, true));
    co_return fallback;
}

PreparedMainWindow::PreparedMainWindow(std::unique_ptr<QMainWindow> window, bool windowed, bool startHidden, int viewId,
                                       bool withShell)
    : _window(std::move(window)), _windowed(windowed), _startHidden(startHidden), _viewId(viewId) {
    if (withShell) {
        _shell = std::make_shared<WidgetWindowOps>(_window.get(), _viewId);
    }
}

PreparedMainWindow::~PreparedMainWindow() {
    _shell.reset();  // the operations watch the window: drop them first
}

std::function<void(int)> PreparedMainWindow::raiseWindow() const {
    if (!_windowed) {
        return {};
    }
    QPointer<QMainWindow> window = _window.get();
    const int mainId = _viewId;
    return [window, mainId](int viewId) {
        // Extra windows do not exist yet: only the main window can be raised.
        if (viewId != mainId || !window) {
            return;
        }
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    };
}

void PreparedMainWindow::run(QWidget *view) {
    _window->setCentralWidget(view);
    if (!_startHidden) {
        _window->show();
    }
}

}  // namespace vantery
