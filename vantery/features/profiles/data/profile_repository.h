#pragma once

// The user's global profile, per-organisation overrides and push preview on the backend.

#include <QCoroTask>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/models/profiles/profile_models.h"

namespace vantery {

class SupabaseClient;

class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;
    virtual QCoro::Task<MyProfile> fetchMyProfile(QString userId) = 0;
    virtual QCoro::Task<OrgOverride> fetchOrgOverride(QString orgId, QString userId) = 0;
    virtual QCoro::Task<void> updateDisplayName(QString userId, QString name) = 0;
    // A name that is none or blank after trimming stores null (the global name shows again).
    virtual QCoro::Task<void> setOrgDisplayName(QString orgId, QString userId, std::optional<QString> name) = 0;
    virtual QCoro::Task<PushPreview> fetchPushPreview(QString userId) = 0;
    // Updates only: without a settings row nothing changes.
    virtual QCoro::Task<void> setPushPreview(QString userId, PushPreview value) = 0;
};

class SupabaseProfileRepository final : public ProfileRepository {
public:
    explicit SupabaseProfileRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<MyProfile> fetchMyProfile(QString userId) override;
    QCoro::Task<OrgOverride> fetchOrgOverride(QString orgId, QString userId) override;
    QCoro::Task<void> updateDisplayName(QString userId, QString name) override;
    QCoro::Task<void> setOrgDisplayName(QString orgId, QString userId, std::optional<QString> name) override;
    QCoro::Task<PushPreview> fetchPushPreview(QString userId) override;
    QCoro::Task<void> setPushPreview(QString userId, PushPreview value) override;

private:
    SupabaseClient *_client;
};

// A check-constraint violation (23514) of a name is the name-length text; anything else goes
// through AppException::from.
AppException mapProfileError(std::exception_ptr error);

extern const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider;

}  // namespace vantery
