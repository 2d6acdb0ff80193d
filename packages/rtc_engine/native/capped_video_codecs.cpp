/*
 * Wraps WebRTC's video codec factories so that the codecs they make are set up with a lowered core
 * count. A wrapped factory hands each new codec to a wrapper that shares the same cap function;
 * the wrapper applies it when the codec is initialised and forwards every other call unchanged.
 * The process-wide cap combines the CPUs this process may use with an optional fixed maximum.
 */
#include "packages/rtc_engine/native/capped_video_codecs.h"

#include <algorithm>

#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "packages/rtc_engine/native/cpu_cores.h"

namespace vantery::rtc::native {

namespace {

// Owns the real encoder and changes one thing, the core count in its settings. A virtual that is
// not forwarded here would fall back to the base class's behaviour instead of the real encoder's,
// so new ones in the interface need a line too.
class CappedEncoder : public webrtc::VideoEncoder {
public:
    CappedEncoder(std::unique_ptr<webrtc::VideoEncoder> inner, CoreCap cap) : _inner(std::move(inner)), _cap(std::move(cap)) {}

    void SetFecControllerOverride(webrtc::FecControllerOverride *o) override { _inner->SetFecControllerOverride(o); }
    int32_t InitEncode(const webrtc::VideoCodec *codec, int32_t cores, size_t maxPayload) override {
        // Builds the newer settings and goes through the other overload, so the cap is applied
        // whichever form the caller uses. The false declares no loss notification support.
        return InitEncode(codec, Settings(Capabilities(false), cores, maxPayload));
    }
    int InitEncode(const webrtc::VideoCodec *codec, const Settings &settings) override {
        // The caller's settings are const and may be used again, so only a copy is changed.
        Settings capped = settings;
        capped.number_of_cores = _cap(settings.number_of_cores);
        return _inner->InitEncode(codec, capped);
    }
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *c) override {
        return _inner->RegisterEncodeCompleteCallback(c);
    }
    int32_t Release() override { return _inner->Release(); }
    int32_t Encode(const webrtc::VideoFrame &frame, const std::vector<webrtc::VideoFrameType> *types) override {
        return _inner->Encode(frame, types);
    }
    void SetRates(const RateControlParameters &p) override { _inner->SetRates(p); }
    void OnPacketLossRateUpdate(float rate) override { _inner->OnPacketLossRateUpdate(rate); }
    void OnRttUpdate(int64_t rttMs) override { _inner->OnRttUpdate(rttMs); }
    void OnLossNotification(const LossNotification &n) override { _inner->OnLossNotification(n); }
    EncoderInfo GetEncoderInfo() const override { return _inner->GetEncoderInfo(); }

private:
    std::unique_ptr<webrtc::VideoEncoder> _inner;
    CoreCap _cap;
};

// The decoder's counterpart: the cap is applied in Configure(), where a decoder learns its core
// count.
class CappedDecoder : public webrtc::VideoDecoder {
public:
    CappedDecoder(std::unique_ptr<webrtc::VideoDecoder> inner, CoreCap cap) : _inner(std::move(inner)), _cap(std::move(cap)) {}

    bool Configure(const Settings &settings) override {
        Settings capped = settings;
        capped.set_number_of_cores(_cap(settings.number_of_cores()));
        return _inner->Configure(capped);
    }
    int32_t Decode(const webrtc::EncodedImage &image, bool missingFrames, int64_t renderTimeMs) override {
        return _inner->Decode(image, missingFrames, renderTimeMs);
    }
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback *c) override {
        return _inner->RegisterDecodeCompleteCallback(c);
    }
    int32_t Release() override { return _inner->Release(); }
    DecoderInfo GetDecoderInfo() const override { return _inner->GetDecoderInfo(); }
    const char *ImplementationName() const override { return _inner->ImplementationName(); }

private:
    std::unique_ptr<webrtc::VideoDecoder> _inner;
    CoreCap _cap;
};

class CappedEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    CappedEncoderFactory(std::unique_ptr<webrtc::VideoEncoderFactory> inner, CoreCap cap)
        : _inner(std::move(inner)), _cap(std::move(cap)) {}

    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return _inner->GetSupportedFormats(); }
    std::vector<webrtc::SdpVideoFormat> GetImplementations() const override { return _inner->GetImplementations(); }
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat &format, absl::optional<std::string> mode) const override {
        return _inner->QueryCodecSupport(format, std::move(mode));
    }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat &format) override {
        auto encoder = _inner->CreateVideoEncoder(format);
        // Null is passed on as null, so the caller still sees that no encoder was made; a wrapper
        // around null would crash at its first forwarded call.
        if (!encoder) return nullptr;
        // The cap is copied, not moved, because the factory needs it again for the next encoder.
        return std::make_unique<CappedEncoder>(std::move(encoder), _cap);
    }
    std::unique_ptr<EncoderSelectorInterface> GetEncoderSelector() const override { return _inner->GetEncoderSelector(); }

private:
    std::unique_ptr<webrtc::VideoEncoderFactory> _inner;
    CoreCap _cap;
};

class CappedDecoderFactory : public webrtc::VideoDecoderFactory {
public:
    CappedDecoderFactory(std::unique_ptr<webrtc::VideoDecoderFactory> inner, CoreCap cap)
        : _inner(std::move(inner)), _cap(std::move(cap)) {}

    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return _inner->GetSupportedFormats(); }
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat &format, bool referenceScaling) const override {
        return _inner->QueryCodecSupport(format, referenceScaling);
    }
    std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat &format) override {
        auto decoder = _inner->CreateVideoDecoder(format);
        // As with encoders, a null result must not be wrapped.
        if (!decoder) return nullptr;
        return std::make_unique<CappedDecoder>(std::move(decoder), _cap);
    }

private:
    std::unique_ptr<webrtc::VideoDecoderFactory> _inner;
    CoreCap _cap;
};

}  // namespace

// Only `most` is captured. With 16 cores offered, 4 usable and most = 2, a codec gets 2; with most
// = 0 it gets 4.
CoreCap processCoreCap(int most) {
    return [most](int offered) {
        // Looked up inside the lambda, so each codec set-up sees the affinity and quota of that
        // moment, at the price of reading them again.
        const int cores = cappedCores(offered, usableCores());
        // The result stays at least 1, since cappedCores() returns at least 1 and a `most` of 0 or
        // below is ignored.
        return most > 0 ? std::min(cores, most) : cores;
    };
}

// Takes over the inner factory, which must not be null because the wrapper forwards to it
// unchecked.
std::unique_ptr<webrtc::VideoEncoderFactory> capEncoderCores(std::unique_ptr<webrtc::VideoEncoderFactory> inner, CoreCap cap) {
    return std::make_unique<CappedEncoderFactory>(std::move(inner), std::move(cap));
}

std::unique_ptr<webrtc::VideoDecoderFactory> capDecoderCores(std::unique_ptr<webrtc::VideoDecoderFactory> inner, CoreCap cap) {
    return std::make_unique<CappedDecoderFactory>(std::move(inner), std::move(cap));
}

}  // namespace vantery::rtc::native
