#pragma once

#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/peer_connection.h"

namespace vantery::calls {

// The wanted codecs among the sender's capabilities, in the order wanted, followed by the
// repair formats (rtx, red, ulpfec, flexfec-03); empty when nothing wanted is offered.
QList<rtc::CodecCapability> codecPreferenceOrder(const QList<rtc::CodecCapability> &capabilities,
                                                 const QStringList &mimeTypes);

// The same transceiver in a fresh list: by sender id, else by transceiver id; none otherwise.
rtc::TransceiverPtr findSameTransceiver(const rtc::TransceiverPtr &transceiver, const QList<rtc::TransceiverPtr> &list);

// The adapter of the transport's peer connection over the call engine.
class NativeWebrtcPeerConnection : public PeerConnection, public std::enable_shared_from_this<NativeWebrtcPeerConnection> {
public:
    NativeWebrtcPeerConnection(rtc::Engine &engine, rtc::PeerConnectionPtr native, std::shared_ptr<TimerFactory> timers);
    ~NativeWebrtcPeerConnection() override;
    // Connects the native callbacks; called once by the maker.
    void attach();

    Broadcast<rtc::PeerConnectionState> &onConnectionState() override { return _connectionStates; }
    Broadcast<rtc::IceConnectionState> &onIceConnectionState() override { return _iceStates; }
    QCoro::Task<rtc::SignalingState> signalingState() override;
    QCoro::Task<void> rollback() override;
    QCoro::Task<PeerTransceiverPtr> addSendTransceiver(QString kind, QList<SendEncoding> encodings,
                                                       rtc::MediaTrackPtr track) override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<std::optional<SessionDescription>> localDescription() override;
    QCoro::Task<PeerTransceiverPtr> transceiverForMid(QString mid) override;
    QCoro::Task<QJsonArray> getStats() override;
    QCoro::Task<PeerDataChannelPtr> createDataChannel(QString label, int id, std::optional<int> maxRetransmits,
                                                      bool ordered) override;
    QCoro::Task<void> close() override;

    // The native connection, for tests and the warm-up.
    const rtc::PeerConnectionPtr &native() const { return _native; }
    bool closed() const { return _closed; }

    // The statistics open check of a negotiated channel.
    QCoro::Task<bool> dataChannelOpen(int id);

private:
    QCoro::Task<bool> nextTrackOrTimeout(std::chrono::milliseconds wait);

    rtc::Engine &_engine;
    rtc::PeerConnectionPtr _native;
    std::shared_ptr<TimerFactory> _timers;
    Broadcast<rtc::PeerConnectionState> _connectionStates;
    Broadcast<rtc::IceConnectionState> _iceStates;
    Broadcast<int> _trackArrived;
    QList<rtc::DataChannelPtr> _channels;
    bool _closed = false;
};

// The open-probe waits of a data channel: 20 ms doubling to at most 1 s.
std::chrono::milliseconds nextProbeDelay(std::chrono::milliseconds current);

}  // namespace vantery::calls
