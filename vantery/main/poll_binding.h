#pragma once

// Keeps the cards awaiting the member computed while the app runs, so the conversation rows can
// mark them and the banner opens on a ready list.

namespace vantery {

class ProviderContainer;

void startPollServices(ProviderContainer &container);

}  // namespace vantery
