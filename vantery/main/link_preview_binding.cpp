/*
 * Listens to the link preview setting with an empty callback and leaves the subscription with the
 * container, so the controller stays built even when no screen shows it.
 */
#include "vantery/main/link_preview_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

void startLinkPreviews(ProviderContainer &container) {
    holdWhileContainerLives(container, container.listen<std::shared_ptr<ShowLinkPreviewsController>>(
                                           showLinkPreviewsProvider, [](const auto &) {}));
}

}  // namespace vantery
