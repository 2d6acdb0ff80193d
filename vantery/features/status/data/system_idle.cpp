/*
 * Chooses one source of idle time for the session and returns a closure that reads it. Under Qt's
 * xcb platform the X11 screen-saver extension is tried first; if its setup throws, the exception
 * is kept and Mutter's idle monitor on the session bus is tried next. The closure holds its source
 * through a shared_ptr, so the display connection or D-Bus interface lives as long as a copy of
 * the reader does. A failed single read gives none and leaves the reader usable for the next call.
 */
#include "vantery/features/status/data/system_idle.h"

#include <QtCore/QLibrary>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusReply>
#include <QtGui/QGuiApplication>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "vantery/core/logging/log_safe.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers must not see.
#include <X11/extensions/scrnsaver.h>

namespace vantery {

namespace {

// libX11 and libXss, bound at run time so that the app starts where they are missing.
struct X11Idle {
    using OpenDisplay = Display *(*)(const char *);
    using CloseDisplay = int (*)(Display *);
    using RootWindow = Window (*)(Display *);
    using QueryExtension = Bool (*)(Display *, int *, int *);
    using AllocInfo = XScreenSaverInfo *(*)();
    using QueryInfo = Status (*)(Display *, Drawable, XScreenSaverInfo *);
    using Free = int (*)(void *);

    // The number is the library's major version, so on Linux this looks for libX11.so.6, which is
    // present without development packages.
    QLibrary x11{QStringLiteral("X11"), 6};
    QLibrary xss{QStringLiteral("Xss"), 1};
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    RootWindow rootWindow = nullptr;
    QueryInfo queryInfo = nullptr;
    Free xfree = nullptr;
    Display *display = nullptr;
    XScreenSaverInfo *info = nullptr;

    X11Idle() {
        if (!x11.load() || !xss.load()) {
            throw std::runtime_error("libX11 or libXss not found");
        }
        openDisplay = reinterpret_cast<OpenDisplay>(x11.resolve("XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay>(x11.resolve("XCloseDisplay"));
        rootWindow = reinterpret_cast<RootWindow>(x11.resolve("XDefaultRootWindow"));
        xfree = reinterpret_cast<Free>(x11.resolve("XFree"));
        auto queryExtension = reinterpret_cast<QueryExtension>(xss.resolve("XScreenSaverQueryExtension"));
        auto allocInfo = reinterpret_cast<AllocInfo>(xss.resolve("XScreenSaverAllocInfo"));
        queryInfo = reinterpret_cast<QueryInfo>(xss.resolve("XScreenSaverQueryInfo"));
        // Checked together before the first call through any of them, since calling an unresolved
        // pointer would crash.
        if (!openDisplay || !closeDisplay || !rootWindow || !xfree || !queryExtension || !allocInfo || !queryInfo) {
            throw std::runtime_error("X11 screen-saver functions not found");
        }
        // A null name makes Xlib use the DISPLAY environment variable.
        display = openDisplay(nullptr);
        if (!display) {
            throw std::runtime_error("no X11 display");
        }
        int event = 0;
        int error = 0;
        // The info block is allocated only once the extension has answered. The display is closed
        // by hand here because a destructor does not run when its constructor throws.
        if (!queryExtension(display, &event, &error) || !(info = allocInfo())) {
            closeDisplay(display);
            display = nullptr;
            throw std::runtime_error("no X11 screen-saver extension");
        }
    }
    ~X11Idle() {
        if (info) {
            xfree(info);
        }
        if (display) {
            closeDisplay(display);
        }
    }
    // Each call overwrites the same info block, so two reads must not overlap. A zero result from
    // the query means failure and gives none.
    std::optional<std::chrono::milliseconds> read() {
        if (!queryInfo(display, rootWindow(display), info)) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(qint64(info->idle));
    }
};

const QString kMutterService = QStringLiteral("org.gnome.Mutter.IdleMonitor");

std::optional<SystemIdleReader> desktopIdleMonitor() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The service must already be running on the bus; the registration check does not start it.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kMutterService).value()) {
        return std::nullopt;
    }
    auto monitor = std::make_shared<QDBusInterface>(
        kMutterService, QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), kMutterService, bus);
    // The call in the closure blocks its thread, so this limits the wait for a silent service to
    // half a second per read.
    monitor->setTimeout(500);
    return SystemIdleReader([monitor]() -> std::optional<std::chrono::milliseconds> {
        const QDBusReply<qulonglong> reply = monitor->call(QStringLiteral("GetIdletime"));
        if (!reply.isValid()) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(qint64(reply.value()));
    });
}

}  // namespace

std::optional<std::chrono::milliseconds> idleFromSeconds(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) {
        return std::nullopt;
    }
    // Rounds rather than truncates: 0.0126 s is 12.6 ms and becomes 13.
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::optional<SystemIdleReader> systemIdle() {
    std::exception_ptr failure;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        try {
            auto x11 = std::make_shared<X11Idle>();
            // std::function needs a copyable closure, and X11Idle cannot be copied; copies of the
            // reader share one connection.
            return SystemIdleReader([x11] { return x11->read(); });
        } catch (...) {
            // Kept so that the log can name the X11 cause if D-Bus offers nothing either.
            failure = std::current_exception();
        }
    }
    if (auto monitor = desktopIdleMonitor()) {
        return monitor;
    }
    logSafe(QStringLiteral("status: system idle time unavailable"),
            failure ? failure : std::make_exception_ptr(std::runtime_error("no idle source in this session")));
    return std::nullopt;
}

}  // namespace vantery
