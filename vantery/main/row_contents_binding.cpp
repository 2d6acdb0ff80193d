#include "vantery/main/row_contents_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/presentation/gif_row_content.h"
#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"
#include "vantery/features/polls/presentation/poll_row_content.h"

namespace vantery {

std::vector<ProviderOverride> rowContentsBindingOverrides() {
    return {timeline::rowContentFactoryProvider.overrideWith([](Ref &) {
        return timeline::RowContentFactory([](ProviderContainer &container) {
            std::shared_ptr<gifs::GifPlayers> players;
            try {
                players = container.read(gifs::gifPlayersProvider);
            } catch (...) {
                // Without players GIFs show their placeholder colour; the rest still shows.
            }
            return timeline::RowContentSources{
                std::make_shared<timeline::LinkPreviewRowContents>(container),
                std::make_shared<gifs::GifRowContents>(&container, players),
                std::make_shared<polls::PollRowContents>(container),
            };
        });
    })};
}

}  // namespace vantery
