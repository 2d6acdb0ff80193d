#include "vantery/main/video_binding.h"

#include "packages/video_tools/video_compression.h"
#include "packages/video_tools/video_tools_platform.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/data/video_inspector.h"

namespace vantery {

std::vector<ProviderOverride> videoBindingOverrides() {
    return {
        videoToolsProvider.overrideWith([](Ref &) -> std::shared_ptr<const video_tools::VideoTools> {
            // Temporary videos hold the user's plaintext: only the outbox's private folder
            // (0700, owned by the user) takes them.
            return std::make_shared<const video_tools::VideoTools>(video_tools::VideoToolsPlatform::instance(),
                                                                   [] { return outbox::outboxPrivateTempDir(); });
        }),
        videoInspectorProvider.overrideWith([](Ref &ref) -> std::shared_ptr<VideoInspector> {
            return std::make_shared<files::PlatformVideoInspector>(ref.watch(videoToolsProvider));
        }),
    };
}

}  // namespace vantery
