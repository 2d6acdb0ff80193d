#pragma once

// The processing a call puts on the microphone's sound.

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vantery::rtc::native {

// The echo canceller keeps its own settings. Among them is its handling of a microphone that
// hears nothing of the speaker (headphones): once it has heard the far end talk for about 6 s
// with no path back, it stops suppressing, and the near voice goes out whole when both talk.
// A bounded echo path or a weaker suppressor would give that up or let a room's echo through.
::rtc::scoped_refptr<webrtc::AudioProcessing> microphoneProcessing();

}  // namespace vantery::rtc::native
