#pragma once

// Every change an owner or admin makes to an organisation: straight to the backend, never
// queued. Each failure leaves through mapOrgAdminError, so screens show one text per cause.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/invites/domain/org_invite.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/orgs/application/org_offline_policy.h"

namespace vantery {

class SupabaseClient;

// The reply of invite-create and invite-resend.
struct IssuedInvite {
    QString inviteId;
    QString email;

    // Throws std::invalid_argument when a key the reply must carry is missing or malformed.
    static IssuedInvite fromJson(const QJsonObject &json);
};

class OrgAdminRepository {
public:
    virtual ~OrgAdminRepository() = default;
    virtual QCoro::Task<QList<OrgInvite>> fetchOpenInvites(QString orgId) = 0;
    virtual QCoro::Task<IssuedInvite> createInvite(QString orgId, QString email, int hours, AppLanguage language,
                                                   OrgRole role) = 0;
    virtual QCoro::Task<IssuedInvite> resendInvite(QString id, std::optional<AppLanguage> language) = 0;
    virtual QCoro::Task<void> revokeInvite(QString id) = 0;
    virtual QCoro::Task<void> setActive(QString orgId, QString userId, bool active) = 0;
    virtual QCoro::Task<void> setRole(QString orgId, QString userId, OrgRole role) = 0;
    virtual QCoro::Task<void> renameOrg(QString orgId, QString name) = 0;
    // The first returned row ("id, theme_color, updated_at").
    virtual QCoro::Task<QJsonObject> setThemeColor(QString orgId, std::optional<QString> color) = 0;
    virtual QCoro::Task<std::optional<int>> fetchOfflineMaxDays(QString orgId) = 0;
    virtual QCoro::Task<void> setOfflineMaxDays(QString orgId, std::optional<int> days) = 0;
    virtual QCoro::Task<void> leaveOrg(QString orgId) = 0;
};

class SupabaseOrgAdminRepository final : public OrgAdminRepository {
public:
    static constexpr int kResendHours = 168;

    SupabaseOrgAdminRepository(SupabaseClient *client, NowFn now) : _client(client), _now(std::move(now)) {}

    QCoro::Task<QList<OrgInvite>> fetchOpenInvites(QString orgId) override;
    QCoro::Task<IssuedInvite> createInvite(QString orgId, QString email, int hours, AppLanguage language,
                                           OrgRole role) override;
    QCoro::Task<IssuedInvite> resendInvite(QString id, std::optional<AppLanguage> language) override;
    QCoro::Task<void> revokeInvite(QString id) override;
    QCoro::Task<void> setActive(QString orgId, QString userId, bool active) override;
    QCoro::Task<void> setRole(QString orgId, QString userId, OrgRole role) override;
    QCoro::Task<void> renameOrg(QString orgId, QString name) override;
    QCoro::Task<QJsonObject> setThemeColor(QString orgId, std::optional<QString> color) override;
    QCoro::Task<std::optional<int>> fetchOfflineMaxDays(QString orgId) override;
    QCoro::Task<void> setOfflineMaxDays(QString orgId, std::optional<int> days) override;
    QCoro::Task<void> leaveOrg(QString orgId) override;

private:
    SupabaseClient *_client;
    NowFn _now;
};

// The app error of any failure of an administration call.
AppException mapOrgAdminError(const std::exception_ptr &error);

// The fixed errors of the local checks.
AppException orgNameInvalidError();
AppException themeColorInvalidError();
AppException orgPictureTooLargeError();

extern const Provider<std::shared_ptr<OrgAdminRepository>> orgAdminRepositoryProvider;

}  // namespace vantery
