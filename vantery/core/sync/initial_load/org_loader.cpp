/*
 * Loads an organisation's shared rows from the backend into the local database and removes stored
 * rows the backend no longer returns. A rebuild runs loadOrgScope first, then the project scope,
 * then settles which conversations belong on the device, loads their windows and writes the sync
 * state last. Conversation rows and windows are left to a ConversationLoader that shares this
 * object's database, api and clock. Purged conversation ids travel from the deleting step to
 * prunePurged, which hands them to the after-purge callback.
 */
#include "vantery/core/sync/initial_load/org_loader.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/conversations/conversation_loader.h"
#include "vantery/core/sync/initial_load/org_scope_reads.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/pull/sync_state_store.h"

namespace vantery::sync {

// _conversations is built from the members, because the parameters of the same meaning have
// already been moved from. Members are initialised in declaration order, so _db, _api, _projects
// and _now must be declared before it.
OrgLoader::OrgLoader(std::shared_ptr<SupabaseSyncApi> api, std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
                     std::shared_ptr<ProjectScopeLoader> projects, PurgeConversation purge,
                     std::shared_ptr<local_db::UserDatabase> userDb, QString userId, NowFn now, AfterPurge afterPurge)
    : _api(std::move(api)),
      _db(std::move(db)),
      _orgId(std::move(orgId)),
      _projects(std::move(projects)),
      _purge(std::move(purge)),
      _userDb(std::move(userDb)),
      _userId(std::move(userId)),
      _now(std::move(now)),
      _afterPurge(std::move(afterPurge)),
      _conversations(std::make_shared<ConversationLoader>(_db, _api, _projects, _now)) {}

// Without an injected clock this is the system time in UTC.
QDateTime OrgLoader::now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

// Replaces the stored organisation rows with a fresh snapshot and returns the ids of the
// conversations that the user has state, unread counts or a membership in.
QCoro::Task<QSet<QString>> OrgLoader::loadOrgScope() {
    // Holds a reference for as long as the coroutine is suspended, so the members used after each
    // co_await still exist.
    auto self = shared_from_this();
    // Taken before the read because the deletion cutoff derives from it: a row stored while the
    // request was running can be absent from the snapshot without being gone from the backend.
    const QDateTime start = now();
    auto reading = orgScope(*_api, _orgId, _userId);
    Snapshot snapshot = co_await std::move(reading);
    const qint64 fetchedAt = local_db::toMicros(now());

    // Collected now, since the snapshot is moved into writeSnapshot further down. A table the
    // snapshot lacks gives a null pointer and adds nothing.
    QSet<QString> conversations;
    for (const char *key : {"conversation_user_state", "unread_counts"}) {
        if (const QList<ServerRow> *rows = rowsOf(snapshot, QLatin1String(key))) {
            conversations.unite(textsOf(*rows, QStringLiteral("conversation_id")));
        }
    }
    if (const QList<ServerRow> *rows = rowsOf(snapshot, QStringLiteral("conversation_members"))) {
        for (const ServerRow &row : *rows) {
            const QJsonValue conversation = row.value(QLatin1String("conversation_id"));
            // Rows of other members are passed over, as is a conversation_id that is not a string.
            if (row.value(QLatin1String("user_id")).toString() == _userId && conversation.isString()) {
                conversations.insert(conversation.toString());
            }
        }
    }

    co_await _db->ensureOpen();
    auto tx = _db->transaction();
    // Deleting and writing share one transaction, so an exception between them cannot leave the
    // old rows removed and the new ones unwritten. Deleting goes first while the snapshot is still
    // whole; it reads it by reference.
    auto deleting = deleteMissing(*tx, snapshot, storedBeforeMicros(start));
    QStringList purged = co_await std::move(deleting);
    auto writing = writeSnapshot(*_db, std::move(snapshot), fetchedAt, tx.get());
    co_await std::move(writing);
    co_await tx->commit();
    auto pruning = prunePurged(std::move(purged));
    co_await std::move(pruning);
    co_return conversations;
}

// The files of purged conversations can only be pruned once no committed row refers to them.
QCoro::Task<void> OrgLoader::prunePurged(QStringList conversationIds) {
    // With no callback or no purged ids there is nothing to do, so callers need not check either.
    if (!_afterPurge || conversationIds.isEmpty()) {
        co_return;
    }
    auto pruning = _afterPurge(std::move(conversationIds));
    co_await std::move(pruning);
}

// await-safe: its one caller, loadOrgScope, awaits it at once while it holds `self`
QCoro::Task<QStringList> OrgLoader::deleteMissing(local_db::Transaction &tx, const Snapshot &snapshot,
                                                  qint64 cutoffMicros) {
    // Unites the values of one field over several snapshot tables; the result is the set of keys
    // to keep.
    const auto keysOf = [&snapshot](std::initializer_list<const char *> tables, const QString &field) {
        QSet<QString> keys;
        for (const char *table : tables) {
            if (const QList<ServerRow> *rows = rowsOf(snapshot, QLatin1String(table))) {
                keys.unite(textsOf(*rows, field));
            }
        }
        return keys;
    };
    // A table missing from the snapshot says nothing about its rows, so they are left alone,
    // whereas one present but empty makes every removable row go. Either member table is enough to
    // start, and their ids are united: profiles with a and b plus members with b and c keep a, b
    // and c, and a removable d is deleted.
    if (rowsOf(snapshot, QStringLiteral("org_member_profiles")) || rowsOf(snapshot, QStringLiteral("org_members"))) {
        auto deleting =
            deleteSyncedExcept(tx, QStringLiteral("members"), QStringLiteral("user_id"),
                               keysOf({"org_member_profiles", "org_members"}, QStringLiteral("user_id")), cutoffMicros);
        co_await std::move(deleting);
    }
    // The backend's thread_user_state is stored locally as thread_state, and its key is root_id
    // instead of id.
    if (rowsOf(snapshot, QStringLiteral("thread_user_state"))) {
        auto deleting = deleteSyncedExcept(tx, QStringLiteral("thread_state"), QStringLiteral("root_id"),
                                           keysOf({"thread_user_state"}, QStringLiteral("root_id")), cutoffMicros);
        co_await std::move(deleting);
    }
    // These tables have the same name on both sides and are keyed by id, so one loop serves them.
    // Each is tested on its own.
    for (const char *table : {"pages", "schedules", "holidays", "apps", "app_installations", "app_channel_members",
                              "feedback_orgs", "custom_emoji"}) {
        if (rowsOf(snapshot, QLatin1String(table))) {
            auto deleting = deleteSyncedExcept(tx, QLatin1String(table), QStringLiteral("id"),
                                               keysOf({table}, QStringLiteral("id")), cutoffMicros);
            co_await std::move(deleting);
        }
    }
    // Conversations do not go through deleteSyncedExcept because the vanished ids are needed twice
    // more: to purge what hangs on them and to be returned for file pruning.
    if (const QList<ServerRow> *rows = rowsOf(snapshot, QStringLiteral("conversations"))) {
        const QSet<QString> keep = textsOf(*rows, QStringLiteral("id"));
        auto reading = removableKeys(tx, QStringLiteral("conversations"), QStringLiteral("id"), QStringLiteral("1"), {},
                                     cutoffMicros);
        const QStringList candidates = co_await std::move(reading);
        QStringList gone;
        for (const QString &id : candidates) {
            if (!keep.contains(id)) {
                gone << id;
            }
        }
        // Everything of a vanished conversation goes with it, whatever its state.
        for (const QString &id : gone) {
            // The purge receives the open transaction, so dependent rows and the conversation rows
            // deleted below are committed or rolled back together.
            auto purging = _purge(*_db, id, &tx);
            co_await std::move(purging);
        }
        auto deleting = deleteKeys(tx, QStringLiteral("conversations"), QStringLiteral("id"), gone);
        co_await std::move(deleting);
        co_return gone;
    }
    // No conversations table in the snapshot means none were purged, and prunePurged then returns
    // at once.
    co_return QStringList();
}

// Deletes the removable keys that are not in keep: candidates b and c with keep a and b delete
// only c. The strings and the set are taken by value, so they outlive suspension, but tx is a
// reference and the caller must keep it alive until the task ends.
QCoro::Task<void> OrgLoader::deleteSyncedExcept(local_db::Transaction &tx, QString table, QString keyColumn,
                                                QSet<QString> keep, qint64 cutoffMicros) {
    auto reading = removableKeys(tx, table, keyColumn, QStringLiteral("1"), {}, cutoffMicros);
    const QStringList candidates = co_await std::move(reading);
    QStringList gone;
    for (const QString &key : candidates) {
        if (!keep.contains(key)) {
            gone << key;
        }
    }
    auto deleting = deleteKeys(tx, table, keyColumn, gone);
    co_await std::move(deleting);
}

// Reloads everything and records cursor as the new pull position. The cursor is written last, so
// an exception from an unguarded step leaves the stored sync state as it was.
QCoro::Task<void> OrgLoader::rebuild(QString cursor, std::optional<SyncMembership> membership, SeenReadStates seen) {
    auto self = shared_from_this();
    auto loadingScope = loadOrgScope();
    const QSet<QString> mine = co_await std::move(loadingScope);

    auto work = _projects->loadOrgScope();
    auto guardedWork = guardWork(QStringLiteral("the work org scope"), std::move(work));
    co_await std::move(guardedWork);

    QStringList chosen;
    // Without a membership the choice is the union of the user's own conversations and those
    // already in scope_state: a and b with b and c give a, b and c.
    if (!membership) {
        QSet<QString> ids = mine;
        auto reading = _db->customSelect(QStringLiteral("SELECT conversation_id FROM scope_state"));
        const local_db::SqlResultSet scoped = co_await std::move(reading);
        for (const auto &row : scoped.rows) {
            ids.insert(std::get<QString>(row.front()));
        }
        chosen = QStringList(ids.begin(), ids.end());
    } else {
        // With a membership, its own list decides what is loaded, and the ids from loadOrgScope
        // are not used. Missing conversations are fetched before the windows are loaded.
        auto applying = applyMembership(*_db, *membership, local_db::toMicros(now()), _orgId, _purge, std::move(seen),
                                        _userDb.get(), _userId);
        const MembershipDiff diff = co_await std::move(applying);
        auto pruning = prunePurged(diff.purged);
        co_await std::move(pruning);
        auto fetching = fetchConversations(diff.missing);
        co_await std::move(fetching);
        auto initiatives = fetchInitiatives(diff.initiativesToFetch);
        auto guardedInitiatives = guardWork(QStringLiteral("initiatives"), std::move(initiatives));
        co_await std::move(guardedInitiatives);
        chosen = membership->conversations;
    }
    // A conversation whose window cannot be stored stays not loaded, and the engine loads it
    // after a later pull; failing the rebuild for it would rerun the whole load every time.
    auto loading = loadConversations(chosen, true);
    auto guardedLoading = guardWork(QStringLiteral("every conversation window"), std::move(loading));
    co_await std::move(guardedLoading);

    // One clock reading serves all the stamps below, so they are equal.
    const qint64 nowMicros = local_db::toMicros(now());
    local_db::SyncStateCompanion state;
    state.cursor = std::optional<QString>(cursor);
    // Both round fields are set empty, so no round position is carried over to the new cursor.
    state.roundUpto = std::optional<QString>();
    state.roundAfter = std::optional<QString>();
    state.lastPullAt = std::optional<qint64>(nowMicros);
    state.lastSuccessAt = std::optional<qint64>(nowMicros);
    // Stamped only when a membership was applied in this run.
    if (membership) {
        state.membershipConfirmedAt = std::optional<qint64>(nowMicros);
    }
    state.schemaVersion = std::optional<qint64>(1);
    auto writing = writeSyncState(*_db, std::move(state));
    co_await std::move(writing);
}

// This and the forwarders below hold self while they wait, which also keeps _conversations alive
// until its task is done.
QCoro::Task<void> OrgLoader::loadConversations(QStringList ids, bool refresh) {
    auto self = shared_from_this();
    auto loading = _conversations->loadConversations(std::move(ids), refresh);
    co_await std::move(loading);
}

QCoro::Task<void> OrgLoader::loadConversation(QString id, bool refresh) {
    auto self = shared_from_this();
    auto loading = _conversations->loadConversation(std::move(id), refresh);
    co_await std::move(loading);
}

QCoro::Task<void> OrgLoader::fetchConversations(QStringList ids) {
    auto self = shared_from_this();
    auto fetching = _conversations->fetchConversations(std::move(ids));
    co_await std::move(fetching);
}

QCoro::Task<void> OrgLoader::fetchInitiatives(QStringList ids) {
    auto self = shared_from_this();
    auto fetching = _conversations->fetchInitiatives(std::move(ids));
    co_await std::move(fetching);
}

// Gives a null pointer when there is no local user id or when the sync api is not a
// SupabaseSyncApi, so users of the provider must check the result.
const ProviderFamily<std::shared_ptr<OrgLoader>, QString> orgLoaderProvider(
    QStringLiteral("orgLoaderProvider"), [](Ref &ref, const QString &orgId) {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        auto api = std::dynamic_pointer_cast<SupabaseSyncApi>(ref.watch(syncApiProvider));
        if (!userId || !api) {
            return std::shared_ptr<OrgLoader>();
        }
        // Passes the outer transaction on, which lets deleteMissing purge inside its own.
        PurgeConversation purge = [](local_db::OrgDatabase &db, QString id, local_db::Transaction *outer) {
            return local_db::purgeConversationRows(db, std::move(id), outer);
        };
        // The loader and the after-purge callback are given the same database.
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        AfterPurge afterPurge = pruneFilesAfterPurge(ref.watch(local_db::localDataWiperProvider), db);
        return std::make_shared<OrgLoader>(api, db, orgId, ref.watch(projectScopeLoaderProvider(orgId)),
                                           std::move(purge), ref.watch(local_db::userDbProvider), *userId,
                                           ref.watch(clockProvider), std::move(afterPurge));
    });

}  // namespace vantery::sync
