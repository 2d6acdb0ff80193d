#include "vantery/features/desktop/application/desktop_shell.h"

#include <QCoroSignal>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

// Emits once when the quit preparation ends, by its steps or by its time limit.
class QuitPreparationEnd final : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    void end() {
        if (ended) return;
        ended = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

namespace {

// The tray's icon, drawn here so it needs no files: the initial on the brand colour, with a
// dot in the corner while something is unread.
QIcon trayIconImage(bool unread) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4a, 0x5b, 0xd4));
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size * 0.22, size * 0.22);
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(int(size * 0.62));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
        if (unread) {
            const qreal d = size * 0.42;
            p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
            p.setBrush(QColor(0xe0, 0x3e, 0x3e));
            p.drawEllipse(QRectF(size - d - 0.5, 0.5, d, d));
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
}  // namespace

WindowTrayDesktopShell::WindowTrayDesktopShell(std::shared_ptr<ShellWindowOps> ops, std::optional<bool> withTray)
    : _ops(std::move(ops)), _withTray(withTray.value_or(QSystemTrayIcon::isSystemTrayAvailable())) {}

WindowTrayDesktopShell::~WindowTrayDesktopShell() {
    *_alive = false;
    if (_ops) _ops->init(nullptr);
    delete _tray.data();
    delete _menu.data();
}

QCoro::Task<void> WindowTrayDesktopShell::init() {
    _ops->init(this);
    createTray();
    // With a tray the app lives on there once its window is closed, and quitting is the tray's;
    // without one, closing the window still quits.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()); app && _tray)
        app->setQuitOnLastWindowClosed(false);
    co_await readWindowState();
}

void WindowTrayDesktopShell::createTray() {
    if (!_withTray) {
        logSafe(QStringLiteral("desktop: no tray icon on this system"));
        return;
    }
    _tray = new QSystemTrayIcon();
    _tray->setObjectName(QStringLiteral("desktop-tray"));
    _menu = new QMenu();
    _menu->setObjectName(QStringLiteral("desktop-tray-menu"));
    const TrayState initial = _state.value_or(TrayState{});
    _openItem = new QAction(initial.openLabel, _menu);
    _openItem->setObjectName(QStringLiteral("tray-open"));
    connect(_openItem, &QAction::triggered, this, [this] { open(); });
    _quitItem = new QAction(initial.quitLabel, _menu);
    _quitItem->setObjectName(QStringLiteral("tray-quit"));
    connect(_quitItem, &QAction::triggered, this, [this] { quit(); });
    connect(_menu, &QMenu::aboutToShow, this, [this] { menuOpened(); });
    connect(_menu, &QMenu::aboutToHide, this, [this] { menuClosed(); });
    rebuildMenu();
    _tray->setContextMenu(_menu);
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open();
    });
    _tray->setIcon(trayIconImage(false));
    _tray->setToolTip(initial.tooltip);
    _tray->show();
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
    try {
        if (_tray) {
            if (!previous || previous->unread != state.unread) _tray->setIcon(trayIconImage(state.unread));
            _tray->setToolTip(state.tooltip);
        }
        if (!previous || previous->badge != state.badge) {
            Q_EMIT badgeChanged(state.badge);
            QCoro::Task<void> badge = _ops->setBadgeLabel(state.badge);
            co_await std::move(badge);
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

void WindowTrayDesktopShell::setRemoteControlStop(std::optional<QString> label, std::function<void()> onStop) {
    if (!_menu) return;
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
            // On the next turn, so the menu is gone before the choice runs.
            connect(action, &QAction::triggered, this, [this, id] {
                QTimer::singleShot(0, this, [this, id] {
                    if (_onSelect) _onSelect(id);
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
            if (self->_openHook) {
                co_await self->_openHook();
            } else {
                co_await self->showWindow();
            }
        } catch (...) {
            if (alive.lock()) logSafe(QStringLiteral("desktop: open failed"), std::current_exception());
        }
    }(this, alive);
}

QCoro::Task<void> WindowTrayDesktopShell::showWindow() {
    if (_quitting) co_return;
    QCoro::Task<void> show = _ops->show();
    co_await std::move(show);
    setFlags(false, false);
}

QCoro::Task<void> WindowTrayDesktopShell::hideWindow() {
    QCoro::Task<void> hide = _ops->hide();
    co_await std::move(hide);
    setFlags(true, std::nullopt);
}

bool WindowTrayDesktopShell::onWindowCloseRequested() {
    if (_quitting) return false;
    // Without a tray a hidden window would leave an invisible process, and a minimised one no
    // way to quit: the window closes, and the app with it.
    if (!_tray) return false;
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
    try {
        QCoro::Task<bool> minimizedTask = _ops->isMinimized();
        const bool minimized = co_await std::move(minimizedTask);
        QCoro::Task<bool> visibleTask = _ops->isVisible();
        const bool visible = co_await std::move(visibleTask);
        if (_quitting) co_return;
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
    try {
        removeTray();
        QCoro::Task<void> hide = _ops->hide();
        co_await std::move(hide);
    } catch (...) {
        logSafe(QStringLiteral("desktop: quit: hiding the window failed"), std::current_exception());
    }
    if (_beforeQuit) {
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
        // Outlives the shell: the exit may come after the container let it go.
        _preparation = new QuitPreparationEnd();
        _preparation->setParent(QCoreApplication::instance());
        QPointer<QuitPreparationEnd> end = _preparation;
        // precise: a coarse timer may fire up to 5% before the limit
        QTimer::singleShot(kQuitLimit, Qt::PreciseTimer, end, [end] {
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
    QCoro::Task<void> prepare = prepareToQuit();
    if (running) co_return;
    co_await std::move(prepare);
    QCoro::Task<void> exit = _ops->exitApp();
    co_await std::move(exit);
}

const Provider<std::shared_ptr<DesktopShell>> desktopShellProvider(
    QStringLiteral("desktopShellProvider"),
    [](Ref &) -> std::shared_ptr<DesktopShell> { return std::make_shared<NoopDesktopShell>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "desktop_shell.moc"
