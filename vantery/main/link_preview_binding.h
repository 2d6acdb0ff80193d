#pragma once

namespace vantery {

class ProviderContainer;

// Keeps the user's "show link previews" alive for the app's life, so it shows the remembered
// value at once and refreshes from the backend whenever the signed-in user changes.
void startLinkPreviews(ProviderContainer &container);

}  // namespace vantery
