#include "vantery/features/calls/application/playback_audio.h"

namespace vantery {

QCoro::Task<void> prepareApplePlaybackAudio() { co_return; }

}  // namespace vantery
