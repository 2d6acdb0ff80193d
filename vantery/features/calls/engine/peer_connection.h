/*
 * Sets out abstract interfaces and plain value types through which calls code negotiates, sends
 * media and exchanges data without holding the engine's own connection object. Work that may have
 * to wait comes back as a QCoro task to be awaited, while state changes, messages and buffer
 * signals arrive through Broadcast references. Transceivers and data channels are reached through
 * a PeerConnection and handed out as shared pointers, so a wrapper can return its own object in
 * place of the one it received.
 */
#pragma once

// What the transport sees of a peer connection, its transceivers and data channels. The one
// implementation is NativeWebrtcPeerConnection over the call engine; NegotiationGuard wraps
// it with time limits.

#include <QtCore/QJsonArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoroTask>

#include <memory>
#include <optional>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/features/calls/engine/state_stream.h"

namespace vantery::calls {

enum class SdpType { offer, answer };

struct SessionDescription {
    SdpType type = SdpType::offer;
    QString sdp;
    // Compares the type and the exact text, so two descriptions that differ only in line endings
    // count as different.
    bool operator==(const SessionDescription &) const = default;
};

// "offer" or "answer".
QString sdpTypeName(SdpType type);

struct SendEncoding {
    QString rid;
    bool active = true;
    std::optional<int> maxBitrate;
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
};

enum class PeerConnectionFailureKind {
    iceFailed,
    iceDisconnectedTimeout,
    connectionFailed,
    closedUnexpectedly,
    signalingStuck,
    negotiationTimeout,
};
// "PeerConnectionFailureKind.<name>".
QString failureKindText(PeerConnectionFailureKind kind);
QString failureKindName(PeerConnectionFailureKind kind);

struct DataChannelMessage {
    QByteArray data;
    // A producer of raw bytes has to set this; the data is a QByteArray either way, so its type
    // doesn't tell the two apart.
    bool binary = false;
};

class PeerTransceiver {
public:
    virtual ~PeerTransceiver() = default;
    virtual QCoro::Task<std::optional<QString>> mid() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> setCodecPreferences(QString kind, QStringList mimeTypes) = 0;
    virtual QCoro::Task<void> replaceTrack(rtc::MediaTrackPtr track) = 0;
    virtual rtc::MediaTrackPtr receiverTrack() = 0;
};
using PeerTransceiverPtr = std::shared_ptr<PeerTransceiver>;

class PeerDataChannel {
public:
    virtual ~PeerDataChannel() = default;
    virtual int id() const = 0;
    // None until the native channel has told its state.
    virtual std::optional<rtc::DataChannelState> state() const = 0;
    virtual Broadcast<rtc::DataChannelState> &onStateChange() = 0;
    virtual Broadcast<DataChannelMessage> &onMessage() = 0;
    virtual Broadcast<int> &onBufferedAmountLow() = 0;
    virtual void setBufferedAmountLowThreshold(int bytes) = 0;
    virtual int bufferedAmount() const = 0;
    // Answers at once instead of returning a task, so the result has to be checked at the call.
    virtual bool send(const DataChannelMessage &message) = 0;
    virtual QCoro::Task<void> close() = 0;
};
using PeerDataChannelPtr = std::shared_ptr<PeerDataChannel>;

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual Broadcast<rtc::PeerConnectionState> &onConnectionState() = 0;
    virtual Broadcast<rtc::IceConnectionState> &onIceConnectionState() = 0;
    virtual QCoro::Task<rtc::SignalingState> signalingState() = 0;
    virtual QCoro::Task<void> rollback() = 0;
    // The arguments are taken by value because a coroutine copies them into its frame; a reference
    // could dangle after the first suspension.
    virtual QCoro::Task<PeerTransceiverPtr> addSendTransceiver(QString kind, QList<SendEncoding> encodings,
                                                               rtc::MediaTrackPtr track) = 0;
    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<std::optional<SessionDescription>> localDescription() = 0;
    virtual QCoro::Task<PeerTransceiverPtr> transceiverForMid(QString mid) = 0;
    // NegotiationGuard passes this straight to the wrapped connection, without its step limit.
    virtual QCoro::Task<QJsonArray> getStats() = 0;
    // The optional keeps "no retransmit limit given" apart from 0, which in WebRTC means that lost
    // messages are not sent again.
    virtual QCoro::Task<PeerDataChannelPtr> createDataChannel(QString label, int id, std::optional<int> maxRetransmits,
                                                              bool ordered) = 0;
    virtual QCoro::Task<void> close() = 0;
};
using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

}  // namespace vantery::calls
