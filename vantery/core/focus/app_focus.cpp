/*
 * Works out whether the app or a single window is focused, visible and looked at, from the
 * lifecycle state, the visibility of the windows and the list of extra windows. No answer is
 * stored: each call reads the sources again, and their signals only make notifyListeners run. A
 * window gives the app's answers while no extra window is open and judges by its own state once
 * one is. The sources are held by QPointer, so one that is destroyed early reads as absent.
 */
#include "vantery/core/focus/app_focus.h"

#include "vantery/core/logging/crash_logging.h"

namespace vantery {
namespace {

// No state reported yet counts as visible and looking, not as focused.
bool visibleIn(std::optional<AppLifecycleState> s) {
    // resumed is visible and looking, inactive is visible only, and hidden, paused and detached
    // are neither.
    return !s.has_value() || s == AppLifecycleState::resumed || s == AppLifecycleState::inactive;
}

bool lookingIn(std::optional<AppLifecycleState> s) { return !s.has_value() || s == AppLifecycleState::resumed; }

}  // namespace

// Tokens count up from 1 and are not reused, so removing an old token can't hit a newer listener.
int AppFocus::addListener(Listener listener) {
    const int token = _nextToken++;
    _listeners.emplace(token, std::move(listener));
    return token;
}

// During a notification this takes effect from the next round: the running one works on its copy
// and still calls the removed listener.
void AppFocus::removeListener(int token) { _listeners.erase(token); }

void AppFocus::dispose() { _listeners.clear(); }

void AppFocus::notifyListeners() {
    // The copy lets a listener add or remove listeners, itself included. On the live map that
    // would erase the entry being visited and destroy the function while it runs.
    const std::map<int, Listener> listeners = _listeners;
    for (const auto &[token, listener] : listeners) {
        try {
            listener();
        } catch (...) {
            reportFrameworkError({QStringLiteral("app_focus"), std::current_exception(), {}});
        }
    }
}

LifecycleAppFocus::LifecycleAppFocus(WindowVisibility *visibility, AppLifecycleSource *lifecycle, QObject *parent)
    : AppFocus(parent), _visibility(visibility), _lifecycle(lifecycle ? lifecycle : &appLifecycleSource()) {
    _appConnection = connect(_lifecycle, &AppLifecycleSource::stateChanged, this, [this] { notifyListeners(); });
    if (_visibility) {
        _visibilityConnection =
            connect(_visibility, &WindowVisibility::visibilityChanged, this, [this] { notifyListeners(); });
    }
}

std::optional<AppLifecycleState> LifecycleAppFocus::state() const {
    // With the source gone the state is unknown, which still counts as visible and looking but not
    // as focused.
    return _lifecycle ? _lifecycle->current() : std::nullopt;
}

// No visibility object, or one that can't tell, counts as shown.
bool LifecycleAppFocus::shown() const { return !_visibility || _visibility->isWindowShown().value_or(true); }

// An empty state never equals resumed, so unlike the two answers below this one needs a positive
// report.
bool LifecycleAppFocus::isFocused() const { return shown() && state() == AppLifecycleState::resumed; }

bool LifecycleAppFocus::isVisible() const { return shown() && visibleIn(state()); }

bool LifecycleAppFocus::isLooking() const { return shown() && lookingIn(state()); }

// Cuts the signals before the listeners are cleared. Without a visibility object the second
// connection is empty, and disconnecting it does nothing.
void LifecycleAppFocus::dispose() {
    disconnect(_appConnection);
    disconnect(_visibilityConnection);
    AppFocus::dispose();
}

WindowAppFocus::WindowAppFocus(LifecycleAppFocus *parentFocus, AppWindows *windows, WindowVisibility *mainVisibility,
                               std::optional<qint64> viewId, QObject *parent)
    : AppFocus(parent), _parentFocus(parentFocus), _windows(windows), _main(mainVisibility), _viewId(viewId) {
    // The sources overlap: a change of the main window can arrive through the parent and directly,
    // so listeners may be called more than once for it.
    if (_parentFocus) _parentToken = _parentFocus->addListener([this] { notifyListeners(); });
    if (_windows) {
        _connections << connect(_windows, &AppWindows::windowsChanged, this, [this] { notifyListeners(); });
    }
    if (_main) {
        _connections << connect(_main, &WindowVisibility::visibilityChanged, this, [this] { notifyListeners(); });
    }
}

bool WindowAppFocus::anyExtraWindowOpen() const { return _windows && !_windows->openWindows().empty(); }

bool WindowAppFocus::shown() const {
    if (_viewId && _windows) {
        // An extra window goes by its own minimized flag. The main window, or an id that is not in
        // the list, falls through to the main window's visibility.
        if (const auto w = _windows->window(*_viewId)) return !w->minimized;
    }
    return !_main || _main->isWindowShown().value_or(true);
}

// Without a report of the focused view, focus is assumed. An extra window compares ids. The main
// window has no id in the list, so it has focus when some view does and that view is not an extra
// window: with 7 open, a focused 1 means the main window and a focused 7 does not.
bool WindowAppFocus::hasFocus() const {
    const std::optional<qint64> focused = _windows ? _windows->focusedViewId() : std::nullopt;
    if (!focused) return true;
    if (_viewId && _windows && _windows->window(*_viewId)) return *focused == *_viewId;
    if (*focused == AppWindows::kNoWindowFocused) return false;
    return !_windows->window(*focused).has_value();
}

bool WindowAppFocus::isFocused() const {
    if (!anyExtraWindowOpen()) return _parentFocus && _parentFocus->isFocused();
    // Takes the parent's state, not its isFocused(), because that also depends on whether the app
    // counts as shown, and here only this window may decide that.
    return shown() && hasFocus() && _parentFocus && _parentFocus->state() == AppLifecycleState::resumed;
}

bool WindowAppFocus::isVisible() const {
    if (!anyExtraWindowOpen()) return _parentFocus && _parentFocus->isVisible();
    return shown() && _parentFocus && visibleIn(_parentFocus->state());
}

bool WindowAppFocus::isLooking() const {
    if (!anyExtraWindowOpen()) return _parentFocus && _parentFocus->isLooking();
    return shown() && _parentFocus && lookingIn(_parentFocus->state());
}

void WindowAppFocus::dispose() {
    // The parent may outlive this object, and its listener captures `this`, so it has to be
    // removed here.
    if (_parentFocus) _parentFocus->removeListener(_parentToken);
    for (const auto &c : _connections) disconnect(c);
    _connections.clear();
    AppFocus::dispose();
}

}  // namespace vantery
