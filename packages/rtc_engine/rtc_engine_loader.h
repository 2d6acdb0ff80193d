#pragma once

// Loads the call engine's implementation on first use. The app's engine is one per process,
// made on the Qt thread with the sound server as its audio device and kept until exit; tests
// and the stand-in media server make engines of their own.

#include <memory>

#include "packages/rtc_engine/rtc_engine.h"

namespace vantery::rtc {

// Loads the library if needed and makes a new engine; throws RtcError when the library or
// its native parts cannot be loaded.
std::unique_ptr<Engine> createEngine(const EngineOptions &options);

// The app's engine: made on first call, on the thread of the application object.
Engine &appEngine();

// Whether the implementation library is in memory.
bool engineLoaded();

}  // namespace vantery::rtc
