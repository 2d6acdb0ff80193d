/*
 * Lets the app control and watch its top-level windows over two platform channels, naming each
 * window by a view id stored as a widget property. registerChannels makes the one shared plugin
 * and routes both channels to handle and handleRunner, which find the widget and act on it.
 * observe and autosaveFrame install the plugin as event filter; from then on eventFilter reports
 * state changes to the app and writes the window's place to the settings. A window that starts
 * hidden is held by a timer in _hiddenAtStart until it has been hidden, shown on request or given
 * up on.
 */
#include "runner/app_windows_plugin.h"
#include "runner/channel_arguments.h"
#include "vantery/core/channels/window_view_id.h"

#include <QtCore/QDateTime>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtGui/QWindowStateChangeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cmath>

namespace vantery {

namespace {
// The property the app puts on its top-level windows.
// Set before a close the host asks for: the window takes it as the user's click.
constexpr char kUserCloseProperty[] = "vanteryUserClose";

// Holds these defaults until setLaunch replaces the whole record. Nothing is merged, so a key left
// out of the new map is gone.
QVariantMap &launchRecord() {
    static QVariantMap record{{QStringLiteral("mode"), QStringLiteral("single")}, {QStringLiteral("startHidden"), false}};
    return record;
}
// Empty until setAttachImplicitView is called; "attachImplicitView" then answers false.
std::function<bool()> &attachHook() {
    static std::function<bool()> hook;
    return hook;
}
// Gives a reference to the pointer itself, so that registerChannels can set it and the destructor
// can clear it.
AppWindowsPlugin *&sharedPlugin() {
    static AppWindowsPlugin *plugin = nullptr;
    return plugin;
}

double numberOr(const QVariant &v, double fallback) { return isNumber(v) ? v.toDouble() : fallback; }

// Halves away from zero.
int roundHalfAway(double v) { return int(std::round(v)); }

QString frameKey(const QString &name) { return QStringLiteral("frames/") + name; }
// The place, size and maximised state together (the toolkit's own record of them).
QString placementKey(const QString &name) { return QStringLiteral("placements/") + name; }

// Made on first use and not at program start: the config folder depends on the application's name,
// which has to be set by then.
QSettings &frames() {
    static QSettings settings(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                                  QStringLiteral("/windows.ini"),
                              QSettings::IniFormat);
    return settings;
}
}  // namespace

void AppWindowsPlugin::setLaunch(QVariantMap launch) { launchRecord() = std::move(launch); }
QVariantMap AppWindowsPlugin::launch() { return launchRecord(); }
void AppWindowsPlugin::setAttachImplicitView(std::function<bool()> hook) { attachHook() = std::move(hook); }
AppWindowsPlugin *AppWindowsPlugin::shared() { return sharedPlugin(); }

AppWindowsPlugin *AppWindowsPlugin::registerChannels(std::function<qint64()> now) {
    // A second call gives the existing plugin and ignores its own clock.
    if (sharedPlugin()) return sharedPlugin();
    auto *plugin = new AppWindowsPlugin(std::move(now));
    // The application deletes the plugin as its child. Without an application it gets no parent.
    if (QCoreApplication *app = QCoreApplication::instance()) plugin->setParent(app);
    sharedPlugin() = plugin;
    // The handlers hold a guarded pointer, so a call that comes after the plugin is gone is
    // answered with notImplemented.
    QPointer<AppWindowsPlugin> guard(plugin);
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel), [guard](const QString &method, const QVariant &args, ChannelResultCallback reply) {
            if (guard) guard->handle(method, args, std::move(reply));
            else reply(ChannelReply::notImplemented());
        });
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kRunnerChannel),
        [guard](const QString &method, const QVariant &args, ChannelResultCallback reply) {
            if (guard) guard->handleRunner(method, args, std::move(reply));
            else reply(ChannelReply::notImplemented());
        });
    return plugin;
}

AppWindowsPlugin::AppWindowsPlugin(std::function<qint64()> now) : _now(std::move(now)) {
    // An empty clock is replaced by the system time in milliseconds, the unit startHidden counts
    // in.
    if (!_now) _now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

AppWindowsPlugin::~AppWindowsPlugin() {
    // Only the shared plugin takes the handlers down; another instance must leave them in place.
    if (sharedPlugin() == this) {
        sharedPlugin() = nullptr;
        PlatformChannels::instance().setHandler(QString::fromLatin1(kChannel), nullptr);
        PlatformChannels::instance().setHandler(QString::fromLatin1(kRunnerChannel), nullptr);
    }
}

void AppWindowsPlugin::reopen() {
    if (sharedPlugin()) PlatformChannels::instance().invokeApp(QString::fromLatin1(kChannel), QStringLiteral("reopen"), {});
}

// Searches the top-level widgets on each call, so no pointer is kept that could outlive its
// window. Gives null when there is no application or no window has the id.
QWidget *AppWindowsPlugin::window(qint64 viewId) {
    if (!QApplication::instance()) return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const QVariant id = w->property(kWindowViewIdProperty);
        if (id.isValid() && id.toLongLong() == viewId) return w;
    }
    return nullptr;
}

std::optional<qint64> AppWindowsPlugin::viewId(const QWidget *window) {
    const QVariant id = window ? window->property(kWindowViewIdProperty) : QVariant();
    if (!id.isValid()) return std::nullopt;
    return id.toLongLong();
}

// Centres a frame of the wanted size, each side cut to at most 90% of the screen. 1280x800 on a
// 1366x768 screen at 0,0: the width becomes 1229 (from 1229.4), the height 691 (from 691.2), and
// the corner 68.5, 38.5 is rounded to 69, 39. Without a screen the wanted size stands in for it,
// so 1280x800 gives 1152x720 at 64, 40.
QRect AppWindowsPlugin::initialFrame(double width, double height, std::optional<QRect> screen) {
    const QRect ref = screen.value_or(QRect(0, 0, roundHalfAway(width), roundHalfAway(height)));
    const int w = std::min(roundHalfAway(0.9 * ref.width()), roundHalfAway(width));
    const int h = std::min(roundHalfAway(0.9 * ref.height()), roundHalfAway(height));
    const double cx = ref.x() + ref.width() / 2.0;
    const double cy = ref.y() + ref.height() / 2.0;
    return QRect(roundHalfAway(cx - w / 2.0), roundHalfAway(cy - h / 2.0), w, h);
}

void AppWindowsPlugin::send(qint64 viewId, const QString &event) {
    PlatformChannels::instance().invokeApp(QString::fromLatin1(kChannel), QStringLiteral("onWindowEvent"),
                                           QVariantMap{{QStringLiteral("viewId"), viewId}, {QStringLiteral("event"), event}});
}

// Answers each call once. The methods down to "terminate" concern the whole app and need no
// window; the rest need a numeric viewId, so an unknown method without one gets "bad_args" and not
// notImplemented. A view id without a window is no error: the answer is then false, or empty for
// "state" and "windowNumber".
void AppWindowsPlugin::handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
    const QVariantMap args = arguments.toMap();
    if (method == QLatin1String("launch")) {
        reply(ChannelReply::success(launchRecord()));
        return;
    }
    if (method == QLatin1String("attachImplicitView")) {
        // A copy, so the function stays alive even if the hook is replaced while it runs.
        const std::function<bool()> hook = attachHook();
        reply(ChannelReply::success(hook ? hook() : false));
        return;
    }
    if (method == QLatin1String("setBadge")) {
        // The launcher's count is the app's own launcher entry; the label is kept for it.
        const QVariant label = args.value(QStringLiteral("label"));
        // A label that is not text clears the badge.
        _badge = label.typeId() == QMetaType::QString ? label.toString() : QString();
        reply(ChannelReply::success());
        return;
    }
    if (method == QLatin1String("terminate")) {
        reply(ChannelReply::success());
        // Queued, so the reply is out before the event loop is told to end.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return;
    }
    const QVariant id = args.value(QStringLiteral("viewId"));
    if (!isNumber(id)) {
        reply(ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected viewId")));
        return;
    }
    const qint64 viewId = id.toLongLong();
    QWidget *w = window(viewId);
    if (method == QLatin1String("show")) {
        if (!w) return reply(ChannelReply::success(false));
        // Must come first: a timer still running would hide the window again at its next tick, and
        // until then it would be fully transparent.
        stopHiding(viewId, w);
        // Clears the minimised flag alone, so a maximised window comes back maximised.
        if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        const QVariant activate = args.value(QStringLiteral("activate"));
        // A missing or non-boolean "activate" counts as true.
        if (activate.typeId() != QMetaType::Bool || activate.toBool()) w->activateWindow();
        reply(ChannelReply::success(true));
        send(viewId, QStringLiteral("show"));
        return;
    }
    if (method == QLatin1String("hide")) {
        if (!w) return reply(ChannelReply::success(false));
        w->hide();
        reply(ChannelReply::success(true));
        send(viewId, QStringLiteral("hide"));
        return;
    }
    if (method == QLatin1String("minimize")) {
        if (w) w->showMinimized();
        return reply(ChannelReply::success(w != nullptr));
    }
    if (method == QLatin1String("performClose")) {
        if (w) {
            // close() delivers the close event before it returns, so the property has to be set
            // first. The answer below says that the window was found, not that it closed: a close
            // event can be refused.
            w->setProperty(kUserCloseProperty, true);
            w->close();
        }
        return reply(ChannelReply::success(w != nullptr));
    }
    if (method == QLatin1String("startHidden")) {
        if (w) startHidden(w, viewId);
        return reply(ChannelReply::success(w != nullptr));
    }
    if (method == QLatin1String("observe")) {
        if (w) observe(w, viewId);
        return reply(ChannelReply::success(w != nullptr));
    }
    if (method == QLatin1String("state")) {
        // A missing window gives an empty answer, which the app can tell from a map of false
        // values. In the map, a window still held by startHidden counts as not visible, although
        // the toolkit may already show it at zero opacity.
        if (!w) return reply(ChannelReply::success());
        reply(ChannelReply::success(QVariantMap{
            {QStringLiteral("visible"), w->isVisible() && !_hiddenAtStart.contains(viewId)},
            {QStringLiteral("minimized"), w->isMinimized()},
            {QStringLiteral("zoomed"), w->isMaximized()},
            {QStringLiteral("fullScreen"), w->isFullScreen()},
            {QStringLiteral("key"), w->isActiveWindow()},
        }));
        return;
    }
    if (method == QLatin1String("autosaveFrame")) {
        const QVariant name = args.value(QStringLiteral("name"));
        if (!w || name.typeId() != QMetaType::QString || name.toString().isEmpty()) {
            return reply(ChannelReply::success(false));
        }
        // 1280x800 stands in for a width or height that is missing or not a number.
        autosaveFrame(w, name.toString(), numberOr(args.value(QStringLiteral("width")), 1280),
                      numberOr(args.value(QStringLiteral("height")), 800));
        return reply(ChannelReply::success(true));
    }
    if (method == QLatin1String("setTitleBarHidden")) {
        // The windows keep the desktop's own title bar here: nothing draws one in its place.
        return reply(ChannelReply::success(false));
    }
    if (method == QLatin1String("startDragging")) {
        if (!w) return reply(ChannelReply::success(false));
        reply(ChannelReply::success(true));
        // The move starts in a later turn of the event loop, after the reply. The window may be
        // destroyed by then, hence the guarded pointer, and it may have no native handle yet.
        QPointer<QWidget> target = w;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target] {
                if (target && target->windowHandle()) target->windowHandle()->startSystemMove();
            },
            Qt::QueuedConnection);
        return;
    }
    if (method == QLatin1String("windowNumber")) {
        if (!w) return reply(ChannelReply::success());
        // winId() creates the native window if there is none yet.
        return reply(ChannelReply::success(qint64(w->winId())));
    }
    reply(ChannelReply::notImplemented());
}

// Each method of this channel needs a numeric viewId, checked before the method name is looked at.
void AppWindowsPlugin::handleRunner(const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
    const QVariantMap args = arguments.toMap();
    const QVariant id = args.value(QStringLiteral("viewId"));
    if (!isNumber(id)) {
        reply(ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected viewId")));
        return;
    }
    QWidget *w = window(id.toLongLong());
    if (method == QLatin1String("raise")) {
        if (w) {
            if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
            w->raise();
            w->activateWindow();
        }
        return reply(ChannelReply::success(w != nullptr));
    }
    if (method == QLatin1String("setMinimumSize")) {
        const QVariant width = args.value(QStringLiteral("width"));
        const QVariant height = args.value(QStringLiteral("height"));
        // Checked before the window is, so wrong arguments give an error even when there is no
        // such window.
        if (!isNumber(width) || !isNumber(height)) {
            return reply(ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected width and height")));
        }
        // Fractions are cut and negative values become 0, as the toolkit takes no negative
        // minimum: 640.9 gives 640, -5 gives 0.
        if (w) w->setMinimumSize(std::max(0, int(width.toDouble())), std::max(0, int(height.toDouble())));
        return reply(ChannelReply::success(w != nullptr));
    }
    reply(ChannelReply::notImplemented());
}

// Keeps a window unseen from its start although other code will show it. It is made transparent
// and lets clicks through, and a timer waits for it to become visible and then really hides it.
void AppWindowsPlugin::startHidden(QWidget *w, qint64 viewId) {
    // A second call leaves the first timer and its time limit as they are.
    if (_hiddenAtStart.contains(viewId)) return;
    w->setWindowOpacity(0.0);
    w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const qint64 started = _now();
    auto *timer = new QTimer(this);
    timer->setInterval(kHiddenTickMs);
    QPointer<QWidget> target = w;
    connect(timer, &QTimer::timeout, this, [this, timer, target, viewId, started] {
        if (!target) {
            timer->stop();
            // The window is gone, but another one may have taken the same view id since, so the
            // entry is removed only if it is this timer's own.
            if (_hiddenAtStart.value(viewId) == timer) _hiddenAtStart.remove(viewId);
            timer->deleteLater();
            return;
        }
        if (target->isVisible()) {
            // Hidden while still transparent. Restoring the opacity first would let the window
            // flash up.
            target->hide();
            stopHiding(viewId, target);
            send(viewId, QStringLiteral("hide"));
        } else if (_now() - started > kHiddenLimitMs) {
            // The window was not shown within the limit. Its opacity and mouse input are given
            // back, so that it is usable when it does appear.
            stopHiding(viewId, target);
        }
    });
    _hiddenAtStart.insert(viewId, timer);
    timer->start();
}

void AppWindowsPlugin::stopHiding(qint64 viewId, QWidget *w) {
    // take() removes the entry and gives null for a window that is not being held, so the call
    // does nothing then and may be repeated.
    QTimer *timer = _hiddenAtStart.take(viewId);
    if (!timer) return;
    timer->stop();
    // Not a plain delete, because this can run inside the timer's own timeout signal.
    timer->deleteLater();
    w->setWindowOpacity(1.0);
    w->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void AppWindowsPlugin::observe(QWidget *w, qint64 viewId) {
    // Observing the same window again changes nothing. A different window under the same id takes
    // over the entry.
    if (_observed.contains(viewId) && _observed.value(viewId).window == w) return;
    Observation o;
    o.window = w;
    // The present state is recorded, so that eventFilter reports changes from here on and not the
    // state the window already had.
    o.zoomed = w->isMaximized();
    o.visible = w->isVisible();
    o.minimized = w->isMinimized();
    o.fullScreen = w->isFullScreen();
    _observed.insert(viewId, o);
    w->installEventFilter(this);
    // A closed (destroyed) window is observed no more; a new one must be observed again.
    connect(w, &QObject::destroyed, this, [this, viewId, w] {
        const auto it = _observed.constFind(viewId);
        // The guarded pointer may already be cleared when the signal comes, hence the test for
        // null. An entry that now points to another living window is kept.
        if (it != _observed.cend() && (it->window.isNull() || it->window.data() == w)) _observed.remove(viewId);
        // The key is an address, which a later widget could be given again; a name left behind
        // would then apply to the wrong window.
        _frameNames.remove(w);
    });
}

// Restores the window in order of preference: the full placement, then the saved size, then a
// centred default if the window is larger than the screen. After that, changes are saved under the
// name.
void AppWindowsPlugin::autosaveFrame(QWidget *w, const QString &name, double width, double height) {
    // The place, size and maximised state come back within the screens present (the toolkit
    // moves a window whose screen is gone); an older record has the size only.
    const QSize saved = frames().value(frameKey(name)).toSize();
    const QByteArray placed = frames().value(placementKey(name)).toByteArray();
    std::optional<QRect> screen;
    // The available area leaves out panels and docks. If no screen is known, the size is restored
    // without a limit.
    if (QScreen *s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) screen = s->availableGeometry();
    // restoreGeometry gives false for data it cannot read, and the older size record is then
    // tried.
    if (placed.isEmpty() || !w->restoreGeometry(placed)) {
        if (saved.isValid() && !saved.isEmpty()) {
            // Each side is limited on its own: 1600x700 on a 1366x768 area becomes 1366x700.
            w->resize(screen ? saved.boundedTo(screen->size()) : saved);
        } else if (screen && (w->width() > screen->width() || w->height() > screen->height())) {
            // Nothing saved: the window keeps what the app gave it unless the screen is smaller.
            w->setGeometry(initialFrame(width, height, screen));
        }
    }
    // Connected once per window; a later call with another name only changes the entry.
    if (!_frameNames.contains(w)) {
        connect(w, &QObject::destroyed, this, [this, w] { _frameNames.remove(w); });
    }
    // Entered after the restoring, so that the resizes made by a first call are not saved as if
    // the user had made them.
    _frameNames.insert(w, name);
    w->installEventFilter(this);
}

// Saves and reports, but returns false on every path, so the window still gets each event.
bool AppWindowsPlugin::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w) return false;
    // The size is saved in the normal state only. A maximised or full-screen size would otherwise
    // come back as the size of a normal window.
    if (_frameNames.contains(w) && event->type() == QEvent::Resize && !w->isMinimized() && !w->isMaximized() &&
        !w->isFullScreen()) {
        frames().setValue(frameKey(_frameNames.value(w)), w->size());
    }
    // A maximised window is let in here, since saveGeometry records that state along with the
    // normal place. Moves of a window not yet visible are left out.
    if (_frameNames.contains(w) && w->isVisible() && !w->isMinimized() && !w->isFullScreen() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
         event->type() == QEvent::WindowStateChange)) {
        frames().setValue(placementKey(_frameNames.value(w)), w->saveGeometry());
    }
    const std::optional<qint64> id = viewId(w);
    // The window is compared as well as the id, so a widget whose entry has passed to another
    // window reports nothing.
    if (!id || !_observed.contains(*id) || _observed.value(*id).window != w) return false;
    Observation &o = _observed[*id];
    switch (event->type()) {
    case QEvent::WindowActivate:
        send(*id, QStringLiteral("focus"));
        break;
    case QEvent::WindowDeactivate:
        send(*id, QStringLiteral("blur"));
        break;
    // One event can carry several changes, so each flag is compared with the recorded one. A
    // window going from maximised to full screen with the maximised flag cleared sends
    // "enterFullScreen" and then "unmaximize". An event that changes none of the three sends
    // nothing.
    case QEvent::WindowStateChange: {
        const bool minimized = w->isMinimized();
        const bool fullScreen = w->isFullScreen();
        const bool zoomed = w->isMaximized();
        if (minimized != o.minimized) send(*id, minimized ? QStringLiteral("minimize") : QStringLiteral("restore"));
        if (fullScreen != o.fullScreen)
            send(*id, fullScreen ? QStringLiteral("enterFullScreen") : QStringLiteral("leaveFullScreen"));
        if (zoomed != o.zoomed) send(*id, zoomed ? QStringLiteral("maximize") : QStringLiteral("unmaximize"));
        // The new state is recorded after the comparisons, ready for the next event.
        o.minimized = minimized;
        o.fullScreen = fullScreen;
        o.zoomed = zoomed;
        break;
    }
    case QEvent::Show:
    case QEvent::Hide: {
        const bool visible = event->type() == QEvent::Show;
        // A repeated Show or Hide event is not reported twice.
        if (visible != o.visible) {
            o.visible = visible;
            send(*id, visible ? QStringLiteral("show") : QStringLiteral("hide"));
        }
        break;
    }
    default:
        break;
    }
    return false;
}

}  // namespace vantery
