/*
 * Answers a host's greeting and turns pointer, key and text requests into numbered frames for it.
 * A host hello with a new nonce starts a session: it sets the tag that later frames must carry,
 * resets the counters and starts the pings. Host states then decide through canSend whether input
 * leaves, and sendInput numbers it from one counter shared by the reliable and the move channel.
 * Moves wait in a single slot that newer ones overwrite, while buttons, wheel, keys and text go
 * out at once. A stop by the host leaves room for another hello; end() is final.
 */
#include "vantery/features/remote_control/application/remote_input_viewer.h"

#include <cmath>

#include "vantery/core/clock/timer_factory.h"

namespace vantery::remote_input {

namespace {

// Maps a unit offset to 0..65535: 0.5 gives 32768, and 1.0 gives 65536, which is cut to 65535. NaN
// becomes 0, since converting it to int would be undefined.
int unitToWire(double v) {
    if (std::isnan(v)) return 0;
    const double scaled = std::floor(v * 65536.0);
    if (scaled < 0) return 0;
    if (scaled > 65535) return 65535;
    return int(scaled);
}

// Halves round away from zero, 2.5 to 3 and -2.5 to -3, so both directions scroll alike. The clamp
// keeps the result within 16 signed bits.
int roundDelta(double v) {
    if (std::isnan(v)) return 0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return int(std::clamp(r, -32768.0, 32767.0));
}

int utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void checkUsage(std::int64_t usage) {
    if (usage < 0 || usage > 0xFFFFFFFFLL) throw std::out_of_range("usage is out of range 0..0xFFFFFFFF");
}

}  // namespace

QStringList splitUtf8(const QString &text, int maxBytes) {
    QStringList chunks;
    QString current;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        char32_t cp = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const int n = utf8Length(cp);
        // The chunk is closed before a character that would not fit: after 1023 ASCII letters a
        // two-byte character starts a new chunk. The isEmpty test lets a character longer than
        // maxBytes stand alone instead of yielding an empty chunk.
        if (bytes + n > maxBytes && !current.isEmpty()) {
            chunks.append(current);
            current.clear();
            bytes = 0;
        }
        current += text.mid(i, units);
        bytes += n;
        i += units;
    }
    if (!current.isEmpty()) chunks.append(current);
    return chunks;
}

RemoteInputViewer::RemoteInputViewer(std::shared_ptr<ViewerLink> link, SessionClock clock, PeerPlatform ownPlatform)
    : _link(std::move(link)), _clock(std::move(clock)), _ownPlatform(ownPlatform) {
    _subscriptions.push_back(_link->listenReliable([this](const QByteArray &b) { onBytes(b); },
                                                   [this] { end(StopReason::linkClosed); }));
    if (_link->hasUnreliable()) {
        _subscriptions.push_back(_link->listenUnreliable([this](const QByteArray &b) { onBytes(b); }));
    }
    _subscriptions.push_back(_link->listenOpen([this](bool open) {
        if (open) {
            // A close reported before the link was ever open is not an end, so the first open is
            // remembered.
            _linkOpened = true;
        } else if (_linkOpened) {
            end(StopReason::linkClosed);
        }
    }));
}

RemoteInputViewer::~RemoteInputViewer() {
    for (Subscription &s : _subscriptions) s.cancel();
}

void RemoteInputViewer::close() {
    if (_ended) return;
    // The Bye has to go first: end() clears the tag, and without a tag sendControl sends nothing.
    if (_tag) sendControl(Bye{codeOf(ByeReason::closed)});
    end(StopReason::viewerClosed);
}

void RemoteInputViewer::end(StopReason reason) {
    if (_ended) return;
    _ended = true;
    resetSession();
    for (Subscription &s : _subscriptions) s.cancel();
    _subscriptions.clear();
    _state.set(SessionState::stopped(reason));
    _state.close();
    _surface.close();
}

void RemoteInputViewer::publish(const SessionState &s) {
    if (!(s == _state.value())) _state.set(s);
}

void RemoteInputViewer::onBytes(const QByteArray &bytes) {
    if (_ended) return;
    const DecodeResult r = decodeMessage(bytes);
    const auto *d = std::get_if<Decoded>(&r);
    if (!d) return;
    // A hello is taken before the tag check because the tag is made from its nonce.
    if (const auto *hello = std::get_if<HostHello>(&d->message)) {
        onHostHello(*hello);
        return;
    }
    if (!_tag || d->sessionTag != *_tag) return;
    _lastHeardAt = _clock.monotonic();
    if (const auto *hs = std::get_if<HostState>(&d->message)) {
        onHostState(*hs);
    } else if (const auto *sm = std::get_if<SurfaceMessage>(&d->message)) {
        _surface.set(RemoteSurface{sm->epoch, QSize(int(sm->width), int(sm->height))});
    } else if (const auto *bye = std::get_if<Bye>(&d->message)) {
        resetSession();
        publish(SessionState::stopped(bye->reason == codeOf(ByeReason::unsupportedVersion) ? StopReason::unsupportedVersion
                                                                                           : StopReason::hostLeft));
    }
}

void RemoteInputViewer::onHostHello(const HostHello &hello) {
    // The host repeats its hello until it is answered, and a repeat must not restart the counters.
    // The nonce outlives resetSession, so a late repeat does not revive a stopped session either.
    if (_hostNonce && *_hostNonce == hello.nonce) return;
    _hostNonce = hello.nonce;
    resetSession();
    _hostPlatform = hello.platform;
    _lastHeardAt = _clock.monotonic();
    _tag = tagOfNonce(hello.nonce);
    _surface.set(RemoteSurface{hello.epoch, QSize(int(hello.width), int(hello.height))});
    // This side speaks version 1: a host offering 1..3 is accepted, one offering 2..3 gets a Bye.
    // The tag is dropped after that Bye, since sending needs it.
    if (hello.minVersion > 1 || hello.maxVersion < 1) {
        sendControl(Bye{codeOf(ByeReason::unsupportedVersion)});
        _tag.reset();
        publish(SessionState::stopped(StopReason::unsupportedVersion));
        return;
    }
    sendControl(Hello{1, hello.nonce, _ownPlatform, 0});
    _helloSent = true;
    if (_state.value().kind != SessionState::Kind::waiting) _state.set(SessionState::waiting());
    ping();
    _pingTimer = _clock.timers->periodic(_options.pingInterval, [this] { ping(); });
}

void RemoteInputViewer::onHostState(const HostState &m) {
    if (!_helloSent) return;
    SessionState s;
    switch (m.code) {
        case HostStateCode::active: s = SessionState::active(); break;
        case HostStateCode::paused: s = SessionState::paused(pauseReasonFromCode(m.reason)); break;
        case HostStateCode::blocked: s = SessionState::blocked(blockReasonFromCode(m.reason)); break;
        case HostStateCode::stopped: s = SessionState::stopped(stopReasonFromCode(m.reason)); break;
    }
    if (s.kind != SessionState::Kind::active) {
        _heldButtons.clear();
        discardPendingMove();
    }
    if (s.isStopped()) resetSession();
    // Taking over the host's epoch, with the size already known, lets the next pointer frames pass
    // its epoch check.
    if (m.epoch != epoch() && _surface.value()) _surface.set(RemoteSurface{m.epoch, _surface.value()->size});
    publish(s);
}

void RemoteInputViewer::resetSession() {
    _tag.reset();
    _helloSent = false;
    _nextSeq = 0;
    _stale = false;
    _lastReliableSeq.reset();
    _heldButtons.clear();
    _pendingMove.reset();
    _moveTimer.reset();
    _lastMoveSentAt.reset();
    _pingTimer.reset();
}

void RemoteInputViewer::ping() {
    if (!_tag) return;
    // With the default 10 s limit and 1 s interval, the first tick past the limit marks the
    // session stale and pings once more. The session times out if the next tick still finds
    // nothing heard.
    if (_clock.monotonic() - _lastHeardAt > _options.silenceTimeoutMicros) {
        if (_stale) {
            sendControl(Bye{codeOf(ByeReason::closed)});
            resetSession();
            publish(SessionState::stopped(StopReason::timedOut));
            return;
        }
        _stale = true;
    } else {
        _stale = false;
    }
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(_clock.wallNow().time_since_epoch()).count();
    // The upper bound, 2^53 - 1, is the largest integer range a double holds without gaps.
    sendControl(Ping{_nextPingId, std::clamp<std::int64_t>(wall, 0, (1LL << 53) - 1)});
    _nextPingId = (_nextPingId + 1) & 0xFFFFFFFFLL;
}

void RemoteInputViewer::sendControl(const WireMessage &m) {
    if (!_tag || !_link->isOpen() || _link->isEnded()) return;
    try {
        _link->send(encodeMessage(m, *_tag));
    } catch (...) {
    }
}

void RemoteInputViewer::sendInput(const std::function<WireMessage(std::int64_t)> &build) {
    if (!_tag) return;
    const WireMessage m = build(_nextSeq);
    const bool move = std::holds_alternative<PointerMove>(m);
    // The number is recorded before the send, so that later moves can name the reliable input they
    // follow. A number is used up even when the link is closed.
    if (!move) _lastReliableSeq = _nextSeq;
    _nextSeq = (_nextSeq + 1) & 0xFFFFFFFFLL;
    if (!_link->isOpen() || _link->isEnded()) return;
    try {
        const QByteArray bytes = encodeMessage(m, *_tag);
        if (move) {
            _link->sendMoves(bytes);
        } else {
            _link->send(bytes);
        }
    } catch (...) {
    }
}

bool RemoteInputViewer::canSend() const {
    return !_ended && _tag && _state.value().kind == SessionState::Kind::active;
}

void RemoteInputViewer::pointerMove(QPointF at) {
    if (!canSend()) return;
    PointerMove m;
    m.epoch = epoch();
    m.x = unitToWire(at.x());
    m.y = unitToWire(at.y());
    for (PointerButton b : _heldButtons) m.buttons |= pointerButtonBit(b);
    _pendingMove = m;
    scheduleMove();
}

void RemoteInputViewer::scheduleMove() {
    if (_moveTimer && _moveTimer->isActive()) return;
    std::int64_t waitMicros = 0;
    if (_lastMoveSentAt) {
        const std::int64_t interval = std::chrono::duration_cast<std::chrono::microseconds>(_options.moveInterval).count();
        // With an 8 ms interval and the last move sent 3 ms ago, 5 ms remain. The min caps the
        // wait at one interval, and the timer below rounds up to whole milliseconds so it does not
        // fire early.
        waitMicros = std::min(interval, *_lastMoveSentAt + interval - _clock.monotonic());
    }
    if (waitMicros > 0) {
        _moveTimer = _clock.timers->oneShot(std::chrono::milliseconds((waitMicros + 999) / 1000), [this] { flushMove(); });
    } else {
        flushMove();
    }
}

void RemoteInputViewer::flushMove() {
    if (!_pendingMove) return;
    if (_state.value().kind != SessionState::Kind::active) {
        _pendingMove.reset();
        return;
    }
    // While the move channel is backed up the move stays in its slot, where a newer position can
    // still replace it, and the next interval tries again.
    if (const auto buffered = _link->movesBuffered(); buffered && *buffered > _options.maxBufferedBytes) {
        _moveTimer = _clock.timers->oneShot(_options.moveInterval, [this] { flushMove(); });
        return;
    }
    PointerMove m = *_pendingMove;
    _pendingMove.reset();
    _lastMoveSentAt = _clock.monotonic();
    sendInput([&](std::int64_t seq) {
        m.seq = seq;
        // Moves travel on their own channel and may overtake a press. A move numbered 5 after a
        // press numbered 4 carries 4 here, and the host holds it until 4 has come. A move with no
        // reliable input before it names itself, which means no wait.
        m.reliableSeq = _lastReliableSeq.value_or(seq);
        return WireMessage(m);
    });
}

void RemoteInputViewer::discardPendingMove() {
    _pendingMove.reset();
    _moveTimer.reset();
}

void RemoteInputViewer::pointerButton(QPointF at, PointerButton button, bool down, int clickCount) {
    if (!canSend()) return;
    if (down == _heldButtons.contains(button)) return;
    // A waiting move carries the old button mask and an older position; this message brings its
    // own position, so the move is given up.
    discardPendingMove();
    PointerButtonMessage m;
    m.epoch = epoch();
    m.x = unitToWire(at.x());
    m.y = unitToWire(at.y());
    m.button = button;
    m.down = down;
    m.clickCount = std::clamp(clickCount, 1, 255);
    sendInput([&](std::int64_t seq) {
        m.seq = seq;
        return WireMessage(m);
    });
    if (down) {
        _heldButtons.insert(button);
    } else {
        _heldButtons.erase(button);
    }
}

void RemoteInputViewer::click(QPointF at, PointerButton button, int clickCount) {
    pointerButton(at, button, true, clickCount);
    pointerButton(at, button, false, clickCount);
}

void RemoteInputViewer::wheel(QPointF at, double dx, double dy) {
    if (!canSend()) return;
    Wheel m;
    m.dx = roundDelta(dx);
    m.dy = roundDelta(dy);
    // Deltas that round to zero send nothing and are not added up: two wheels of 0.4 are both
    // lost.
    if (m.dx == 0 && m.dy == 0) return;
    discardPendingMove();
    m.epoch = epoch();
    m.x = unitToWire(at.x());
    m.y = unitToWire(at.y());
    m.unit = WheelUnit::pixel;
    sendInput([&](std::int64_t seq) {
        m.seq = seq;
        return WireMessage(m);
    });
}

void RemoteInputViewer::key(std::int64_t usage, KeyAction action, int modifiers) {
    // An out-of-range usage throws even while input is not being sent.
    checkUsage(usage);
    if (!canSend()) return;
    sendInput([&](std::int64_t seq) { return WireMessage(KeyMessage{seq, usage, action, modifiers & 0xFFFF}); });
}

bool RemoteInputViewer::text(const QString &text) {
    if (text.isEmpty()) return true;
    if (!canSend()) return false;
    int total = 0;
    for (const QString &chunk : splitUtf8(text)) {
        const int n = int(chunk.toUtf8().size());
        // Chunks are sent as they are counted, so false can follow a partial send: of 17 full
        // chunks of 1024 bytes, 16 go out and the last is refused.
        if (total + n > _options.maxTextBytes) return false;
        total += n;
        sendInput([&](std::int64_t seq) { return WireMessage(TextMessage{seq, chunk}); });
    }
    return true;
}

void RemoteInputViewer::sendShortcut(const QList<std::int64_t> &usages, int heldModifiers) {
    // All usages are checked before the first press, so a bad one cannot throw halfway and leave
    // keys down.
    for (std::int64_t u : usages) checkUsage(u);
    QList<std::int64_t> keys;
    for (std::int64_t u : usages) {
        const int bit = modifierBitOfUsage(u);
        if (bit && (heldModifiers & bit)) continue;
        keys.append(u);
    }
    int modifiers = heldModifiers;
    for (std::int64_t u : keys) {
        modifiers |= modifierBitOfUsage(u);
        if (canSend()) key(u, KeyAction::down, modifiers);
    }
    // Keys come up in reverse order. Control and C with nothing held go as Control down, C down, C
    // up, Control up, and the mask loses Control with the last frame. Modifiers the caller already
    // holds stay in the mask.
    for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
        const int bit = modifierBitOfUsage(*it);
        if (!(bit & heldModifiers)) modifiers &= ~bit;
        if (canSend()) key(*it, KeyAction::up, modifiers);
    }
}

void RemoteInputViewer::releaseAll() {
    // The local set is emptied even when nothing can be sent.
    _heldButtons.clear();
    if (!canSend()) return;
    discardPendingMove();
    sendInput([&](std::int64_t seq) { return WireMessage(ReleaseAll{seq}); });
}

}  // namespace vantery::remote_input
