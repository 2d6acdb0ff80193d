#pragma once

namespace vantery {

// Registers the executable's answers to the named platform channels.
void registerNativeChannels();

}  // namespace vantery
