#pragma once

#include <QtCore/QObject>
#include <optional>
#include <vector>

namespace vantery {

// Whether a window is on show; the desktop window shell implements it for the main window.
class WindowVisibility : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // None while unknown.
    virtual std::optional<bool> isWindowShown() const = 0;

Q_SIGNALS:
    void visibilityChanged();
};

// The app's extra windows (call pop-outs and the like) and which view holds the focus.
class AppWindows : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kNoWindowFocused = -1;

    struct ExtraWindow {
        qint64 viewId = 0;
        bool minimized = false;
    };

    using QObject::QObject;
    virtual std::vector<ExtraWindow> openWindows() const = 0;
    // None before any focus event; kNoWindowFocused when no window of the app has focus.
    virtual std::optional<qint64> focusedViewId() const = 0;

    std::optional<ExtraWindow> window(qint64 viewId) const;

Q_SIGNALS:
    void windowsChanged();
};

// A registry that the desktop shell feeds; tests drive it by hand.
class AppWindowRegistry : public AppWindows {
    Q_OBJECT
public:
    using AppWindows::AppWindows;
    std::vector<ExtraWindow> openWindows() const override { return _windows; }
    std::optional<qint64> focusedViewId() const override { return _focused; }
    void setWindows(std::vector<ExtraWindow> windows);
    void setFocusedViewId(std::optional<qint64> viewId);

private:
    std::vector<ExtraWindow> _windows;
    std::optional<qint64> _focused;
};

// Shown when any extra window is shown (not minimised); otherwise the main window's
// answer, and shown when that is unknown or there is no main window visibility.
class AnyWindowVisibility : public WindowVisibility {
    Q_OBJECT
public:
    AnyWindowVisibility(WindowVisibility *main, AppWindows *windows, QObject *parent = nullptr);
    std::optional<bool> isWindowShown() const override;

private:
    WindowVisibility *_main;
    AppWindows *_windows;
};

}  // namespace vantery
