/*
 * Names a save state by using its enum value as an index, so table and enum must keep one order.
 */
#include "vantery/features/pages/domain/page_save_state.h"

namespace vantery::pages {

QString toString(PageSaveState state) {
    static const char *const names[] = {"pending", "saving", "saved", "offline", "conflict", "failed"};
    return QStringLiteral("PageSaveState.") + QLatin1String(names[static_cast<int>(state)]);
}

}  // namespace vantery::pages
