#pragma once

namespace vantery {

// Registers the Pages section and the channel's Docs tab with the screen registry (once).
void registerPageScreens();

}  // namespace vantery
