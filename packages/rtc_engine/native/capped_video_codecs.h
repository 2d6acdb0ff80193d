#pragma once

// Video codec factories whose encoders and decoders are told no more cores than the process may
// use (cpu_cores.h). Everything else passes through to the wrapped factory and its codecs.

#include <functional>
#include <memory>

#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace vantery::rtc::native {

// Maps the core count the library offers a codec to the one it gets.
using CoreCap = std::function<int(int offered)>;

// The cap of this process: its affinity and cgroup quota, read at each codec set-up, and no more
// than `most` when that is above 0.
CoreCap processCoreCap(int most = 0);

std::unique_ptr<webrtc::VideoEncoderFactory> capEncoderCores(std::unique_ptr<webrtc::VideoEncoderFactory> inner,
                                                             CoreCap cap = processCoreCap());
std::unique_ptr<webrtc::VideoDecoderFactory> capDecoderCores(std::unique_ptr<webrtc::VideoDecoderFactory> inner,
                                                             CoreCap cap = processCoreCap());

}  // namespace vantery::rtc::native
