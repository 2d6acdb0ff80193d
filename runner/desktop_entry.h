#pragma once

#include <QtCore/QString>

namespace vantery {

// Makes this executable the handler of "vantery:" links for the user: writes its desktop
// entry (x-scheme-handler/vantery) and the default-application line. Leaves files that
// already say the same untouched. Returns false when a file cannot be written.
bool registerUrlSchemeHandler(const QString &executablePath, const QString &dataHome, const QString &configHome);

// The desktop entry's text for `executablePath`.
QString desktopEntryText(const QString &executablePath);

}  // namespace vantery
