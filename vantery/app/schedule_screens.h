#pragma once

namespace vantery {

// Registers the Schedule section with the screen registry (once).
void registerScheduleScreens();

}  // namespace vantery
