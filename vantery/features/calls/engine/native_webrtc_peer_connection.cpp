/*
 * Adapts the call engine's future-based native peer connection, transceivers and data channels to
 * the task-based interfaces the rest of the call code awaits. Native callbacks reach the adapters
 * through weak pointers and are passed on as broadcasts, so a callback does not keep an adapter
 * alive. Creating and setting descriptions goes through NativeNegotiation, which counts those
 * steps, and both statistics reads wait until that count is zero. A data channel that is not yet
 * open polls those statistics through a probe, because its own state event may be late. attach()
 * must run before track arrivals can wake transceiverForMid(), and close() ends the broadcasts and
 * with them such waits.
 */
#include "vantery/features/calls/engine/native_webrtc_peer_connection.h"

#include <QCoroFuture>

#include <map>

#include "vantery/features/calls/engine/native_negotiation.h"

namespace vantery::calls {

using namespace std::chrono_literals;

// There are two results only: whatever is not an answer is written as "offer".
QString sdpTypeName(SdpType type) { return type == SdpType::answer ? QStringLiteral("answer") : QStringLiteral("offer"); }

QString failureKindName(PeerConnectionFailureKind kind) {
    switch (kind) {
    case PeerConnectionFailureKind::iceFailed: return QStringLiteral("iceFailed");
    case PeerConnectionFailureKind::iceDisconnectedTimeout: return QStringLiteral("iceDisconnectedTimeout");
    case PeerConnectionFailureKind::connectionFailed: return QStringLiteral("connectionFailed");
    case PeerConnectionFailureKind::closedUnexpectedly: return QStringLiteral("closedUnexpectedly");
    case PeerConnectionFailureKind::signalingStuck: return QStringLiteral("signalingStuck");
    case PeerConnectionFailureKind::negotiationTimeout: return QStringLiteral("negotiationTimeout");
    }
    // Reached only by a value outside the cases above, which gives a null string.
    return {};
}

// Prefixes the bare name, so iceFailed becomes "PeerConnectionFailureKind.iceFailed".
QString failureKindText(PeerConnectionFailureKind kind) {
    return QStringLiteral("PeerConnectionFailureKind.") + failureKindName(kind);
}

namespace {

// Only the exact text "answer" maps to an answer; every other native type, "pranswer" included,
// comes out as an offer.
SessionDescription fromNative(const rtc::SessionDescription &d) {
    return {d.type == QLatin1String("answer") ? SdpType::answer : SdpType::offer, d.sdp};
}

rtc::SessionDescription toNative(const SessionDescription &d) { return {sdpTypeName(d.type), d.sdp}; }

// Treats an empty mid like a missing one, so callers test a single case: "" gives nullopt, while
// "0" is kept as a real mid.
std::optional<QString> safeMid(const std::optional<QString> &mid) {
    if (!mid || mid->isEmpty()) return std::nullopt;
    return mid;
}

// Capability look-ups are once per kind for the process; concurrent callers share one.
QFuture<QList<rtc::CodecCapability>> capabilities(rtc::Engine &engine, rtc::MediaKind kind) {
    // The future is stored, not its result, so a second caller that comes before the answer waits
    // on the same request. The map has no lock, so calls must stay on one thread.
    static std::map<rtc::MediaKind, QFuture<QList<rtc::CodecCapability>>> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) it = cache.emplace(kind, engine.senderCapabilities(kind)).first;
    return it->second;
}

// The comparison is exact and case-sensitive: "audio" is audio, and any other text counts as
// video.
rtc::MediaKind kindOf(const QString &kind) {
    return kind == QLatin1String("audio") ? rtc::MediaKind::Audio : rtc::MediaKind::Video;
}

// A transceiver as handed to callers. Besides the native object it keeps the connection, because
// mid() and stop() look the transceiver up again in a fresh listing and do not rely on the held
// object alone.
class NativeWebrtcTransceiver : public PeerTransceiver {
public:
    NativeWebrtcTransceiver(rtc::Engine &engine, rtc::PeerConnectionPtr pc, rtc::TransceiverPtr held)
        : _engine(engine), _pc(std::move(pc)), _held(std::move(held)) {}

    QCoro::Task<std::optional<QString>> mid() override {
        QFuture<QList<rtc::TransceiverPtr>> listing = _pc->transceivers();
        const QList<rtc::TransceiverPtr> list = co_await listing;
        rtc::TransceiverPtr same = findSameTransceiver(_held, list);
        // A transceiver that is no longer listed has no mid to report, which is a normal result
        // and not an error.
        if (!same) co_return std::optional<QString>{};
        QFuture<std::optional<QString>> reading = same->mid();
        const std::optional<QString> mid = co_await reading;
        co_return safeMid(mid);
    }

    QCoro::Task<void> stop() override {
        QFuture<QList<rtc::TransceiverPtr>> listing = _pc->transceivers();
        const QList<rtc::TransceiverPtr> list = co_await listing;
        rtc::TransceiverPtr same = findSameTransceiver(_held, list);
        // Falls back to the held object when the listing has no match, so that a stop request
        // always reaches a native transceiver.
        QFuture<void> stopped = (same ? same : _held)->stop();
        co_await stopped;
    }

    QCoro::Task<void> setCodecPreferences(QString kind, QStringList mimeTypes) override {
        // An empty wish list leaves the native preferences as they are, and so does a list in
        // which nothing is offered by the sender.
        if (mimeTypes.isEmpty()) co_return;
        QFuture<QList<rtc::CodecCapability>> looking = capabilities(_engine, kindOf(kind));
        const QList<rtc::CodecCapability> caps = co_await looking;
        const QList<rtc::CodecCapability> preferred = codecPreferenceOrder(caps, mimeTypes);
        if (preferred.isEmpty()) co_return;
        QFuture<void> setting = _held->setCodecPreferences(preferred);
        co_await setting;
    }

    QCoro::Task<void> replaceTrack(rtc::MediaTrackPtr track) override {
        QFuture<void> replacing = _held->replaceTrack(track);
        co_await replacing;
    }

    rtc::MediaTrackPtr receiverTrack() override { return _held->receiverTrack(); }

private:
    // Held by reference, so the engine must outlive the transceiver.
    rtc::Engine &_engine;
    rtc::PeerConnectionPtr _pc;
    rtc::TransceiverPtr _held;
};

// Wraps a native data channel and learns of its opening in two ways: from the native state event,
// or from a probe repeated while the state is unknown or connecting. Whichever comes first sets
// the state, and the other then changes nothing.
class NativeWebrtcDataChannel : public PeerDataChannel, public std::enable_shared_from_this<NativeWebrtcDataChannel> {
public:
    using Probe = std::function<QCoro::Task<bool>()>;
    NativeWebrtcDataChannel(rtc::DataChannelPtr native, int id, Probe probe, std::shared_ptr<TimerFactory> timers)
        : _native(std::move(native)), _id(id), _probe(std::move(probe)), _timers(std::move(timers)) {}

    // Separate from the constructor because weak_from_this() is empty until a shared_ptr owns the
    // object. Call it once, right after make_shared.
    void start() {
        _state = _native->state();
        std::weak_ptr<NativeWebrtcDataChannel> weak = weak_from_this();
        _native->onBufferedAmount = [weak](uint64_t amount) {
            if (auto self = weak.lock()) self->bufferedAmountChanged(static_cast<int>(amount));
        };
        _native->onState = [weak](rtc::DataChannelState s) {
            if (auto self = weak.lock()) self->setState(s);
        };
        _native->onMessage = [weak](const QByteArray &data, bool binary) {
            if (auto self = weak.lock()) self->_messages.emit(DataChannelMessage{data, binary});
        };
        // A channel that is already open, closing or closed needs no probing. The loop gets a weak
        // pointer, so it ends by itself once the channel is gone.
        if (!_state || *_state == rtc::DataChannelState::Connecting) probeLoop(weak_from_this());
    }

    int id() const override { return _id; }
    std::optional<rtc::DataChannelState> state() const override { return _state; }
    Broadcast<rtc::DataChannelState> &onStateChange() override { return _states; }
    Broadcast<DataChannelMessage> &onMessage() override { return _messages; }
    Broadcast<int> &onBufferedAmountLow() override { return _low; }
    void setBufferedAmountLowThreshold(int bytes) override {
        _threshold = bytes;
        // The clamp matters because of the unsigned cast: without it, -1 would wrap to the largest
        // 64-bit value.
        _native->setBufferedAmountLowThreshold(static_cast<uint64_t>(std::max(0, bytes)));
    }
    int bufferedAmount() const override { return static_cast<int>(_native->bufferedAmount()); }
    bool send(const DataChannelMessage &message) override { return _native->send(message.data, message.binary); }
    QCoro::Task<void> close() override {
        // Set before the native close, so that a probe in progress sees it when it resumes and
        // cannot report the channel as open.
        _closed = true;
        _native->close();
        co_return;
    }

private:
    // Drops repeats, since the native event and the probe can both report Open; listeners then
    // hear of it once.
    void setState(rtc::DataChannelState s) {
        if (_state == s) return;
        _state = s;
        if (!_states.isClosed()) _states.emit(s);
    }

    // Emits on the drop from a positive amount to exactly zero. Amounts of 4096, 1024, 0, 0 emit
    // once, at the first 0, because the second 0 has no positive amount before it.
    void bufferedAmountChanged(int amount) {
        const int before = _lastAmount;
        _lastAmount = amount;
        if (before > 0 && amount == 0) _low.emit(amount);
    }

    bool probing() const { return !_closed && (!_state || *_state == rtc::DataChannelState::Connecting); }

    // Static and given a weak pointer, so that waiting does not keep the channel alive. It ends
    // when the channel is gone, closed, past connecting, found open, or when a probe throws.
    static QCoro::Task<void> probeLoop(std::weak_ptr<NativeWebrtcDataChannel> weak) {
        std::chrono::milliseconds delay = 20ms;
        for (;;) {
            // The factory is copied out and the strong pointer dropped with the inner scope. The
            // delay can then outlast the channel while the factory it uses stays alive.
            std::shared_ptr<TimerFactory> timers;
            {
                auto self = weak.lock();
                if (!self) co_return;
                timers = self->_timers;
            }
            QCoro::Task<void> waiting = delayFor(*timers, delay);
            co_await std::move(waiting);
            auto self = weak.lock();
            if (!self || !self->probing()) co_return;
            // Remembered so that a native event arriving during the probe can be noticed
            // afterwards; the event is newer than the probe's answer and wins.
            const std::optional<rtc::DataChannelState> before = self->_state;
            bool open = false;
            try {
                QCoro::Task<bool> probing = self->_probe();
                open = co_await std::move(probing);
            } catch (...) {
                co_return;  // a failing probe ends probing silently
            }
            if (self->_closed || self->_state != before) co_return;
            if (open) {
                self->setState(rtc::DataChannelState::Open);
                co_return;
            }
            delay = nextProbeDelay(delay);
        }
    }

    rtc::DataChannelPtr _native;
    int _id;
    Probe _probe;
    std::shared_ptr<TimerFactory> _timers;
    // Empty as long as the native side has reported no state, which probing treats like
    // connecting.
    std::optional<rtc::DataChannelState> _state;
    Broadcast<rtc::DataChannelState> _states;
    Broadcast<DataChannelMessage> _messages;
    Broadcast<int> _low;
    int _threshold = 0;
    // The amount of the previous event, needed to tell a drain to zero from a repeated zero.
    int _lastAmount = 0;
    bool _closed = false;
};

}  // namespace

// Doubles up to the cap: 320 ms gives 640 ms, then 1280 ms is cut to 1000 ms, where it stays.
std::chrono::milliseconds nextProbeDelay(std::chrono::milliseconds current) { return std::min(current * 2, 1000ms); }

QList<rtc::CodecCapability> codecPreferenceOrder(const QList<rtc::CodecCapability> &caps, const QStringList &mimeTypes) {
    QList<rtc::CodecCapability> preferred;
    // The wish list drives the outer loop, so its order decides. Offered VP8, rtx, H264 (a), H264
    // (b) and wanting h264 then vp8, the result is H264 (a), H264 (b), VP8, rtx.
    for (const QString &want : mimeTypes) {
        for (const rtc::CodecCapability &c : caps) {
            if (c.mimeType.compare(want, Qt::CaseInsensitive) == 0) preferred.append(c);
        }
    }
    // Checked before the repair formats are added, or a list holding nothing but rtx could be
    // returned although no wanted codec is offered.
    if (preferred.isEmpty()) return {};
    static const QStringList repair{QStringLiteral("rtx"), QStringLiteral("red"), QStringLiteral("ulpfec"),
                                    QStringLiteral("flexfec-03")};
    for (const rtc::CodecCapability &c : caps) {
        // Takes the part after the last slash: "video/rtx" gives "rtx". With no slash, lastIndexOf
        // gives -1, so the cut starts at 0 and keeps the whole text.
        const QString name = c.mimeType.mid(c.mimeType.lastIndexOf(u'/') + 1).toLower();
        if (repair.contains(name)) preferred.append(c);
    }
    return preferred;
}

// The given transceiver must not be null, as its ids are read at once.
rtc::TransceiverPtr findSameTransceiver(const rtc::TransceiverPtr &t, const QList<rtc::TransceiverPtr> &list) {
    const QString sender = t->senderId();
    if (!sender.isEmpty()) {
        for (const rtc::TransceiverPtr &o : list) {
            if (o->senderId() == sender) return o;
        }
        // With a sender id present, a miss is final. The transceiver id is compared only when
        // there is no sender id.
        return nullptr;
    }
    // Two empty ids would compare equal and match an unrelated transceiver.
    if (t->id().isEmpty()) return nullptr;
    for (const rtc::TransceiverPtr &o : list) {
        if (o->id() == t->id()) return o;
    }
    return nullptr;
}

NativeWebrtcPeerConnection::NativeWebrtcPeerConnection(rtc::Engine &engine, rtc::PeerConnectionPtr native,
                                                       std::shared_ptr<TimerFactory> timers)
    : _engine(engine), _native(std::move(native)), _timers(std::move(timers)) {}

// The native connection is shared, for example with transceivers handed out earlier, and may
// outlive this adapter, so its callbacks are cleared here.
NativeWebrtcPeerConnection::~NativeWebrtcPeerConnection() {
    _native->onConnectionState = nullptr;
    _native->onIceConnectionState = nullptr;
    _native->onTrack = nullptr;
    _native->onDataChannel = nullptr;
}

// Needs a shared_ptr owner already in place. Called from the constructor, weak_from_this() would
// be empty and every event would be dropped.
void NativeWebrtcPeerConnection::attach() {
    std::weak_ptr<NativeWebrtcPeerConnection> weak = weak_from_this();
    _native->onConnectionState = [weak](rtc::PeerConnectionState s) {
        if (auto self = weak.lock()) self->_connectionStates.emit(s);
    };
    _native->onIceConnectionState = [weak](rtc::IceConnectionState s) {
        if (auto self = weak.lock()) self->_iceStates.emit(s);
    };
    _native->onTrack = [weak](rtc::TrackEvent) {
        // The value 0 carries nothing; the emission only wakes a waiting mid look-up, which then
        // lists the transceivers afresh.
        if (auto self = weak.lock()) self->_trackArrived.emit(0);
    };
    _native->onDataChannel = [weak](rtc::DataChannelPtr channel) {
        // Kept so that close() also closes channels the remote side opened.
        if (auto self = weak.lock()) self->_channels.append(std::move(channel));
    };
}

QCoro::Task<rtc::SignalingState> NativeWebrtcPeerConnection::signalingState() {
    QFuture<rtc::SignalingState> reading = _native->signalingState();
    const rtc::SignalingState state = co_await reading;
    co_return state;
}

QCoro::Task<void> NativeWebrtcPeerConnection::rollback() {
    // The connection may be let go while this waits (a call's end, a reconnection).
    const auto self = shared_from_this();
    using S = rtc::SignalingState;
    QFuture<rtc::SignalingState> reading = _native->signalingState();
    const S state = co_await reading;
    const rtc::SessionDescription rb{QStringLiteral("rollback"), {}};
    QFuture<void> rolling;
    // The side to roll back is the one holding the pending offer. A provisional answer from the
    // remote side belongs to a local offer, so both states roll back the local description; the
    // next branch is the mirror case.
    if (state == S::HaveLocalOffer || state == S::HaveRemotePrAnswer) {
        rolling = _native->setLocalDescription(rb);
    } else if (state == S::HaveRemoteOffer || state == S::HaveLocalPrAnswer) {
        rolling = _native->setRemoteDescription(rb);
    } else {
        // No offer is pending, for instance in the stable state, so there is nothing to undo.
        co_return;
    }
    co_await rolling;
}

QCoro::Task<PeerTransceiverPtr> NativeWebrtcPeerConnection::addSendTransceiver(QString kind, QList<SendEncoding> encodings,
                                                                               rtc::MediaTrackPtr track) {
    // The connection may be let go while this waits (a call's end, a reconnection).
    const auto self = shared_from_this();
    QList<rtc::Encoding> native;
    // Copies the encodings one for one and keeps their order.
    for (const SendEncoding &e : encodings) {
        rtc::Encoding n;
        n.rid = e.rid;
        n.active = e.active;
        n.maxBitrateBps = e.maxBitrate;
        n.maxFramerate = e.maxFramerate;
        n.scaleResolutionDownBy = e.scaleResolutionDownBy;
        native.append(n);
    }
    QFuture<rtc::TransceiverPtr> adding = _native->addTransceiver(kindOf(kind), rtc::Direction::SendOnly, native, track);
    rtc::TransceiverPtr t = co_await adding;
    co_return std::make_shared<NativeWebrtcTransceiver>(_engine, _native, t);
}

// Steps are plain functions of their inputs: a coroutine lambda's captures would live in a
// closure that may be gone before the step ends.
namespace {
QCoro::Task<SessionDescription> createStep(rtc::PeerConnectionPtr pc, bool offer) {
    // A named future: g++ 12 ends a temporary of a conditional expression before the await
    // resumes, and the waiting then reads freed memory.
    QFuture<rtc::SessionDescription> made = offer ? pc->createOffer() : pc->createAnswer();
    const rtc::SessionDescription d = co_await made;
    co_return fromNative(d);
}
QCoro::Task<void> setStep(rtc::PeerConnectionPtr pc, SessionDescription description, bool local) {
    const rtc::SessionDescription native = toNative(description);
    QFuture<void> set = local ? pc->setLocalDescription(native) : pc->setRemoteDescription(native);
    co_await set;
}
}  // namespace

// Not a coroutine itself: the step is counted and started before this returns. The copied native
// pointer travels with the step, so the step does not need this adapter to stay alive.
QCoro::Task<SessionDescription> NativeWebrtcPeerConnection::createOffer() {
    rtc::PeerConnectionPtr pc = _native;
    return NativeNegotiation::run<SessionDescription>([pc] { return createStep(pc, true); });
}

QCoro::Task<SessionDescription> NativeWebrtcPeerConnection::createAnswer() {
    rtc::PeerConnectionPtr pc = _native;
    return NativeNegotiation::run<SessionDescription>([pc] { return createStep(pc, false); });
}

// The description is copied into the lambda and again into the step's own frame, so the caller's
// object need not last until the native call ends.
QCoro::Task<void> NativeWebrtcPeerConnection::setLocalDescription(SessionDescription description) {
    rtc::PeerConnectionPtr pc = _native;
    return NativeNegotiation::run<void>([pc, description] { return setStep(pc, description, true); });
}

QCoro::Task<void> NativeWebrtcPeerConnection::setRemoteDescription(SessionDescription description) {
    rtc::PeerConnectionPtr pc = _native;
    return NativeNegotiation::run<void>([pc, description] { return setStep(pc, description, false); });
}

QCoro::Task<std::optional<SessionDescription>> NativeWebrtcPeerConnection::localDescription() {
    try {
        QFuture<std::optional<rtc::SessionDescription>> reading = _native->localDescription();
        const std::optional<rtc::SessionDescription> d = co_await reading;
        // An empty SDP counts as no description, so a returned description always has text.
        if (!d || d->sdp.isEmpty()) co_return std::nullopt;
        co_return fromNative(*d);
    } catch (...) {
        co_return std::nullopt;  // a native failure reads as no description
    }
}

// Gives true when a track arrives, and false when the time runs out or the broadcast is closed.
// The caller tells the last two apart by checking whether the connection closed.
QCoro::Task<bool> NativeWebrtcPeerConnection::nextTrackOrTimeout(std::chrono::milliseconds wait) {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // Three events can settle the wait, and the promise must be finished once only. The flag is
    // shared by all copies of the lambda, so the first event wins.
    auto settled = std::make_shared<bool>(false);
    auto settle = [promise, settled](bool arrived) {
        if (*settled) return;
        *settled = true;
        promise->addResult(arrived);
        promise->finish();
    };
    Subscription sub = _trackArrived.listen([settle](const int &) { settle(true); }, [settle] { settle(false); });
    std::unique_ptr<Timer> timer = _timers->oneShot(wait, [settle] { settle(false); });
    QFuture<bool> outcome = promise->future();
    const bool arrived = co_await outcome;
    co_return arrived;
}

namespace {
// await-safe: called only by transceiverForMid's look-up, awaited at once while it holds shared_from_this()
QCoro::Task<PeerTransceiverPtr> findByMid(rtc::Engine &engine, rtc::PeerConnectionPtr pc, QString mid) {
    QFuture<QList<rtc::TransceiverPtr>> listing = pc->transceivers();
    const QList<rtc::TransceiverPtr> list = co_await listing;
    for (const rtc::TransceiverPtr &t : list) {
        QFuture<std::optional<QString>> reading = t->mid();
        const std::optional<QString> found = co_await reading;
        // An empty native mid becomes nullopt, which equals no string, so a transceiver without a
        // mid is never matched, even when the mid asked for is empty.
        if (safeMid(found) == mid) co_return std::make_shared<NativeWebrtcTransceiver>(engine, pc, t);
    }
    co_return PeerTransceiverPtr{};
}

// The strong pointer stays in this coroutine's frame while the check runs, which keeps the
// connection alive for it. A connection already gone reads as not open.
QCoro::Task<bool> probeOpen(std::weak_ptr<NativeWebrtcPeerConnection> weak, int id) {
    auto self = weak.lock();
    if (!self) co_return false;
    QCoro::Task<bool> checking = self->dataChannelOpen(id);
    const bool open = co_await std::move(checking);
    co_return open;
}
}  // namespace

// Looks the mid up, then waits for the next track and looks again, within 5000 ms of waiting in
// total. A null result means not found or closed; it is not an error.
QCoro::Task<PeerTransceiverPtr> NativeWebrtcPeerConnection::transceiverForMid(QString mid) {
    auto self = shared_from_this();
    std::chrono::milliseconds remaining = 5000ms;
    auto lookUp = [self, mid] { return findByMid(self->_engine, self->_native, mid); };
    for (;;) {
        if (self->_closed) co_return PeerTransceiverPtr{};
        QCoro::Task<PeerTransceiverPtr> looking = lookUp();
        PeerTransceiverPtr found = co_await std::move(looking);
        if (found) co_return found;
        if (remaining <= 0ms || self->_closed) co_return PeerTransceiverPtr{};
        // The timer factory's clock decides the deadline, so that tests can drive it.
        const auto started = std::chrono::steady_clock::now();
        QCoro::Task<bool> waiting = self->nextTrackOrTimeout(remaining);
        const bool arrived = co_await std::move(waiting);
        if (self->_closed || self->_trackArrived.isClosed()) co_return PeerTransceiverPtr{};
        // Time is up, but a transceiver may have appeared, or received its mid, without a track
        // event, so the list is read once more.
        if (!arrived) {
            QCoro::Task<PeerTransceiverPtr> last = lookUp();  // the last look-up
            PeerTransceiverPtr lastFound = co_await std::move(last);
            co_return lastFound;
        }
        // Only the time just waited is taken off: a track after 1200 ms leaves 3800 ms, so a run
        // of unrelated tracks cannot extend the wait without end.
        remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
}

QCoro::Task<QJsonArray> NativeWebrtcPeerConnection::getStats() {
    // The connection may be let go while this waits (a call's end, a reconnection).
    const auto self = shared_from_this();
    QFuture<void> idle = NativeNegotiation::whenIdle();
    co_await idle;
    QFuture<QJsonArray> reading = _native->getStats();
    const QJsonArray stats = co_await reading;
    co_return stats;
}

QCoro::Task<bool> NativeWebrtcPeerConnection::dataChannelOpen(int id) {
    if (_closed) co_return false;
    // Copied before the first wait, so that nothing after it reads a member of this object.
    rtc::PeerConnectionPtr pc = _native;
    QFuture<void> idle = NativeNegotiation::whenIdle();
    co_await idle;
    QFuture<QJsonArray> reading = pc->getStats();
    const QJsonArray stats = co_await reading;
    const QString wanted = QString::number(id);
    for (const QJsonValue &v : stats) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("type")).toString() != QLatin1String("data-channel")) continue;
        const QJsonValue ident = o.value(QLatin1String("dataChannelIdentifier"));
        // The identifier may come as a number or as a string. Both are compared as text, so 3 and
        // "3" match the id 3.
        const QString text = ident.isDouble() ? QString::number(ident.toInteger()) : ident.toString();
        if (text == wanted && o.value(QLatin1String("state")).toString() == QLatin1String("open")) co_return true;
    }
    co_return false;
}

QCoro::Task<PeerDataChannelPtr> NativeWebrtcPeerConnection::createDataChannel(QString label, int id,
                                                                              std::optional<int> maxRetransmits,
                                                                              bool ordered) {
    // The connection may be let go while this waits (a call's end, a reconnection).
    const auto self = shared_from_this();
    rtc::DataChannelInit init;
    // A negotiated channel is not announced to the other side, so both ends must create it with
    // the same id.
    init.negotiated = true;
    init.id = id;
    init.ordered = ordered;
    init.protocol = QStringLiteral("sctp");
    // A negative limit is treated as none and left unset, whereas 0 is passed on and means no
    // retransmission.
    if (maxRetransmits && *maxRetransmits >= 0) init.maxRetransmits = maxRetransmits;
    QFuture<rtc::DataChannelPtr> creating = _native->createDataChannel(label, init);
    rtc::DataChannelPtr native = co_await creating;
    // Forgets channels already closed, so the list does not grow with each channel made during a
    // long call.
    _channels.removeIf([](const rtc::DataChannelPtr &c) { return c->state() == rtc::DataChannelState::Closed; });
    _channels.append(native);
    std::weak_ptr<NativeWebrtcPeerConnection> weak = weak_from_this();
    // The probe holds the connection weakly, so a channel kept by a caller does not keep the
    // connection alive.
    auto channel = std::make_shared<NativeWebrtcDataChannel>(
        native, id, [weak, id] { return probeOpen(weak, id); }, _timers);
    channel->start();
    co_return channel;
}

QCoro::Task<void> NativeWebrtcPeerConnection::close() {
    // The connection may be let go while this waits (a call's end, a reconnection).
    const auto self = shared_from_this();
    if (_closed) co_return;
    // Set before the first wait, so a second call returns at once, even while the first is still
    // closing, and waiting look-ups see it when they resume.
    _closed = true;
    // The list is moved out first, so a callback that changes _channels during the loop cannot
    // disturb the iteration.
    const QList<rtc::DataChannelPtr> channels = std::exchange(_channels, {});
    for (const rtc::DataChannelPtr &c : channels) {
        // One channel failing to close must not stop the others or the connection itself from
        // being closed.
        try {
            c->close();
        } catch (...) {
        }
    }
    std::exception_ptr failure;
    try {
        QFuture<void> closing = _native->close();
        co_await closing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed after the native close, so its last state changes still reach listeners, and also
    // after a failed one, so nobody is left waiting. The failure is passed on only then.
    _connectionStates.close();
    _iceStates.close();
    _trackArrived.close();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantery::calls
