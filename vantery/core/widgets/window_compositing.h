#pragma once

namespace vantery {

// Whether a window of its own with a see-through background shows what lies beneath it.
// A plain X server with no compositing manager fills such windows with black, so popups
// that paint their own shadow paint an opaque card there instead. Other platforms compose.
bool translucentWindowsShown();

// Tests and checks force an answer; none goes back to asking the display.
void setTranslucentWindowsShownForTesting(const bool *shown);

}  // namespace vantery
