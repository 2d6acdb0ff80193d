#pragma once

// The member's per-project work notification level at the backend.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <functional>
#include <memory>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::projects {

class WorkNotifyRemote {
public:
    virtual ~WorkNotifyRemote() = default;
    // The stored settings row: an update of the member's row, else a new row, and when another
    // device made the row meanwhile (23505), the update again.
    virtual QCoro::Task<QJsonObject> setProjectNotify(QString projectId, work::ProjectNotifyLevel level) = 0;
    // The member's stored work_notify object of user_settings; an empty one without a row.
    virtual QCoro::Task<QJsonObject> fetchPrefs() = 0;
    // Stores work_notify: an update of the member's row, else a new row (a user without one
    // would otherwise see the switch saved while nothing was stored).
    virtual QCoro::Task<void> savePrefs(QJsonObject workNotify) = 0;
};

class SupabaseWorkNotifyRemote final : public WorkNotifyRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseWorkNotifyRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<QJsonObject> setProjectNotify(QString projectId, work::ProjectNotifyLevel level) override;
    QCoro::Task<QJsonObject> fetchPrefs() override;
    QCoro::Task<void> savePrefs(QJsonObject workNotify) override;

private:
    QCoro::Task<QJsonValue> send(std::function<void(class PostgrestQuery &)> build) const;
    QCoro::Task<QJsonValue> sendTo(QString table, std::function<void(class PostgrestQuery &)> build) const;
    QString me() const;
    ClientReader client_;
    RequestLimits limits_;
};

extern const Provider<std::shared_ptr<WorkNotifyRemote>> workNotifyRemoteProvider;

}  // namespace vantery::projects
