#include "packages/rtc_engine/native/microphone_processing.h"

#include "api/audio/echo_canceller3_factory.h"

namespace vantery::rtc::native {

webrtc::EchoCanceller3Config microphoneEchoConfig() {
    webrtc::EchoCanceller3Config config;
    // Two voices whose partials meet for a while (a held note, one pitch an octave from the
    // other's) look to the delay search like an echo at a new delay, and a new delay starts the
    // canceller's learning afresh: it suppresses the near voice again for seconds. A delay is
    // taken once 25 estimates in a row agree (100 once one holds), 0.1 s and 0.4 s of sound,
    // which a room's echo gives at once.
    config.delay.delay_selection_thresholds = {25, 100};
    return config;
}

::rtc::scoped_refptr<webrtc::AudioProcessing> microphoneProcessing() {
    return webrtc::AudioProcessingBuilder()
        .SetEchoControlFactory(std::make_unique<webrtc::EchoCanceller3Factory>(microphoneEchoConfig()))
        .Create();
}

}  // namespace vantery::rtc::native
