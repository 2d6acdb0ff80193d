#pragma once

// Applying the membership block of a pull page: purging conversations the user left,
// dropping ones no longer visible, stripping what guests may not see, the visible
// initiatives, role and offline policy, and the server's counters, without overwriting read
// marks the user made while the pull was under way.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/sync/api/sync_api.h"

namespace vantery::local_db {
class OrgDatabase;
class UserDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

// A conversation's or thread's read position when the snapshot was taken.
struct SeenReadState {
    std::optional<qint64> lastReadAt;
    bool synced = false;
    friend bool operator==(const SeenReadState &, const SeenReadState &) = default;
};

// Local read positions taken before the server is asked.
struct SeenReadStates {
    QHash<QString, SeenReadState> conversations;  // by conversation id
    QHash<QString, SeenReadState> threads;        // by thread root id
};

// What to fetch or load after a membership was applied. Lists keep insertion order and hold
// each id once.
struct MembershipDiff {
    QStringList toLoad;              // member conversations whose window is not loaded
    QStringList purged;              // conversations left, whose local rows were purged
    QStringList missing;             // visible conversations without a local row before
    QStringList initiativesToFetch;  // visible initiatives without a local row
};

// Deletes a conversation's local rows (its conversations row stays), inside `outer` when given.
using PurgeConversation =
    std::function<QCoro::Task<void>(local_db::OrgDatabase &, QString conversationId, local_db::Transaction *outer)>;

QCoro::Task<SeenReadStates> readStatesNow(local_db::OrgDatabase &db, local_db::Transaction *outer = nullptr);

// Applies `membership` in one transaction (a savepoint of `outer` when given).
QCoro::Task<MembershipDiff> applyMembership(local_db::OrgDatabase &db, SyncMembership membership, qint64 nowMicros,
                                            QString orgId, PurgeConversation purge, SeenReadStates seen,
                                            local_db::UserDatabase *userDb, QString userId,
                                            local_db::Transaction *outer = nullptr);

// Writes the server's thread counters; a full membership (delta false) first zeroes every
// thread that is not pending and was not read locally since the snapshot.
QCoro::Task<void> applyThreadCounts(local_db::OrgDatabase &db,
                                    std::vector<std::pair<QString, SyncThreadCounts>> threads, bool delta,
                                    QHash<QString, SeenReadState> seenThreads, local_db::Transaction *outer = nullptr);

// Conversations with any local data: coverage rows, messages, own memberships, thread states.
QCoro::Task<QStringList> cachedConversationIds(local_db::OrgDatabase &db, QString userId,
                                               local_db::Transaction *outer = nullptr);
// Conversations whose message window is loaded.
QCoro::Task<QStringList> loadedConversationIds(local_db::OrgDatabase &db, local_db::Transaction *outer = nullptr);

// Deletes or reduces what a guest may not see; the number of rows deleted or changed.
QCoro::Task<int> dropRowsHiddenFromGuests(local_db::OrgDatabase &db, QString userId,
                                          local_db::Transaction *outer = nullptr);

}  // namespace vantery::sync
