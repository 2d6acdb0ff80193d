#pragma once

// Builds or rebuilds an organisation's local copy from server snapshots: the org-wide
// snapshot reconciled with what is stored, the org work scope, the membership of the first
// pull page, a fresh window of every relevant conversation, and the pull cursor written last,
// so that a rebuild that fails leaves the sync state as it was.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/snapshot/snapshot.h"
#include "vantery/core/sync/pull/membership.h"
#include "vantery/core/sync/pull/pull_round.h"

namespace vantery::local_db {
class OrgDatabase;
class UserDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

class ConversationLoader;
class ProjectScopeLoader;

class OrgLoader : public std::enable_shared_from_this<OrgLoader> {
public:
    OrgLoader(std::shared_ptr<SupabaseSyncApi> api, std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
              std::shared_ptr<ProjectScopeLoader> projects, PurgeConversation purge,
              std::shared_ptr<local_db::UserDatabase> userDb, QString userId, NowFn now = {},
              AfterPurge afterPurge = {});

    QCoro::Task<void> rebuild(QString cursor, std::optional<SyncMembership> membership, SeenReadStates seen);
    // The org snapshot stored; the conversations it shows the user in.
    QCoro::Task<QSet<QString>> loadOrgScope();

    // Conversation windows and the small fetches.
    QCoro::Task<void> loadConversations(QStringList ids, bool refresh = false);
    QCoro::Task<void> loadConversation(QString id, bool refresh = false);
    QCoro::Task<void> fetchConversations(QStringList ids);
    QCoro::Task<void> fetchInitiatives(QStringList ids);

    const std::shared_ptr<ConversationLoader> &conversations() const { return _conversations; }

private:
    // Returns the conversations purged.
    QCoro::Task<QStringList> deleteMissing(local_db::Transaction &tx, const Snapshot &snapshot, qint64 cutoffMicros);
    QCoro::Task<void> prunePurged(QStringList conversationIds);
    QCoro::Task<void> deleteSyncedExcept(local_db::Transaction &tx, QString table, QString keyColumn,
                                         QSet<QString> keep, qint64 cutoffMicros);
    QDateTime now() const;

    std::shared_ptr<SupabaseSyncApi> _api;
    std::shared_ptr<local_db::OrgDatabase> _db;
    QString _orgId;
    std::shared_ptr<ProjectScopeLoader> _projects;
    PurgeConversation _purge;
    std::shared_ptr<local_db::UserDatabase> _userDb;
    QString _userId;
    NowFn _now;
    AfterPurge _afterPurge;
    std::shared_ptr<ConversationLoader> _conversations;
};

// The organisation's loader over the signed-in user's database; null while nobody is signed in.
// Conversations that vanished are purged row by row inside the loader's transaction; their
// cached files are pruned through the wiper once it is committed.
extern const ProviderFamily<std::shared_ptr<OrgLoader>, QString> orgLoaderProvider;

}  // namespace vantery::sync
