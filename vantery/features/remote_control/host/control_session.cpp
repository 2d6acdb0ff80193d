/*
 * Runs the presenter's side of a remote-input session: it greets the viewer, checks what arrives
 * and injects it into the shared surface. Frames go from onBytes through onMessage; a move waits
 * in one slot, while buttons, wheel, keys and text join a queue that drain empties at the rate of
 * the token buckets, and the dispatch methods check each item before inject. update() derives the
 * state from the stopped, ready, paused and block fields, lets go of held input when it must and
 * tells the viewer. stopWith is final and lets go of what is still held.
 */
#include "vantery/features/remote_control/host/control_session.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QRandomGenerator>
#include <cmath>

#include "vantery/core/clock/timer_factory.h"

namespace vantery::remote_input {

namespace {
constexpr std::int64_t kViolationWindowMicros = 10'000'000;
// The limit itself is still allowed: the 51st violation inside the ten-second window ends the
// session.
constexpr int kMaxViolations = 50;
constexpr std::chrono::milliseconds kHelloRepeat{1000};
constexpr std::chrono::milliseconds kBlockPoll{250};
// How often the shared surface is looked at for a new size or place (the viewer maps with it).
constexpr std::chrono::milliseconds kSurfaceWatch{50};

// Rounds up, so a timer does not fire before the moment it was set for: 1500 microseconds become 2
// ms, and 1 microsecond becomes 1 ms.
std::chrono::milliseconds ceilMillis(std::chrono::microseconds us) {
    return std::chrono::milliseconds((us.count() + 999) / 1000);
}

// Brings a size into the unsigned 32-bit range: NaN and infinities become 0, as do negative
// values, and anything larger is cut to 4294967295.
std::int64_t pixels(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    if (r < 0) return 0;
    if (r > 4294967295.0) return 4294967295LL;
    return std::int64_t(r);
}

int buttonMaskOf(const std::set<PointerButton> &held) {
    int mask = 0;
    for (PointerButton b : held) mask |= pointerButtonBit(b);
    return mask;
}

bool isUsable(const QRectF &r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
           r.width() > 0 && r.height() > 0;
}

// Blocks that leave the pointer working. update() then releases keys but not buttons, and
// secureAllows lets pointer input pass, so a click can still bring the shared window to the front.
bool keyboardOnlyBlock(BlockReason r) {
    return r == BlockReason::secureInput || r == BlockReason::windowNotInFront || r == BlockReason::hostAppInFront;
}

// Whether this host swaps control and command for that viewer: a macOS host for viewers
// whose shortcut key is control, any other host for viewers whose shortcut key is command.
bool swapsControlAndCommand(PeerPlatform host, PeerPlatform viewer) {
    if (host == PeerPlatform::macos)
        return viewer != PeerPlatform::unknown && viewer != PeerPlatform::macos && viewer != PeerPlatform::ios;
    return viewer == PeerPlatform::macos || viewer == PeerPlatform::ios;
}

// Trades left Control (0x700E0) with left Command (0x700E3) and right Control (0x700E4) with right
// Command (0x700E7); the side of the keyboard is kept.
std::int64_t swappedUsage(std::int64_t u) {
    switch (u) {
        case 0x700E0:
            return 0x700E3;
        case 0x700E3:
            return 0x700E0;
        case 0x700E4:
            return 0x700E7;
        case 0x700E7:
            return 0x700E4;
        default:
            return u;
    }
}
}  // namespace

SessionClock SessionClock::system() {
    return {steadyMicros(), [] { return std::chrono::system_clock::now(); }, systemTimerFactory()};
}

// Construction and start are separate because weak_from_this works only once a shared_ptr owns the
// session. If start throws, stopWith undoes the subscriptions and timers made so far, which also
// runs the stopped callback, and the exception goes on to the caller.
std::shared_ptr<ControlSession> ControlSession::create(std::shared_ptr<InputLink> link, StoppedCallback onStopped,
                                                       HostOptions options, std::shared_ptr<HostPlatform> platform,
                                                       SharedSurface surface, SessionClock clock, InputLimits limits) {
    std::shared_ptr<ControlSession> s(new ControlSession(std::move(link), std::move(onStopped), std::move(options),
                                                         std::move(platform), std::move(surface), std::move(clock),
                                                         limits));
    try {
        s->start();
    } catch (...) {
        s->stopWith(StopReason::byHost);
        throw;
    }
    return s;
}

ControlSession::ControlSession(std::shared_ptr<InputLink> link, StoppedCallback onStopped, HostOptions options,
                               std::shared_ptr<HostPlatform> platform, SharedSurface surface, SessionClock clock,
                               InputLimits limits)
    : _link(std::move(link)),
      _onStopped(std::move(onStopped)),
      _options(std::move(options)),
      _platform(std::move(platform)),
      _surface(std::move(surface)),
      _clock(std::move(clock)),
      _limits(limits),
      _pingBucket(20, 10, _clock.monotonic),
      _ignoredBucket(20, 10, _clock.monotonic),
      _versionBucket(1, 1, _clock.monotonic),
      _eventBucket(limits.eventBurst, limits.eventsPerSecond, _clock.monotonic),
      _textBucket(limits.textBurst, limits.textPerSecond, _clock.monotonic) {
    // The viewer's Hello must echo this nonce, and later frames must carry the tag made from it,
    // so frames of another session are told apart.
    _nonce.resize(16);
    QRandomGenerator::system()->generate(_nonce.begin(), _nonce.end());  // the OS's CSPRNG
    _tag = tagOfNonce(_nonce);
    // Turns a rate into a spacing: 100 moves a second give 10,000 microseconds. The max keeps a
    // limit of zero from dividing by zero.
    _moveIntervalMicros = 1'000'000 / std::max(1, limits.movesPerSecond);
}

ControlSession::~ControlSession() {
    _subscriptions.clear();
    // Gone without a stop: what it pressed is let go all the same.
    if (!_stopped) {
        releaseHeld();
        retryReleases();
    }
}

void ControlSession::retire(std::unique_ptr<Timer> &timer) {
    // The timer may be the one whose callback is running: it is cancelled now and destroyed
    // on the next turn of the event loop.
    if (!timer) return;
    timer->cancel();
    _retired.push_back(std::move(timer));
    // The first timer put in the empty list posts the clearing, and timers retired before it runs
    // are cleared along with it. Without an application object they stay, cancelled, until the
    // session goes.
    if (_retired.size() == 1 && QCoreApplication::instance()) {
        std::weak_ptr<ControlSession> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto self = weak.lock()) self->_retired.clear();
            },
            Qt::QueuedConnection);
    }
}

int ControlSession::drops(DropReason r) const {
    auto it = _drops.find(r);
    return it == _drops.end() ? 0 : it->second;
}

int ControlSession::violations(ViolationKind k) const {
    auto it = _violations.find(k);
    return it == _violations.end() ? 0 : it->second;
}

void ControlSession::start() {
    checkContentInsets(_surface);
    // The watches are set before the first geometryOf below, so that a window destroyed while it
    // is being resolved is noticed.
    if (_surface.isWindow()) {
        _subscriptions.push_back(_platform->surfaces().watchWindow(_surface, [this] { onWindowDestroyed(); }));
        _subscriptions.push_back(
            _platform->surfaces().watchShare(_surface, [this](ShareChange change) { onShareChanged(change); }));
        // A paste is of the desktop's selections whatever key, menu or click asks for it.
        _subscriptions.push_back(_platform->surfaces().holdSelections(_surface));
    }
    if (!geometryOf()) throw HostArgumentError(QStringLiteral("surface"), QStringLiteral("is not available"));
    if (_options.expiresAt) {
        // The wall-clock expiry is turned into a monotonic deadline once, so a later change of the
        // system time neither lengthens nor shortens the session. Less than one microsecond left
        // counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*_options.expiresAt - _clock.wallNow());
        if (left.count() < 1) throw HostArgumentError(QStringLiteral("expiresAt"), QStringLiteral("has passed"));
        _expiryDeadline = _clock.monotonic() + left.count();
        retire(_expiryTimer);
        _expiryTimer = _clock.timers->oneShot(ceilMillis(left), [this] { stopWith(StopReason::expired); });
    }
    _subscriptions.push_back(_link->listenReliable([this](const QByteArray &b) { onBytes(b, true); },
                                                   [this] { stopWith(StopReason::linkClosed); }));
    if (_link->hasUnreliable())
        _subscriptions.push_back(_link->listenUnreliable([this](const QByteArray &b) { onBytes(b, false); }));
    _subscriptions.push_back(_link->listenOpen([this](bool open) { onOpenChanged(open); }));
    _subscriptions.push_back(_platform->localActivity().listenActivity([this] { onLocalActivity(); }));
    _subscriptions.push_back(
        _platform->localActivity().listenDevicesLost([this] { stopWith(StopReason::localDeviceLost); }));
    _announced = geometryOf();
    _surfaceTimer = _clock.timers->periodic(kSurfaceWatch, [this] { watchSurface(); });
    // The link may have been open before the listener was added. If the listener has already
    // reported it, _helloSent keeps this call from greeting twice.
    if (!_stopped && _link->isOpen() && !_link->isEnded()) onOpenChanged(true);
}

void ControlSession::watchSurface() {
    if (_stopped) return;
    const std::optional<SurfaceGeometry> g = geometryOf();
    // Gone or hidden: the pointer path and the block poll say so; the layout is unchanged.
    if (!g || g->hidden) return;
    // Both the place and the pixel size are compared: a window that only moved also gets a new
    // epoch, because input in flight was aimed at its old place.
    if (_announced && _announced->rect == g->rect && _announced->pixelSize == g->pixelSize) return;
    _announced = g;
    // What was held was aimed at the old place: a drag or a key goes no further than it.
    releaseHeld();
    // A new layout: the viewer maps with its new size, and pointer input aimed at the old one
    // (in flight while it changed) is dropped by its epoch.
    _epoch = (_epoch + 1) & 0xFFFF;
    // Before the first hello there is nobody to tell; the hello itself carries the epoch and size.
    if (_helloSent) send(SurfaceMessage{_epoch, pixels(g->pixelSize.width()), pixels(g->pixelSize.height())});
    _surfaceChanges.emit(*g);
}

void ControlSession::setSurfaceRect(const QRectF &rect) {
    // Ignored for a window, whose place comes from the platform. A new rectangle is picked up by
    // the next watchSurface tick, which releases held input and raises the epoch.
    if (_surface.kind == SharedSurface::Kind::rect) _surface.rect = rect;
}

std::optional<SurfaceGeometry> ControlSession::geometryOf() {
    // A plain rectangle is never hidden or gone, and its pixel size is taken to be its own size.
    if (_surface.kind == SharedSurface::Kind::rect) return SurfaceGeometry{_surface.rect, _surface.rect.size(), false};
    std::optional<SurfaceGeometry> g = _platform->surfaces().resolve(_surface);
    // Resolving may be what delivers the destroy: a window that took the id is not resolved.
    if (_windowDestroyed) return std::nullopt;
    return g;
}

void ControlSession::onShareChanged(ShareChange change) {
    if (_stopped) return;
    // Refreshed first, so that the focus and geometry questions below are asked after the change.
    _platform->surfaces().refreshWindows();
    switch (change) {
        case ShareChange::focus:
            // The server's own focus, not the next key message's look: what is held goes now.
            // The next key finds the window not in front and blocks as before; clicks go on.
            if (_platform->surfaces().hasKeyboardFocus(_surface)) return;
            releaseHeld();
            return;
        case ShareChange::moved: {
            const std::optional<SurfaceGeometry> g = geometryOf();
            // A report that leaves the window where the viewer was told it is changes nothing, so
            // a drag goes on. Otherwise held input is let go here, and the new epoch follows from
            // watchSurface.
            if (g && !g->hidden && _announced && _announced->rect == g->rect) return;
            releaseHeld();
            return;
        }
        // Neither case stops or blocks the session by itself. The next pointer input looks at the
        // surface again in pointFor and pointerMayLandAt and decides there.
        case ShareChange::covered:
        case ShareChange::unmapped:
            releaseHeld();
            return;
    }
}

void ControlSession::onWindowDestroyed() {
    // Every input from here on is refused; the stop itself waits for the current call (the
    // resolver's event handling, perhaps) to return.
    _windowDestroyed = true;
    if (_stopped) return;
    // With no event loop to post to, the stop cannot be put off and happens at once.
    if (!QCoreApplication::instance()) {
        stopWith(StopReason::surfaceGone);
        return;
    }
    // The weak pointer keeps the posted stop from prolonging the session's life; if it is gone by
    // then, nothing runs.
    std::weak_ptr<ControlSession> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto self = weak.lock()) self->stopWith(StopReason::surfaceGone);
        },
        Qt::QueuedConnection);
}

// Asked for each arriving frame and before each injection, because the expiry timer may run late
// behind other events.
bool ControlSession::expiryReached() const { return _expiryDeadline && _clock.monotonic() >= *_expiryDeadline; }

void ControlSession::onOpenChanged(bool open) {
    if (_stopped) return;
    if (open) {
        // Remembered so that a link reporting closed while it is still connecting does not end the
        // session.
        _linkWasOpen = true;
        if (!_helloSent) {
            sendHostHello();
            // sendHostHello stops the session when the surface is gone; a timer started after that
            // would have nobody to retire it.
            if (_stopped) return;
            retire(_helloTimer);
            // Repeated until a valid Hello sets _ready. The viewer recognises a repeat by its
            // nonce and does not start over.
            _helloTimer = _clock.timers->periodic(kHelloRepeat, [this] {
                if (_ready || _stopped) {
                    retire(_helloTimer);
                    return;
                }
                sendHostHello();
            });
        }
    } else if (_linkWasOpen) {
        stopWith(StopReason::linkClosed);
    }
}

void ControlSession::sendHostHello() {
    const std::optional<SurfaceGeometry> g = geometryOf();
    if (!g) {
        stopWith(StopReason::surfaceGone);
        return;
    }
    _helloSent = true;
    // Records what the viewer was told, which is what watchSurface compares later geometry with.
    _announced = g;
    send(HostHello{1, 1, _nonce, _platform->platform(), 0, _epoch, pixels(g->pixelSize.width()),
                   pixels(g->pixelSize.height())});
}

void ControlSession::send(const WireMessage &m) {
    // A frame that cannot go out is given up, not queued. The end of the link reaches the session
    // through its listeners, so callers need no result.
    if (!_link->isOpen() || _link->isEnded()) return;
    try {
        _link->send(encodeMessage(m, _tag));
    } catch (...) {
    }
}

void ControlSession::onBytes(const QByteArray &bytes, bool reliable) {
    if (_stopped) return;
    ++_framesReceived;
    // Checked before the frame is looked at, so input that arrives at or after the deadline is not
    // acted on even if the timer has not fired.
    if (expiryReached()) {
        stopWith(StopReason::expired);
        return;
    }
    // Size is checked before decoding, so an oversized frame is counted without being parsed.
    if (bytes.size() > _limits.maxFrameBytes) {
        violation(ViolationKind::oversized);
        return;
    }
    DecodeResult r = decodeMessage(bytes);
    // Frames the decoder chooses to ignore are not violations and cannot end the session; beyond
    // the bucket's rate they are also counted as dropped.
    if (std::holds_alternative<DecodeIgnored>(r)) {
        ++_ignoredFrames;
        if (!_ignoredBucket.tryTake()) drop(DropReason::rateLimited);
        return;
    }
    if (std::holds_alternative<DecodeFailed>(r)) {
        violation(ViolationKind::malformed);
        return;
    }
    Decoded &d = std::get<Decoded>(r);
    if (d.sessionTag != _tag) {
        violation(ViolationKind::wrongSession);
        return;
    }
    // Set after the tag check, so frames of another session or broken ones do not keep this one
    // alive.
    _lastHeard = _clock.monotonic();
    // Pings keep the session, not what is held: only input renews the held-input bound.
    onMessage(d.message, reliable);
}

void ControlSession::watchSilence() {
    // The viewer pings while it is there: a viewer cut off (its network, its machine) is gone
    // for the presenter once its channel has been silent that long, as held input is let go.
    retire(_silenceTimer);
    if (_stopped || _options.viewerSilence.count() <= 0) return;
    // The timer sleeps for what is left instead of being restarted on each frame. With a limit of
    // 15 s and the last frame 4 s ago it wakes in 11 s, looks again, and stops the session only if
    // nothing came meanwhile. A limit of zero or less switches this off.
    const std::int64_t left = _lastHeard + _options.viewerSilence.count() * 1000 - _clock.monotonic();
    if (left <= 0) {
        stopWith(StopReason::timedOut);
        return;
    }
    _silenceTimer = _clock.timers->oneShot(ceilMillis(std::chrono::microseconds(left)), [this] { watchSilence(); });
}

void ControlSession::onMessage(const WireMessage &m, bool reliable) {
    const int type = messageType(m);
    if (type == HostHello::type || type == HostState::type || type == SurfaceMessage::type || type == Pong::type) {
        violation(ViolationKind::wrongDirection);
        return;
    }
    // Moves are taken on either channel. Everything after this point must come on the reliable
    // one, where order is kept and nothing is lost.
    if (const auto *move = std::get_if<PointerMove>(&m)) {
        onMove(*move);
        return;
    }
    if (!reliable) {
        violation(ViolationKind::wrongChannel);
        return;
    }
    if (const auto *hello = std::get_if<Hello>(&m)) {
        onHello(*hello);
    } else if (std::holds_alternative<Bye>(m)) {
        stopWith(StopReason::viewerLeft);
    } else if (const auto *ping = std::get_if<Ping>(&m)) {
        if (_pingBucket.tryTake())
            send(Pong{ping->seq, ping->sentAt});
        else
            drop(DropReason::rateLimited);
    } else if (isInputMessage(m)) {
        acceptReliable(m);
        // A move may have been put back by applyMove to wait for this very number, and no timer
        // runs for it, so it is tried again here.
        scheduleMove();
    }
}

void ControlSession::onHello(const Hello &hello) {
    // The first valid Hello settles the session; later ones are ignored, so the viewer's platform
    // and the key swap stay fixed.
    if (_ready) return;
    if (hello.nonce != _nonce) {
        violation(ViolationKind::wrongSession);
        return;
    }
    if (hello.version == 1) {
        // _ready is set before update(), which then moves the state on from waiting and sends the
        // viewer its first HostState.
        _ready = true;
        _swapControlCommand = swapsControlAndCommand(_platform->platform(), hello.platform);
        retire(_helloTimer);
        watchSilence();
        update();
        return;
    }
    // A wrong version leaves the session waiting, still greeting. The bucket limits the Byes, so
    // repeated Hellos do not each get an answer.
    if (_versionBucket.tryTake())
        send(Bye{codeOf(ByeReason::unsupportedVersion)});
    else
        drop(DropReason::rateLimited);
}

void ControlSession::violation(ViolationKind kind) {
    ++_violations[kind];
    const std::int64_t now = _clock.monotonic();
    _violationTimes.push_back(now);
    // A sliding window: times ten seconds old or older fall out at the front, so violations spread
    // thinly over a long session do not add up.
    while (!_violationTimes.empty() && _violationTimes.front() <= now - kViolationWindowMicros)
        _violationTimes.pop_front();
    if (int(_violationTimes.size()) > kMaxViolations) stopWith(StopReason::protocolViolation);
}

void ControlSession::acceptReliable(const WireMessage &m) {
    if (!_ready) {
        drop(DropReason::notReady);
        return;
    }
    const std::int64_t seq = inputSeq(m);
    // The reliable channel keeps order, so a number that is not newer cannot be a late arrival and
    // counts as a violation, not as a plain drop.
    if (_lastReliableSeq && !seqIsNewer(seq, *_lastReliableSeq)) {
        violation(ViolationKind::replayed);
        return;
    }
    // Recorded on arrival, before the input is carried out. That is enough for awaitsReliable,
    // since applyMove also waits for the queue to be empty.
    _lastReliableSeq = seq;
    touchHeartbeat();
    // Handled ahead of the queue and of the paused check, so letting go neither waits for tokens
    // nor depends on the state. Input queued before it is thrown away, or a queued press could
    // follow the release.
    if (std::holds_alternative<ReleaseAll>(m)) {
        _queue.clear();
        releaseHeld();
        return;
    }
    if (_stopped || _pausedLocal) {
        drop(DropReason::inactive);
        return;
    }
    WireMessage accepted = m;
    if (std::holds_alternative<KeyMessage>(m) || std::holds_alternative<TextMessage>(m)) {
        if (!_options.allowKeyboard) {
            drop(DropReason::keyboardDisabled);
            return;
        }
        if (const auto *t = std::get_if<TextMessage>(&m)) {
            // The message is rebuilt with the stripped text but keeps its number; text made up of
            // control characters alone is dropped.
            const QString stripped = stripControlCharacters(t->text);
            if (stripped.isEmpty()) {
                drop(DropReason::filtered);
                return;
            }
            accepted = TextMessage{t->seq, stripped};
        }
        // Fast key repeat would fill the queue and end the session as flooding: a repeat
        // that finds no token is dropped, the key stays held.
        if (const auto *k = std::get_if<KeyMessage>(&m);
            k && k->action == KeyAction::repeat && _eventBucket.tokens() < 1) {
            drop(DropReason::rateLimited);
            return;
        }
    }
    // Reached when the viewer sends faster than the buckets let drain work, for longer than the
    // queue can absorb.
    if (int(_queue.size()) >= _limits.maxQueued) {
        stopWith(StopReason::flooding);
        return;
    }
    _queue.push_back(std::move(accepted));
    drain();
}

void ControlSession::drain() {
    retire(_drainTimer);
    // Strictly first in, first out: a head that must wait for tokens holds up what is behind it,
    // so a click after some text cannot land before the text is typed.
    while (!_queue.empty() && !_stopped) {
        WireMessage &head = _queue.front();
        if (auto *t = std::get_if<TextMessage>(&head)) {
            const double whole = std::floor(_textBucket.tokens());
            if (whole < 1) {
                retire(_drainTimer);
                _drainTimer = _clock.timers->oneShot(ceilMillis(_textBucket.timeUntil()), [this] { drain(); });
                return;
            }
            // Counted and cut by code point, so a surrogate pair is not split. With 4 tokens and
            // 10 characters, 4 are typed and 6 stay at the head for the next round.
            const QList<uint> points = t->text.toUcs4();
            if (whole < points.size()) {
                const int n = int(whole);
                _textBucket.tryTake(n);
                const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), n);
                // The rest is stored before dispatchText runs, because dispatching can block or
                // stop the session and clear the queue, which would leave t dangling.
                t->text =
                    QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()) + n, points.size() - n);
                dispatchText(first);
            } else {
                _textBucket.tryTake(double(points.size()));
                const QString all = t->text;
                _queue.pop_front();
                dispatchText(all);
            }
            continue;
        }
        if (_eventBucket.tokens() < 1) {
            retire(_drainTimer);
            _drainTimer = _clock.timers->oneShot(ceilMillis(_eventBucket.timeUntil()), [this] { drain(); });
            return;
        }
        _eventBucket.tryTake();
        // Taken out of the queue before it is dispatched, for the same reason: a pause, block or
        // stop on the way may clear the queue.
        const WireMessage m = std::move(head);
        _queue.pop_front();
        if (const auto *b = std::get_if<PointerButtonMessage>(&m))
            dispatchButton(*b);
        else if (const auto *w = std::get_if<Wheel>(&m))
            dispatchWheel(*w);
        else if (const auto *k = std::get_if<KeyMessage>(&m))
            dispatchKey(*k);
    }
    // Moves wait while anything is queued, so the last one received gets its turn here.
    if (_queue.empty()) scheduleMove();
}

void ControlSession::onMove(const PointerMove &move) {
    if (!_ready) {
        drop(DropReason::notReady);
        return;
    }
    if (_stopped || _pausedLocal) {
        drop(DropReason::inactive);
        return;
    }
    // Moves may arrive out of order or twice. After number 12 was handled, 11 or another 12 is
    // dropped and the pointer does not jump back.
    if (_lastPointerSeq && !seqIsNewer(move.seq, *_lastPointerSeq)) {
        drop(DropReason::staleMove);
        return;
    }
    if (_pendingMove) {
        if (!seqIsNewer(move.seq, _pendingMove->seq)) {
            drop(DropReason::staleMove);
            return;
        }
        // The older waiting move is counted as coalesced and overwritten; only the newest position
        // matters.
        drop(DropReason::coalesced);
    }
    _pendingMove = move;
    touchHeartbeat();
    scheduleMove();
}

void ControlSession::scheduleMove() {
    // A queued press must be carried out before a move that came after it, and a running timer
    // will already take whatever move is newest.
    if (!_pendingMove || !_queue.empty() || (_moveTimer && _moveTimer->isActive()) || _stopped) return;
    std::int64_t delay = 0;
    if (_lastMoveApplied)
        delay = std::min(*_lastMoveApplied + _moveIntervalMicros - _clock.monotonic(), _moveIntervalMicros);
    if (delay > 0) {
        retire(_moveTimer);
        _moveTimer = _clock.timers->oneShot(ceilMillis(std::chrono::microseconds(delay)), [this] {
            // Retired before the move is applied, so that _moveTimer is empty and a later move can
            // be scheduled.
            retire(_moveTimer);
            applyMove();
        });
    } else {
        applyMove();
    }
}

void ControlSession::touchHeartbeat() {
    retire(_heartbeatTimer);
    // The timer exists only while something is held. Each accepted input restarts it; when input
    // stops coming for the timeout, everything held is let go, though the session goes on.
    if (_heldKeys.empty() && _heldButtons.empty()) return;
    retire(_heartbeatTimer);
    _heartbeatTimer = _clock.timers->oneShot(_options.heldInputTimeout, [this] {
        if (!_stopped) releaseHeld();
    });
}

void ControlSession::onLocalActivity() {
    if (_stopped) return;
    _pausedLocal = true;
    update();
    // Each new local activity restarts the wait, so control returns only after the presenter has
    // been quiet for the whole resume time.
    retire(_resumeTimer);
    _resumeTimer = _clock.timers->oneShot(_options.resumeAfter, [this] {
        _pausedLocal = false;
        update();
    });
}

// The order is a ranking: stopped beats waiting, waiting beats paused, paused beats blocked. A
// block found before a pause stays recorded and shows again when the pause ends.
SessionState ControlSession::deriveState() const {
    if (_stopped) return SessionState::stopped(_stopReason);
    if (!_ready) return SessionState::waiting();
    if (_pausedLocal) return SessionState::paused(PauseReason::localInput);
    if (_block) return SessionState::blocked(*_block);
    return SessionState::active();
}

void ControlSession::dropPendingMove() {
    // Counted as a drop only if a move was really waiting.
    if (_pendingMove) drop(DropReason::inactive);
    _pendingMove.reset();
    retire(_moveTimer);
}

void ControlSession::update() {
    const SessionState next = deriveState();
    // Nothing is released or sent unless the derived state differs, so callers may call this after
    // any change of a field.
    if (next == _state.value()) return;
    if (next.kind == SessionState::Kind::blocked && keyboardOnlyBlock(BlockReason(next.reason))) {
        // A copy, because releaseKey erases from _heldKeys while the loop runs.
        const auto keys = _heldKeys;
        for (std::int64_t k : keys) releaseKey(k);
        // Queued buttons and wheels stay: under this kind of block the pointer goes on working.
        std::erase_if(_queue, [](const WireMessage &m) {
            return std::holds_alternative<KeyMessage>(m) || std::holds_alternative<TextMessage>(m);
        });
    } else if (next.kind == SessionState::Kind::paused || next.kind == SessionState::Kind::blocked) {
        releaseHeld();
        _queue.clear();
        dropPendingMove();
    }
    // Polling is needed only while blocked. retire() leaves the pointer null, so a block that
    // reappears after a pause gets a new timer.
    if (next.kind != SessionState::Kind::blocked)
        retire(_blockPollTimer);
    else if (!_blockPollTimer)
        _blockPollTimer = _clock.timers->periodic(kBlockPoll, [this] { pollBlock(); });
    // Releases that failed during a block or pause are tried again before the viewer is told it
    // may send.
    if (next.kind == SessionState::Kind::active) retryReleases();
    _state.set(next);
    if (_helloSent) sendState(next);
}

void ControlSession::sendState(const SessionState &s) {
    HostStateCode code = HostStateCode::active;
    switch (s.kind) {
        case SessionState::Kind::waiting:
            // Waiting has no code on the wire; the viewer is in that state by itself until the
            // first HostState.
            return;
        case SessionState::Kind::active:
            code = HostStateCode::active;
            break;
        case SessionState::Kind::paused:
            code = HostStateCode::paused;
            break;
        case SessionState::Kind::blocked:
            code = HostStateCode::blocked;
            break;
        case SessionState::Kind::stopped:
            code = HostStateCode::stopped;
            break;
    }
    send(HostState{code, s.kind == SessionState::Kind::active ? 0 : s.reason, _epoch});
}

void ControlSession::pollBlock() {
    if (_stopped || !_block) return;
    // Tried on each poll, so a key or button that could not be released is not left down for the
    // length of the block.
    retryReleases();
    if (_surface.isWindow() && !geometryOf()) {
        stopWith(StopReason::surfaceGone);
        return;
    }
    // Each reason is lifted by the condition that set it. Without this poll a block would last,
    // since a viewer sends no input while it is not active.
    switch (*_block) {
        case BlockReason::localInputUnmonitored:
            if (_platform->localActivity().armed()) clearBlocked();
            break;
        case BlockReason::hostAppInFront:
            if (!_platform->surfaces().isOwnAppInFront()) clearBlocked();
            break;
        case BlockReason::controlsHidden:
            if (controlsShown()) clearBlocked();
            break;
        case BlockReason::windowNotInFront:
            if (_platform->surfaces().hasKeyboardFocus(_surface)) clearBlocked();
            break;
        case BlockReason::surfaceHidden: {
            const auto g = geometryOf();
            if (!g)
                stopWith(StopReason::surfaceGone);
            else if (!g->hidden)
                clearBlocked();
            break;
        }
        // Covers the secure context's own reasons and a target that refused input: the check is
        // asked again for the same kind of input, and the block is lifted or takes on the new
        // reason.
        default: {
            const InputKind kind = _blockKind.value_or(InputKind::keyboard);
            const std::optional<BlockReason> now = _platform->secureContext().check(kind);
            if (!now)
                clearBlocked();
            else if (*now != *_block)
                setBlocked(*now, kind);
        }
    }
}

void ControlSession::setBlocked(BlockReason reason, InputKind kind) {
    // One block is kept at a time, with the kind of input that met it; a new reason replaces the
    // old one.
    if (_block == reason && _blockKind == kind) return;
    _block = reason;
    _blockKind = kind;
    update();
}

void ControlSession::clearBlocked() {
    if (!_block) return;
    _block.reset();
    _blockKind.reset();
    update();
}

void ControlSession::clearBlockIf(BlockReason reason) {
    if (_block == reason) clearBlocked();
}

void ControlSession::stopWith(StopReason reason) {
    // The first reason wins, which also ends the recursion when a step below leads back here.
    if (_stopped) return;
    auto self = weak_from_this().lock();  // the stopped callback may drop the last other owner
    // Set before anything else, so callbacks and input arriving during the stop are refused. The
    // releases below still work because they go through guarded, which does not look at it.
    _stopped = true;
    _stopReason = reason;
    for (auto *t : {&_expiryTimer, &_heartbeatTimer, &_resumeTimer, &_blockPollTimer, &_helloTimer, &_drainTimer,
                    &_moveTimer, &_surfaceTimer, &_silenceTimer})
        retire(*t);
    _queue.clear();
    _pendingMove.reset();
    // Input is let go before listeners and the stopped callback run, so they find nothing of the
    // viewer's still held unless a release failed twice.
    releaseHeld();
    retryReleases();
    _subscriptions.clear();
    const SessionState stopped = SessionState::stopped(reason);
    _state.set(stopped);
    _state.close();
    _surfaceChanges.close();
    if (_onStopped) _onStopped(*this);
    // The viewer is told last; if the callback has closed the link, send does nothing.
    if (_helloSent) sendState(stopped);
    if (self && QCoreApplication::instance()) {
        // Keep the session until the current callback (a timer of its own, perhaps) has returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
    }
}

// ---- input application ----

void ControlSession::noteSeq(std::int64_t seq) {
    // Buttons and wheels move this mark forward too: once a press numbered 8 is handled, a late
    // move numbered 7 is stale and cannot pull the pointer back.
    if (!_lastPointerSeq || seqIsNewer(seq, *_lastPointerSeq)) _lastPointerSeq = seq;
}

bool ControlSession::awaitsReliable(const PointerMove &move) const {
    // A move that names its own number had no reliable input before it, so there is nothing to
    // wait for.
    if (move.reliableSeq == move.seq) return false;
    if (!_lastReliableSeq) return true;
    // The signed 32-bit difference survives the wrap of the counter: waiting for 2 with 0xFFFFFFFE
    // received gives 4, so 2 is still to come.
    const std::int32_t diff = std::int32_t(std::uint32_t(move.reliableSeq) - std::uint32_t(*_lastReliableSeq));
    return move.reliableSeq != *_lastReliableSeq && diff >= 0;
}

void ControlSession::applyMove() {
    if (!_pendingMove || _stopped || !_queue.empty()) return;
    const PointerMove move = *_pendingMove;
    _pendingMove.reset();
    if (_lastPointerSeq && !seqIsNewer(move.seq, *_lastPointerSeq)) {
        drop(DropReason::staleMove);
        return;
    }
    // Comes before the button comparison: a move that overtook its press would otherwise be
    // dropped as inconsistent. It goes back to its slot, and the next reliable input tries it
    // again.
    if (awaitsReliable(move)) {
        _pendingMove = move;
        return;
    }
    if (move.epoch != _epoch) {
        drop(DropReason::staleEpoch);
        return;
    }
    // If the host refused a press, the viewer's drag still claims that button; such moves are
    // dropped instead of being applied as plain motion.
    if (move.buttons != buttonMaskOf(_heldButtons)) {
        drop(DropReason::inconsistentMove);
        return;
    }
    const std::optional<QPointF> point = pointFor(move.x, move.y);
    if (!point) return;
    if (!pointerMayLandAt(*point)) return;
    _lastPointerSeq = move.seq;
    _lastMoveApplied = _clock.monotonic();
    const std::set<PointerButton> held = _heldButtons;
    const QPointF p = *point;
    const auto r = inject(InputKind::pointer, [&] { return _platform->injector().movePointer(p, held); });
    // Later releases that have no usable point of their own are made at this one.
    if (r == InjectResult::injected) _lastInjectedPoint = p;
}

bool ControlSession::pointerMayLandAt(QPointF point) {
    // For a window share the point must belong to the window itself, not to something lying over
    // it.
    if (_surface.isWindow() && !_platform->surfaces().isOnSurface(_surface, point)) {
        drop(DropReason::occluded);
        return false;
    }
    // Keeps the viewer from working this app's own windows, even where they lie inside the shared
    // area.
    if (_platform->surfaces().isOwnWindowAt(point)) {
        drop(DropReason::hostWindow);
        return false;
    }
    if (!secureAllows(InputKind::pointer)) {
        drop(DropReason::inactive);
        return false;
    }
    return true;
}

std::optional<QPointF> ControlSession::pointFor(int x, int y) {
    const std::optional<SurfaceGeometry> g = geometryOf();
    if (!g) {
        stopWith(StopReason::surfaceGone);
        return std::nullopt;
    }
    if (g->hidden) {
        drop(DropReason::inactive);
        // Blocking also releases everything held, so a button release that ends here does not
        // leave the button down.
        setBlocked(BlockReason::surfaceHidden, InputKind::pointer);
        return std::nullopt;
    }
    clearBlockIf(BlockReason::surfaceHidden);
    const ContentInsets &i = _surface.contentInsets;
    // The viewer's coordinates span the content, not the whole window: with a rect 800 wide and
    // insets of 10 left and right, they cover 780. The result is then limited to the full rect.
    const QRectF content = g->rect.adjusted(i.left, i.top, -i.right, -i.bottom);
    if (!isUsable(g->rect) || !isUsable(content)) {
        drop(DropReason::failed);
        return std::nullopt;
    }
    return clampToSurface(mapNormalizedPoint(x, y, content), g->rect);
}

void ControlSession::dispatchWheel(const Wheel &m) {
    // Noted before the checks, so older moves count as stale even if this wheel is refused.
    noteSeq(m.seq);
    if (m.epoch != _epoch) {
        drop(DropReason::staleEpoch);
        return;
    }
    // A wheel goes through the filter because held modifiers can turn it into a shortcut.
    if (!filterAllows(pointerPress(KeyPress::Kind::wheel))) {
        drop(DropReason::filtered);
        return;
    }
    const std::optional<QPointF> point = pointFor(m.x, m.y);
    if (!point) return;
    if (!pointerMayLandAt(*point)) return;
    // Pixels and lines have separate limits. Larger deltas are cut, not refused, so a huge scroll
    // still moves by the limit.
    const int limit = m.unit == WheelUnit::pixel ? _limits.maxWheelPixels : _limits.maxWheelLines;
    const int dx = std::clamp(m.dx, -limit, limit), dy = std::clamp(m.dy, -limit, limit);
    const QPointF p = *point;
    inject(InputKind::pointer, [&] { return _platform->injector().wheel(p, dx, dy, m.unit); });
}

void ControlSession::dispatchButton(const PointerButtonMessage &m) {
    noteSeq(m.seq);
    // A release from an older epoch can be dropped: watchSurface let go of everything held before
    // it raised the epoch.
    if (m.epoch != _epoch) {
        drop(DropReason::staleEpoch);
        return;
    }
    const bool held = _heldButtons.count(m.button) > 0;
    // Covers a second press of a held button and the release of one that is not held, for instance
    // because a pause already let it go.
    if ((m.down && held) || (!m.down && !held)) {
        drop(DropReason::notHeld);
        return;
    }
    // A press passes the filter as a key does; a release always goes, to let go.
    if (m.down && !filterAllows(pointerPress(KeyPress::Kind::button, m.button))) {
        drop(DropReason::filtered);
        return;
    }
    if (m.down) _platform->surfaces().refreshWindows();
    std::optional<QPointF> point = pointFor(m.x, m.y);
    if (!point) return;
    const bool onSurface = !_surface.isWindow() || _platform->surfaces().isOnSurface(_surface, *point);
    const bool ownWindow = _platform->surfaces().isOwnWindowAt(*point);
    if (m.down) {
        if (!onSurface) {
            drop(DropReason::occluded);
            return;
        }
        if (ownWindow) {
            drop(DropReason::hostWindow);
            return;
        }
        if (!secureAllows(InputKind::pointer)) {
            drop(DropReason::inactive);
            return;
        }
    } else if ((!onSurface || ownWindow) && _lastInjectedPoint) {
        // A release outside the surface or over this app's window is made where the pointer was
        // last injected, so the drag ends without touching what lies under the new point.
        point = _lastInjectedPoint;
    }
    const QPointF p = *point;
    const int clicks = std::max(1, m.clickCount);
    // The last argument marks a release, which skips the local-activity and controls checks in
    // inject.
    const auto r = inject(
        InputKind::pointer, [&] { return _platform->injector().pointerButton(p, m.button, clicks, m.down); }, !m.down);
    const bool injected = r == InjectResult::injected;
    if (!m.down) {
        // The button leaves the held set even if the release failed; the failure is kept apart for
        // retryReleases, so a new press is not refused as a duplicate.
        _heldButtons.erase(m.button);
        if (!injected)
            _failedButtonReleases.insert(m.button);
        else
            _failedButtonReleases.erase(m.button);
    } else if (injected) {
        _heldButtons.insert(m.button);
    }
    if (injected) _lastInjectedPoint = p;
    touchHeartbeat();
}

bool ControlSession::isBlockedSystemChord(std::int64_t usage, int modifiers) const {
    // Ctrl+Alt+F1..F12 switch to a console, Ctrl+Alt+Backspace may kill the X server,
    // Ctrl+Alt+Delete logs out or reboots: none of them may come from the viewer.
    if (_platform->platform() != PeerPlatform::linuxDesktop) return false;
    // Built from the combined modifiers, so a plain Delete from the viewer is refused too when the
    // Control and Alt that count were pressed on the host.
    const int m = modifiersNow(modifiers, usage);
    if ((m & (kModControl | kModOption)) != (kModControl | kModOption)) return false;
    return (usage >= 0x7003A && usage <= 0x70045) || usage == 0x7002A || usage == 0x7004C || usage == 0x70063;
}

int ControlSession::modifiersNow(int viewerModifiers, std::int64_t pressed) const {
    // The low four bits are the modifiers themselves; other flags in the message are left out.
    int m = viewerModifiers & 0xF;
    // What his held modifiers are on her keymap, not on his.
    std::vector<std::int64_t> held;
    for (std::int64_t k : _heldKeys)
        if (isModifierUsage(k)) held.push_back(k);
    // The key pressed too: her options may make any key a modifier (Caps Lock a Super).
    if (pressed != 0 && !_heldKeys.count(pressed)) held.push_back(pressed);
    try {
        if (!held.empty()) m |= _platform->injector().modifiersOf(held) & 0xF;
        // Always read: the injector refuses a press under a modifier of hers the session did not see.
        const int hers = _platform->injector().modifiersHeld() & 0xF;
        if (!_platform->injector().keysLeaveHersAside()) m |= hers;
    } catch (...) {
        m |= 0xF;  // unknown: as if every modifier were down
    }
    return m;
}

void ControlSession::dispatchKey(KeyMessage m) {
    // The swap comes first, since all checks below are about the key the host will see. A message
    // marked literal is passed as it is.
    if (_swapControlCommand && !(m.modifiers & kModLiteral)) {
        m.usage = swappedUsage(m.usage);
        const bool ctrl = m.modifiers & kModControl, cmd = m.modifiers & kModCommand;
        // Flipping both bits turns Control alone into Command alone and the reverse. With both or
        // neither set a swap changes nothing, so it is skipped.
        if (ctrl != cmd) m.modifiers ^= (kModControl | kModCommand);
    }
    if (isSystemKeyUsage(m.usage) || m.usage == 0x70046) {  // 0x46: Print Screen / SysRq
        drop(DropReason::systemKey);
        return;
    }
    const auto heldNow = _heldKeys;
    // The message's mask is the viewer's present view: a held modifier missing from it is let go,
    // as its release may have been lost, and this key must not become a chord with it.
    for (std::int64_t k : heldNow) {
        if (k != m.usage && isModifierUsage(k) && !(m.modifiers & modifierBitOfUsage(k))) releaseKey(k);
    }
    const bool held = _heldKeys.count(m.usage) > 0;
    // Releases are handled before any filter or limit, so that a key once pressed can be let go
    // whatever the rules now say.
    if (m.action == KeyAction::up) {
        if (held)
            releaseKey(m.usage);
        else
            drop(DropReason::notHeld);
        return;
    }
    if (m.action == KeyAction::repeat && !held) {
        drop(DropReason::notHeld);
        return;
    }
    if (isBlockedSystemChord(m.usage, m.modifiers)) {
        drop(DropReason::systemKey);
        return;
    }
    // Only new keys count against the limit; a repeat of a held key adds none.
    if (!held && int(_heldKeys.size()) >= _limits.maxHeldKeys) {
        drop(DropReason::tooManyKeys);
        return;
    }
    if (!filterAllows(m.usage, m.modifiers)) {
        drop(DropReason::filtered);
        return;
    }
    // On every press and repeat: the presenter may have pressed a modifier of her own since the last.
    if (chordTaken(m.usage)) {
        drop(DropReason::systemKey);
        return;
    }
    if (!keyboardAllowed()) return;
    const std::int64_t usage = m.usage;
    const auto r = inject(InputKind::keyboard, [&] { return _platform->injector().key(usage, true, held); });
    // A key counts as held only if it really went down, so that later releases match real presses.
    if (r != InjectResult::injected) return;
    _heldKeys.insert(usage);
    // The key is down again on purpose, so an old failed release of it must not be retried.
    _failedKeyReleases.erase(usage);
    touchHeartbeat();
    if (isModifierUsage(usage) && (_options.keyFilter || _options.refuseTakenChords)) {
        // A key held before the modifier makes a chord with it on its next repeat.
        const auto keys = _heldKeys;
        for (std::int64_t k : keys) {
            if (isModifierUsage(k) || (filterAllows(k, m.modifiers) && !chordTaken(k))) continue;
            drop(DropReason::filtered);
            releaseKey(k);
        }
    }
}

bool ControlSession::chordTaken(std::int64_t usage) {
    if (!_options.refuseTakenChords) return false;
    try {
        return _platform->injector().chordTaken(usage);
    } catch (...) {
        return true;  // unknown: as if taken
    }
}

bool ControlSession::filterAllows(std::int64_t usage, int modifiers) const {
    KeyPress p;
    p.usage = usage;
    p.modifiers = modifiers;
    return filterAllows(std::move(p));
}

bool ControlSession::filterAllows(KeyPress p) const {
    // The key being judged is left out, so a modifier is not reported as held under itself.
    for (std::int64_t k : _heldKeys)
        if (isModifierUsage(k) && k != p.usage) p.heldModifiers.insert(k);
    p.modifiers = modifiersNow(p.modifiers, p.usage);
    p.platform = _platform->platform();
    // The paste rule is applied even when no filter is configured, and before the filter is asked.
    if (!pasteAllowed(p)) return false;
    if (!_options.keyFilter || !_options.keyFilter->allows) return true;
    return _options.keyFilter->allows(p);
}

bool ControlSession::pasteAllowed(const KeyPress &p) const {
    if (!_surface.isWindow() || p.platform != PeerPlatform::linuxDesktop) return true;
    const int m = p.modifiers;
    std::vector<Selection> pasted;
    if (p.kind == KeyPress::Kind::button) {
        if (p.button == PointerButton::middle) pasted = {Selection::primary};
    } else if (p.kind == KeyPress::Kind::key || p.kind == KeyPress::Kind::text) {
        // Control+V and Control+Shift+V (terminals), the Paste key; Shift+Insert takes either.
        if ((p.usage == 0x70019 && (m & kModControl)) || p.usage == 0x7007D) pasted = {Selection::clipboard};
        if (p.usage == 0x70049 && (m & kModShift)) pasted = {Selection::primary, Selection::clipboard};
    }
    // Any selection not shared refuses the press: for Shift+Insert both must be. A check that
    // throws counts as not shared.
    for (Selection s : pasted) {
        try {
            if (!_platform->surfaces().selectionIsShared(_surface, s)) return false;
        } catch (...) {
            return false;
        }
    }
    return true;
}

KeyPress ControlSession::pointerPress(KeyPress::Kind kind, PointerButton button) {
    KeyPress p;
    p.kind = kind;
    p.button = button;
    return p;
}

bool ControlSession::keyboardAllowed() {
    if (_surface.isWindow() && !geometryOf()) {
        stopWith(StopReason::surfaceGone);
        return false;
    }
    if (_platform->surfaces().isOwnAppInFront()) {
        drop(DropReason::hostWindow);
        setBlocked(BlockReason::hostAppInFront, InputKind::keyboard);
        return false;
    }
    // Lifted here as well as in the poll, so the key that finds the condition gone is not held up
    // by a block that no longer applies.
    clearBlockIf(BlockReason::hostAppInFront);
    if (_surface.isWindow() && !_platform->surfaces().hasKeyboardFocus(_surface)) {
        drop(DropReason::notFocused);
        setBlocked(BlockReason::windowNotInFront, InputKind::keyboard);
        return false;
    }
    clearBlockIf(BlockReason::windowNotInFront);
    if (!secureAllows(InputKind::keyboard)) {
        drop(DropReason::inactive);
        return false;
    }
    return true;
}

void ControlSession::dispatchText(QString text) {
    const bool shortcutHeld = modifiersNow(0) & (kModControl | kModOption | kModCommand);
    // With Control, Alt or Command held these characters would act as shortcuts, such as Alt+Tab,
    // instead of as text.
    if (shortcutHeld) text.remove(u'\t').remove(u'\r').remove(u'\n');
    // Each character is typed with the modifiers held: it passes the filter as its key would.
    QString allowed;
    for (char32_t c : text.toUcs4()) {
        KeyPress p;
        p.kind = KeyPress::Kind::text;
        p.usage = usageOfCharacter(c);
        // Typed with a shortcut modifier held, a character is a chord of its key.
        const bool chord = shortcutHeld && p.usage != 0 && chordTaken(p.usage);
        if (!chord && filterAllows(std::move(p))) allowed += QString::fromUcs4(&c, 1);
    }
    // One drop is counted for the whole text however many characters were refused; the allowed
    // ones are still typed.
    if (allowed.size() != text.size() || allowed.isEmpty()) drop(DropReason::filtered);
    if (allowed.isEmpty()) return;
    text = allowed;
    if (!keyboardAllowed()) return;
    inject(InputKind::keyboard, [&] { return _platform->injector().text(text); });
}

bool ControlSession::secureAllows(InputKind kind) {
    // Without monitoring, the presenter's own input could not pause the viewer, so nothing is let
    // through until it is armed.
    if (!_platform->localActivity().armed()) {
        setBlocked(BlockReason::localInputUnmonitored, kind);
        return false;
    }
    if (const std::optional<BlockReason> r = _platform->secureContext().check(kind)) {
        setBlocked(*r, kind);
        return false;
    }
    if (!controlsShown()) {
        setBlocked(BlockReason::controlsHidden, kind);
        return false;
    }
    // All checks have passed, so a block met by the same kind of input is over. One met by the
    // other kind stays: clicks go on under a keyboard-only block, but keys do not pass under a
    // block met by the pointer.
    if (_block && _blockKind == kind) clearBlocked();
    if (_block) return kind == InputKind::pointer && keyboardOnlyBlock(*_block);
    return true;
}

bool ControlSession::controlsShown() const {
    // Without a callback the controls count as shown; a callback that throws counts as hidden.
    if (!_options.controlsShown) return true;
    try {
        return _options.controlsShown();
    } catch (...) {
        return false;
    }
}

std::optional<InjectResult> ControlSession::inject(InputKind kind, const std::function<InjectResult()> &action,
                                                   bool release) {
    // An empty result means the action was not tried; otherwise the injector's own answer is
    // returned. Callers treat anything but injected as not done.
    if (_stopped) return std::nullopt;
    if (expiryReached()) {
        stopWith(StopReason::expired);
        return std::nullopt;
    }
    // Asked right before injecting, so the presenter's latest input wins over viewer input already
    // on its way. Releases skip this and the next check, as refusing them would leave something
    // pressed.
    if (!release && _platform->localActivity().checkNow()) {
        drop(DropReason::inactive);
        if (!_stopped) onLocalActivity();
        return std::nullopt;
    }
    if (!release && !controlsShown()) {
        drop(DropReason::inactive);
        setBlocked(BlockReason::controlsHidden, kind);
        return std::nullopt;
    }
    InjectResult r;
    try {
        r = action();
    } catch (...) {
        r = InjectResult::failed;
    }
    // Most failures cost this one input. A target that refuses blocks the session until the poll
    // finds it clear, and a missing permission ends it.
    switch (r) {
        case InjectResult::injected:
            ++_injected;
            break;
        case InjectResult::targetRefused:
            drop(DropReason::failed);
            setBlocked(BlockReason::elevatedTarget, kind);
            break;
        case InjectResult::permissionDenied:
            drop(DropReason::failed);
            stopWith(StopReason::permissionDenied);
            break;
        case InjectResult::unmappedKey:
            drop(DropReason::unmapped);
            break;
        case InjectResult::failed:
            drop(DropReason::failed);
            break;
        case InjectResult::refusedByKeymap:
            drop(DropReason::filtered);
            break;
    }
    return r;
}

// The path for releases outside a message. It checks neither stop, expiry nor block, so it also
// works from stopWith and the destructor, and it turns an exception into false.
bool ControlSession::guarded(const std::function<InjectResult()> &action) {
    try {
        if (action() == InjectResult::injected) {
            ++_injected;
            return true;
        }
        return false;
    } catch (...) {
        drop(DropReason::failed);
        return false;
    }
}

void ControlSession::releaseKey(std::int64_t usage) {
    // Erased before the attempt, so the key is not counted as held while its release is pending; a
    // failure is remembered for retryReleases.
    _heldKeys.erase(usage);
    if (!guarded([&] { return _platform->injector().key(usage, false); })) _failedKeyReleases.insert(usage);
}

void ControlSession::releaseButtons() {
    const auto buttons = _heldButtons;
    for (PointerButton b : buttons) {
        _heldButtons.erase(b);
        // Without an injected point there is no place to release at, so the button is only
        // forgotten.
        if (!_lastInjectedPoint) continue;
        const QPointF p = *_lastInjectedPoint;
        if (!guarded([&] { return _platform->injector().pointerButton(p, b, 1, false); }))
            _failedButtonReleases.insert(b);
    }
}

void ControlSession::releaseHeld() {
    const auto keys = _heldKeys;
    for (std::int64_t k : keys) releaseKey(k);
    releaseButtons();
    retire(_heartbeatTimer);
}

void ControlSession::retryReleases() {
    const auto keys = _failedKeyReleases;
    for (std::int64_t k : keys) {
        // Pressed again since the failed release: the key is now meant to be down, so the old
        // failure is forgotten instead of letting it go.
        if (_heldKeys.count(k)) {
            _failedKeyReleases.erase(k);
            continue;
        }
        if (guarded([&] { return _platform->injector().key(k, false); })) _failedKeyReleases.erase(k);
    }
    const auto buttons = _failedButtonReleases;
    for (PointerButton b : buttons) {
        if (_heldButtons.count(b) || !_lastInjectedPoint) {
            _failedButtonReleases.erase(b);
            continue;
        }
        const QPointF p = *_lastInjectedPoint;
        if (guarded([&] { return _platform->injector().pointerButton(p, b, 1, false); }))
            _failedButtonReleases.erase(b);
    }
}

}  // namespace vantery::remote_input
