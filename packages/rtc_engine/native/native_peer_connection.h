#pragma once

#include <memory>

#include "api/peer_connection_interface.h"
#include "packages/rtc_engine/native/native_support.h"

namespace vantery::rtc::native {

struct EngineCore;

class DataChannelEvents;

class NativeDataChannel : public DataChannel, public std::enable_shared_from_this<NativeDataChannel> {
public:
    NativeDataChannel(std::shared_ptr<EngineCore> core, ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel);
    ~NativeDataChannel() override;
    void attach();

    int id() const override;
    QString label() const override;
    DataChannelState state() const override;
    uint64_t bufferedAmount() const override;
    bool send(const QByteArray &data, bool binary) override;
    void close() override;
    void setBufferedAmountLowThreshold(uint64_t bytes) override;

private:
    // The engine's signaling thread stopped: the proxy's calls would wait for it for good.
    bool engineGone() const;

    std::shared_ptr<EngineCore> _core;
    ::rtc::scoped_refptr<webrtc::DataChannelInterface> _channel;
    QString _label;
    DataChannelEvents *_events = nullptr;  // registered with the channel; freed on the signaling thread
};

std::shared_ptr<PeerConnection> createNativePeerConnection(const std::shared_ptr<EngineCore> &core,
                                                           const Configuration &configuration);

}  // namespace vantery::rtc::native
