/*
 * Supplies an empty default page finder; calling it untested throws std::bad_function_call.
 */
#include "vantery/features/search/application/found_pages.h"

namespace vantery {

const Provider<PageFinder> pageFinderProvider(QStringLiteral("pageFinderProvider"), [](Ref &) { return PageFinder(); });

}  // namespace vantery
