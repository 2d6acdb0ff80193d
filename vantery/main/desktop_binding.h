#pragma once

namespace vantery {

class ProviderContainer;

// The app on the desktop around its window: the tray's state and status menu, notifications
// of new messages and work with their clicks and clearing, the badge on the tray and the
// launcher, the updater and quitting from the tray. Lives as long as `container`.
void startDesktopIntegration(ProviderContainer &container);

}  // namespace vantery
