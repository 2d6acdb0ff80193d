#include "vantery/main/row_contents_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/files/presentation/avatar_pictures.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/presentation/gif_row_content.h"
#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"
#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"
#include "vantery/features/messages/presentation/timeline/timeline_media.h"
#include "vantery/features/polls/presentation/poll_row_content.h"
#include "vantery/features/threads/presentation/thread_summary_row.h"
#ifdef VANTERY_HAVE_EMBEDS
#include "vantery/features/link_previews/embed/inline_embed.h"
#endif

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
            auto previews = std::make_shared<timeline::LinkPreviewRowContents>(container);
#ifdef VANTERY_HAVE_EMBEDS
            // A card's video or post plays in its card, on the web engine.
            ProviderContainer *c = &container;
            previews->setEmbedFactory(
                [c](QWidget *parent, const link_previews::EmbedTarget &target, const LinkPreview &preview) -> QWidget * {
                    InlineEmbed::Options options;
                    options.source = QUrl(preview.url);
                    auto *embed = new InlineEmbed(*c, target, options, parent);
                    embed->load();
                    return embed;
                });
#endif
            return timeline::RowContentSources{
                previews,
                std::make_shared<gifs::GifRowContents>(&container, players),
                std::make_shared<polls::PollRowContents>(container),
                std::make_shared<threads::ThreadSummaryRows>(container),
                std::make_shared<timeline::AttachmentRowContents>(&container),
            };
        });
    }),
            // The pictures of photos and videos in every list: the files feature's cache.
            timeline::timelineMediaFactoryProvider.overrideWith([](Ref &) {
                return timeline::TimelineMediaFactory(
                    [](ProviderContainer &container) -> std::shared_ptr<const TimelineMediaSource> {
                        return std::make_shared<timeline::AppTimelineMedia>(&container);
                    });
            }),
            // Remote avatars: the pictures behind their signed links.
            avatarImagesProvider.overrideWith([](Ref &ref) -> std::shared_ptr<AvatarImages> {
                return std::make_shared<files::DownloadedAvatarImages>(ref.watch(fileDownloadsProvider));
            })};
}

}  // namespace vantery
