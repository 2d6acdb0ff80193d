/*
 * Wires the focus objects together as providers: an app-wide focus over the main window's
 * visibility and the extra-window registry, and a focus per window key that takes the app-wide one
 * as its parent. The focus objects are handed raw pointers, so each dispose callback captures the
 * shared pointers behind them and keeps them alive until dispose() has run.
 */
#include "vantery/core/focus/focus_providers.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::shared_ptr<WindowVisibility>> windowVisibilityProvider(
    QStringLiteral("windowVisibilityProvider"), [](Ref &) { return std::shared_ptr<WindowVisibility>(); });

const Provider<std::shared_ptr<AppWindows>> appWindowsProvider(
    QStringLiteral("appWindowsProvider"),
    [](Ref &) -> std::shared_ptr<AppWindows> { return std::make_shared<AppWindowRegistry>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AppFocus>> appFocusProvider(QStringLiteral("appFocusProvider"), [](Ref &ref) {
    const auto main = ref.watch(windowVisibilityProvider);
    const auto windows = ref.watch(appWindowsProvider);
    auto any = std::make_shared<AnyWindowVisibility>(main.get(), windows.get());
    auto focus = std::make_shared<LifecycleAppFocus>(any.get());
    // The focus keeps what it follows alive; all of it goes with the provider.
    ref.onDispose([focus, any, main, windows] { focus->dispose(); });
    return std::shared_ptr<AppFocus>(focus);
});

const ProviderFamily<std::shared_ptr<AppFocus>, QString> windowFocusProvider(
    QStringLiteral("windowFocusProvider"), [](Ref &ref, const QString &key) {
        // The cast is unchecked: whatever appFocusProvider yields, an override included, must be a
        // LifecycleAppFocus.
        const auto parent = std::static_pointer_cast<LifecycleAppFocus>(ref.watch(appFocusProvider));
        const auto windows = ref.watch(appWindowsProvider);
        const auto main = ref.watch(windowVisibilityProvider);
        // Keys should come from windowFocusKey, as toLongLong turns text that is no number into 0.
        // View id 7 becomes "7" and is read back as 7.
        const std::optional<qint64> viewId = key.isEmpty() ? std::nullopt : std::optional<qint64>(key.toLongLong());
        auto focus = std::make_shared<WindowAppFocus>(parent.get(), windows.get(), main.get(), viewId);
        ref.onDispose([focus, parent, windows, main] { focus->dispose(); });
        return std::shared_ptr<AppFocus>(focus);
    });

QString windowFocusKey(std::optional<qint64> viewId) { return viewId ? QString::number(*viewId) : QString(); }

}  // namespace vantery
