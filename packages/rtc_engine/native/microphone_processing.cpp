#include "packages/rtc_engine/native/microphone_processing.h"

namespace vantery::rtc::native {

::rtc::scoped_refptr<webrtc::AudioProcessing> microphoneProcessing() { return webrtc::AudioProcessingBuilder().Create(); }

}  // namespace vantery::rtc::native
