#pragma once

namespace vantery {

// The Work branch's screens: the hub with its sections, an inbox entry and a typed key.
void registerWorkHubScreens();

}  // namespace vantery
