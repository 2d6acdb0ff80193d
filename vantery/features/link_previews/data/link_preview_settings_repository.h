#pragma once

// Where the link preview switches and the blocked domains live on the backend.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "vantery/features/link_previews/domain/link_preview_settings.h"

namespace vantery {

class SupabaseClient;

class LinkPreviewSettingsRepository {
public:
    virtual ~LinkPreviewSettingsRepository() = default;
    virtual QCoro::Task<bool> fetchShow(QString userId) = 0;
    virtual QCoro::Task<void> setShow(QString userId, bool value) = 0;
    virtual QCoro::Task<link_previews::OrgLinkPreviewSettings> fetchOrg(QString orgId) = 0;
    virtual QCoro::Task<void> setOrgEnabled(QString orgId, bool value) = 0;
    virtual QCoro::Task<void> setOrgEmbedsEnabled(QString orgId, bool value) = 0;
    // The list as the backend saved it.
    virtual QCoro::Task<QStringList> setBlocklist(QString orgId, QStringList domains) = 0;
};

// Failures are raised as AppException; an organisation update that comes back without a row
// is "forbidden", an invalid domain "invalid_blocked_domain".
class SupabaseLinkPreviewSettingsRepository final : public LinkPreviewSettingsRepository {
public:
    explicit SupabaseLinkPreviewSettingsRepository(SupabaseClient *client) : _client(client) {}

    QCoro::Task<bool> fetchShow(QString userId) override;
    // An upsert: a user without a settings row gets one, so the change is never silently lost.
    QCoro::Task<void> setShow(QString userId, bool value) override;
    QCoro::Task<link_previews::OrgLinkPreviewSettings> fetchOrg(QString orgId) override;
    QCoro::Task<void> setOrgEnabled(QString orgId, bool value) override;
    QCoro::Task<void> setOrgEmbedsEnabled(QString orgId, bool value) override;
    QCoro::Task<QStringList> setBlocklist(QString orgId, QStringList domains) override;

private:
    QCoro::Task<void> updateOrg(QString orgId, QJsonObject values);
    SupabaseClient *_client;
};

}  // namespace vantery
