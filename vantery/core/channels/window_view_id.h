#pragma once

namespace vantery {

// The Qt property with which an app window carries its view id, the number that names it on
// the window channels (the host finds the window by it).
inline constexpr char kWindowViewIdProperty[] = "vanteryViewId";

}  // namespace vantery
