#pragma once

// The app's icon, drawn from one shape: the window's, the tray's and the files installed in
// the icon theme all come from here (and vantery.svg is the same shape).

#include <QtGui/QIcon>
#include <QtGui/QImage>

namespace vantery {

// The icon at `size` pixels square; `unread` adds the dot of the tray's unread form.
QImage appIconImage(int size, bool unread = false);
// Every size the desktop asks for: the theme's "vantery" when installed, else the drawn one.
QIcon appIcon();
// The drawn icon in the tray's sizes.
QIcon drawnAppIcon(bool unread);

}  // namespace vantery
