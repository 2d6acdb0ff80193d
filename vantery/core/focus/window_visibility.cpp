/*
 * Holds the extra windows and the focused view, and combines them with the main window's
 * visibility into one answer. Changes of either source are passed on as visibilityChanged, which
 * carries no value and can come without a new answer, so receivers ask isWindowShown() again.
 */
#include "vantery/core/focus/window_visibility.h"

namespace vantery {

std::optional<AppWindows::ExtraWindow> AppWindows::window(qint64 viewId) const {
    for (const ExtraWindow &w : openWindows()) {
        if (w.viewId == viewId) return w;
    }
    return std::nullopt;
}

void AppWindowRegistry::setWindows(std::vector<ExtraWindow> windows) {
    _windows = std::move(windows);
    Q_EMIT windowsChanged();
}

void AppWindowRegistry::setFocusedViewId(std::optional<qint64> viewId) {
    _focused = viewId;
    Q_EMIT windowsChanged();
}

AnyWindowVisibility::AnyWindowVisibility(WindowVisibility *main, AppWindows *windows, QObject *parent)
    : WindowVisibility(parent), _main(main), _windows(windows) {
    // Either pointer may be null. Neither is owned, and isWindowShown() uses both, so their
    // objects must outlive this one.
    if (_main) connect(_main, &WindowVisibility::visibilityChanged, this, &WindowVisibility::visibilityChanged);
    if (_windows) connect(_windows, &AppWindows::windowsChanged, this, &WindowVisibility::visibilityChanged);
}

std::optional<bool> AnyWindowVisibility::isWindowShown() const {
    if (_windows) {
        for (const AppWindows::ExtraWindow &w : _windows->openWindows()) {
            if (!w.minimized) return true;
        }
    }
    if (!_main) return true;
    return _main->isWindowShown().value_or(true);
}

}  // namespace vantery
