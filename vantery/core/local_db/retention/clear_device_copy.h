#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::local_db {

class FilesDatabase;
class OrgDatabase;

struct ClearReport {};

// Asks an organisation's sync engine to pull now, for `reason`. The app binds it to the sync
// engine; by default nothing is asked.
using PullNow = std::function<void(QString orgId, QString reason)>;
extern const Provider<PullNow> orgPullNowProvider;

// Empties an organisation's device copy of what came from the server; queued writes, drafts
// and the rows they need stay unless discarded too. The databases stay open.
class LocalDataClearer {
public:
    explicit LocalDataClearer(ProviderContainer &container) : _container(&container) {}

    // A caller that discards queued writes stops the organisation's outbox queue first and
    // starts it again afterwards, also on failure. Discarding also removes the queued upload
    // files of the signed-in user's copy.
    QCoro::Task<ClearReport> clearOrg(QString orgId, bool discardQueued = false);
    // The number of queued writes of the organisation.
    QCoro::Task<qint64> queuedCount(QString orgId);

private:
    ProviderContainer *_container;
};

QCoro::Task<ClearReport> clearDeviceCopy(bool discardQueued, FilesDatabase &filesDb, OrgDatabase &orgDb);

extern const Provider<std::shared_ptr<LocalDataClearer>> localDataClearerProvider;

}  // namespace vantery::local_db
