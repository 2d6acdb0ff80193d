#pragma once

class QWidget;

namespace vantery {

class ProviderContainer;

// The full-screen item routes.
void registerWorkItemScreens();
// The card host over the shell's screens: every item opened inside them shows as a card when
// the area is at least 840 wide.
void installItemCardHost(ProviderContainer &container, QWidget *owner);

}  // namespace vantery
