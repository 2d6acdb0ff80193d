#pragma once

class QWidget;

namespace vantery {

class ProviderContainer;

// The full-screen item routes.
void registerWorkItemScreens();
// A card host over `owner`: every item opened inside it shows as a card when the window is at
// least 840 wide. The shell's host is the root; one installed inside it (the search results, the
// conversation page) hands its opens to the shell's. `coverWindow` lets the cards opened there
// cover the whole window (the conversation page's).
void installItemCardHost(ProviderContainer &container, QWidget *owner, bool coverWindow = false);

}  // namespace vantery
