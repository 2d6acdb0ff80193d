#pragma once

// The page area's search (the device's hits first, then merged with the server's) as the
// Pages groups of the top bar's dropdown and the search screen read it.

#include "vantery/features/search/application/found_pages.h"

namespace vantery::pages {

PageFinder pageSearchFinder();

}  // namespace vantery::pages
