/*
 * Opens and tracks extra top-level windows beside the main one and talks to the host over two
 * method channels. The registry asks a windowing service for a window, keeps the handle and
 * listens to it; with native windowing, the widget's show, hide, title and state events travel
 * through the handle's listeners and come out as the registry's change signal. A user's close only
 * asks the opener, and the window leaves the registry once it is destroyed or closed there. Focus
 * comes from the toolkit's focus window, which is matched to a view id stored as a widget
 * property.
 */
#include "vantery/features/desktop/application/app_windowing.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <map>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

// ---- The channel ----

namespace {
// The order is a contract: an index into this table is cast to AppWindowEvent and back. "minimize"
// at index 2 has to be the enum's value 2, so a new event goes to the same place in both.
const char *const kEventNames[] = {"focus", "blur",     "minimize",  "restore",         "show",
                                   "hide",  "maximize", "unmaximize", "enterFullScreen", "leaveFullScreen"};

// toBool() alone would also accept the integer 1 or the text "true"; only a real bool counts here.
bool exactlyTrue(const QVariant &v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

QVariantMap viewArgs(qint64 viewId) { return {{QStringLiteral("viewId"), viewId}}; }

// Keeps out text such as "3" and floating-point numbers, which toLongLong() would convert without
// complaint.
bool isInteger(const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}
}  // namespace

QString AppWindowsLaunch::toString() const {
    return QStringLiteral("AppWindowsLaunch(%1, startHidden: %2)")
        .arg(mode == AppWindowsMode::headless ? QStringLiteral("headless") : QStringLiteral("single"),
             startHidden ? QStringLiteral("true") : QStringLiteral("false"));
}

// The match is exact, including case: "blur" gives the event with value 1, "zoom" gives none.
std::optional<AppWindowEvent> appWindowEventNamed(const QString &name) {
    for (int i = 0; i < int(std::size(kEventNames)); ++i) {
        if (name == QLatin1String(kEventNames[i])) return AppWindowEvent(i);
    }
    return std::nullopt;
}

// The event has to be a named value of the enum, as it is used as an index without a check.
QString appWindowEventName(AppWindowEvent event) { return QString::fromLatin1(kEventNames[int(event)]); }

AppWindowsChannel::AppWindowsChannel() : _alive(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = _alive;
    PlatformChannels::instance().setAppHandler(
        QString::fromLatin1(kName), [this, alive](const QString &method, const QVariant &args, ChannelResultCallback reply) {
            // The handler holds a plain `this`, so it first checks that the channel still exists.
            // What counts is whether the weak pointer has expired, not the value of the bool
            // behind it.
            if (alive.lock()) handleHostCall(method, args);
            // Answered with success even when the call was dropped as malformed or unobserved.
            reply(ChannelReply::success());
        });
}

AppWindowsChannel::~AppWindowsChannel() {
    *_alive = false;
    // Takes the handler away together with the object it points to, so later host calls do not run
    // it.
    PlatformChannels::instance().setAppHandler(QString::fromLatin1(kName), nullptr);
}

// Understands "reopen" and "onWindowEvent" and drops anything else. An event needs a map with an
// integer viewId and a known event name, and then reaches only the observer of that view: {viewId:
// 3, event: "blur"} calls the observer of 3, while the same map with the text "3" calls nobody.
void AppWindowsChannel::handleHostCall(const QString &method, const QVariant &arguments) {
    if (method == QLatin1String("reopen")) {
        if (_onReopen) _onReopen();
        return;
    }
    if (method != QLatin1String("onWindowEvent") || arguments.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = arguments.toMap();
    const QVariant id = map.value(QStringLiteral("viewId"));
    const QVariant name = map.value(QStringLiteral("event"));
    if (!isInteger(id) || name.typeId() != QMetaType::QString) return;
    const std::optional<AppWindowEvent> event = appWindowEventNamed(name.toString());
    const auto observer = _observers.constFind(id.toLongLong());
    if (!event || observer == _observers.cend() || !*observer) return;
    // Called through a copy, since the observer may call observe() itself and so replace or move
    // the entry it is stored in while it is still running.
    const Observer call = *observer;
    call(*event);
}

// Keeps "no handler" apart from "no value": nullopt means that nobody handles the channel, while
// an invalid QVariant inside the optional is the host's own empty reply. Other errors, a
// PlatformException among them, go on to the caller.
QCoro::Task<std::optional<QVariant>> AppWindowsChannel::invoke(QString method, QVariant arguments) {
    const MethodChannel channel(QString::fromLatin1(kName));
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(method, arguments);
        QVariant reply = co_await std::move(call);
        co_return reply;
    } catch (const MissingPluginException &) {
        co_return std::nullopt;
    }
}

// No handler, or a reply that is not a map, gives no launch. Inside a map each field falls back
// separately: {mode: "HEADLESS", startHidden: "true"} reads as single and not hidden.
QCoro::Task<std::optional<AppWindowsLaunch>> AppWindowsChannel::launch() {
    auto call = invoke(QStringLiteral("launch"));
    const std::optional<QVariant> reply = co_await std::move(call);
    if (!reply || reply->typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    const QVariantMap map = reply->toMap();
    AppWindowsLaunch launch;
    launch.mode = map.value(QStringLiteral("mode")).toString() == QLatin1String("headless") ? AppWindowsMode::headless
                                                                                             : AppWindowsMode::single;
    launch.startHidden = exactlyTrue(map.value(QStringLiteral("startHidden")));
    co_return launch;
}

QCoro::Task<bool> AppWindowsChannel::attachImplicitView() {
    auto call = invoke(QStringLiteral("attachImplicitView"));
    const std::optional<QVariant> reply = co_await std::move(call);
    // False stands for three cases that the caller cannot tell apart: no handler, a refusal, and a
    // reply that is not a bool.
    co_return reply && exactlyTrue(*reply);
}

QCoro::Task<bool> AppWindowsChannel::show(qint64 viewId) {
    QVariantMap args = viewArgs(viewId);
    // Sent with every show; callers have no way to show a window without it.
    args.insert(QStringLiteral("activate"), true);
    auto call = invoke(QStringLiteral("show"), args);
    const std::optional<QVariant> reply = co_await std::move(call);
    co_return reply && exactlyTrue(*reply);
}

QCoro::Task<bool> AppWindowsChannel::hide(qint64 viewId) {
    auto call = invoke(QStringLiteral("hide"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    co_return reply && exactlyTrue(*reply);
}

// Unlike show() and hide(), this keeps a refusal apart: false is the host's own answer, nullopt
// means no handler or a reply of another type.
QCoro::Task<std::optional<bool>> AppWindowsChannel::startDragging(qint64 viewId) {
    auto call = invoke(QStringLiteral("startDragging"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    if (!reply || reply->typeId() != QMetaType::Bool) co_return std::nullopt;
    co_return reply->toBool();
}

QCoro::Task<QVariant> AppWindowsChannel::observe(qint64 viewId, Observer observer) {
    // Stored before the host is asked, so an event that arrives while the call is still under way
    // finds its observer. There is one per view: a second observer for the same id replaces the
    // first.
    _observers.insert(viewId, std::move(observer));
    auto call = invoke(QStringLiteral("observe"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    co_return reply.value_or(QVariant());
}

QCoro::Task<QVariant> AppWindowsChannel::startHidden(qint64 viewId) {
    auto call = invoke(QStringLiteral("startHidden"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    // No handler and an empty reply both come out as an invalid QVariant.
    co_return reply.value_or(QVariant());
}

QCoro::Task<std::optional<AppWindowState>> AppWindowsChannel::state(qint64 viewId) {
    auto call = invoke(QStringLiteral("state"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    // Only a missing or empty reply gives no state. A reply of another kind, such as text, still
    // gives one, with visible false, because its map is empty.
    if (!reply || !reply->isValid()) co_return std::nullopt;
    AppWindowState state;
    state.visible = exactlyTrue(reply->toMap().value(QStringLiteral("visible")));
    co_return state;
}

QCoro::Task<QVariant> AppWindowsChannel::autosaveFrame(qint64 viewId) {
    QVariantMap args = viewArgs(viewId);
    // The name and the size of 1280 by 800 are fixed here; callers choose only the view.
    args.insert(QStringLiteral("name"), QStringLiteral("Vantery main window"));
    args.insert(QStringLiteral("width"), 1280.0);
    args.insert(QStringLiteral("height"), 800.0);
    auto call = invoke(QStringLiteral("autosaveFrame"), args);
    const std::optional<QVariant> reply = co_await std::move(call);
    co_return reply.value_or(QVariant());
}

QCoro::Task<QVariant> AppWindowsChannel::setTitleBarHidden(qint64 viewId) {
    auto call = invoke(QStringLiteral("setTitleBarHidden"), viewArgs(viewId));
    const std::optional<QVariant> reply = co_await std::move(call);
    co_return reply.value_or(QVariant());
}

QCoro::Task<void> AppWindowsChannel::setBadge(std::optional<QString> label) {
    // Without a label the key is still sent, with an invalid value, so the host sees an explicit
    // null and not a missing argument.
    QVariantMap args{{QStringLiteral("label"), label ? QVariant(*label) : QVariant()}};
    auto call = invoke(QStringLiteral("setBadge"), args);
    co_await std::move(call);
}

QCoro::Task<void> AppWindowsChannel::terminate() {
    auto call = invoke(QStringLiteral("terminate"));
    co_await std::move(call);
}

// ---- The runner's window client ----

QCoro::Task<void> WindowsRunnerWindows::call(QString method, QVariantMap arguments) {
    // Once a call has met a missing handler, this client sends nothing more, even if a handler is
    // installed later.
    if (*_off) co_return;
    // A share of the flag is held across the wait, so it can still be set if the client is
    // destroyed before the reply arrives.
    std::shared_ptr<bool> off = _off;
    const MethodChannel channel(QString::fromLatin1(kName));
    try {
        QCoro::Task<QVariant> sent = channel.invokeMethod(method, arguments);
        co_await std::move(sent);
    } catch (const MissingPluginException &) {
        *off = true;
    } catch (...) {
        // Other failures end here with a log line that names the method. They do not reach the
        // caller, and the client stays on.
        logSafe(QStringLiteral("windows: runner ") + method + QStringLiteral(" failed"), std::current_exception());
    }
}

QCoro::Task<void> WindowsRunnerWindows::raise(qint64 viewId) {
    auto sent = call(QStringLiteral("raise"), viewArgs(viewId));
    co_await std::move(sent);
}

QCoro::Task<void> WindowsRunnerWindows::setMinimumSize(qint64 viewId, QSize minimumSize) {
    QVariantMap args = viewArgs(viewId);
    args.insert(QStringLiteral("width"), minimumSize.width());
    args.insert(QStringLiteral("height"), minimumSize.height());
    auto sent = call(QStringLiteral("setMinimumSize"), args);
    co_await std::move(sent);
}

// ---- Windows ----

size_t qHash(const AppWindowSpec &spec, size_t seed) {
    // QSize is hashed through its two numbers. Specs that compare equal must hash equal, so a
    // field may only be added here if the comparison looks at it too.
    return qHashMulti(seed, spec.title, spec.size.width(), spec.size.height(), spec.minimumSize.width(),
                      spec.minimumSize.height());
}

std::shared_ptr<AppWindowHandle> NoAppWindowing::open(const AppWindowSpec &, std::function<void()>, std::function<void()>) {
    // The registry checks isAvailable() before it opens anything, so this is met only by code that
    // calls the service directly.
    throw UnsupportedError(QStringLiteral("no windowing here"));
}

namespace {
// Tells extra windows from the main one, which carries a view id as well.
constexpr char kExtraWindowProperty[] = "vanteryExtraWindow";

// One function for the whole process, shared by the windows of every windowing object. An empty
// one means that no quit has been set.
std::function<void()> &quitForExtraWindows() {
    static std::function<void()> quit;
    return quit;
}

qint64 nextViewId() {
    // The main window is 0 (the runner's) or 1 (the app's own).
    static qint64 id = 100;
    // Raised before use, so the first extra window gets 101. Ids are not used again, so looking up
    // a closed window finds nothing instead of a newer window.
    return ++id;
}

// The toolkit window of one extra window: asks its opener on a close, tells of every change.
class ExtraWindowWidget final : public QWidget {
public:
    // Without a parent and with Qt::Window this is a top-level widget, which the lookup by view id
    // relies on. No parent will delete it either; the handle's destroy() does that.
    ExtraWindowWidget(qint64 viewId, std::function<void()> onCloseRequested, std::function<void()> onChange)
        : QWidget(nullptr, Qt::Window), _onCloseRequested(std::move(onCloseRequested)), _onChange(std::move(onChange)) {
        setProperty(kWindowViewIdProperty, viewId);
        setProperty(kExtraWindowProperty, true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Set by the handle just before it closes the widget, so that this close is accepted and the
    // opener is not asked again.
    bool destroying = false;

protected:
    // Sorts closes by their origin. One made by destroy() is accepted. One by the user, directly
    // or through the host's mark, is refused and passed to the opener. Any other counts as Qt's
    // quit: it is refused in favour of the app's quit if one is set, and accepted if not.
    void closeEvent(QCloseEvent *event) override {
        if (destroying) {
            event->accept();
            return;
        }
        event->ignore();
        // Qt's quit closes every window and stops at the first that refuses; that close is not
        // the user's, so the app's own quit runs instead.
        // The host's "performClose" is a click on the close button, as the user's own.
        const bool byHost = property("vanteryUserClose").toBool();
        // The mark is valid for one close. Left in place, it would make a later close by Qt's quit
        // look like the user's click.
        setProperty("vanteryUserClose", QVariant());
        // An event is spontaneous when it comes from the window system; QWidget::close() called
        // from code sends one that is not.
        if (!event->spontaneous() && !byHost) {
            if (const std::function<void()> quit = quitForExtraWindows()) {
                // Started from the event loop, so that the quit, which may close windows itself,
                // does not run inside this close event. With the widget as context it is dropped
                // if the widget is deleted first.
                QTimer::singleShot(0, this, quit);
            } else {
                // Takes back the ignore() above: the widget hides, while its handle stays valid
                // until someone destroys it.
                event->accept();
            }
            return;
        }
        // The opener decides; the window stays until it is destroyed.
        if (_onCloseRequested) _onCloseRequested();
    }
    void changeEvent(QEvent *event) override {
        // The base class goes first, so that listeners find the window in its new state.
        // Minimising arrives as a WindowStateChange, which is how the registry hears of it.
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::WindowTitleChange) tell();
    }
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        tell();
    }
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        tell();
    }

private:
    void tell() {
        if (_onChange) _onChange();
    }
    std::function<void()> _onCloseRequested;
    std::function<void()> _onChange;
};

// The handle on one widget. It is built first, because the widget's change callback needs the
// handle's listener map; attach() then joins the two. Until that has happened there is no widget
// and isDestroyed() answers true.
class NativeWindow final : public AppWindowHandle {
public:
    NativeWindow(std::shared_ptr<WindowsRunnerWindows> runner, NativeAppWindowing::Raise raise, std::function<void()> onDestroyed)
        : _runner(std::move(runner)), _raise(std::move(raise)), _onDestroyed(std::move(onDestroyed)),
          _listeners(std::make_shared<std::map<int, Listener>>()) {}

    void attach(ExtraWindowWidget *widget, qint64 viewId) {
        _widget = widget;
        _viewId = viewId;
        // The toolkit's destruction first, then the registry's.
        auto destroyed = std::make_shared<bool>(false);
        _destroyedFlag = destroyed;
        // Captures the flag and the callback instead of the handle, as the widget may outlive it.
        // The shared flag lets onDestroyed run once: destroy() sets it before the deferred
        // deletion, so this signal then returns early. If the toolkit deletes the widget by
        // itself, the callback runs from here.
        QObject::connect(widget, &QObject::destroyed, [destroyed, done = _onDestroyed] {
            if (*destroyed) return;
            *destroyed = true;
            if (done) done();
        });
    }
    std::shared_ptr<std::map<int, Listener>> listeners() const { return _listeners; }

    qint64 viewId() const override { return _viewId; }
    QCoro::Task<void> activate() override {
        if (isDestroyed()) co_return;
        const qint64 id = _viewId;
        // A raise function replaces everything below it, showing the widget included. Without one,
        // the toolkit shows and raises the window, and the runner, if there is one, is asked to
        // raise it as well.
        if (_raise) {
            auto raised = _raise(id);
            co_await std::move(raised);
            co_return;
        }
        QPointer<ExtraWindowWidget> w = _widget;
        // Clears only the minimised bit, so a window that was maximised before comes back
        // maximised.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
        if (std::shared_ptr<WindowsRunnerWindows> runner = _runner) {
            auto raised = runner->raise(id);
            co_await std::move(raised);
        }
    }
    void setTitle(const QString &title) override {
        // A late title for a destroyed window is ignored. The text is cleaned on the way, so
        // "Ben", a line break and "x" become "Ben x".
        if (!isDestroyed()) _widget->setWindowTitle(windowTitleText(title));
    }
    // A destroyed window counts as minimised, which keeps it out of anyShown() and the missing
    // widget from being asked.
    bool isMinimized() const override { return isDestroyed() || _widget->isMinimized(); }
    // The pointer turns null when the widget is deleted; the flag covers the time between
    // destroy() and that deferred deletion.
    bool isDestroyed() const override { return !_widget || (_destroyedFlag && *_destroyedFlag); }
    void destroy() override {
        if (isDestroyed()) return;
        ExtraWindowWidget *w = _widget;
        w->destroying = true;
        // Hiding a visible widget tells the listeners, and at this point they still find the
        // handle undestroyed.
        w->close();
        // Later: the opener may be answering this window's own close request.
        *_destroyedFlag = true;
        w->deleteLater();
        // Called with the flag already set, so whoever is told finds the window destroyed, and a
        // nested destroy() returns at once.
        if (_onDestroyed) _onDestroyed();
    }
    int addListener(Listener listener) override {
        // Tokens start at 1 and are not reused. The 0 that a hash gives for an unknown window
        // therefore removes nobody's listener.
        const int token = _next++;
        _listeners->emplace(token, std::move(listener));
        return token;
    }
    void removeListener(int token) override { _listeners->erase(token); }
    void mount(QWidget *element) override {
        // A widget that is already in place stays untouched, so the same contents can be anchored
        // again and again. A null element leaves the old content where it is.
        if (isDestroyed() || !element || element->parentWidget() == _widget) return;
        QLayout *layout = _widget->layout();
        while (QLayoutItem *item = layout->takeAt(0)) {
            // takeAt() hands over the item, which does not own its widget, so both are let go
            // separately. The widget goes later, as one of its own events may be running.
            if (QWidget *old = item->widget()) old->deleteLater();
            delete item;
        }
        layout->addWidget(element);
    }

private:
    std::shared_ptr<WindowsRunnerWindows> _runner;
    NativeAppWindowing::Raise _raise;
    std::function<void()> _onDestroyed;
    // Does not own the widget: dropping the handle leaves the window open, and only destroy()
    // closes it from here.
    QPointer<ExtraWindowWidget> _widget;
    // Shared with the widget's destroyed signal, which may come after the handle is gone. Null
    // until attach().
    std::shared_ptr<bool> _destroyedFlag;
    qint64 _viewId = 0;
    // The widget holds this map weakly, so once the handle is gone its changes reach nobody.
    std::shared_ptr<std::map<int, Listener>> _listeners;
    int _next = 1;
};
}  // namespace

// The runner and the raise function may both be left out; sizing and raising then stay with the
// toolkit.
NativeAppWindowing::NativeAppWindowing(std::shared_ptr<WindowsRunnerWindows> runner, Raise raise, bool multiWindowEnabled)
    : _runner(std::move(runner)), _raise(std::move(raise)), _enabled(multiWindowEnabled) {}

// Applies to windows already open too, because the function is looked up at each close. An empty
// function switches it off.
void NativeAppWindowing::setQuitForExtraWindows(std::function<void()> quit) { quitForExtraWindows() = std::move(quit); }

std::shared_ptr<AppWindowHandle> NativeAppWindowing::open(const AppWindowSpec &spec, std::function<void()> onCloseRequested,
                                                          std::function<void()> onDestroyed) {
    if (!_enabled) throw UnsupportedError(QStringLiteral("no windowing here"));
    auto window = std::make_shared<NativeWindow>(_runner, _raise, std::move(onDestroyed));
    const qint64 viewId = nextViewId();
    std::weak_ptr<std::map<int, AppWindowHandle::Listener>> listeners = window->listeners();
    auto *widget = new ExtraWindowWidget(viewId, std::move(onCloseRequested), [listeners] {
        const auto all = listeners.lock();
        if (!all) return;
        // A copy, since a listener may add or remove listeners while the loop runs. One removed
        // during the round is still called this once.
        const std::map<int, AppWindowHandle::Listener> copy = *all;
        for (const auto &[token, listener] : copy) {
            if (listener) listener();
        }
    });
    // Set while nobody listens yet, so the title event of a new window causes no change notice.
    widget->setWindowTitle(windowTitleText(spec.title));
    // A default QSize is invalid and leaves the toolkit's own choice in place.
    if (spec.size.isValid()) widget->resize(spec.size);
    window->attach(widget, viewId);
    if (_runner) {
        // With a runner the minimum is set there and not on the widget. Nothing waits for the
        // call: a QCoro task starts at once and runs on after its object is gone, and failures are
        // logged inside the client.
        auto sized = _runner->setMinimumSize(viewId, spec.minimumSize);
        Q_UNUSED(sized);
    } else if (spec.minimumSize.isValid()) {
        widget->setMinimumSize(spec.minimumSize);
    }
    // Returned hidden; the window appears when it is activated.
    return window;
}

QWidget *NativeAppWindowing::anchor(QWidget *root, const std::vector<AppWindowContent> &contents) {
    for (const AppWindowContent &content : contents) {
        if (content.window) content.window->mount(content.element);
    }
    // Native windows stand apart from the root's widget tree, so the root goes back unchanged and
    // may be null.
    return root;
}

// ---- Scope and lookups ----

std::optional<qint64> AppWindowScope::viewIdOf(const QWidget *widget) {
    if (!widget) return std::nullopt;
    const QWidget *top = widget->window();
    // The main window has a view id but lacks this mark, so a value from here means that the
    // widget is inside an extra window.
    if (!top || !top->property(kExtraWindowProperty).toBool()) return std::nullopt;
    return top->property(kWindowViewIdProperty).toLongLong();
}

QWidget *appWindowWithViewId(qint64 viewId) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const QVariant id = w->property(kWindowViewIdProperty);
        // The validity check matters for view 0: a window without the property would convert to 0
        // and match it.
        if (id.isValid() && id.toLongLong() == viewId) return w;
    }
    return nullptr;
}

std::optional<qint64> viewIdOfWindow(const QWindow *window) {
    // Climbs from a dialog to the window it belongs to, so focus in a dialog of an extra window
    // counts as focus in that window. Null, or a chain in which no window has an id, gives none.
    for (const QWindow *w = window; w; w = w->transientParent()) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // A widget that has no native window yet has a null handle, which cannot equal w.
            if (top->windowHandle() != w) continue;
            const QVariant id = top->property(kWindowViewIdProperty);
            if (id.isValid()) return id.toLongLong();
        }
    }
    return std::nullopt;
}

// ---- The registry ----

DesktopAppWindows::DesktopAppWindows(std::shared_ptr<AppWindowing> windowing, QObject *parent)
    : AppWindows(parent), _windowing(std::move(windowing)) {}

// For an owner that has not disposed the registry; after an earlier dispose() this does nothing.
DesktopAppWindows::~DesktopAppWindows() { dispose(); }

bool DesktopAppWindows::isAvailable() const { return _windowing && _windowing->isAvailable(); }

// The caller shares the returned handle with the registry. Null means that the registry is
// disposed, that there is no windowing, or that opening failed; only the failure is logged.
std::shared_ptr<AppWindowHandle> DesktopAppWindows::open(const AppWindowSpec &spec, std::function<void()> onCloseRequested) {
    if (_disposed || !isAvailable()) return nullptr;
    // Connected at the first open and only once, so an app that opens no extra window does not
    // follow the focus here.
    if (!_observingFocus) {
        _observingFocus = true;
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            _focusConnection = connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *now) {
                // The toolkit names only the new window, so the previous view is remembered to
                // report its loss. Moving from 101 to 102 reports 101 lost and then 102 gained,
                // with kNoWindowFocused in between. Focus that leaves the app reports just the
                // loss.
                const std::optional<qint64> was = _lastFocusView;
                const std::optional<qint64> is = viewIdOfWindow(now);
                _lastFocusView = is;
                if (was && was != is) didChangeViewFocus(*was, false);
                if (is) didChangeViewFocus(*is, true);
            });
        }
    }
    std::shared_ptr<AppWindowHandle> window;
    // The destroy callback has to know a window that exists only after open() returns, so it gets
    // a holder that is filled in afterwards. The holder is weak, or the window would keep itself
    // alive through its own callback.
    auto handle = std::make_shared<std::weak_ptr<AppWindowHandle>>();
    // The window may outlive the registry, as callers share the handle; its callbacks then find
    // null here.
    QPointer<DesktopAppWindows> self(this);
    try {
        window = _windowing->open(spec, std::move(onCloseRequested), [self, handle] {
            if (const std::shared_ptr<AppWindowHandle> w = handle->lock(); self && w) self->forget(w.get());
        });
    } catch (...) {
        logSafe(QStringLiteral("windows: opening a window failed"), std::current_exception());
        return nullptr;
    }
    if (!window) return nullptr;
    *handle = window;
    _windows.push_back(window);
    // The raw pointer serves as the key while the registry holds the handle; forget() takes the
    // token out again.
    _listenerTokens.insert(window.get(), window->addListener([self] {
        if (self) self->changed();
    }));
    changed();
    return window;
}

std::shared_ptr<AppWindowHandle> DesktopAppWindows::windowFor(std::optional<qint64> viewId) const {
    if (!viewId) return nullptr;
    for (const auto &w : _windows) {
        if (w->viewId() == *viewId) return w;
    }
    return nullptr;
}

bool DesktopAppWindows::anyShown() const {
    for (const auto &w : _windows) {
        // Goes by isMinimized() alone, which a destroyed window also answers with true.
        if (!w->isMinimized()) return true;
    }
    return false;
}

std::vector<AppWindows::ExtraWindow> DesktopAppWindows::openWindows() const {
    std::vector<ExtraWindow> out;
    for (const auto &w : _windows) out.push_back({w->viewId(), w->isMinimized()});
    return out;
}

void DesktopAppWindows::close(const std::shared_ptr<AppWindowHandle> &window) {
    if (!window) return;
    if (!window->isDestroyed()) {
        try {
            window->destroy();
        } catch (...) {
            logSafe(QStringLiteral("windows: closing a window failed"), std::current_exception());
        }
    }
    // A successful destroy() has usually caused this already through its callback, and then
    // nothing is found. It is needed when destroy() threw or the window was destroyed before, so
    // that the window leaves the registry either way.
    forget(window.get());
}

void DesktopAppWindows::closeAll() {
    // Each close() erases from _windows, so the loop needs a list of its own, which also keeps the
    // handles alive meanwhile.
    const auto copy = _windows;
    for (const auto &w : copy) close(w);
}

void DesktopAppWindows::forget(AppWindowHandle *window) {
    const auto it = std::find_if(_windows.begin(), _windows.end(), [window](const auto &w) { return w.get() == window; });
    // Quite normal: closing a window can lead here twice, and the second time must not emit
    // another change.
    if (it == _windows.end()) return;
    // Keeps the handle alive after the erase, since the lines below still use the raw pointer.
    const std::shared_ptr<AppWindowHandle> kept = *it;
    _windows.erase(it);
    window->removeListener(_listenerTokens.take(window));
    // Not reset to empty, which would mean that no focus is known yet.
    if (_focused && *_focused == window->viewId()) _focused = kNoWindowFocused;
    changed();
}

QWidget *DesktopAppWindows::anchor(QWidget *root, const std::vector<AppWindowContent> &contents) {
    if (!_windowing) return root;
    return _windowing->anchor(root, contents);
}

// Accepts gain and loss in either order. From A to B, "A lost, B gained" and "B gained, A lost"
// both end at B. A loss while no focus is known yet settles it at kNoWindowFocused.
void DesktopAppWindows::didChangeViewFocus(qint64 viewId, bool gained) {
    qint64 next = viewId;
    if (!gained) {
        // Another view took the focus already: a late loss changes nothing.
        if (_focused && *_focused != viewId) return;
        next = kNoWindowFocused;
    }
    // A repeated report is not a change and causes no notice.
    if (_focused == next) return;
    _focused = next;
    changed();
}

void DesktopAppWindows::changed() {
    if (!_disposed) Q_EMIT windowsChanged();
}

void DesktopAppWindows::dispose() {
    if (_disposed) return;
    // Set first, so that nothing below can still emit a change.
    _disposed = true;
    if (_focusConnection) disconnect(_focusConnection);
    // The handles may live on with their openers, so the registry's listeners are taken off them.
    // The windows themselves stay open.
    for (const auto &w : _windows) w->removeListener(_listenerTokens.value(w.get()));
    _listenerTokens.clear();
    _windows.clear();
}

// No windowing unless this provider is overridden; the registry below picks up whatever service it
// then gives.
const Provider<std::shared_ptr<AppWindowing>> appWindowingProvider(
    QStringLiteral("appWindowingProvider"),
    [](Ref &) -> std::shared_ptr<AppWindowing> { return std::make_shared<NoAppWindowing>(); },
    ProviderLifetime::KeepAlive);

ProviderOverride desktopAppWindowsOverride() {
    return appWindowsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<AppWindows> {
        auto windows = std::make_shared<DesktopAppWindows>(ref.watch(appWindowingProvider));
        // The hook holds a share of the registry, so it still exists to be disposed when the
        // provider goes, even if no reader has kept it.
        ref.onDispose([windows] { windows->dispose(); });
        return windows;
    });
}

}  // namespace vantery
