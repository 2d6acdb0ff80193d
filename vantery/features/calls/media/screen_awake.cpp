/*
 * Combines one wish per room with the proximity state into a single yes or no and brings the
 * backend in line with it. update(), leave() and proximity changes alter the inputs and start the
 * runner, whose step, apply(), compares wanted() with what was last asked for. The proximity state
 * is followed while at least one room has an entry, even one whose wish is false. The D-Bus
 * backend holds either a screen saver cookie or a logind descriptor, and gives back whichever it
 * has.
 */
#include "vantery/features/calls/media/screen_awake.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QCoroDBusPendingCall>
#include <QCoroFuture>

#include <unistd.h>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/call_audio.h"

namespace vantery::calls {

DBusScreenAwakeBackend::DBusScreenAwakeBackend() = default;

DBusScreenAwakeBackend::~DBusScreenAwakeBackend() {
    // logind's inhibitor lasts as long as its descriptor is open, so closing it is the release.
    // Zero is a valid descriptor, hence -1 for none.
    if (_logindFd >= 0) ::close(_logindFd);
}

// await-safe: the app's backend is the never-deleted ScreenAwake::instance()'s; the test's outlives its awaited calls
QCoro::Task<bool> DBusScreenAwakeBackend::setKeepAwake(bool keep) {
    try {
        if (!keep) {
            if (_cookie) {
                QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                                QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
                m << *_cookie;
                // Forgotten before the await, so a call that comes in while the reply is pending
                // can't give the same cookie back twice.
                _cookie.reset();
                QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(m);
                co_await call;
            }
            if (_logindFd >= 0) {
                ::close(_logindFd);
                _logindFd = -1;
            }
            co_return false;
        }
        // Asking again while one is held would take a second inhibitor and overwrite the handle
        // needed to release the first.
        if (_cookie || _logindFd >= 0) co_return true;
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        m << QStringLiteral("Vantery") << QStringLiteral("video call");
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(m);
        co_await call;
        const QDBusMessage reply = call.reply();
        // An error reply, as when no such service runs on the session bus, falls through to
        // logind.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            _cookie = reply.arguments().first().toUInt();
            co_return true;
        }
        QDBusMessage l = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        l << QStringLiteral("idle") << QStringLiteral("Vantery") << QStringLiteral("video call") << QStringLiteral("block");
        QDBusPendingCall inhibit = QDBusConnection::systemBus().asyncCall(l);
        co_await inhibit;
        const QDBusMessage fdReply = inhibit.reply();
        if (fdReply.type() == QDBusMessage::ReplyMessage && !fdReply.arguments().isEmpty()) {
            const QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(fdReply.arguments().first());
            if (fd.isValid()) {
                // The Qt wrapper closes its own descriptor when it is destroyed at the end of this
                // block; the duplicate keeps the inhibitor open beyond that.
                _logindFd = ::dup(fd.fileDescriptor());
                co_return _logindFd >= 0;
            }
        }
        // Reached when neither service gave a usable handle; the error name logged is the screen
        // saver's.
        RealtimeLog::warning(QStringLiteral("no screen saver inhibitor answered"), nullptr, reply.errorName());
        co_return false;
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("inhibiting the screen saver failed"), std::current_exception());
        co_return false;
    }
}

ScreenAwake &ScreenAwake::instance() {
    // The proximity state comes through a function, so CallAudio::instance() isn't touched until
    // the first room registers a wish.
    static ScreenAwake *keeper =
        new ScreenAwake(std::make_unique<DBusScreenAwakeBackend>(), [] { return &CallAudio::instance().proximity; });
    return *keeper;
}

ScreenAwake::ScreenAwake(std::unique_ptr<ScreenAwakeBackend> backend, ProximitySource proximity)
    : _backend(std::move(backend)), _proximitySource(std::move(proximity)), _runner([this]() -> QCoro::Task<void> {
          QCoro::Task<void> applying = apply();
          co_await std::move(applying);
      }) {}

// One true wish is enough, but a true proximity value overrides them all: wishes true and false
// give true with proximity false, and false with proximity true.
bool ScreenAwake::wanted() const {
    const bool any = std::any_of(_wishes.begin(), _wishes.end(), [](const auto &w) { return w.second; });
    return any && !(_proximity && _proximity->value());
}

void ScreenAwake::update(const void *room, bool wish) {
    const bool wasEmpty = _wishes.isEmpty();
    for (auto &w : _wishes) {
        if (w.first != room) continue;
        // Repeating a wish doesn't start the runner.
        if (w.second == wish) return;
        w.second = wish;
        _runner.run();
        return;
    }
    _wishes.append({room, wish});
    // Before the run, so the first apply() already takes the proximity state into account.
    if (wasEmpty) startListening();
    _runner.run();
}

// The runner's future lets the caller wait for the change to be applied. A room without an entry
// gets a finished future and starts nothing.
QFuture<void> ScreenAwake::leave(const void *room) {
    const auto before = _wishes.size();
    _wishes.removeIf([room](const auto &w) { return w.first == room; });
    if (_wishes.size() == before) return QtFuture::makeReadyFuture();
    if (_wishes.isEmpty()) stopListening();
    return _runner.run();
}

void ScreenAwake::startListening() {
    try {
        _proximity = _proximitySource ? _proximitySource() : nullptr;
        // The new value isn't passed on; wanted() reads it when the runner gets to it. If this
        // fails, _proximity is cleared below and the wishes alone decide.
        if (_proximity) _proximitySubscription = _proximity->onChange([this](const bool &) { _runner.run(); });
    } catch (...) {
        _proximity = nullptr;
        RealtimeLog::warning(QStringLiteral("proximity state unavailable"), std::current_exception());
    }
}

void ScreenAwake::stopListening() {
    _proximitySubscription.cancel();
    _proximity = nullptr;
}

QCoro::Task<void> ScreenAwake::apply() {
    // Read when the step runs, not when it was requested: a wish that turns true and back to false
    // before then matches _applied and causes no D-Bus call.
    const bool w = wanted();
    if (w == _applied) co_return;
    // Holds what was last asked of the backend, set before the await; the backend's answer isn't
    // stored, so applied() doesn't tell whether an inhibitor is held.
    _applied = w;
    try {
        QCoro::Task<bool> setting = _backend->setKeepAwake(w);
        co_await std::move(setting);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("keeping the screen on failed"), std::current_exception());
    }
}

}  // namespace vantery::calls
