#pragma once

// Plain reads and writes by id of the backend's schedule and holiday tables, each bounded by
// the request limits (30 s, and the next loss of connection).

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/schedule/data/schedule_table.h"

namespace vantery {
class PostgrestQuery;
class SupabaseClient;
}  // namespace vantery

namespace vantery::schedule {

class ScheduleRowsRemote {
public:
    virtual ~ScheduleRowsRemote() = default;
    // The row, none when there is none (or it is not visible).
    virtual QCoro::Task<std::optional<QJsonObject>> fetch(ScheduleTable table, QString id) = 0;
    // The inserted row as stored.
    virtual QCoro::Task<QJsonObject> insert(ScheduleTable table, QJsonObject row) = 0;
    // The updated row, none when no row changed.
    virtual QCoro::Task<std::optional<QJsonObject>> update(ScheduleTable table, QString id, QJsonObject patch) = 0;
    // True when a row was deleted.
    virtual QCoro::Task<bool> remove(ScheduleTable table, QString id) = 0;
};

class SupabaseScheduleRowsRemote final : public ScheduleRowsRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseScheduleRowsRemote(ClientReader client, RequestLimits limits);

    QCoro::Task<std::optional<QJsonObject>> fetch(ScheduleTable table, QString id) override;
    QCoro::Task<QJsonObject> insert(ScheduleTable table, QJsonObject row) override;
    QCoro::Task<std::optional<QJsonObject>> update(ScheduleTable table, QString id, QJsonObject patch) override;
    QCoro::Task<bool> remove(ScheduleTable table, QString id) override;

private:
    QCoro::Task<QJsonValue> bounded(ScheduleTable table, std::function<void(PostgrestQuery &)> build);

    ClientReader client_;
    RequestLimits limits_;
};

extern const Provider<std::shared_ptr<ScheduleRowsRemote>> scheduleRowsRemoteProvider;

}  // namespace vantery::schedule
