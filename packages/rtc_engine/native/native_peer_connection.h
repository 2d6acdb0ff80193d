#pragma once

#include <memory>

#include "api/peer_connection_interface.h"
#include "packages/rtc_engine/native/native_support.h"

namespace vantery::rtc::native {

struct EngineCore;

class NativeDataChannel : public DataChannel,
                          public webrtc::DataChannelObserver,
                          public std::enable_shared_from_this<NativeDataChannel> {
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

    void OnStateChange() override;
    void OnMessage(const webrtc::DataBuffer &buffer) override;
    void OnBufferedAmountChange(uint64_t sent_data_size) override;

private:
    std::shared_ptr<EngineCore> _core;
    ::rtc::scoped_refptr<webrtc::DataChannelInterface> _channel;
};

std::shared_ptr<PeerConnection> createNativePeerConnection(const std::shared_ptr<EngineCore> &core,
                                                           const Configuration &configuration);

}  // namespace vantery::rtc::native
