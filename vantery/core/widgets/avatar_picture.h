#pragma once

#include <QCoroTask>
#include <QtGui/QImage>

#include "vantery/core/widgets/remote_avatar.h"

namespace vantery {

// The picture behind `ref` through the same sources as RemoteAvatar, for painted rows that
// show an avatar without a widget of their own: the open organisation's file cache when it
// keeps the picture, else the signed link's download. A null image when there is none;
// failures throw, and the row keeps its initials.
QCoro::Task<QImage> loadAvatarPicture(AvatarServices services, AvatarRef ref);

}  // namespace vantery
