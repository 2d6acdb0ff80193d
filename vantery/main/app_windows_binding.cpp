/*
 * Opens call windows through the desktop's window registry, or through the calls feature's own
 * desktop windows when the registry is of another type. The override hands AppCallWindows the
 * registry and a content factory; open() makes a registry window, wraps it in an AppCallWindow,
 * fills it with the call and raises it. The wrapper keeps its handle until destroy(), after which
 * its methods do nothing. Apart from this, traceAppWindows writes out the registry's state at each
 * change when tracing is switched on.
 */
#include "vantery/main/app_windows_binding.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtWidgets/QWidget>

#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/features/calls/presentation/call_popout_window.h"
#include "vantery/features/desktop/application/app_windowing.h"

namespace vantery {

namespace {

constexpr char kTrace[] = "VANTERY_WINDOWS_TRACE";

class AppCallWindow final : public calls::CallWindow {
public:
    AppCallWindow(std::shared_ptr<DesktopAppWindows> windows, std::shared_ptr<AppWindowHandle> window,
                  calls::CallWindowContent content)
        : _windows(std::move(windows)), _window(std::move(window)), _content(std::move(content)) {}
    // Dropping the object closes its window, so an owner need not call destroy() first; after an
    // earlier destroy() this does nothing.
    ~AppCallWindow() override { destroy(); }

    // Zero stands for a window that has been destroyed.
    qint64 viewId() const override { return _window ? _window->viewId() : 0; }
    void activate() override {
        if (!_window) return;
        auto raising = _window->activate();
        Q_UNUSED(raising);
    }
    void setTitle(const QString &title) override {
        if (_window) _window->setTitle(title);
    }
    // Each call builds new content from the factory and anchors it to this same window, so one
    // window can go from one call to another.
    void showCall(const QString &callId, bool answer) override {
        if (!_window || !_content) return;
        _windows->anchor(nullptr, {AppWindowContent{_window, _content(callId, answer)}});
    }
    void destroy() override {
        if (!_window) return;
        // The handle leaves the member before the close: if closing leads back here, the second
        // call finds it empty and returns. The local copy keeps the handle alive until close() is
        // done.
        const std::shared_ptr<AppWindowHandle> window = std::move(_window);
        _windows->close(window);
    }

private:
    std::shared_ptr<DesktopAppWindows> _windows;
    std::shared_ptr<AppWindowHandle> _window;
    calls::CallWindowContent _content;
};

class AppCallWindows final : public calls::CallWindows {
public:
    AppCallWindows(std::shared_ptr<DesktopAppWindows> windows, calls::CallWindowContent content)
        : _windows(std::move(windows)), _content(std::move(content)) {}
    bool isAvailable() const override { return _content && _windows && _windows->isAvailable(); }
    std::unique_ptr<calls::CallWindow> open(const calls::CallWindowRequest &request) override {
        if (!isAvailable()) return nullptr;
        // The close request goes straight to the caller's callback; this class does not close the
        // window by itself when the user asks.
        std::shared_ptr<AppWindowHandle> window =
            _windows->open({request.title, request.size, request.minimumSize}, request.onCloseRequest);
        if (!window) return nullptr;
        auto call = std::make_unique<AppCallWindow>(_windows, window, _content);
        // Content first, then the raising, so the window does not come forward empty.
        call->showCall(request.callId, request.answer);
        call->activate();
        return call;
    }

private:
    std::shared_ptr<DesktopAppWindows> _windows;
    calls::CallWindowContent _content;
};

}  // namespace

std::vector<ProviderOverride> appWindowsBindingOverrides() {
    return {
        calls::callWindowsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<calls::CallWindows> {
            // The cast gives null both for a missing registry and for one of another kind, and
            // either way the fallback below is used.
            auto windows = std::dynamic_pointer_cast<DesktopAppWindows>(ref.watch(appWindowsProvider));
            calls::CallWindowContent content = ref.watch(calls::callWindowContentProvider);
            if (!windows) return calls::createDesktopCallWindows(std::move(content));
            return std::make_shared<AppCallWindows>(std::move(windows), std::move(content));
        }),
    };
}

void traceAppWindows(ProviderContainer &container) {
    // A variable that is set but empty counts as off, just as an unset one does.
    if (qEnvironmentVariableIsEmpty(kTrace)) return;
    auto windows = std::dynamic_pointer_cast<DesktopAppWindows>(container.read(appWindowsProvider));
    if (!windows) return;
    // The connection belongs to the registry, so a shared pointer in its callback would make the
    // registry keep itself alive.
    std::weak_ptr<DesktopAppWindows> weak = windows;
    QObject::connect(windows.get(), &AppWindows::windowsChanged, windows.get(), [weak] {
        const auto registry = weak.lock();
        if (!registry) return;
        QJsonArray open;
        for (const auto &w : registry->windows()) {
            // A window whose widget cannot be found is still listed, with a null title string in
            // place of its own.
            QWidget *widget = appWindowWithViewId(w->viewId());
            open.append(QJsonObject{{QStringLiteral("viewId"), w->viewId()},
                                    {QStringLiteral("minimized"), w->isMinimized()},
                                    {QStringLiteral("title"), widget ? widget->windowTitle() : QString()}});
        }
        // With no focused window the trace carries "focused": null, which differs from any view
        // id.
        const std::optional<qint64> focused = registry->focusedViewId();
        traceLine(kTrace, QStringLiteral("windows"),
                  QJsonObject{{QStringLiteral("open"), open},
                              {QStringLiteral("focused"), focused ? QJsonValue(*focused) : QJsonValue()}});
    });
}

}  // namespace vantery
