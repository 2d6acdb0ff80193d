#pragma once

#include <QtCore/QString>
#include <memory>

#include "vantery/core/focus/app_focus.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

// The main window's visibility: none by default; the desktop bootstrap puts its window
// shell in its place.
extern const Provider<std::shared_ptr<WindowVisibility>> windowVisibilityProvider;
// The extra-window registry; the desktop shell overrides it with its own.
extern const Provider<std::shared_ptr<AppWindows>> appWindowsProvider;
// The app as a whole.
extern const Provider<std::shared_ptr<AppFocus>> appFocusProvider;
// One window by view id; the empty key is the main window.
extern const ProviderFamily<std::shared_ptr<AppFocus>, QString> windowFocusProvider;

// The family key of a window's view id (none: the main window).
QString windowFocusKey(std::optional<qint64> viewId);

}  // namespace vantery
