#pragma once

// Puts the sprints and reports tabs into the channel's tab registry.

namespace vantery::planning {

void registerPlanningTabScreens();

}  // namespace vantery::planning
