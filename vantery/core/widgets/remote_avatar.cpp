/*
 * Shows a picture in place of initials, taken from the file cache or else through a link that may
 * have to be awaited. The constructor and both setters end in refresh(), which picks the source;
 * the link path runs through resolve() and showUrl(), and both paths finish in showLoaded(). The
 * coroutines can outlive the widget, so they hold it by QPointer and check after waiting that
 * their answer is still wanted: _pending guards links, _imageGeneration guards pictures.
 */
#include "vantery/core/widgets/remote_avatar.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::shared_ptr<AvatarImages>> avatarImagesProvider(QStringLiteral("avatarImagesProvider"),
                                                                  [](Ref &) { return std::shared_ptr<AvatarImages>(); });
const Provider<std::shared_ptr<AvatarFiles>> avatarFilesProvider(QStringLiteral("avatarFilesProvider"),
                                                                [](Ref &) { return std::shared_ptr<AvatarFiles>(); });

RemoteAvatar::RemoteAvatar(const QString &name, std::optional<AvatarRef> ref, std::optional<QString> colorKey,
                           double radius, bool square, AvatarServices services, QWidget *parent)
    : InitialsAvatar(name, radius, parent), _ref(std::move(ref)), _services(std::move(services)) {
    setColorKey(colorKey);
    setSquare(square);
    refresh();
}

void RemoteAvatar::setRef(std::optional<AvatarRef> ref) {
    _ref = std::move(ref);
    refresh();
}

void RemoteAvatar::setServices(AvatarServices services) {
    _services = std::move(services);
    refresh();
}

void RemoteAvatar::refresh() {
    if (_services.files && _ref && _ref->key && _services.files->keeps(*_ref)) {
        // Raising the counter first makes a picture still loading for the earlier reference fail
        // the check in showLoaded().
        ++_imageGeneration;
        setImage(QImage());
        if (!(_services.links && _services.links->knownEmpty(*_ref))) {
            showLoaded(QPointer<RemoteAvatar>(this), _services.files->load(*_ref));
        }
        return;
    }
    // _hasResolved tells "not resolved yet" from "resolved without a reference", since _resolved
    // is empty in both cases.
    if (!_hasResolved || _ref != _resolved) resolve();
}

void RemoteAvatar::resolve() {
    _hasResolved = true;
    _resolved = _ref;
    if (!_ref || !_ref->key || !_services.links) {
        _pending.reset();
        showUrl(std::nullopt);
        return;
    }
    // A link already at hand is shown within this call; a picture known to be absent passes
    // nullopt on and clears the old one without a request.
    const std::optional<QString> known = _services.links->peek(*_ref);
    if (!known && !_services.links->knownEmpty(*_ref)) {
        // Until the link comes, the picture shown before stays.
        _pending = _ref;
        resolveInto(QPointer<RemoteAvatar>(this), _services.links, *_ref);
        return;
    }
    _pending.reset();
    showUrl(known);
}

// The link cache is taken by shared pointer, so it lives through the wait even if the widget is
// destroyed meanwhile.
QCoro::Task<void> RemoteAvatar::resolveInto(QPointer<RemoteAvatar> self, std::shared_ptr<AvatarLinks> links,
                                            AvatarRef ref) {
    std::optional<QString> url;
    try {
        url = co_await links->resolve(ref);
    } catch (...) {
        // The initials stay.
        co_return;
    }
    // If "slow" is asked for and then "fast", _pending holds "fast" when the answer for "slow"
    // comes, so that answer is dropped.
    if (!self || self->_pending != ref) co_return;
    self->_pending.reset();
    self->showUrl(url);
}

void RemoteAvatar::showUrl(const std::optional<QString> &url) {
    // The same link again keeps the picture on show instead of blanking and downloading it once
    // more.
    if (url == _url) return;
    _url = url;
    ++_imageGeneration;
    setImage(QImage());
    if (url && _services.images) {
        showLoaded(QPointer<RemoteAvatar>(this), _services.images->fetch(*url));
    }
}

QCoro::Task<void> RemoteAvatar::showLoaded(QPointer<RemoteAvatar> self, QCoro::Task<QImage> loading) {
    // Read before the first wait, so it is the number the caller has just raised; reading it after
    // the wait would let every late picture through.
    const int generation = self->_imageGeneration;
    QImage image;
    try {
        image = co_await std::move(loading);
    } catch (...) {
        // The initials stay.
        co_return;
    }
    if (self && self->_imageGeneration == generation) self->setImage(image);
}

RemoteAvatar *makeMemberAvatar(const QString &orgId, const QString &userId, const QString &displayName,
                               std::optional<QString> avatarKey, double radius, AvatarServices services,
                               QWidget *parent) {
    return new RemoteAvatar(displayName, AvatarRef{QStringLiteral("orgMember"), orgId, userId, std::move(avatarKey)},
                            userId, radius, false, std::move(services), parent);
}

RemoteAvatar *makeOrgAvatar(const QString &orgId, const QString &name, std::optional<QString> avatarKey, double radius,
                            AvatarServices services, QWidget *parent) {
    return new RemoteAvatar(name, AvatarRef{QStringLiteral("org"), orgId, QString(), std::move(avatarKey)}, orgId,
                            radius, false, std::move(services), parent);
}

}  // namespace vantery
