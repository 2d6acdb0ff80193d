#pragma once

// The painted list as assistive technology sees it: the view is a list whose children are the
// rows on screen, each with the row's label, rectangle and the message actions.

namespace vantery::timeline {

// Installs the accessibility factory for the painted list (once per process).
void installTimelineAccessibility();

}  // namespace vantery::timeline
