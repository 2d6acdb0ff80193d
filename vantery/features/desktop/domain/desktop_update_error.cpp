/*
 * Builds the log line of an update error; shorter messages stay whole.
 */
#include "vantery/features/desktop/domain/desktop_update_error.h"

namespace vantery {

QString DesktopUpdateError::safeLogText(const CauseDescriber &) const {
    return QStringLiteral("DesktopUpdateError: ") + message.left(160);
}

}  // namespace vantery
