/*
 * Wraps the library's peer connections, transceivers and data channels in objects that answer with
 * QFutures. A request is queued on the engine's signaling thread with a promise, settled by that
 * task or later by an observer the library calls back. Events go the other way: callbacks on the
 * signaling thread turn native values into the engine's own types and post them to the delivery,
 * where a weak pointer decides whether the wrapper is still there to be told. The wrappers share
 * one EngineCore, which holds the signaling thread, the factory and the delivery. On destruction
 * they pass their native references back to the signaling thread.
 */
#include "packages/rtc_engine/native/native_peer_connection.h"

#include <QtCore/QJsonDocument>

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "packages/rtc_engine/native/engine_core.h"
#include "packages/rtc_engine/native/native_tracks.h"

namespace vantery::rtc::native {

namespace {

// The switch has no default, so a compiler's switch warning can point out an enumerator added
// later. The return after it serves only values outside the enumeration, which become SendRecv
// here, while the way back below turns them into Inactive.
webrtc::RtpTransceiverDirection toNative(Direction d) {
    switch (d) {
    case Direction::SendRecv: return webrtc::RtpTransceiverDirection::kSendRecv;
    case Direction::SendOnly: return webrtc::RtpTransceiverDirection::kSendOnly;
    case Direction::RecvOnly: return webrtc::RtpTransceiverDirection::kRecvOnly;
    case Direction::Inactive: return webrtc::RtpTransceiverDirection::kInactive;
    case Direction::Stopped: return webrtc::RtpTransceiverDirection::kStopped;
    }
    return webrtc::RtpTransceiverDirection::kSendRecv;
}

Direction fromNative(webrtc::RtpTransceiverDirection d) {
    switch (d) {
    case webrtc::RtpTransceiverDirection::kSendRecv: return Direction::SendRecv;
    case webrtc::RtpTransceiverDirection::kSendOnly: return Direction::SendOnly;
    case webrtc::RtpTransceiverDirection::kRecvOnly: return Direction::RecvOnly;
    case webrtc::RtpTransceiverDirection::kInactive: return Direction::Inactive;
    case webrtc::RtpTransceiverDirection::kStopped: return Direction::Stopped;
    }
    return Direction::Inactive;
}

// The fromNative overloads are picked by the argument's native enum type. A value that matches no
// case ends as Closed in the state mappings, so a caller takes an unknown state for a finished one
// rather than a working one.
SignalingState fromNative(webrtc::PeerConnectionInterface::SignalingState s) {
    using S = webrtc::PeerConnectionInterface::SignalingState;
    switch (s) {
    case S::kStable: return SignalingState::Stable;
    case S::kHaveLocalOffer: return SignalingState::HaveLocalOffer;
    case S::kHaveLocalPrAnswer: return SignalingState::HaveLocalPrAnswer;
    case S::kHaveRemoteOffer: return SignalingState::HaveRemoteOffer;
    case S::kHaveRemotePrAnswer: return SignalingState::HaveRemotePrAnswer;
    case S::kClosed: return SignalingState::Closed;
    }
    return SignalingState::Closed;
}

PeerConnectionState fromNative(webrtc::PeerConnectionInterface::PeerConnectionState s) {
    using S = webrtc::PeerConnectionInterface::PeerConnectionState;
    switch (s) {
    case S::kNew: return PeerConnectionState::New;
    case S::kConnecting: return PeerConnectionState::Connecting;
    case S::kConnected: return PeerConnectionState::Connected;
    case S::kDisconnected: return PeerConnectionState::Disconnected;
    case S::kFailed: return PeerConnectionState::Failed;
    case S::kClosed: return PeerConnectionState::Closed;
    }
    return PeerConnectionState::Closed;
}

IceConnectionState fromNative(webrtc::PeerConnectionInterface::IceConnectionState s) {
    using S = webrtc::PeerConnectionInterface::IceConnectionState;
    switch (s) {
    case S::kIceConnectionNew: return IceConnectionState::New;
    case S::kIceConnectionChecking: return IceConnectionState::Checking;
    case S::kIceConnectionConnected: return IceConnectionState::Connected;
    case S::kIceConnectionCompleted: return IceConnectionState::Completed;
    case S::kIceConnectionFailed: return IceConnectionState::Failed;
    case S::kIceConnectionDisconnected: return IceConnectionState::Disconnected;
    case S::kIceConnectionClosed: return IceConnectionState::Closed;
    // kIceConnectionMax marks the end of the library's enum and is not a real state; it is listed
    // so that the switch covers each enumerator.
    case S::kIceConnectionMax: return IceConnectionState::Closed;
    }
    return IceConnectionState::Closed;
}

DataChannelState fromNative(webrtc::DataChannelInterface::DataState s) {
    using S = webrtc::DataChannelInterface::DataState;
    switch (s) {
    case S::kConnecting: return DataChannelState::Connecting;
    case S::kOpen: return DataChannelState::Open;
    case S::kClosing: return DataChannelState::Closing;
    case S::kClosed: return DataChannelState::Closed;
    }
    return DataChannelState::Closed;
}

// Copies the description into strings. The pointer belongs to the connection, which may replace
// the description later, so call this on the signaling thread and keep only the copy. Null, as
// before the first description is set, gives nullopt instead of an error.
std::optional<SessionDescription> describe(const webrtc::SessionDescriptionInterface *d) {
    if (!d) return std::nullopt;
    std::string sdp;
    d->ToString(&sdp);
    return SessionDescription{QString::fromStdString(d->type()), QString::fromStdString(sdp)};
}

// Turns the type and SDP text into a native description or throws RtcError, so a returned pointer
// is never null. It runs inside the signaling thread tasks of the two set calls, before the
// library is asked to apply anything; on a throw the connection keeps its descriptions.
std::unique_ptr<webrtc::SessionDescriptionInterface> parse(const SessionDescription &d) {
    const auto type = webrtc::SdpTypeFromString(d.type.toStdString());
    if (!type) {
        throw RtcError("INVALID_PARAMETER", "unknown description type");
    }
    // A rollback carries no session: the text in d.sdp is ignored and an empty string passed on,
    // so that a caller's leftover SDP is not parsed.
    if (*type == webrtc::SdpType::kRollback) {
        return webrtc::CreateSessionDescription(*type, std::string());
    }
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::SessionDescriptionInterface> parsed =
        webrtc::CreateSessionDescription(*type, d.sdp.toStdString(), &error);
    if (!parsed) {
        // The failing line can hold credentials: keep it out of what() (see RtcError).
        throw RtcError("SYNTAX_ERROR", error.description + ": " + error.line);
    }
    return parsed;
}

// Numbers stay numbers: 64-bit counters arrive as JSON text from the library.
QJsonArray statsToJson(const webrtc::RTCStatsReport &report) {
    // Gives one flat object per stats entry, in the report's order. Members share the object with
    // the id, type and timestamp keys, so a member of one of those names would replace the value
    // set first.
    QJsonArray out;
    for (const webrtc::RTCStats &stats : report) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), QString::fromStdString(stats.id()));
        o.insert(QStringLiteral("type"), QString::fromUtf8(stats.type()));
        // Microseconds become milliseconds with the fraction kept: 1500250 turns into 1500.25. The
        // division is done in double, as an integer division would drop the .25.
        o.insert(QStringLiteral("timestamp"), static_cast<double>(stats.timestamp_us()) / 1000.0);
        for (const webrtc::RTCStatsMemberInterface *member : stats.Members()) {
            // A member without a value is left out rather than written as zero or null, so readers
            // must treat a missing key as "not measured".
            if (!member->is_defined()) continue;
            const QString name = QString::fromUtf8(member->name());
            using T = webrtc::RTCStatsMemberInterface::Type;
            switch (member->type()) {
            case T::kBool:
                o.insert(name, *member->cast_to<webrtc::RTCStatsMember<bool>>());
                break;
            case T::kInt32:
                o.insert(name, *member->cast_to<webrtc::RTCStatsMember<int32_t>>());
                break;
            case T::kUint32:
                // QJsonValue has no unsigned constructor, so the value is cast to double to pick
                // one. A double holds each 32-bit value exactly, up to 4294967295.
                o.insert(name, static_cast<double>(*member->cast_to<webrtc::RTCStatsMember<uint32_t>>()));
                break;
            case T::kInt64:
                // The 64-bit counters go through double too. Integers are exact up to 2^53, which
                // is 9007199254740992; above that, neighbouring values can fall together.
                o.insert(name, static_cast<double>(*member->cast_to<webrtc::RTCStatsMember<int64_t>>()));
                break;
            case T::kUint64:
                o.insert(name, static_cast<double>(*member->cast_to<webrtc::RTCStatsMember<uint64_t>>()));
                break;
            case T::kDouble:
                o.insert(name, *member->cast_to<webrtc::RTCStatsMember<double>>());
                break;
            case T::kString:
                o.insert(name, QString::fromStdString(*member->cast_to<webrtc::RTCStatsMember<std::string>>()));
                break;
            default: {
                // Sequences and maps come as JSON text. QJsonDocument wants an array or object at
                // the top, so the text is put in brackets and the first element taken out again:
                // [1,2] is parsed as [[1,2]] and gives back [1,2]. Text that does not parse yields
                // a document that is no array, and the member is left out.
                const QJsonDocument doc =
                    QJsonDocument::fromJson(QByteArray::fromStdString("[" + member->ValueToJson() + "]"));
                if (doc.isArray() && !doc.array().isEmpty()) o.insert(name, doc.array().first());
                break;
            }
            }
        }
        out.append(o);
    }
    return out;
}

// Carries the promise of createOffer or createAnswer past the end of the task that started it. The
// library holds a reference to the observer until it has called one of the two methods.
class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateObserver(PromisePtr<SessionDescription> p) : _p(std::move(p)) {}
    void OnSuccess(webrtc::SessionDescriptionInterface *desc) override {
        // The library hands over ownership of the description here, so it is taken into a
        // unique_ptr at once and freed on return. Since the pointer is not null, describe gives a
        // value and the dereference below is valid.
        std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
        resolve(_p, *describe(owned.get()));
    }
    void OnFailure(webrtc::RTCError error) override { rejectWith(_p, error); }

private:
    PromisePtr<SessionDescription> _p;
};

// Settles the promise when the library has applied the description, which can be after the task
// that asked for it has ended. Success and failure come through the one call, so the error must be
// looked at first.
class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    explicit SetLocalObserver(PromisePtr<void> p) : _p(std::move(p)) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
        if (error.ok()) resolve(_p);
        else rejectWith(_p, error);
    }

private:
    PromisePtr<void> _p;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteObserver(PromisePtr<void> p) : _p(std::move(p)) {}
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
        if (error.ok()) resolve(_p);
        else rejectWith(_p, error);
    }

private:
    PromisePtr<void> _p;
};

// Receives the finished report on a later callback. The JSON is built here, while the report is
// held, so that the caller's result keeps no reference to library objects.
class StatsCallback : public webrtc::RTCStatsCollectorCallback {
public:
    explicit StatsCallback(PromisePtr<QJsonArray> p) : _p(std::move(p)) {}
    void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport> &report) override {
        resolve(_p, statsToJson(*report));
    }

private:
    PromisePtr<QJsonArray> _p;
};

// One view of a native transceiver. The fixed facts are read in the constructor, which must
// therefore run on the signaling thread; the rest is asked for by tasks that hold their own
// reference to the native object and do not touch this wrapper, so the wrapper may be destroyed
// while they are still queued.
class NativeTransceiver : public Transceiver {
public:
    NativeTransceiver(std::shared_ptr<EngineCore> core, ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> t)
        : _core(std::move(core)), _t(std::move(t)) {
        // Read once here, on the signaling thread: the getters below stay non-blocking.
        // The library's transceivers have no id of their own; the sender's id is stable.
        _senderId = QString::fromStdString(_t->sender() ? _t->sender()->id() : std::string());
        // Anything that is not audio counts as video, so a further media type would need its own
        // case here.
        _kind = _t->media_type() == cricket::MEDIA_TYPE_AUDIO ? MediaKind::Audio : MediaKind::Video;
        // The track wrapper is made once and kept, so receiverTrack gives the same pointer each
        // time for this wrapper. It stays null if the receiver has no track.
        if (_t->receiver() && _t->receiver()->track()) {
            _receiverTrack = std::make_shared<NativeTrack>(_core, _t->receiver()->track());
        }
    }

    // Moving _t out leaves the member empty, so its own destructor drops nothing on the calling
    // thread; the reference goes to releaseOn instead.
    ~NativeTransceiver() override { releaseOn(_core->signaling.get(), std::move(_t)); }

    QString id() const override { return {}; }
    QString senderId() const override { return _senderId; }
    MediaKind kind() const override { return _kind; }

    // The library has no mid until a description has been applied, so an early call resolves with
    // nullopt, which is not a failure.
    QFuture<std::optional<QString>> mid() override {
        return onThread<std::optional<QString>>(_core->signaling.get(), [t = _t](auto p) {
            const absl::optional<std::string> mid = t->mid();
            resolve(p, mid ? std::optional<QString>(QString::fromStdString(*mid)) : std::nullopt);
        });
    }

    QFuture<Direction> currentDirection() override {
        return onThread<Direction>(_core->signaling.get(), [t = _t](auto p) {
            const auto d = t->current_direction();
            // Before a negotiation has settled a direction, current_direction is empty and the
            // wished direction is reported instead. A transceiver just added as SendOnly gives
            // SendOnly here, although nothing has been agreed with the other side yet.
            resolve(p, d ? fromNative(*d) : fromNative(t->direction()));
        });
    }

    QFuture<void> stop() override {
        return onThread<void>(_core->signaling.get(), [t = _t](auto p) {
            // StopStandard begins the stop; as in the WebRTC standard, it takes a further offer
            // and answer to complete it. A resolved future means that the request was accepted,
            // not that the other side knows.
            const webrtc::RTCError e = t->StopStandard();
            if (e.ok()) resolve(p);
            else rejectWith(p, e);
        });
    }

    // Translates the wishes into the library's own capability entries, since it accepts only
    // codecs it offers itself. The outer loop runs over the wishes, so the caller's order becomes
    // the order of preference; one wish may add several entries. With none chosen the library gets
    // an empty list, which it takes as a return to its default order.
    QFuture<void> setCodecPreferences(QList<CodecCapability> codecs) override {
        return onThread<void>(_core->signaling.get(), [t = _t, factory = _core->factory, codecs](auto p) {
            const cricket::MediaType kind = t->media_type();
            const webrtc::RtpCapabilities caps = factory->GetRtpSenderCapabilities(kind);
            std::vector<webrtc::RtpCodecCapability> chosen;
            for (const CodecCapability &want : codecs) {
                for (const webrtc::RtpCodecCapability &have : caps.codecs) {
                    if (QString::fromStdString(have.mime_type()).compare(want.mimeType, Qt::CaseInsensitive) != 0) continue;
                    // A rate is compared only if both sides name one. A wish for 48000 skips an
                    // entry with 8000, but a wish without a rate takes both.
                    if (want.clockRate && have.clock_rate && *have.clock_rate != want.clockRate) continue;
                    // Rebuilds the format line from the parameter map, whose iteration goes by
                    // key: packetization-mode "1" and profile-level-id "42e01f" give
                    // "packetization-mode=1;profile-level-id=42e01f". The comparison is by exact
                    // text, so a wish must have the same order, case and separators, without a
                    // space after the semicolon. An empty wish accepts any parameters.
                    std::string fmtp;
                    for (const auto &[k, v] : have.parameters) {
                        if (!fmtp.empty()) fmtp += ";";
                        fmtp += k + "=" + v;
                    }
                    if (!want.sdpFmtpLine.isEmpty() && QString::fromStdString(fmtp) != want.sdpFmtpLine) continue;
                    chosen.push_back(have);
                }
            }
            const webrtc::RTCError e = t->SetCodecPreferences(chosen);
            if (e.ok()) resolve(p);
            else rejectWith(p, e);
        });
    }

    QFuture<void> replaceTrack(MediaTrackPtr track) override {
        // The cast is unchecked: the track must be a NativeTrack or null. Null stays null and
        // clears the sender's track, which stops sending without a new negotiation. The task holds
        // the wrapper, so the native track lives until it is set.
        auto native = std::static_pointer_cast<NativeTrack>(track);
        return onThread<void>(_core->signaling.get(), [t = _t, native](auto p) {
            // SetTrack answers only with a bool, for example when the track's kind does not fit
            // the sender, hence the general error text.
            if (!t->sender()->SetTrack(native ? native->native().get() : nullptr)) {
                throw RtcError("INVALID_STATE", "the track could not be set");
            }
            resolve(p);
        });
    }

    QFuture<void> setEncodings(QList<Encoding> encodings) override {
        return onThread<void>(_core->signaling.get(), [t = _t, encodings](auto p) {
            // Parameters must be read, changed and written back in one go: the library checks that
            // SetParameters gets what the last GetParameters returned. Splitting this over two
            // tasks would let another call come between.
            webrtc::RtpParameters params = t->sender()->GetParameters();
            for (webrtc::RtpEncodingParameters &e : params.encodings) {
                for (const Encoding &want : encodings) {
                    // Layers are matched by rid; a wish for an unknown rid changes nothing, and
                    // layers cannot be added here, as their number is fixed in addTransceiver. A
                    // lone layer without a rid is matched by a wish with an empty one. Absent
                    // limits keep the current value, while active is written in each case.
                    if (QString::fromStdString(e.rid) != want.rid) continue;
                    e.active = want.active;
                    if (want.maxBitrateBps) e.max_bitrate_bps = *want.maxBitrateBps;
                    if (want.scaleResolutionDownBy) e.scale_resolution_down_by = *want.scaleResolutionDownBy;
                    if (want.maxFramerate) e.max_framerate = *want.maxFramerate;
                }
            }
            const webrtc::RTCError e = t->sender()->SetParameters(params);
            if (e.ok()) resolve(p);
            else rejectWith(p, e);
        });
    }

    MediaTrackPtr receiverTrack() override { return _receiverTrack; }

private:
    std::shared_ptr<EngineCore> _core;
    ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> _t;
    QString _senderId;
    MediaKind _kind;
    MediaTrackPtr _receiverTrack;
};

// Declared early because Observer holds a weak pointer to it. The Observer methods that use its
// handlers are defined after the full class.
class NativePeerConnection;

// Receives the library's callbacks for one connection. It is made before the connection and told
// its owner through bind, since the shared pointer does not exist yet. The hold is weak because
// the owner holds the observer; a strong one would be a cycle that keeps both forever.
class Observer : public webrtc::PeerConnectionObserver {
public:
    Observer(std::shared_ptr<EngineCore> core) : _core(std::move(core)) {}
    void bind(std::weak_ptr<NativePeerConnection> owner) { _owner = std::move(owner); }

    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
    // Candidates are not passed on one by one. A caller waits for iceGatheringComplete and then
    // reads localDescription, whose SDP holds the candidates gathered so far.
    void OnIceCandidate(const webrtc::IceCandidateInterface *) override {}
    void OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
    void OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override {
        if (state != webrtc::PeerConnectionInterface::kIceGatheringComplete) return;
        // Once set, the flag stays set, so later waits resolve at once. Waiters queued until now
        // are resolved and dropped together, so that no promise is settled twice.
        gathered = true;
        for (auto &p : gatherWaiters) resolve(p);
        gatherWaiters.clear();
    }

    // Signaling thread only.
    bool gathered = false;
    // Filled by iceGatheringComplete and emptied on completion. Both run on the signaling thread,
    // so checking the flag and adding a waiter cannot miss a completion in between, and no lock is
    // needed.
    std::vector<PromisePtr<void>> gatherWaiters;

private:
    std::shared_ptr<EngineCore> _core;
    std::weak_ptr<NativePeerConnection> _owner;
};

// On the signaling thread, once a connection is closed: its codecs and streams go inside Close,
// which a loaded thread reaches well after the close was asked for. A weak hold, so
// a task dropped by a stopped thread keeps nothing; one taken while a task runs is never the
// last, as the engine holds the core until its threads stopped.
void askTrimAfterClose(const std::weak_ptr<EngineCore> &core) {
    if (auto held = core.lock()) held->releaseFreedMemorySoon();
}

// The connection as the caller sees it. Its tasks capture a copy of _pc instead of this, so the
// native object lives until a queued task has run even if the wrapper is gone. The handlers are
// looked up only when an event is delivered, so replacing one also affects events already posted.
class NativePeerConnection : public PeerConnection, public std::enable_shared_from_this<NativePeerConnection> {
public:
    NativePeerConnection(std::shared_ptr<EngineCore> core, std::unique_ptr<Observer> observer)
        : _core(std::move(core)), _observer(std::move(observer)) {}

    ~NativePeerConnection() override {
        // Close on the signaling thread without waiting; the observer must outlive the
        // connection's last callback, so it goes with the connection.
        if (_pc) {
            // Raw pointers: a task that the stopped thread of a gone engine drops keeps both
            // rather than waiting for that thread (see releaseOn).
            _core->signaling->PostTask([pc = _pc.release(), observer = _observer.release(),
                                        core = std::weak_ptr<EngineCore>(_core)] {
                pc->Close();
                pc->Release();  // before the observer
                delete observer;
                askTrimAfterClose(core);
            });
        }
    }

    // Must be called once, before the wrapper is handed out: the methods copy _pc when they are
    // called and use it unchecked in their tasks.
    void setNative(::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc) { _pc = std::move(pc); }

    QFuture<SessionDescription> createOffer() override { return create(true); }
    QFuture<SessionDescription> createAnswer() override { return create(false); }

    QFuture<void> setLocalDescription(SessionDescription description) override {
        return onThread<void>(_core->signaling.get(), [pc = _pc, description](auto p) {
            // The promise moves into the observer's hands: the future finishes when the library
            // reports the result, not when this task ends. parse comes first, so bad SDP never
            // reaches the connection.
            pc->SetLocalDescription(parse(description), ::rtc::make_ref_counted<SetLocalObserver>(p));
        });
    }

    QFuture<void> setRemoteDescription(SessionDescription description) override {
        return onThread<void>(_core->signaling.get(), [pc = _pc, description](auto p) {
            pc->SetRemoteDescription(parse(description), ::rtc::make_ref_counted<SetRemoteObserver>(p));
        });
    }

    QFuture<std::optional<SessionDescription>> localDescription() override {
        return onThread<std::optional<SessionDescription>>(_core->signaling.get(), [pc = _pc](auto p) {
            // The library gives the pending description if there is one, otherwise the current
            // one. After setLocalDescription with an offer, this is that offer, before any answer
            // has come.
            resolve(p, describe(pc->local_description()));
        });
    }

    QFuture<std::optional<SessionDescription>> remoteDescription() override {
        return onThread<std::optional<SessionDescription>>(_core->signaling.get(), [pc = _pc](auto p) {
            resolve(p, describe(pc->remote_description()));
        });
    }

    QFuture<SignalingState> signalingState() override {
        return onThread<SignalingState>(_core->signaling.get(),
                                        [pc = _pc](auto p) { resolve(p, fromNative(pc->signaling_state())); });
    }

    QFuture<TransceiverPtr> addTransceiver(MediaKind kind, Direction direction, QList<Encoding> encodings,
                                           MediaTrackPtr track) override {
        // As in replaceTrack, the track must be a NativeTrack or null. With a track, the library
        // takes the media type from it and the kind argument is not used; kind matters only for a
        // transceiver without a track.
        auto native = std::static_pointer_cast<NativeTrack>(track);
        return onThread<TransceiverPtr>(
            _core->signaling.get(), [core = _core, pc = _pc, kind, direction, encodings, native](auto p) {
                webrtc::RtpTransceiverInit init;
                init.direction = toNative(direction);
                // The list given here sets the simulcast layers for the life of the transceiver;
                // setEncodings can later only tune them. Limits left out stay unset, and an empty
                // list leaves the library to create its single default layer.
                for (const Encoding &e : encodings) {
                    webrtc::RtpEncodingParameters enc;
                    enc.rid = e.rid.toStdString();
                    enc.active = e.active;
                    if (e.maxBitrateBps) enc.max_bitrate_bps = *e.maxBitrateBps;
                    if (e.scaleResolutionDownBy) enc.scale_resolution_down_by = *e.scaleResolutionDownBy;
                    if (e.maxFramerate) enc.max_framerate = *e.maxFramerate;
                    init.send_encodings.push_back(enc);
                }
                if (native) {
                    // The stream id is derived from the track id, so "cam" is announced as
                    // "stream-cam" and two different tracks do not share a stream.
                    init.stream_ids.push_back("stream-" + native->native()->id());
                }
                auto result = native ? pc->AddTransceiver(native->native(), init)
                                     : pc->AddTransceiver(kind == MediaKind::Audio ? cricket::MEDIA_TYPE_AUDIO
                                                                                   : cricket::MEDIA_TYPE_VIDEO,
                                                          init);
                if (!result.ok()) {
                    rejectWith(p, result.error());
                    return;
                }
                // Wrapped here and not by the caller, because the constructor reads the native
                // object directly and has to be on the signaling thread.
                resolve(p, TransceiverPtr(std::make_shared<NativeTransceiver>(core, result.MoveValue())));
            });
    }

    QFuture<QList<TransceiverPtr>> transceivers() override {
        return onThread<QList<TransceiverPtr>>(_core->signaling.get(), [core = _core, pc = _pc](auto p) {
            QList<TransceiverPtr> out;
            for (auto &t : pc->GetTransceivers()) {
                // Wrappers are made anew on each call, so two calls give different pointers for
                // the same transceiver. Compare senderId, not pointers, to recognise one.
                out.append(std::make_shared<NativeTransceiver>(core, t));
            }
            resolve(p, out);
        });
    }

    QFuture<DataChannelPtr> createDataChannel(QString label, DataChannelInit init) override {
        return onThread<DataChannelPtr>(_core->signaling.get(), [core = _core, pc = _pc, label, init](auto p) {
            webrtc::DataChannelInit native;
            native.negotiated = init.negotiated;
            native.id = init.id;
            native.ordered = init.ordered;
            // At most one of the two limits may be given: the library refuses a channel with both
            // a retransmit count and a lifetime. With neither, delivery is reliable.
            if (init.maxRetransmits) native.maxRetransmits = *init.maxRetransmits;
            if (init.maxPacketLifeTime) native.maxRetransmitTime = *init.maxPacketLifeTime;
            native.protocol = init.protocol.toStdString();
            auto result = pc->CreateDataChannelOrError(label.toStdString(), &native);
            if (!result.ok()) {
                rejectWith(p, result.error());
                return;
            }
            auto channel = std::make_shared<NativeDataChannel>(core, result.MoveValue());
            // attach must follow make_shared, as it needs the weak pointer to the wrapper. Doing
            // it in this task registers the callbacks before the caller gets the channel.
            channel->attach();
            resolve(p, DataChannelPtr(channel));
        });
    }

    QFuture<QJsonArray> getStats() override {
        return onThread<QJsonArray>(_core->signaling.get(), [pc = _pc](auto p) {
            pc->GetStats(::rtc::make_ref_counted<StatsCallback>(p).get());
        });
    }

    QFuture<void> iceGatheringComplete() override {
        // The plain observer pointer is usable here because the destructor frees the observer in a
        // task queued after this one on the same thread. The library's state is asked as well as
        // the flag, so a completed gathering is recognised from either source.
        return onThread<void>(_core->signaling.get(), [pc = _pc, observer = _observer.get()](auto p) {
            if (observer->gathered || pc->ice_gathering_state() == webrtc::PeerConnectionInterface::kIceGatheringComplete) {
                resolve(p);
            } else {
                observer->gatherWaiters.push_back(p);
            }
        });
    }

    QFuture<void> close() override {
        // _pc is kept after closing, so later queries still have an object to ask. The destructor
        // closes again, which the library ignores on a closed connection.
        return onThread<void>(_core->signaling.get(), [pc = _pc, core = std::weak_ptr<EngineCore>(_core)](auto p) {
            pc->Close();
            askTrimAfterClose(core);
            resolve(p);
        });
    }

    std::shared_ptr<EngineCore> core() const { return _core; }

private:
    // Shared path of createOffer and createAnswer, with the library's default options. The local
    // reference keeps the observer alive during the call; afterwards the library's own reference
    // does.
    QFuture<SessionDescription> create(bool offer) {
        return onThread<SessionDescription>(_core->signaling.get(), [pc = _pc, offer](auto p) {
            const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
            auto observer = ::rtc::make_ref_counted<CreateObserver>(p);
            if (offer) pc->CreateOffer(observer.get(), options);
            else pc->CreateAnswer(observer.get(), options);
        });
    }

    std::shared_ptr<EngineCore> _core;
    std::unique_ptr<Observer> _observer;
    ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> _pc;
};

// The posted task holds the new wrapper strongly, so the channel lives until the handler has seen
// it. If there is no handler, or it keeps no copy, the wrapper is destroyed after the task and the
// channel's callbacks are unregistered.
void Observer::OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
    auto wrapped = std::make_shared<NativeDataChannel>(_core, channel);
    wrapped->attach();
    _core->delivery->post([owner = _owner, wrapped] {
        if (auto pc = owner.lock(); pc && pc->onDataChannel) pc->onDataChannel(wrapped);
    });
}

void Observer::OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
    // The state is converted and captured by value at the time of the callback, so a quick run
    // such as Checking, Connected arrives as two events with their own states, not twice as the
    // latest one.
    _core->delivery->post([owner = _owner, s = fromNative(state)] {
        if (auto pc = owner.lock(); pc && pc->onIceConnectionState) pc->onIceConnectionState(s);
    });
}

void Observer::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
    _core->delivery->post([owner = _owner, s = fromNative(state)] {
        if (auto pc = owner.lock(); pc && pc->onConnectionState) pc->onConnectionState(s);
    });
}

void Observer::OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
    // The constructor reads the sender id and the receiver's track here on the signaling thread,
    // so the handler can use both without another hop. This wrapper is separate from those that
    // transceivers returns for the same native object.
    auto wrapped = std::make_shared<NativeTransceiver>(_core, transceiver);
    _core->delivery->post([owner = _owner, wrapped] {
        if (auto pc = owner.lock(); pc && pc->onTrack) pc->onTrack(TrackEvent{wrapped, wrapped->receiverTrack()});
    });
}

}  // namespace

// The library's callbacks for one channel, on the signaling thread. A separate object, so
// that the wrapper can go on the Qt thread without waiting for the signaling thread: these
// stay registered until a task there unregisters and frees them.
class DataChannelEvents final : public webrtc::DataChannelObserver {
public:
    DataChannelEvents(std::weak_ptr<NativeDataChannel> owner, std::shared_ptr<Delivery> delivery,
                      webrtc::DataChannelInterface *channel)
        : _owner(std::move(owner)), _delivery(std::move(delivery)), _channel(channel) {}

    void OnStateChange() override {
        // Read at once and posted as a value, for the channel may have moved on when the handler
        // runs. The raw _channel is valid here: the callbacks are unregistered before the
        // wrapper's reference is given up.
        const DataChannelState s = fromNative(_channel->state());
        _delivery->post([weak = _owner, s] {
            if (auto self = weak.lock(); self && self->onState) self->onState(s);
        });
    }

    void OnMessage(const webrtc::DataBuffer &buffer) override {
        // The library's buffer is only lent for the duration of the callback, so the bytes are
        // copied into a QByteArray before the task is posted.
        QByteArray data(reinterpret_cast<const char *>(buffer.data.cdata()), static_cast<qsizetype>(buffer.data.size()));
        _delivery->post([weak = _owner, data = std::move(data), binary = buffer.binary] {
            if (auto self = weak.lock(); self && self->onMessage) self->onMessage(data, binary);
        });
    }

    // The argument tells how much was sent, not how much is left, so it is ignored and the total
    // asked for. With 1000 bytes queued and 400 sent, the argument is 400 and the handler gets
    // 600.
    void OnBufferedAmountChange(uint64_t) override {
        const uint64_t amount = _channel->buffered_amount();
        _delivery->post([weak = _owner, amount] {
            if (auto self = weak.lock(); self && self->onBufferedAmount) self->onBufferedAmount(amount);
        });
    }

private:
    std::weak_ptr<NativeDataChannel> _owner;
    std::shared_ptr<Delivery> _delivery;
    webrtc::DataChannelInterface *_channel;
};

// The label is read through the member, since the parameter has already been moved from. Members
// are initialised in the order of their declaration, so _channel has to be declared before _label
// in the class.
NativeDataChannel::NativeDataChannel(std::shared_ptr<EngineCore> core,
                                     ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel)
    : _core(std::move(core)), _channel(std::move(channel)), _label(QString::fromStdString(_channel->label())) {}

NativeDataChannel::~NativeDataChannel() {
    // Released on the signaling thread while it runs, never waited for: after the engine is
    // gone the channel and its callbacks are kept rather than waited on.
    releaseOn(_core->signaling.get(), std::move(_channel), [events = _events](webrtc::DataChannelInterface *c) {
        // Unregistering comes before the delete, or the library could call a freed object. If
        // attach was never called, events is null and both steps do nothing.
        if (events) c->UnregisterObserver();
        delete events;
    });
}

// On the signaling thread (a channel is made or announced there).
void NativeDataChannel::attach() {
    // weak_from_this is empty until a shared_ptr owns the wrapper, which is why this is not done
    // in the constructor. Call it once per wrapper: the destructor frees only the object that
    // _events points to last.
    _events = new DataChannelEvents(weak_from_this(), _core->delivery, _channel.get());
    _channel->RegisterObserver(_events);
}

// Tells whether the signaling thread has been asked to quit. The library may run channel calls on
// its own threads, so the methods below answer with fixed values then instead of entering the
// library.
bool NativeDataChannel::engineGone() const { return _core->signaling->IsQuitting(); }

// -1 is also what the library reports while a channel negotiated in-band has no stream id yet, so
// it does not by itself mean that the engine is gone.
int NativeDataChannel::id() const { return engineGone() ? -1 : _channel->id(); }
// Served from the copy made in the constructor, so it works without a hop and also after the
// engine has stopped.
QString NativeDataChannel::label() const { return _label; }
DataChannelState NativeDataChannel::state() const {
    return engineGone() ? DataChannelState::Closed : fromNative(_channel->state());
}
uint64_t NativeDataChannel::bufferedAmount() const { return engineGone() ? 0 : _channel->buffered_amount(); }

// False means that the message was not taken, either because the channel is not open or because
// the library refused it; nothing is queued here for a later try. The bytes are copied into the
// library's buffer, so the caller may reuse data on return.
bool NativeDataChannel::send(const QByteArray &data, bool binary) {
    if (engineGone() || _channel->state() != webrtc::DataChannelInterface::kOpen) return false;
    return _channel->Send(webrtc::DataBuffer(::rtc::CopyOnWriteBuffer(data.constData(), data.size()), binary));
}

void NativeDataChannel::close() {
    if (!engineGone()) _channel->Close();
}

void NativeDataChannel::setBufferedAmountLowThreshold(uint64_t) {
    // The library reports every change of the buffered amount; the threshold is the caller's.
}

// Builds the configuration, then observer and wrapper, then the native connection, and joins them
// last. Throws if the library refuses the configuration; the half-made wrapper then goes without a
// native connection to close.
std::shared_ptr<PeerConnection> createNativePeerConnection(const std::shared_ptr<EngineCore> &core,
                                                           const Configuration &configuration) {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    // The transceiver calls above depend on Unified Plan; the library supports AddTransceiver only
    // with these semantics.
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    if (core->options.loopbackOnly) {
        // On loopback a TCP pair can win the selection and then stall the media after a few
        // packets; UDP is all a loopback needs.
        config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled;
        config.disable_ipv6 = true;
    }
    if (configuration.unansweredLimitMs) {
        const int limit = *configuration.unansweredLimitMs;
        // The library gives up on a candidate pair only when both the time and the number of
        // unanswered checks are reached. Pinging at a quarter of the limit makes room for the four
        // checks: a limit of 4000 ms gives a ping each 1000 ms. At a longer interval the count,
        // not the limit, would decide. The division drops the remainder, so 2500 gives 625 and 10
        // gives 2.
        config.ice_unwritable_timeout = limit;
        config.ice_unwritable_min_checks = 4;
        config.stable_writable_connection_ping_interval_ms = limit / 4;
    }
    if (configuration.maxBundle) {
        config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    }
    for (const IceServer &s : configuration.iceServers) {
        webrtc::PeerConnectionInterface::IceServer server;
        for (const QString &url : s.urls) server.urls.push_back(url.toStdString());
        server.username = s.username.toStdString();
        server.password = s.credential.toStdString();
        config.servers.push_back(server);
    }
    auto observer = std::make_unique<Observer>(core);
    // The plain pointer is taken before the unique_ptr is moved into the wrapper, as it is needed
    // for bind and for the dependencies. bind comes before the factory call, so the owner is known
    // from the first callback on.
    Observer *raw = observer.get();
    auto pc = std::make_shared<NativePeerConnection>(core, std::move(observer));
    raw->bind(pc);
    webrtc::PeerConnectionDependencies deps(raw);
    auto result = core->factory->CreatePeerConnectionOrError(config, std::move(deps));
    if (!result.ok()) {
        throw errorFrom(result.error());
    }
    auto made = result.MoveValue();
    // Only the start rate is filled in; the minimum and maximum stay unset and keep the library's
    // values. It is applied before the caller can begin to negotiate.
    if (configuration.startBitrateBps) {
        webrtc::BitrateSettings settings;
        settings.start_bitrate_bps = *configuration.startBitrateBps;
        made->SetBitrate(settings);
    }
    pc->setNative(std::move(made));
    return pc;
}

}  // namespace vantery::rtc::native
