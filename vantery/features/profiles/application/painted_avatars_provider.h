#pragma once

#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/core/widgets/painted_avatars.h"

namespace vantery {

// The pictures of painted rows for the current user and open organisation: the organisation's
// file cache, else the signed links, as every avatar widget takes them.
extern const Provider<std::shared_ptr<PaintedAvatars>> paintedAvatarsProvider;

// The same sources for an avatar widget (RemoteAvatar) made now.
AvatarServices avatarServicesOf(ProviderContainer &container);

}  // namespace vantery
