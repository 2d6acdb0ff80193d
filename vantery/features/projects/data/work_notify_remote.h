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
};

class SupabaseWorkNotifyRemote final : public WorkNotifyRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseWorkNotifyRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<QJsonObject> setProjectNotify(QString projectId, work::ProjectNotifyLevel level) override;

private:
    QCoro::Task<QJsonValue> send(std::function<void(class PostgrestQuery &)> build) const;
    ClientReader client_;
    RequestLimits limits_;
};

extern const Provider<std::shared_ptr<WorkNotifyRemote>> workNotifyRemoteProvider;

}  // namespace vantery::projects
