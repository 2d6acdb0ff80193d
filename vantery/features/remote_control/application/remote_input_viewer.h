#pragma once

// The viewer's end of one remote-input session: answers the host's greeting, keeps the session
// alive with pings, gives up on a silent host, coalesces pointer moves, tracks the buttons it
// holds and turns input requests into wire frames. Input leaves only while the host says Active.

#include <QtCore/QByteArray>
#include <QtCore/QPointF>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "vantery/features/remote_control/host/control_session.h"

namespace vantery::remote_input {

// The viewer's side of an attached input link: frames from the host on the reliable channel,
// and two channels to send on (moves go unreliable).
class ViewerLink : public InputLink {
public:
    virtual void sendMoves(const QByteArray &frame) = 0;
    virtual std::optional<int> movesBuffered() const = 0;
};

struct ViewerOptions {
    std::chrono::milliseconds moveInterval{8};
    int maxTextBytes = 16384;
    std::chrono::milliseconds pingInterval{1000};
    std::int64_t silenceTimeoutMicros = 10'000'000;
    int maxBufferedBytes = 16384;
};

// Every code point whole; no chunk above 1024 UTF-8 bytes, none empty.
QStringList splitUtf8(const QString &text, int maxBytes = 1024);

class RemoteInputViewer {
public:
    RemoteInputViewer(std::shared_ptr<ViewerLink> link, SessionClock clock = SessionClock::system(),
                      PeerPlatform ownPlatform = PeerPlatform::linuxDesktop);
    ~RemoteInputViewer();
    RemoteInputViewer(const RemoteInputViewer &) = delete;
    RemoteInputViewer &operator=(const RemoteInputViewer &) = delete;

    const SessionState &state() const { return _state.value(); }
    Subscription listenState(std::function<void(const SessionState &)> fn, std::function<void()> onDone = {}) {
        return _state.listen(std::move(fn), std::move(onDone));
    }
    const std::optional<RemoteSurface> &surface() const { return _surface.value(); }
    Subscription listenSurface(std::function<void(const std::optional<RemoteSurface> &)> fn) {
        return _surface.listen(std::move(fn));
    }
    std::optional<PeerPlatform> hostPlatform() const { return _hostPlatform; }
    void close();
    bool ended() const { return _ended; }

    // Positions are unit offsets of the remote surface: 0 (left, top) to 1 (right, bottom).
    void pointerMove(QPointF at);
    void pointerButton(QPointF at, PointerButton button, bool down, int clickCount = 1);
    void click(QPointF at, PointerButton button = PointerButton::left, int clickCount = 1);
    void wheel(QPointF at, double dx, double dy);
    void key(std::int64_t usage, KeyAction action, int modifiers);
    bool text(const QString &text);
    void sendShortcut(const QList<std::int64_t> &usages, int heldModifiers = 0);
    void releaseAll();

    const std::set<PointerButton> &heldButtons() const { return _heldButtons; }

private:
    void onBytes(const QByteArray &bytes);
    void onHostHello(const HostHello &hello);
    void onHostState(const HostState &m);
    void resetSession();
    void ping();
    void sendControl(const WireMessage &m);
    void sendInput(const std::function<WireMessage(std::int64_t seq)> &build);
    bool canSend() const;
    void scheduleMove();
    void flushMove();
    void discardPendingMove();
    void publish(const SessionState &s);
    void end(StopReason reason);
    int epoch() const { return _surface.value() ? _surface.value()->epoch : 0; }

    std::shared_ptr<ViewerLink> _link;
    SessionClock _clock;
    ViewerOptions _options;
    PeerPlatform _ownPlatform;
    StateValue<SessionState> _state{SessionState::waiting()};
    StateValue<std::optional<RemoteSurface>> _surface{std::nullopt};
    std::vector<Subscription> _subscriptions;
    bool _ended = false, _linkOpened = false, _stale = false, _helloSent = false;
    std::optional<int> _tag;
    std::int64_t _nextSeq = 0;
    std::optional<std::int64_t> _lastReliableSeq;
    std::set<PointerButton> _heldButtons;
    std::optional<PointerMove> _pendingMove;
    std::unique_ptr<Timer> _moveTimer, _pingTimer;
    std::optional<std::int64_t> _lastMoveSentAt;
    std::int64_t _nextPingId = 0;
    std::int64_t _lastHeardAt = 0;
    std::optional<QByteArray> _hostNonce;
    std::optional<PeerPlatform> _hostPlatform;
};

}  // namespace vantery::remote_input
