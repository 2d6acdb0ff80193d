#pragma once

// The signed-in user's profile with its organisation overrides, and the push preview
// setting. Every change goes to the backend; the profile is read again afterwards.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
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
    PushPreviewController(std::shared_ptr<ProfileRepository> repo, std::optional<QString> userId);
    // Shown at once; the old value returns when the write fails.
    QCoro::Task<void> set(PushPreview value);
    static QCoro::Task<void> load(QPointer<PushPreviewController> self);
    // What a notification may show: the setting once read, the most private form until then
    // (loading, or every read so far failed).
    PushPreview effective() const;
    // Reads the setting again: it changed on another device, or the app came to the front. A
    // failed read keeps what was known and is tried again, later each time.
    void refresh();
    // The change feed that calls `refresh`, kept while the controller lives.
    void keep(ProviderSubscription subscription) { _feed = std::move(subscription); }

private:
    std::shared_ptr<ProfileRepository> _repo;
    std::optional<QString> _userId;
    ProviderSubscription _feed;
    QTimer _retry;
    int _failures = 0;
    // Bumped by each write: a read begun before it is older than what the user just chose.
    quint64 _writes = 0;
    // Bumped by each read: reads overlap (the change feed, the front, a re-join, the retry), and
    // only the newest one's answer counts, however late an older one comes back.
    quint64 _reads = 0;
};

extern const Provider<std::shared_ptr<ProfileController>> profileControllerProvider;
extern const Provider<std::shared_ptr<PushPreviewController>> pushPreviewProvider;

}  // namespace vantery
