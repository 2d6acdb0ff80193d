#pragma once

// Loads conversation windows: most recently active first, at most four at a time, and one
// load per conversation shared by everyone who asks for it while it runs.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/async/in_flight.h"
#include "vantery/core/sync/api/sync_api.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::sync {

class ProjectScopeLoader;

// Loads running at once for one loadConversations call.
inline constexpr int kConversationWorkers = 4;

// Runs `action`; a failure is logged as "sync: <label> not loaded" and swallowed, unless it
// means access to the organisation was revoked, which is rethrown.
QCoro::Task<void> guardWork(QString label, QCoro::Task<void> action);

class ConversationLoader : public std::enable_shared_from_this<ConversationLoader> {
public:
    ConversationLoader(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SupabaseSyncApi> api,
                       std::shared_ptr<ProjectScopeLoader> projects, NowFn now = {});

    // Every id handled, a failing one logged and passed over; fails with the first error once
    // all are done (at once when access was revoked).
    QCoro::Task<void> loadConversations(QStringList ids, bool refresh = false);
    // The load in flight for the id, else a new one.
    QCoro::Task<void> loadConversation(QString id, bool refresh = false);
    // Conversation rows by id, stored with the current time.
    QCoro::Task<void> fetchConversations(QStringList ids);
    // Initiatives by id (their summaries), stored as initiatives.
    QCoro::Task<void> fetchInitiatives(QStringList ids);

    // Loads in flight (tests).
    int loadsInFlight() const { return int(_inFlight.count()); }

private:
    struct Pool;
    QCoro::Task<QStringList> byRecentActivity(QStringList ids);
    QCoro::Task<bool> worker(std::shared_ptr<Pool> pool);
    QCoro::Task<void> shared(QString id, bool refresh);
    QCoro::Task<bool> load(QString id, bool refresh);
    QCoro::Task<bool> isLoaded(QString id);
    QDateTime now() const;

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<SupabaseSyncApi> _api;
    std::shared_ptr<ProjectScopeLoader> _projects;
    NowFn _now;
    InFlight<QString, bool> _inFlight;
};

}  // namespace vantery::sync
