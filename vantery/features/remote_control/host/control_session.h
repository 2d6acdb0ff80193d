#pragma once

// The host's end of one remote-control session: checks every frame of the viewer, limits its
// rate, applies what survives through the host platform and reports its state to the viewer.
// Everything runs on the UI thread.

#include <QtCore/QByteArray>
#include <deque>
#include <map>
#include <memory>

#include "vantery/features/remote_control/host/host_types.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::remote_input {

struct SessionClock {
    MonotonicMicros monotonic;                                       // buckets, windows, pacing
    std::function<std::chrono::system_clock::time_point()> wallNow;  // the grant's expiry
    std::shared_ptr<TimerFactory> timers;
    static SessionClock system();
};

class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    using StoppedCallback = std::function<void(ControlSession &)>;

    // Starts a session; a failing start stops it with byHost and throws on.
    static std::shared_ptr<ControlSession> create(std::shared_ptr<InputLink> link, StoppedCallback onStopped,
                                                  HostOptions options, std::shared_ptr<HostPlatform> platform,
                                                  SharedSurface surface, SessionClock clock = SessionClock::system(),
                                                  InputLimits limits = {});
    ~ControlSession();
    ControlSession(const ControlSession &) = delete;
    ControlSession &operator=(const ControlSession &) = delete;

    const SessionState &state() const { return _state.value(); }
    // The current state first, then every change; ends after SessionStopped.
    Subscription listenState(std::function<void(const SessionState &)> fn, std::function<void()> onDone = {}) {
        return _state.listen(std::move(fn), std::move(onDone));
    }
    void stop() { stopWith(StopReason::byHost); }
    void stopWith(StopReason reason);
    // The presenter's app moves a shared region while the session runs.
    void setSurfaceRect(const QRectF &rect);
    // Every new size or place of the shared surface, once announced to the viewer.
    Subscription listenSurface(std::function<void(const SurfaceGeometry &)> fn) {
        return _surfaceChanges.listen(std::move(fn));
    }
    int epoch() const { return _epoch; }

    const QByteArray &nonce() const { return _nonce; }
    int sessionTag() const { return _tag; }

    // Diagnostics.
    int drops(DropReason r) const;
    int violations(ViolationKind k) const;
    int framesReceived() const { return _framesReceived; }
    int eventsInjected() const { return _injected; }
    int queued() const { return int(_queue.size()); }
    const std::set<std::int64_t> &heldKeys() const { return _heldKeys; }
    const std::set<PointerButton> &heldButtons() const { return _heldButtons; }

private:
    ControlSession(std::shared_ptr<InputLink> link, StoppedCallback onStopped, HostOptions options,
                   std::shared_ptr<HostPlatform> platform, SharedSurface surface, SessionClock clock,
                   InputLimits limits);
    void start();
    std::optional<SurfaceGeometry> geometryOf();
    void onWindowDestroyed();
    void onShareChanged(ShareChange change);
    void onOpenChanged(bool open);
    void sendHostHello();
    void send(const WireMessage &m);
    void onBytes(const QByteArray &bytes, bool reliable);
    void onMessage(const WireMessage &m, bool reliable);
    void onHello(const Hello &hello);
    void violation(ViolationKind kind);
    void drop(DropReason r) { ++_drops[r]; }
    void acceptReliable(const WireMessage &m);
    void drain();
    void onMove(const PointerMove &move);
    void scheduleMove();
    void touchHeartbeat();
    void watchSilence();
    void onLocalActivity();
    SessionState deriveState() const;
    void update();
    void sendState(const SessionState &s);
    void pollBlock();
    void watchSurface();
    void setBlocked(BlockReason reason, InputKind kind);
    void clearBlocked();
    void clearBlockIf(BlockReason reason);
    void dropPendingMove();
    bool expiryReached() const;
    void retire(std::unique_ptr<Timer> &timer);

    // Input application.
    void applyMove();
    bool awaitsReliable(const PointerMove &move) const;
    std::optional<QPointF> pointFor(int x, int y);
    // The checks of a move, a wheel and a press: on the surface, not on our own window, allowed.
    bool pointerMayLandAt(QPointF point);
    void dispatchButton(const PointerButtonMessage &m);
    void dispatchWheel(const Wheel &m);
    void dispatchKey(KeyMessage m);
    void dispatchText(QString text);
    bool filterAllows(std::int64_t usage, int modifiers) const;
    // Every key, button, wheel and text event passes here, with the modifiers held.
    bool filterAllows(KeyPress press) const;
    // A paste into a shared window gives it no other program's selection or clipboard.
    bool pasteAllowed(const KeyPress &press) const;
    static KeyPress pointerPress(KeyPress::Kind kind, PointerButton button = PointerButton::left);
    bool keyboardAllowed();
    bool secureAllows(InputKind kind);
    bool controlsShown() const;
    bool isBlockedSystemChord(std::int64_t usage, int modifiers) const;
    // The modifiers an injected event would go with: the viewer's, the keys held for it and
    // whatever else the display holds (the presenter's own).
    // `pressed`: a key being pressed, judged with the modifiers held.
    int modifiersNow(int viewerModifiers, std::int64_t pressed = 0) const;
    bool chordTaken(std::int64_t usage);
    std::optional<InjectResult> inject(InputKind kind, const std::function<InjectResult()> &action,
                                       bool release = false);
    bool guarded(const std::function<InjectResult()> &action);
    void releaseKey(std::int64_t usage);
    void releaseButtons();
    void releaseHeld();
    void retryReleases();
    void noteSeq(std::int64_t seq);

    std::shared_ptr<InputLink> _link;
    StoppedCallback _onStopped;
    HostOptions _options;
    std::shared_ptr<HostPlatform> _platform;
    SharedSurface _surface;
    SessionClock _clock;
    InputLimits _limits;
    StateValue<SessionState> _state{SessionState::waiting()};
    QByteArray _nonce;
    int _tag = 0;
    int _epoch = 0;  // the surface layout the viewer was last told of
    std::optional<SurfaceGeometry> _announced;
    Listeners<SurfaceGeometry> _surfaceChanges;

    bool _stopped = false;
    bool _windowDestroyed = false;  // the shared window, not whatever took its id since
    StopReason _stopReason = StopReason::other;
    bool _ready = false;
    bool _pausedLocal = false;
    bool _helloSent = false;
    bool _linkWasOpen = false;
    bool _swapControlCommand = false;
    std::optional<BlockReason> _block;
    std::optional<InputKind> _blockKind;
    std::optional<std::int64_t> _lastReliableSeq;
    std::optional<std::int64_t> _lastPointerSeq;
    std::optional<QPointF> _lastInjectedPoint;
    std::set<std::int64_t> _heldKeys;
    std::set<PointerButton> _heldButtons;
    std::set<std::int64_t> _failedKeyReleases;
    std::set<PointerButton> _failedButtonReleases;

    TokenBucket _pingBucket;
    TokenBucket _ignoredBucket;
    TokenBucket _versionBucket;
    TokenBucket _eventBucket;
    TokenBucket _textBucket;

    std::deque<WireMessage> _queue;
    std::optional<PointerMove> _pendingMove;
    std::optional<std::int64_t> _lastMoveApplied;
    std::int64_t _moveIntervalMicros = 4000;
    std::deque<std::int64_t> _violationTimes;
    std::optional<std::int64_t> _expiryDeadline;  // monotonic

    std::vector<Subscription> _subscriptions;
    std::unique_ptr<Timer> _expiryTimer, _heartbeatTimer, _resumeTimer, _blockPollTimer, _helloTimer, _drainTimer,
        _moveTimer, _surfaceTimer, _silenceTimer;
    std::int64_t _lastHeard = 0;  // monotonic: the viewer's last frame of this session
    std::vector<std::unique_ptr<Timer>> _retired;

    std::map<DropReason, int> _drops;
    std::map<ViolationKind, int> _violations;
    int _framesReceived = 0;
    int _injected = 0;
    int _ignoredFrames = 0;
};

}  // namespace vantery::remote_input
