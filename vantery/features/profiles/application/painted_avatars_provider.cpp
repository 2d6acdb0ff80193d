/*
 * Gathers the link cache, image and file sources into one AvatarServices, either for a shared
 * PaintedAvatars or for a single caller.
 */
#include "vantery/features/profiles/application/painted_avatars_provider.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"

namespace vantery {

const Provider<std::shared_ptr<PaintedAvatars>> paintedAvatarsProvider(QStringLiteral("paintedAvatarsProvider"), [](Ref &ref) {
    AvatarServices services;
    services.links = ref.watch(avatarUrlCacheProvider);
    services.images = ref.watch(avatarImagesProvider);
    services.files = ref.watch(avatarFilesProvider);
    return std::make_shared<PaintedAvatars>(std::move(services));
});

// Uses read where the provider above uses watch: the caller gets the sources as they are now and
// is not tied to later changes of them.
AvatarServices avatarServicesOf(ProviderContainer &container) {
    AvatarServices services;
    services.links = container.read(avatarUrlCacheProvider);
    services.images = container.read(avatarImagesProvider);
    services.files = container.read(avatarFilesProvider);
    return services;
}

}  // namespace vantery
