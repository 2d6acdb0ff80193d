/*
 * Judges whether a user is present from the last input seen by an application-wide event filter
 * and from an optional reader of the system's idle time, and tells listeners about a return. The
 * filter feeds input() directly, while the timer calls poll() only while a reader is set. Both
 * update _wasPresent, so poll() does not repeat a return that input() has just reported.
 * PresenceWatch ties a listener's registration to its own lifetime.
 */
#include "vantery/core/focus/user_presence.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

UserPresence::UserPresence(Clock now, QObject *parent)
    : QObject(parent), _now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {
    // A filter on the application object sees events before their receivers do. Without an
    // application at this point no filter is installed, and only direct calls of input() count.
    if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
    _poll.setInterval(kPoll);
    connect(&_poll, &QTimer::timeout, this, [this] { poll(); });
}

UserPresence::~UserPresence() {
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void UserPresence::setSystemIdle(std::optional<IdleReader> idle) {
    _systemIdle = std::move(idle);
    if (_systemIdle) {
        _poll.start();
    } else {
        _poll.stop();
    }
}

bool UserPresence::isPresent() const {
    if (!_lastInput && !_systemIdle) return true;
    // The limit is inclusive: 120 s after the last input still counts as present, and anything
    // later is left to the system's idle time.
    if (_lastInput && _now() - *_lastInput <= kAwayAfter) return true;
    // The second test catches an optional that holds an empty function, which would throw when
    // called.
    if (_systemIdle && *_systemIdle) {
        if (const std::optional<std::chrono::milliseconds> idle = (*_systemIdle)(); idle && *idle <= kAwayAfter)
            return true;
    }
    return false;
}

void UserPresence::input() {
    const auto now = _now();
    // The input itself resets the system's idle time: the app's own last input tells a return.
    const bool back = !_wasPresent || !_lastInput || now - *_lastInput > kAwayAfter;
    _lastInput = now;
    _wasPresent = true;
    if (back) notify();
}

void UserPresence::poll() {
    const bool present = isPresent();
    const bool back = present && !_wasPresent;
    _wasPresent = present;
    if (back) notify();
}

void UserPresence::notify() {
    // Iterates over a copy, so a listener may add or remove listeners while it runs. One removed
    // during the round is still called in that round.
    const std::map<int, Listener> listeners = _listeners;
    for (const auto &[token, listener] : listeners) {
        try {
            // Caught one by one, so that a throwing listener does not keep the later ones from
            // being called.
            listener();
        } catch (...) {
            reportFrameworkError({QStringLiteral("user_presence"), std::current_exception(), {}});
        }
    }
}

int UserPresence::addListener(Listener listener) {
    const int token = _nextToken++;
    _listeners.emplace(token, std::move(listener));
    return token;
}

void UserPresence::removeListener(int token) { _listeners.erase(token); }

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool UserPresence::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
        case QEvent::NativeGesture:
            // A window sees each input first; its widgets see it again.
            if (watched && watched->isWindowType()) input();
            break;
        default:
            break;
    }
    return false;
}

PresenceWatch::PresenceWatch(std::shared_ptr<UserPresence> presence, UserPresence::Listener onReturn)
    : _presence(std::move(presence)) {
    if (_presence) _token = _presence->addListener(std::move(onReturn));
}

PresenceWatch::~PresenceWatch() { release(); }

PresenceWatch::PresenceWatch(PresenceWatch &&other) noexcept
    : _presence(std::move(other._presence)), _token(other._token) {
    other._presence.reset();
}

PresenceWatch &PresenceWatch::operator=(PresenceWatch &&other) noexcept {
    if (this != &other) {
        // The old registration has to go first; once _presence and _token are overwritten, nothing
        // could remove that listener.
        release();
        _presence = std::move(other._presence);
        _token = other._token;
        other._presence.reset();
    }
    return *this;
}

void PresenceWatch::release() {
    if (_presence) _presence->removeListener(_token);
    // An empty _presence marks the watch as released, which makes a second release() do nothing.
    _presence.reset();
}

const Provider<std::shared_ptr<UserPresence>> userPresenceProvider(
    QStringLiteral("userPresenceProvider"), [](Ref &) { return std::make_shared<UserPresence>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
