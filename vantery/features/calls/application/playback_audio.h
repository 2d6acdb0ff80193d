#pragma once

#include <QCoroTask>

namespace vantery {

// Prepares the platform's audio session for call playback. Nothing to prepare on this
// platform: completes at once.
QCoro::Task<void> prepareApplePlaybackAudio();

}  // namespace vantery
