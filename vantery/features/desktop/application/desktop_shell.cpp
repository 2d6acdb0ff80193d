#include "vantery/features/desktop/application/desktop_shell.h"

#include <xcb/xcb.h>

#include <QCoroSignal>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusServiceWatcher>
#include <QtDBus/QDBusVariant>
#include <QtGui/QActionGroup>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <cstdlib>
#include <cstring>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/desktop/icon/app_icon.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/retranslation.h"

namespace vantery {

// Emits once when the quit preparation ends, by its steps or by its time limit.
class QuitPreparationEnd final : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    std::unique_ptr<Timer> limit;
    void end() {
        if (ended) return;
        ended = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Whether a StatusNotifier host is on the session bus now. The toolkit asks once per process
// and keeps its first answer, so it is asked only once this says yes.
bool statusNotifierHostPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// An X11 system tray (the older embedding protocol), as a panel without StatusNotifier has.
bool xembedTrayPresent() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const char *name = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner) return false;
    const bool present = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
}

// The tray's icon: the app's, with a dot in the corner while something is unread.
QIcon trayIconImage(bool unread) { return drawnAppIcon(unread); }
}  // namespace

// Waits on the session bus for a StatusNotifier watcher whose host is registered.
class TrayHostWatch final : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(std::function<void()> appeared) : _appeared(std::move(appeared)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        _names = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(_names, &QDBusServiceWatcher::serviceRegistered, this, [this] { check(); });
        // A watcher whose host registers after it.
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                    this, SLOT(check()));
    }

public Q_SLOTS:
    void check() {
        if (_done || !statusNotifierHostPresent()) return;
        _done = true;
        // After this signal's handling: the shell may drop the watch from the callback.
        QTimer::singleShot(0, this, [this] {
            if (_appeared) _appeared();
        });
    }

private:
    std::function<void()> _appeared;
    QPointer<QDBusServiceWatcher> _names;
    bool _done = false;
};

WindowTrayDesktopShell::WindowTrayDesktopShell(std::shared_ptr<ShellWindowOps> ops, std::optional<bool> withTray)
    : _ops(std::move(ops)), _withTray(withTray) {}

WindowTrayDesktopShell::~WindowTrayDesktopShell() {
    *_alive = false;
    if (_ops) _ops->init(nullptr);
    delete _tray.data();
    delete _menu.data();
}

QCoro::Task<void> WindowTrayDesktopShell::init() {
    _ops->init(this);
    if (!_withTray) {
        // The toolkit's own answer is asked only where a tray is there to find: it keeps it.
        if (statusNotifierHostPresent() || xembedTrayPresent()) {
            createTray();
        } else {
            logSafe(QStringLiteral("desktop: no tray icon on this system"));
            std::weak_ptr<bool> alive = _alive;
            _hostWatch = std::make_unique<TrayHostWatch>([this, alive] {
                if (alive.lock()) trayHostAppeared();
            });
        }
    } else if (*_withTray) {
        createTray();
    } else {
        logSafe(QStringLiteral("desktop: no tray icon on this system"));
    }
    keepRunningInTray();
    co_await readWindowState();
}

void WindowTrayDesktopShell::keepRunningInTray() {
    // With a tray the app lives on there once its window is closed, and quitting is the tray's;
    // without one, closing the window still quits.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()); app && _tray)
        app->setQuitOnLastWindowClosed(!hasTray());
}

bool WindowTrayDesktopShell::hasTray() const {
    if (!_tray) return false;
    if (_withTray) return true;  // told, not asked
    // The toolkit's own answer, now that it has chosen (its D-Bus choice, made once per process,
    // may have fallen back to an X11 tray that is not there): its host, or its X11 tray, now.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void WindowTrayDesktopShell::trayHostChanged() {
    if (_quitting || !_tray) return;
    keepRunningInTray();
    if (hasTray()) return;
    logSafe(QStringLiteral("desktop: the tray's host left; closing the window quits"));
    // Hidden in a tray that is gone: nothing would bring it back.
    if (_hidden) showWindow();
}

void WindowTrayDesktopShell::trayHostAppeared() {
    if (_quitting || _tray) return;
    logSafe(QStringLiteral("desktop: a tray host appeared"));
    createTray();
    if (!_tray) return;
    keepRunningInTray();
    Q_EMIT trayCreated();
}

void WindowTrayDesktopShell::createTray() {
    _tray = new QSystemTrayIcon();
    _tray->setObjectName(QStringLiteral("desktop-tray"));
    _menu = new QMenu();
    _menu->setObjectName(QStringLiteral("desktop-tray-menu"));
    // Its texts come from the app on each language change (`setTray`, `setStatusMenu`).
    keepOwnTexts(_menu);
    // Until the app says otherwise: signed out, nothing unread.
    const TrayState initial =
        _state.value_or(trayStateFor(false, 0, false, lookupAppLocalizations(Locale(QStringLiteral("en")))));
    _openItem = new QAction(initial.openLabel, _menu);
    _openItem->setObjectName(QStringLiteral("tray-open"));
    connect(_openItem, &QAction::triggered, this, [this] { open(); });
    _quitItem = new QAction(initial.quitLabel, _menu);
    _quitItem->setObjectName(QStringLiteral("tray-quit"));
    connect(_quitItem, &QAction::triggered, this, [this] { quit(); });
    connect(_menu, &QMenu::aboutToShow, this, [this] { menuOpened(); });
    connect(_menu, &QMenu::aboutToHide, this, [this] { menuClosed(); });
    if (_stopLabel) setRemoteControlStop(_stopLabel, _stopAction);
    rebuildMenu();
    _tray->setContextMenu(_menu);
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open();
    });
    _tray->setIcon(trayIconImage(initial.unread));
    _tray->setToolTip(initial.tooltip);
    _tray->show();
    // The panel may leave (and come back) while the app runs.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !_hostLeaves) {
        auto *watcher = new QDBusServiceWatcher(
            kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
        // After the toolkit's own handling of the same change.
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            // After the toolkit's own handling (it registers its item with a new watcher).
            QTimer::singleShot(0, this, [this] { trayHostChanged(); });
            QTimer::singleShot(1000, this, [this] { trayHostChanged(); });
        });
        _hostLeaves = watcher;
    }
}

QCoro::Task<void> WindowTrayDesktopShell::setTray(TrayState state) {
    if (!_tray && !_state) {
        // Without a tray the state is still kept: the launcher count follows it.
        _state = state;
        Q_EMIT badgeChanged(state.badge);
        co_return;
    }
    if (_state == state) co_return;
    const std::optional<TrayState> previous = std::exchange(_state, state);
    const std::weak_ptr<bool> alive = _alive;
    try {
        if (_tray) {
            if (!previous || previous->unread != state.unread) _tray->setIcon(trayIconImage(state.unread));
            _tray->setToolTip(state.tooltip);
        }
        if (!previous || previous->badge != state.badge) {
            Q_EMIT badgeChanged(state.badge);
            QCoro::Task<void> badge = _ops->setBadgeLabel(state.badge);
            co_await std::move(badge);
            if (!alive.lock()) co_return;
        }
        if (_openItem && (!previous || previous->openLabel != state.openLabel)) _openItem->setText(state.openLabel);
        if (_quitItem && (!previous || previous->quitLabel != state.quitLabel)) _quitItem->setText(state.quitLabel);
    } catch (...) {
        logSafe(QStringLiteral("desktop: tray update failed"), std::current_exception());
    }
}

void WindowTrayDesktopShell::setStatusMenu(StatusMenuModel model, std::function<void(const QString &)> onSelect) {
    _onSelect = std::move(onSelect);
    if (model == _model) return;
    _model = std::move(model);
    rebuildMenu();
}

void WindowTrayDesktopShell::setFailureTelling(std::shared_ptr<LocalNotifier> notifier,
                                               std::function<bool(const QString &)> inWindow) {
    _failureNotifier = std::move(notifier);
    _tellInWindow = std::move(inWindow);
}

QCoro::Task<void> WindowTrayDesktopShell::tellFailure(QString summary, QString text) {
    // A toast in a window in the tray or on the taskbar tells no one.
    if (isWindowShown().value_or(false) && _tellInWindow && _tellInWindow(text)) co_return;
    std::weak_ptr<bool> alive = _alive;
    if (const std::shared_ptr<LocalNotifier> notifier = _failureNotifier) {
        bool told = false;
        try {
            auto telling = notifier->tell(summary, text);
            told = co_await std::move(telling);
        } catch (...) {
            logSafe(QStringLiteral("desktop: telling of a failure failed"), std::current_exception());
        }
        if (told || !alive.lock()) co_return;
    }
    if (_tray && hasTray() && QSystemTrayIcon::supportsMessages()) {
        _tray->showMessage(summary, text, QSystemTrayIcon::Warning);
        co_return;
    }
    if (_tellInWindow) _tellInWindow(text);
}

void WindowTrayDesktopShell::setRemoteControlStop(std::optional<QString> label, std::function<void()> onStop) {
    // Kept for a tray that comes later.
    _stopLabel = label;
    if (!_menu) {
        _stopAction = label ? std::move(onStop) : std::function<void()>{};
        return;
    }
    if (!label) {
        _stopAction = {};
        if (_stopItem) {
            delete _stopItem.data();
            if (!_menu->actions().isEmpty()) delete _menu->actions().constFirst();
        }
        return;
    }
    _stopAction = std::move(onStop);
    if (_stopItem) {
        _stopItem->setText(*label);
        return;
    }
    _stopItem = new QAction(*label, _menu);
    _stopItem->setObjectName(QStringLiteral("tray-remote-control-stop"));
    connect(_stopItem, &QAction::triggered, this, [this] {
        if (_stopAction) _stopAction();
    });
    QAction *first = _menu->actions().isEmpty() ? nullptr : _menu->actions().constFirst();
    _menu->insertAction(first, _stopItem);
    _menu->insertSeparator(first);
}

void WindowTrayDesktopShell::rebuildMenu() {
    if (!_menu) return;
    if (_menuOpen) {
        _rebuildPending = true;
        return;
    }
    _rebuildPending = false;
    try {
        const QList<QPointer<QObject>> old = std::exchange(_statusObjects, {});
        for (QAction *action : _menu->actions()) {
            if (action != _openItem && action != _quitItem && action != _stopItem) {
                _menu->removeAction(action);
                action->deleteLater();
            } else {
                _menu->removeAction(action);
            }
        }
        for (const QPointer<QObject> &o : old) {
            if (o) o->deleteLater();
        }
        if (_stopItem) {
            _menu->addAction(_stopItem);
            _menu->addSeparator();
        }
        if (_model.isVisible()) {
            addEntries(_menu, _model.entries);
            _menu->addSeparator();
        }
        _menu->addAction(_openItem);
        _menu->addSeparator();
        _menu->addAction(_quitItem);
    } catch (...) {
        logSafe(QStringLiteral("desktop: tray menu rebuild failed"), std::current_exception());
    }
}

void WindowTrayDesktopShell::addEntries(QMenu *menu, const QList<StatusMenuEntry> &entries) {
    // The radio items of one menu are one choice (the tray shows them as radio items).
    QActionGroup *choice = nullptr;
    for (const StatusMenuEntry &entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        auto *action = new QAction(entry.label, menu);
        action->setObjectName(QStringLiteral("tray-status-") + entry.id);
        _statusObjects << action;
        if (entry.checked) {
            action->setCheckable(true);
            if (entry.radio) {
                if (!choice) {
                    choice = new QActionGroup(menu);
                    choice->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
                    _statusObjects << choice;
                }
                choice->addAction(action);
            }
            action->setChecked(*entry.checked);
        }
        action->setEnabled(entry.enabled);
        if (!entry.children.isEmpty()) {
            auto *submenu = new QMenu(menu);
            submenu->setObjectName(QStringLiteral("tray-status-menu-") + entry.id);
            _statusObjects << submenu;
            addEntries(submenu, entry.children);
            action->setMenu(submenu);
        } else {
            const QString id = entry.id;
            // On the next turn, so the menu is gone before the choice runs. The click ticked the
            // item itself: the ticks go back to what the app holds, and move once it holds the
            // choice (a save that fails leaves the old one ticked).
            connect(action, &QAction::triggered, this, [this, id] {
                QTimer::singleShot(0, this, [this, id] {
                    if (_onSelect) _onSelect(id);
                    rebuildMenu();
                });
            });
        }
        menu->addAction(action);
    }
}

void WindowTrayDesktopShell::menuOpened() {
    _menuOpen = true;
    delete _autoClose.data();
    // A tray menu over D-Bus may never say it closed.
    _autoClose = new QTimer(this);
    _autoClose->setSingleShot(true);
    connect(_autoClose, &QTimer::timeout, this, [this] { menuClosed(); });
    _autoClose->start(kMenuAutoClose);
}

void WindowTrayDesktopShell::menuClosed() {
    delete _autoClose.data();
    if (!_menuOpen) return;
    _menuOpen = false;
    if (_rebuildPending) {
        QTimer::singleShot(kRebuildDelay, this, [this] {
            if (!_menuOpen && _rebuildPending) rebuildMenu();
        });
    }
}

void WindowTrayDesktopShell::open() {
    if (_quitting) return;
    std::weak_ptr<bool> alive = _alive;
    [](WindowTrayDesktopShell *self, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        try {
            // `self` is read only here, before the wait: the shell may go while the window shows.
            QCoro::Task<void> opening = self->_openHook ? self->_openHook() : self->showWindow();
            co_await std::move(opening);
        } catch (...) {
            if (alive.lock()) logSafe(QStringLiteral("desktop: open failed"), std::current_exception());
        }
    }(this, alive);
}

QCoro::Task<void> WindowTrayDesktopShell::showWindow() {
    if (_quitting) co_return;
    // The shell goes with the container at the quit, maybe while the window is still shown.
    const std::weak_ptr<bool> alive = _alive;
    QCoro::Task<void> show = _ops->show();
    co_await std::move(show);
    if (alive.lock()) setFlags(false, false);
}

QCoro::Task<void> WindowTrayDesktopShell::hideWindow() {
    const std::weak_ptr<bool> alive = _alive;
    QCoro::Task<void> hide = _ops->hide();
    co_await std::move(hide);
    if (alive.lock()) setFlags(true, std::nullopt);
}

bool WindowTrayDesktopShell::onWindowCloseRequested() {
    if (_quitting) return false;
    // Without a tray a hidden window would leave an invisible process, and a minimised one no
    // way to quit: the window closes, and the app with it. Asked now: the panel may have left.
    keepRunningInTray();
    if (!hasTray()) return false;
    hideWindow();
    return true;
}

void WindowTrayDesktopShell::onAppReopen() {
    if (_quitting || _minimized) return;
    showWindow();
}

void WindowTrayDesktopShell::setFlags(std::optional<bool> hidden, std::optional<bool> minimized) {
    if (_quitting) return;
    const bool before = !_hidden && !_minimized;
    if (hidden) _hidden = *hidden;
    if (minimized) _minimized = *minimized;
    if (before != (!_hidden && !_minimized)) Q_EMIT visibilityChanged();
}

QCoro::Task<void> WindowTrayDesktopShell::readWindowState() {
    const std::weak_ptr<bool> alive = _alive;
    try {
        QCoro::Task<bool> minimizedTask = _ops->isMinimized();
        const bool minimized = co_await std::move(minimizedTask);
        if (!alive.lock()) co_return;
        QCoro::Task<bool> visibleTask = _ops->isVisible();
        const bool visible = co_await std::move(visibleTask);
        if (!alive.lock() || _quitting) co_return;
        setFlags(!visible && !minimized, minimized);
    } catch (...) {
        logSafe(QStringLiteral("desktop: reading the window state failed"), std::current_exception());
    }
}

void WindowTrayDesktopShell::removeTray() {
    delete _autoClose.data();
    if (_tray) {
        _tray->hide();
        _tray->deleteLater();
    }
    _tray = nullptr;
}

QCoro::Task<void> WindowTrayDesktopShell::runPreparation() {
    // The quit's own limit may end the app, and the container with this shell, while a step runs.
    const std::weak_ptr<bool> alive = _alive;
    try {
        removeTray();
        QCoro::Task<void> hide = _ops->hide();
        co_await std::move(hide);
    } catch (...) {
        logSafe(QStringLiteral("desktop: quit: hiding the window failed"), std::current_exception());
    }
    if (alive.lock() && _beforeQuit) {
        QCoro::Task<void> before = _beforeQuit();
        co_await std::move(before);
    }
}

QCoro::Task<void> WindowTrayDesktopShell::prepareToQuit() {
    try {
        if (_stopRemoteControl) _stopRemoteControl();
    } catch (...) {
        logSafe(QStringLiteral("desktop: quit: stopping remote control failed"), std::current_exception());
    }
    if (!_quitting) {
        _quitting = true;
        try {
            if (_quitBegun) _quitBegun();
        } catch (...) {
            logSafe(QStringLiteral("desktop: quit: announcing the quit failed"), std::current_exception());
        }
        // Outlives the shell: the exit may come after the container let it go.
        _preparation = new QuitPreparationEnd();
        _preparation->setParent(QCoreApplication::instance());
        QPointer<QuitPreparationEnd> end = _preparation;
        // Counted while the app runs: after a stall (a loaded machine, a stopped process) the
        // steps still get their time to save the open page and leave the calls.
        end->limit = afterRunningFor(*systemTimerFactory(), kQuitLimit, [end] {
            if (!end) return;
            if (!end->ended) logSafe(QStringLiteral("desktop: preparing to quit failed"));
            end->end();
        });
        [](WindowTrayDesktopShell *self, QPointer<QuitPreparationEnd> end) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> run = self->runPreparation();
                co_await std::move(run);
            } catch (...) {
                logSafe(QStringLiteral("desktop: preparing to quit failed"), std::current_exception());
            }
            if (end) end->end();
        }(this, end);
    }
    QPointer<QuitPreparationEnd> end = _preparation;
    if (end && !end->ended) co_await qCoro(end.data(), &QuitPreparationEnd::finished);
}

QCoro::Task<void> WindowTrayDesktopShell::quit() {
    const bool running = _quitting;
    const std::weak_ptr<bool> alive = _alive;
    QCoro::Task<void> prepare = prepareToQuit();
    if (running) co_return;
    co_await std::move(prepare);
    // Gone with the container already (the quit's limit ended the app): the event loop is ending.
    if (!alive.lock()) co_return;
    QCoro::Task<void> exit = _ops->exitApp();
    co_await std::move(exit);
}

const Provider<std::shared_ptr<DesktopShell>> desktopShellProvider(
    QStringLiteral("desktopShellProvider"),
    [](Ref &) -> std::shared_ptr<DesktopShell> { return std::make_shared<NoopDesktopShell>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "desktop_shell.moc"
