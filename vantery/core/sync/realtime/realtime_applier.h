#pragma once

// Writes the row changes of an organisation's realtime channels into its database in arrival
// order, through the same mirror write path as the pull round (events queued while earlier
// ones are applied go in together, in one transaction); keeps the unread and thread counters
// current, turns an echoed pending row back to synced once the outbox no longer names it, and
// fetches rows a change refers to but the device lacks.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/core/realtime/realtime_feed.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

class RealtimeApplier {
public:
    virtual ~RealtimeApplier() = default;
    // Queues the event behind every earlier one; completes when it has been applied and
    // fails with its own error only. A failed event never stops later ones.
    virtual QCoro::Task<void> apply(FeedEvent event) = 0;
};

// The applier while nobody is signed in.
class NoopRealtimeApplier final : public RealtimeApplier {
public:
    QCoro::Task<void> apply(FeedEvent event) override;
};

// One realtime table: the key column (the same in the server record and the local table) and
// the local table.
struct AppliedTable {
    QString key;
    QString recordKey;
    QString table;
};
// The applied entry of a server table; none for a table the applier ignores.
const AppliedTable *appliedTable(const QString &serverTable);

// What the applier calls outside the database. Every hook may be left empty.
struct RealtimeApplierHooks {
    std::function<QCoro::Task<void>(QString conversationId)> ensureConversation;
    std::function<QCoro::Task<void>(QString conversationId)> purgeConversation;
    // The user's own membership looks ended (a status other than "active", or its row
    // deleted). The sync engine confirms it with the server before anything is wiped, after
    // exporting queued entries; the applier itself deletes nothing. Not awaited.
    std::function<void(QString reason)> membershipEnded;
    // Started and not awaited; results and errors are the hook's own.
    std::function<void(QString table, QString id)> fetchRows;
    std::function<void(QString messageId, QSet<QString> fileIds)> refreshMessage;
    std::function<void(QString cardResponseId)> requestCardNote;
    // Drops what a guest may not see; runs inside the applier's transaction.
    std::function<QCoro::Task<void>(local_db::Transaction *tx)> dropRowsHiddenFromGuests;
    // The channel joined: the realtime connection is up.
    std::function<void()> realtimeUp;
};

class DatabaseRealtimeApplier final : public RealtimeApplier {
public:
    DatabaseRealtimeApplier(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, QString userId,
                            RealtimeApplierHooks hooks);
    ~DatabaseRealtimeApplier() override;

    QCoro::Task<void> apply(FeedEvent event) override;

    // Changes queued while earlier ones are applied share one transaction, at most this many.
    static constexpr int kMaxRun = 500;

    // A fetched-at stamp in microseconds: the wall clock rounded down to a whole millisecond,
    // rising by at least 1 ms on every call of one applier.
    qint64 nextStamp();

    struct State;
    struct Pending;

private:
    std::shared_ptr<State> _state;
};

// How the applier reaches its organisation's sync engine at call time: the engine's provider
// fills this in when it builds the engine (the engine watches the applier, never the reverse).
struct RealtimeEngineLink {
    std::function<QCoro::Task<void>(QString conversationId)> ensureConversation;
    // The engine's confirmed-revocation path: check with the server, export, then wipe.
    std::function<void(QString reason)> membershipEnded;
    // A pull of the engine (project feeds of the current organisation).
    std::function<QCoro::Task<void>(QString reason)> pullNow;
};
extern const ProviderFamily<std::shared_ptr<RealtimeEngineLink>, QString> realtimeEngineLinkProvider;

// The applier of an organisation; Noop while nobody is signed in. Hooks read their services
// when called (the sync engine's provider watches this one).
extern const ProviderFamily<std::shared_ptr<RealtimeApplier>, QString> realtimeApplierProvider;

}  // namespace vantery::sync
