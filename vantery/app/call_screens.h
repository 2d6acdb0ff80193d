#pragma once

namespace vantery {

// Registers "CallScreen" ("/call/:id", "?answer=1" answers a ring). Idempotent.
void registerCallScreens();

}  // namespace vantery
