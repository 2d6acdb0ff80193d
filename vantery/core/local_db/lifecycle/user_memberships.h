#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"

namespace vantery::local_db {

class QueryWatch;
class UserDatabase;

// One reading of the user database's memberships and device settings.
struct OrgsOnDevice {
    QHash<QString, std::optional<qint64>> offlineMaxDays;  // one entry per membership
    bool keepOnDevice = true;
    std::optional<qint64> latestFetchedAt;
    bool hasNames = false;  // rows written only by recordMembership have no name
    friend bool operator==(const OrgsOnDevice &, const OrgsOnDevice &) = default;
};

// Every change of memberships or device_settings gives a new snapshot.
class OrgsOnDeviceWatch final : public Controller<AsyncValue<OrgsOnDevice>> {
    Q_OBJECT
public:
    explicit OrgsOnDeviceWatch(std::shared_ptr<UserDatabase> userDb);
    ~OrgsOnDeviceWatch() override;

Q_SIGNALS:
    void snapshot(const vantery::local_db::OrgsOnDevice &orgs);

private:
    std::shared_ptr<UserDatabase> _userDb;
    std::unique_ptr<QueryWatch> _watch;
};
std::unique_ptr<OrgsOnDeviceWatch> watchOrgsOnDevice(std::shared_ptr<UserDatabase> userDb);

// Records what the server confirmed of the user's membership of `orgId`; name, avatar,
// colour, order and last opening of an existing row stay.
QCoro::Task<void> recordMembership(UserDatabase &userDb, QString orgId, qint64 fetchedAtMicros,
                                   std::optional<qint64> offlineMaxDays, QString role);

// Applies an organisation's storage limit this device has just saved on the server, before any
// pull confirms it: the reconciler then keeps the organisation in memory (0 days) or on disk
// at once. Nothing changes without a membership row.
QCoro::Task<void> applyOfflineMaxDays(UserDatabase &userDb, QString orgId, std::optional<qint64> offlineMaxDays);

}  // namespace vantery::local_db
