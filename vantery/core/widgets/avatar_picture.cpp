/*
 * Asks the sources in turn and stops at the first answer: a known absence, a kept file, then a
 * download through a link already at hand or resolved now.
 */
#include "vantery/core/widgets/avatar_picture.h"

namespace vantery {

// Taken by value, so that the coroutine owns both across its suspensions.
QCoro::Task<QImage> loadAvatarPicture(AvatarServices services, AvatarRef ref) {
    if (!ref.key) co_return QImage();
    if (services.links && services.links->knownEmpty(ref)) co_return QImage();
    if (services.files && services.files->keeps(ref)) {
        auto loading = services.files->load(ref);
        QImage image = co_await std::move(loading);
        co_return image;
    }
    if (!services.links || !services.images) co_return QImage();
    std::optional<QString> url = services.links->peek(ref);
    if (!url) {
        auto resolving = services.links->resolve(ref);
        url = co_await std::move(resolving);
    }
    if (!url) co_return QImage();
    auto fetching = services.images->fetch(*url);
    QImage image = co_await std::move(fetching);
    co_return image;
}

}  // namespace vantery
