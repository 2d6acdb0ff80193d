#pragma once

namespace vantery {

class ProviderContainer;

// Starts the GIF services: the service settings (their key kept out of every log), the
// repository, the saved GIFs, the autoplay choice and the players, kept while the app runs.
void startGifServices(ProviderContainer &container);

}  // namespace vantery
