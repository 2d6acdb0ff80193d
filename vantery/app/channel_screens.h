#pragma once

namespace vantery {

// Registers the channel directory and the details page of a conversation with the screen
// registry (once).
void registerChannelScreens();

}  // namespace vantery
