#pragma once

#include <QtCore/QStringList>

namespace vantery {

class ProviderContainer;

// The hooks through which the app plugs into its services and that have no default worth
// running on: the signed-in user and current organisation of the store, the sign-out
// registrar and the wipe's companions, the sync engine's realtime feeds and two-factor check,
// and what the account screens show of the organisations and of sign-up,
// and the member card's way to a direct conversation.
// Gives the names of those `container` leaves at their defaults.
QStringList unboundAppHooks(const ProviderContainer &container);

// Logs the unbound hooks; a debug build stops there, so a composition that forgets one
// never runs as if it did not matter.
void requireAppHooks(const ProviderContainer &container);

}  // namespace vantery
