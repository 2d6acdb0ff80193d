#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/profiles/avatar_ref.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/widgets/avatars.h"

namespace vantery {

// The shared cache of signed picture links; the profiles feature implements it.
class AvatarLinks {
public:
    virtual ~AvatarLinks() = default;
    virtual std::optional<QString> peek(const AvatarRef &ref) const = 0;
    // The picture is known to be absent.
    virtual bool knownEmpty(const AvatarRef &ref) const = 0;
    virtual QCoro::Task<std::optional<QString>> resolve(AvatarRef ref) = 0;
};

// The open organisation's local file cache.
class AvatarFiles {
public:
    virtual ~AvatarFiles() = default;
    // The picture belongs to this cache (the open organisation's, or valid everywhere).
    virtual bool keeps(const AvatarRef &ref) const = 0;
    virtual QCoro::Task<QImage> load(AvatarRef ref) = 0;
};

// Downloads the picture behind a link.
class AvatarImages {
public:
    virtual ~AvatarImages() = default;
    virtual QCoro::Task<QImage> fetch(QString url) = 0;
};

// The app's downloader of pictures behind signed links; null where none is bound (initials stay).
extern const Provider<std::shared_ptr<AvatarImages>> avatarImagesProvider;
// The open organisation's file cache of avatar pictures; null without one (links are used).
extern const Provider<std::shared_ptr<AvatarFiles>> avatarFilesProvider;

struct AvatarServices {
    std::shared_ptr<AvatarLinks> links;
    std::shared_ptr<AvatarFiles> files;  // none while no organisation is open
    std::shared_ptr<AvatarImages> images;
};

// The avatar of anything with a picture reference: from the open organisation's file
// cache when it keeps the picture, else through a signed link. Every failure leaves the
// initials.
class RemoteAvatar : public InitialsAvatar {
    Q_OBJECT
public:
    RemoteAvatar(const QString &name, std::optional<AvatarRef> ref, std::optional<QString> colorKey, double radius,
                 bool square, AvatarServices services, QWidget *parent = nullptr);

    void setRef(std::optional<AvatarRef> ref);
    void setServices(AvatarServices services);
    std::optional<QString> shownUrl() const { return _url; }

private:
    void refresh();
    void resolve();
    void showUrl(const std::optional<QString> &url);
    static QCoro::Task<void> resolveInto(QPointer<RemoteAvatar> self, std::shared_ptr<AvatarLinks> links,
                                         AvatarRef ref);
    // Shows the picture once loaded, unless another one was asked for meanwhile.
    static QCoro::Task<void> showLoaded(QPointer<RemoteAvatar> self, QCoro::Task<QImage> loading);

    std::optional<AvatarRef> _ref;
    AvatarServices _services;
    std::optional<QString> _url;
    std::optional<AvatarRef> _pending;
    std::optional<AvatarRef> _resolved;
    bool _hasResolved = false;
    int _imageGeneration = 0;
};

// A member of an organisation: the profile's name, user id as colour key, an orgMember
// picture reference.
RemoteAvatar *makeMemberAvatar(const QString &orgId, const QString &userId, const QString &displayName,
                               std::optional<QString> avatarKey, double radius, AvatarServices services,
                               QWidget *parent);
// An organisation: its name, id as colour key, an org picture reference.
RemoteAvatar *makeOrgAvatar(const QString &orgId, const QString &name, std::optional<QString> avatarKey, double radius,
                            AvatarServices services, QWidget *parent);

}  // namespace vantery
