#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <map>
#include <optional>

#include "vantery/core/focus/window_visibility.h"
#include "vantery/core/supabase/app_lifecycle.h"

namespace vantery {

// Is the app (or one window) focused, visible, and is the user looking at it. Listeners
// are called on every possible change; they compare the answers themselves.
class AppFocus : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void()>;
    using QObject::QObject;

    virtual bool isFocused() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isLooking() const = 0;

    // Returns a token for removeListener.
    int addListener(Listener listener);
    void removeListener(int token);
    virtual void dispose();

protected:
    // Calls every listener registered now, from a copy; a listener that throws is
    // reported and the others still run.
    void notifyListeners();

private:
    std::map<int, Listener> _listeners;
    int _nextToken = 1;
};

// The app as a whole: its lifecycle state and whether any of its windows is shown.
class LifecycleAppFocus : public AppFocus {
    Q_OBJECT
public:
    // `lifecycle`: the platform's reports; the process-wide source when null.
    explicit LifecycleAppFocus(WindowVisibility *visibility, AppLifecycleSource *lifecycle = nullptr,
                               QObject *parent = nullptr);

    std::optional<AppLifecycleState> state() const;

    bool isFocused() const override;
    bool isVisible() const override;
    bool isLooking() const override;
    void dispose() override;

private:
    bool shown() const;
    QPointer<WindowVisibility> _visibility;
    QPointer<AppLifecycleSource> _lifecycle;
    QMetaObject::Connection _appConnection;
    QMetaObject::Connection _visibilityConnection;
};

// One window: the main window (no view id) or an extra window.
class WindowAppFocus : public AppFocus {
    Q_OBJECT
public:
    WindowAppFocus(LifecycleAppFocus *parentFocus, AppWindows *windows, WindowVisibility *mainVisibility,
                   std::optional<qint64> viewId, QObject *parent = nullptr);

    bool isFocused() const override;
    bool isVisible() const override;
    bool isLooking() const override;
    void dispose() override;

private:
    bool shown() const;
    bool hasFocus() const;
    bool anyExtraWindowOpen() const;
    QPointer<LifecycleAppFocus> _parentFocus;
    QPointer<AppWindows> _windows;
    QPointer<WindowVisibility> _main;
    std::optional<qint64> _viewId;
    int _parentToken = 0;
    QList<QMetaObject::Connection> _connections;
};

}  // namespace vantery
