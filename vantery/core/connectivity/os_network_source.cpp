/*
 * Turns the platform's network status into yes-or-no answers. listen() subscribes to changes, then
 * to resume events, then starts a first check; all of them report through one shared ListenState,
 * which drops empty lists and anything after the stop. Changes also raise a counter that a running
 * check compares, so a slow check cannot replace newer news. The Qt part supplies these inputs
 * from QNetworkInformation and the application's activation.
 */
#include "vantery/core/connectivity/os_network_source.h"

#include "vantery/core/logging/log_safe.h"

#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkInformation>

namespace vantery {

std::optional<bool> hasNetworkIn(const QList<ConnectionKind> &kinds) {
    if (kinds.isEmpty()) {
        return std::nullopt;
    }
    for (ConnectionKind k : kinds) {
        if (k != ConnectionKind::none) {
            return true;
        }
    }
    return false;
}

namespace {

// Shared by the callbacks and the running checks, because a check can still be suspended after the
// listener has stopped.
struct ListenState {
    bool cancelled = false;
    quint64 events = 0;
    std::function<void(bool)> onChange;

    void report(const QList<ConnectionKind> &kinds) {
        const std::optional<bool> has = hasNetworkIn(kinds);
        if (has && !cancelled) {
            onChange(*has);
        }
    }
};

// A check answer older than a change event must not override it.
QCoro::Task<void> runCheck(std::shared_ptr<ListenState> state, PlatformOsNetworkSource::Check check) {
    const quint64 seen = state->events;
    try {
        // The check is this coroutine's own copy: a coroutine lambda reads its captures through
        // its closure, which must survive the suspension.
        auto task = check();
        const QList<ConnectionKind> kinds = co_await std::move(task);
        if (state->events == seen) {
            state->report(kinds);
        }
    } catch (...) {
        logSafe(QStringLiteral("connectivity: OS check failed"), std::current_exception());
    }
}

}  // namespace

PlatformOsNetworkSource::PlatformOsNetworkSource(Check check, Changes changes, ResumeListener onResume)
    : _check(std::move(check)), _changes(std::move(changes)), _onResume(std::move(onResume)) {}

std::function<void()> PlatformOsNetworkSource::listen(std::function<void(bool)> onChange) {
    auto state = std::make_shared<ListenState>();
    state->onChange = std::move(onChange);

    auto onList = [state](const QList<ConnectionKind> &kinds) {
        // Counted even when the list is empty and reports nothing, so such a change also outdates
        // a running check.
        ++state->events;
        state->report(kinds);
    };
    auto onError = [](std::exception_ptr error) { logSafe(QStringLiteral("connectivity: OS events failed"), error); };
    std::function<void()> stopChanges = _changes ? _changes(onList, onError) : std::function<void()>();

    // Copied so that the closures below do not depend on the source object staying alive.
    Check checkFn = _check;
    auto check = [state, checkFn] {
        if (state->cancelled || !checkFn) {
            return;
        }
        // The task is dropped, not awaited; QCoro lets the coroutine run on. That is why runCheck
        // catches every exception itself.
        auto running = runCheck(state, checkFn);
        Q_UNUSED(running);
    };
    std::function<void()> stopResume = _onResume ? _onResume(check) : std::function<void()>();
    check();

    return [state, stopResume, stopChanges] {
        // Set before unsubscribing, since a suspended check is not cancelled and may still answer.
        state->cancelled = true;
        if (stopResume) {
            stopResume();
        }
        if (stopChanges) {
            stopChanges();
        }
    };
}

namespace {

QList<ConnectionKind> currentKinds() {
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) {
        return {};
    }
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown: return {};
    case QNetworkInformation::Reachability::Disconnected: return {ConnectionKind::none};
    // Local and site reachability count as a network too, not only full internet access.
    default: break;
    }
    // The machine is known to be connected here, so a missing medium must not turn into an empty
    // list, which would say nothing.
    if (!info->supports(QNetworkInformation::Feature::TransportMedium)) {
        return {ConnectionKind::other};
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular: return {ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::WiFi: return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Bluetooth: return {ConnectionKind::bluetooth};
    default: return {ConnectionKind::other};
    }
}

// Never suspends, so listen() can call onChange before it returns the stop function.
QCoro::Task<QList<ConnectionKind>> checkNow() { co_return currentKinds(); }

}  // namespace

std::shared_ptr<OsNetworkSource> makeQtOsNetworkSource() {
    // Without a backend the source reports nothing, which counts as a network present.
    const bool loaded = QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend();
    PlatformOsNetworkSource::Changes changes = [loaded](std::function<void(const QList<ConnectionKind> &)> onList,
                                                        std::function<void(std::exception_ptr)>) {
        QNetworkInformation *info = loaded ? QNetworkInformation::instance() : nullptr;
        if (!info) {
            return std::function<void()>([] {});
        }
        // Ignores the signal's own argument and reads the whole status again, so both signals
        // deliver the same kind of list.
        auto emitNow = [onList] { onList(currentKinds()); };
        auto a = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, emitNow);
        auto b = QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, emitNow);
        return std::function<void()>([a, b] {
            QObject::disconnect(a);
            QObject::disconnect(b);
        });
    };
    PlatformOsNetworkSource::ResumeListener resume = [](std::function<void()> onResume) {
        // Null for an application without a GUI, which has no activation events; the first check
        // and the changes still work.
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!app) {
            return std::function<void()>([] {});
        }
        auto c = QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                  [onResume](Qt::ApplicationState s) {
                                      if (s == Qt::ApplicationActive) {
                                          onResume();
                                      }
                                  });
        return std::function<void()>([c] { QObject::disconnect(c); });
    };
    PlatformOsNetworkSource::Check check = [] { return checkNow(); };
    return std::make_shared<PlatformOsNetworkSource>(check, changes, resume);
}

}  // namespace vantery
