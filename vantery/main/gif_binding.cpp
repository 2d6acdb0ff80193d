/*
 * Brings up the GIF feature at start-up: the settings are read first, then the services are
 * listened to and their subscriptions left with the container.
 */
#include "vantery/main/gif_binding.h"

#include "vantery/main/local_store_binding.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"

namespace vantery {

void startGifServices(ProviderContainer &container) {
    using namespace gifs;
    // A plain read builds the settings before the services below and leaves no subscription
    // behind; the returned value is not needed here.
    container.read(gifServiceConfigProvider);
    auto ignore = [](const auto &) {};
    holdWhileContainerLives(container, container.listen<std::shared_ptr<GifRepository>>(gifRepositoryProvider, ignore));
    holdWhileContainerLives(container,
                            container.listen<std::shared_ptr<SavedGifsController>>(savedGifsProvider, ignore));
    holdWhileContainerLives(container,
                            container.listen<std::shared_ptr<GifAutoplayController>>(gifAutoplayProvider, ignore));
    holdWhileContainerLives(container, container.listen<std::shared_ptr<GifPlayers>>(gifPlayersProvider, ignore));
    // Availability is a bare bool, held like the services so that it stays computed between the
    // screens that ask for it.
    holdWhileContainerLives(container, container.listen<bool>(gifsAvailableProvider, ignore));
}

}  // namespace vantery
