#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>

class QWidget;

namespace vantery {

enum class CaptionResizeEdge { top, topLeft, topRight };

// What the window operations report to the desktop shell.
class ShellWindowListener {
public:
    virtual ~ShellWindowListener() = default;
    virtual void onWindowShow() {}
    virtual void onWindowHide() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
    virtual void onWindowEnterFullScreen() {}
    virtual void onWindowLeaveFullScreen() {}
    // True when the listener took the close (the window stays); false lets the window close.
    virtual bool onWindowCloseRequested() { return false; }
    virtual void onAppReopen() {}
};

// The main window as the desktop shell drives it.
class ShellWindowOps {
public:
    virtual ~ShellWindowOps() = default;
    // Starts reporting window events to `listener` (which must outlive the operations or
    // be replaced with null).
    virtual void init(ShellWindowListener *listener) = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> hide() = 0;
    virtual QCoro::Task<void> close() = 0;
    virtual QCoro::Task<void> minimize() = 0;
    virtual QCoro::Task<void> maximize() = 0;
    virtual QCoro::Task<void> unmaximize() = 0;
    virtual QCoro::Task<bool> isVisible() = 0;
    virtual QCoro::Task<bool> isMinimized() = 0;
    virtual QCoro::Task<bool> isMaximized() = 0;
    virtual QCoro::Task<bool> isFullScreen() = 0;
    virtual QCoro::Task<void> setFullScreen(bool on) = 0;
    virtual QCoro::Task<void> startDragging() = 0;
    virtual QCoro::Task<void> startResizing(CaptionResizeEdge edge) = 0;
    virtual QCoro::Task<void> setBadgeLabel(QString text) = 0;
    virtual QCoro::Task<void> exitApp() = 0;
    virtual std::optional<int> viewId() const = 0;
};

// Window operations over a top-level Qt widget: the Linux form of the window-management
// plugin. There is no Dock, so the badge label is ignored.
class WidgetWindowOps final : public ShellWindowOps {
public:
    WidgetWindowOps(QWidget *window, std::optional<int> viewId);
    ~WidgetWindowOps() override;

    void init(ShellWindowListener *listener) override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> close() override;
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> maximize() override;
    QCoro::Task<void> unmaximize() override;
    QCoro::Task<bool> isVisible() override;
    QCoro::Task<bool> isMinimized() override;
    QCoro::Task<bool> isMaximized() override;
    QCoro::Task<bool> isFullScreen() override;
    QCoro::Task<void> setFullScreen(bool on) override;
    QCoro::Task<void> startDragging() override;
    QCoro::Task<void> startResizing(CaptionResizeEdge edge) override;
    QCoro::Task<void> setBadgeLabel(QString text) override;
    QCoro::Task<void> exitApp() override;
    std::optional<int> viewId() const override { return _viewId; }

private:
    class EventForwarder;
    struct State;
    std::shared_ptr<State> _state;
    std::optional<int> _viewId;
};

}  // namespace vantery
