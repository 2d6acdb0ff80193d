#pragma once

#include <QtCore/QString>

namespace vantery {

// Offers this executable as the handler of "vantery:" links for the user: writes its
// desktop entry (x-scheme-handler/vantery), and makes it the default only when no default
// is set. A default entry of ours that runs another existing copy is left alone (a
// build-tree run never takes over an installed app); one whose executable is gone is
// replaced. Leaves files that already say the same untouched. Returns false when a file
// cannot be written.
bool registerUrlSchemeHandler(const QString &executablePath, const QString &dataHome, const QString &configHome);

// Copies the app's icon theme files kept beside the executable (../share/icons/hicolor, as the
// build lays them out) into `dataHome`/icons/hicolor, every size and the scalable one, so that
// the entry's "Icon=vantery" is found. Nothing to copy is no failure.
bool registerAppIcon(const QString &executablePath, const QString &dataHome);
// The desktop entry's text for `executablePath`.
QString desktopEntryText(const QString &executablePath);

// Starting with the desktop session: the XDG autostart entry
// `configHome`/autostart/vantery.desktop, which starts this executable in the background.
QString autostartEntryPath(const QString &configHome);
QString autostartEntryText(const QString &executablePath);
// Whether the entry exists and is not hidden.
bool autostartEnabled(const QString &configHome);
// Writes or removes the entry; false when the file cannot be written or removed.
bool setAutostartEnabled(const QString &executablePath, const QString &configHome, bool on);

}  // namespace vantery
