#pragma once

#include <QCoroTask>

namespace vantery {

class BuiltServices;
class ProviderContainer;

// The app on the desktop around its window: the tray's state and status menu, notifications
// of new messages and work with their clicks and clearing, the badge on the tray and the
// launcher, the updater and quitting from the tray. Lives as long as `container`.
void startDesktopIntegration(ProviderContainer &container);

// Every call this device is in is left at the service, all at once: a step of every ending.
QCoro::Task<void> leaveThisDevicesCalls(BuiltServices c);

}  // namespace vantery
