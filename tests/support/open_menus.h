#pragma once

// A menu a test opens is open once the window system has made it the active window, as it is
// by the time a user acts on it. A menu closed before that leaves its activation queued for a
// window that is gone; delivered later, it deactivates the app, which closes whatever menu is
// open then, the test's next one.

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>

namespace vantery::test {

// The menu under `owner` that is showing and active, or none.
inline QMenu *activeMenuOf(const QObject *owner) {
    for (QMenu *menu : owner->findChildren<QMenu *>())
        if (menu->isVisible() && menu->windowHandle() && QGuiApplication::focusWindow() == menu->windowHandle())
            return menu;
    return nullptr;
}

// The menu under `owner` that is showing, active or not, or none.
inline QMenu *shownMenuOf(const QObject *owner) {
    for (QMenu *menu : owner->findChildren<QMenu *>())
        if (menu->isVisible()) return menu;
    return nullptr;
}

}  // namespace vantery::test
