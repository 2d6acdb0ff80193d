#pragma once

#include <QtCore/QString>

namespace vantery {

// The unread count on the app's launcher icon (com.canonical.Unity.LauncherEntry on the
// session bus, which docks and task bars read). `badge` is the tray state's badge text:
// empty hides the count, "99+" shows 99.
void publishLauncherCount(const QString &desktopId, const QString &badge);

}  // namespace vantery
