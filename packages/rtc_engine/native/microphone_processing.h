#pragma once

// The processing a call puts on the microphone's sound.

#include "api/audio/echo_canceller3_config.h"
#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vantery::rtc::native {

// The echo canceller keeps its own settings but for its delay search. Among them is its handling of a microphone that
// hears nothing of the speaker (headphones): once it has heard the far end talk for about 6 s
// with no path back, it stops suppressing, and the near voice goes out whole when both talk.
// A bounded echo path or a weaker suppressor would give that up or let a room's echo through.
// It finds the echo's delay itself: the delay the sound server reports leaves out the room and
// can be wrong, and a canceller aligned to a wrong one lets the echo through.
::rtc::scoped_refptr<webrtc::AudioProcessing> microphoneProcessing();

// The echo canceller's settings in it: its own, with a steadier delay search.
webrtc::EchoCanceller3Config microphoneEchoConfig();

}  // namespace vantery::rtc::native
