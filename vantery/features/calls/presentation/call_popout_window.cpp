#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/features/calls/presentation/call_popout_window.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>


#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/features/calls/presentation/meeting_views.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {
const QString kRejoinKey = QStringLiteral("call-window-rejoin");

void showAppToast(const CallNotice &notice) {
    if (const auto toaster = Toaster::app()) {
        ToastOptions o;
        o.key = notice.key;
        if (!notice.actionLabel.isEmpty() && notice.action)
            o.action = ToastAction{notice.actionLabel, notice.action, kRejoinKey};
        toaster->show(notice.text, o);
        // Where the toast is and what it says, for the outside-in tests.
        if (ToastHost *host = toaster->host()) {
            const QString key = notice.key;
            traceKeys(host->window(), QStringLiteral("toast"), "VANTERY_CALL_TRACE", [key](const QString &name) {
                return name == key || name == QLatin1String("toast-message") || name == kRejoinKey;
            });
        }
    }
}

void showAppToast(const QString &key, const QString &text) { showAppToast(CallNotice{key, text, {}, {}}); }

std::function<void()> &quitForCallWindow() {
    static std::function<void()> quit;
    return quit;
}
// Over the app's window (the middle of its screen while it is in the tray), kept on that screen:
// a window that names no place is put at the screen's edge by the window manager.
QWidget *appWindow() {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(top)) return top;
    return nullptr;
}

void placeOverAppWindow(QWidget *w) {
    QWidget *app = appWindow();
    QScreen *screen = app ? app->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect place(QPoint(), w->size());
    place.moveCenter(app && app->isVisible() ? app->frameGeometry().center() : area.center());
    place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() + 1 - place.width())));
    place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() + 1 - place.height())));
    w->move(place.topLeft());
}

qint64 nextViewId() {
    static qint64 id = 1000;
    return ++id;
}
}  // namespace

CallPopoutWindow::CallPopoutWindow(const CallWindowRequest &request, CallWindowContent content)
    : QWidget(nullptr, Qt::Window), _content(std::move(content)), _onCloseRequest(request.onCloseRequest), _viewId(nextViewId()) {
    setObjectName(QStringLiteral("call-window"));
    setWindowTitle(windowTitleText(request.title));
    resize(request.size);
    setMinimumSize(request.minimumSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showCall(request.callId, request.answer);
}

void CallPopoutWindow::showCall(const QString &callId, bool answer) {
    if (_shown) {
        _shown->deleteLater();
        _shown = nullptr;
    }
    if (_content) _shown = _content(callId, answer);
    if (_shown) layout()->addWidget(_shown);
}

void CallPopoutWindow::closeEvent(QCloseEvent *event) {
    if (_destroying) {
        event->accept();
        return;
    }
    // Qt's quit closes every window and gives up at the first that refuses; that close is not the
    // user's. The app's own quit runs instead: it leaves the calls (declining no ring), then
    // destroys this window and exits.
    if (!event->spontaneous()) {
        if (const std::function<void()> quit = quitForCallWindow()) {
            event->ignore();
            QTimer::singleShot(0, this, quit);
        } else {
            event->accept();
        }
        return;
    }
    // The controller decides: ask, end the call, then close.
    event->ignore();
    if (_onCloseRequest) _onCloseRequest();
}

class QtCallWindow final : public CallWindow {
public:
    explicit QtCallWindow(CallPopoutWindow *w) : _w(w) {}
    qint64 viewId() const override { return _w ? _w->viewId() : 0; }
    void activate() override {
        if (!_w) return;
        _w->show();
        _w->raise();
        _w->activateWindow();
    }
    void setTitle(const QString &title) override {
        if (_w) _w->setWindowTitle(windowTitleText(title));
    }
    void showCall(const QString &callId, bool answer) override {
        if (_w) _w->showCall(callId, answer);
    }
    void destroy() override {
        if (!_w) return;
        const bool heldKeys = _w->isActiveWindow();
        _w->_destroying = true;
        _w->close();
        _w->deleteLater();
        _w = nullptr;
        if (heldKeys) giveKeysToAppWindow();
    }

private:
    // The user was in the call (a hang-up): the keys go back to the app window's typing control
    // (the conversation's composer), not to the control they were left on there (its header's
    // search, which a line + Return would open).
    static void giveKeysToAppWindow() {
        QWidget *app = appWindow();
        if (!app || !app->isVisible()) return;
        // The window manager gives the app window back its activation; asking for it here races
        // a call window opened at once after (calls in a row), which it may then cover.
        if (QWidget *to = focusAfterClose({app}, app->focusWidget())) to->setFocus(Qt::OtherFocusReason);
    }

    QPointer<CallPopoutWindow> _w;
};

namespace {
class DesktopCallWindows final : public CallWindows {
public:
    explicit DesktopCallWindows(CallWindowContent content) : _content(std::move(content)) {}
    bool isAvailable() const override { return bool(_content); }
    std::unique_ptr<CallWindow> open(const CallWindowRequest &request) override {
        if (!_content) return nullptr;
        auto *w = new CallPopoutWindow(request, _content);
        placeOverAppWindow(w);
        w->show();
        return std::make_unique<QtCallWindow>(w);
    }

private:
    CallWindowContent _content;
};
}  // namespace

std::shared_ptr<CallWindows> createDesktopCallWindows(CallWindowContent content) {
    return std::make_shared<DesktopCallWindows>(std::move(content));
}

void setQuitForCallWindow(std::function<void()> quit) { quitForCallWindow() = std::move(quit); }

QCoro::Task<bool> askToLeaveCall(QWidget *over) {
    const AppLocalizations t = AppLocalizations::of(over);
    ConfirmRequest request;
    request.key = QStringLiteral("call-window-leave-prompt");
    request.title = t.callsWindowLeaveTitle();
    request.confirm = t.adminOrgLeaveConfirm();
    request.confirmKey = QStringLiteral("call-window-leave");
    request.cancelKey = QStringLiteral("call-window-leave-cancel");
    request.destructive = true;
    auto asking = askConfirm(over, request);
    const bool leave = co_await std::move(asking);
    co_return leave;
}

const Provider<CallWindowContent> callWindowContentProvider(
    QStringLiteral("callWindowContentProvider"), [](Ref &) { return CallWindowContent(); }, ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<CallWindows>> callWindowsProvider(
    QStringLiteral("callWindowsProvider"),
    [](Ref &ref) { return createDesktopCallWindows(ref.watch(callWindowContentProvider)); }, ProviderLifetime::KeepAlive);

const Provider<std::function<void(const QString &)>> callMainWindowNavigatorProvider(
    QStringLiteral("callMainWindowNavigatorProvider"), [](Ref &) { return std::function<void(const QString &)>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<CallPopoutController>> callPopoutProvider(
    QStringLiteral("callPopoutProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        auto controller = std::make_shared<CallPopoutController>(
            ref.watch(callWindowsProvider),
            [container](const QString &callId) { return container->read(callControllerProvider(callId)); },
            [](const CallNotice &notice) { showAppToast(notice); },
            [container] { return container->read(appL10nProvider).callsTitleFallback(); });
        controller->setTexts([container] { return container->read(appL10nProvider); });
        // A meeting left for the connection is joined again from the main window, as its banner does.
        controller->setRejoin([container](const QString &callId) {
            ToastHost *host = ToastHost::app();
            QWidget *context = host ? host->window() : nullptr;
            const MeetingJoiner join = container->read(meetingJoinerProvider);
            if (!context || !join) return;
            runDetached(join(context, callId));
        });
        // Another user (or none): earlier window failures are forgotten and the window closes.
        ref.listen<std::optional<QString>>(currentUserIdProvider,
                                           [weak = std::weak_ptr<CallPopoutController>(controller)](const std::optional<QString> &) {
                                               if (auto c = weak.lock()) c->userChanged();
                                           });
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<CallPresenter>> callPresenterProvider(
    QStringLiteral("callPresenterProvider"),
    [](Ref &ref) -> std::shared_ptr<CallPresenter> {
        auto presenter = std::make_shared<RouterCallPresenter>(
            ref.read(callPopoutProvider), ref.watch(callMainWindowNavigatorProvider),
            [](const QString &key, const QString &text) { showAppToast(key, text); });
        ProviderContainer *container = &ref.container();
        presenter->setTexts([container] { return container->read(appL10nProvider); });
        return presenter;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
