#include "vantery/features/remote_control/application/remote_control_overlay.h"

namespace vantery {

// The no-op hot key has an empty label, so with it the fixed text is shown.
QString remoteControlChord(const RevokeHotkey &hotkey) {
    const QString label = hotkey.chordLabel();
    return label.isEmpty() ? QStringLiteral("Ctrl+Alt+Super+X") : label;
}

const Provider<std::shared_ptr<RemoteControlOverlay>> remoteControlOverlayProvider(
    QStringLiteral("remoteControlOverlayProvider"),
    [](Ref &) -> std::shared_ptr<RemoteControlOverlay> { return std::make_shared<NoopRemoteControlOverlay>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<RevokeHotkey>> revokeHotkeyProvider(
    QStringLiteral("revokeHotkeyProvider"),
    [](Ref &) -> std::shared_ptr<RevokeHotkey> { return std::make_shared<NoopRevokeHotkey>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<RemoteControlTray>> remoteControlTrayProvider(
    QStringLiteral("remoteControlTrayProvider"), [](Ref &) { return std::make_shared<RemoteControlTray>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
