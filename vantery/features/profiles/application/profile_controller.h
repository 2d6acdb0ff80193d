#pragma once

// The signed-in user's profile with its organisation overrides, and the push preview
// setting. Every change goes to the backend; the profile is read again afterwards.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/profiles/domain/avatar_target.h"
#include "vantery/core/models/profiles/profile_models.h"

namespace vantery {

class ProfileRepository;

class ProfileController : public Controller<AsyncValue<ProfileState>> {
    Q_OBJECT
public:
    static constexpr qint64 kMaxAvatarBytes = 2'097'152;

    ProfileController(ProviderContainer *container, std::optional<QString> userId, QStringList orgIds);

    QCoro::Task<void> saveName(QString name);
    QCoro::Task<void> saveOrgName(QString orgId, std::optional<QString> name);
    QCoro::Task<void> uploadAvatar(QByteArray bytes, QString contentType, std::optional<QString> orgId);
    QCoro::Task<void> removeAvatar(std::optional<QString> orgId = std::nullopt);

    // Completes when the first load has ended.
    QCoro::Task<void> loaded();
    static QCoro::Task<void> load(QPointer<ProfileController> self);

Q_SIGNALS:
    void settled();

private:
    QCoro::Task<void> change(std::function<QCoro::Task<void>()> write, QStringList affected, bool evict,
                             std::optional<QString> evictOrgId);
    QStringList membershipOrgIds() const;

    ProviderContainer *_container;
    std::optional<QString> _userId;
    QStringList _orgIds;  // the current organisation first, then the other memberships
};

class PushPreviewController : public Controller<AsyncValue<PushPreview>> {
    Q_OBJECT
public:
    PushPreviewController(std::shared_ptr<ProfileRepository> repo, std::optional<QString> userId)
        : Controller(userId ? AsyncValue<PushPreview>::loading() : AsyncValue<PushPreview>::data(PushPreview::full)),
          _repo(std::move(repo)),
          _userId(std::move(userId)) {}
    // Shown at once; the old value returns when the write fails.
    QCoro::Task<void> set(PushPreview value);
    static QCoro::Task<void> load(QPointer<PushPreviewController> self);

private:
    std::shared_ptr<ProfileRepository> _repo;
    std::optional<QString> _userId;
};

extern const Provider<std::shared_ptr<ProfileController>> profileControllerProvider;
extern const Provider<std::shared_ptr<PushPreviewController>> pushPreviewProvider;

}  // namespace vantery
