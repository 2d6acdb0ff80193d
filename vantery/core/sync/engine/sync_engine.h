#pragma once

// The per-organisation sync engine: one drain at a time with a run-again flag, the initial
// load when no cursor is stored, pull rounds, realtime events applied in arrival order, the
// periodic foreground pull and backfill, and stopping (with a wipe only once the loss of
// access is confirmed) or pausing on a two-factor lock.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/pull/membership.h"
#include "vantery/core/sync/pull/pull_round.h"

namespace vantery {
class ConnectivitySignals;
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::local_db {
class LocalDataWiper;
class OrgDatabase;
class UserDatabase;
}  // namespace vantery::local_db

namespace vantery::sync {

class SearchIndexMerger;

enum class SyncPhase { idle, initialLoad, pulling, resetting, live, failed };
QString toString(SyncPhase phase);  // "idle", "initialLoad", ...

struct SyncStatus {
    SyncPhase phase = SyncPhase::idle;
    std::optional<QDateTime> lastSuccessAt;
    std::exception_ptr error;

    // The given values, the others from this status; the error is never carried over.
    SyncStatus copyWith(std::optional<SyncPhase> phase_ = std::nullopt,
                        std::optional<QDateTime> lastSuccessAt_ = std::nullopt) const;
    // "SyncStatus(phase, lastSuccessAt, error)".
    QString toString() const;
};

class SyncEngine {
public:
    virtual ~SyncEngine() = default;
    // Starts the engine; later calls do nothing.
    virtual QCoro::Task<void> start() = 0;
    // Asks for a pull; completes when the drain serving the request has ended. `reason` is a
    // short lower-case text for the failure log line.
    virtual QCoro::Task<void> pullNow(QString reason) = 0;
    // Loads one conversation on demand.
    virtual QCoro::Task<void> ensureConversation(QString conversationId) = 0;
};

// The engine while nobody is signed in: every operation completes at once.
class IdleSyncEngine final : public SyncEngine {
public:
    QCoro::Task<void> start() override;
    QCoro::Task<void> pullNow(QString reason) override;
    QCoro::Task<void> ensureConversation(QString conversationId) override;
};

// What the engine asks of the other parts of sync. Every part is optional: an absent one
// does nothing (the organisation loader's rebuild excepted, which an initial load needs).
struct OrgSyncParts {
    // The organisation loader: rebuild from snapshots (writes sync_state with the cursor when
    // done), fetch conversations and initiatives by id, load conversation windows.
    std::function<QCoro::Task<void>(QString cursor, std::optional<SyncMembership>, SeenReadStates)> rebuild;
    std::function<QCoro::Task<void>(QStringList ids)> fetchConversations;
    std::function<QCoro::Task<void>(QStringList ids)> fetchInitiatives;
    std::function<QCoro::Task<void>(QStringList ids)> loadConversations;
    std::function<QCoro::Task<void>(QString id)> loadConversation;
    // The organisation's realtime applier.
    std::function<QCoro::Task<void>(FeedEvent)> applyEvent;
    // One step of the background history backfill.
    std::function<QCoro::Task<void>()> backfillStep;
    // The project scope loader: every scope not loaded yet, and one channel's.
    std::function<QCoro::Task<void>()> loadMissingWork;
    std::function<QCoro::Task<void>(QString conversationId)> loadChannel;
    // The storage evictor's run.
    std::function<QCoro::Task<void>()> evict;
    // Whether the organisation is locked by its two-factor requirement; none when the
    // status could not be read.
    std::function<QCoro::Task<std::optional<bool>>(QString orgId)> twoFactorLocked;
    // The organisation's and the user's realtime feeds, made once per engine.
    std::function<std::unique_ptr<FeedStream>()> makeOrgFeed;
    std::function<std::unique_ptr<FeedStream>()> makeUserFeed;
};

struct OrgSyncEngineConfig {
    QString orgId;
    QString userId;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<local_db::UserDatabase> userDb;  // may be null
    std::shared_ptr<SyncApi> api;
    std::shared_ptr<local_db::LocalDataWiper> wiper;
    std::shared_ptr<ConnectivitySignals> connectivity;  // may be null
    std::shared_ptr<TimerFactory> timers;
    std::function<QDateTime()> now;
    OrgSyncParts parts;
    // The organisation's and the user's realtime feeds, when there are any.
    std::unique_ptr<FeedStream> orgFeed;
    std::unique_ptr<FeedStream> userFeed;

    std::chrono::milliseconds pullInterval{300'000};
    std::chrono::milliseconds backfillInterval{2'000};
    std::chrono::seconds fullMembershipFreshness{86'400};
    int maxPagesPerRound = 1000;
};

class OrgSyncEngine final : public QObject, public SyncEngine {
    Q_OBJECT
public:
    explicit OrgSyncEngine(OrgSyncEngineConfig config, QObject *parent = nullptr);
    ~OrgSyncEngine() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> pullNow(QString reason) override;
    QCoro::Task<void> ensureConversation(QString conversationId) override;
    // The wait before the n-th retry of a start whose pulls keep failing.
    static std::chrono::milliseconds retryDelay(int failures);

    // Applies the stream's events through the engine's in-order chain (its ready event asks
    // for a pull like any other). The engine keeps the stream and cancels it when it stops.
    FeedStream *attachFeed(std::unique_ptr<FeedStream> stream);
    void setForeground(bool foreground);
    // Stops the engine: waits for the running drain and closes the status stream.
    QCoro::Task<void> dispose();

    // For the realtime applier when the user's own membership ends: checks with the server that
    // access is really lost (the two-factor status read and not blocking the organisation, the
    // user's membership not active); only then exports queued outbox entries, wipes and stops.
    // When either cannot be read nothing is wiped and the next trigger checks again; while
    // access holds, a pull is asked for.
    QCoro::Task<void> confirmAccessLoss(QString reason);

    const SyncStatus &status() const { return _status; }
    bool isStopped() const { return _stopped; }
    bool isDisposed() const { return _disposed; }
    const QString &orgId() const { return _c.orgId; }

Q_SIGNALS:
    void statusChanged(const vantery::sync::SyncStatus &status);

private:
    enum class Access { lost, locked, kept, unknown };

    QCoro::Task<bool> drain(QString reason);
    // The cycle's reason is a member: it outlives the cycle's frames (used in its failure line).
    QCoro::Task<bool> runCycle();
    QCoro::Task<bool> cycle();
    QCoro::Task<bool> onCycleError(std::exception_ptr error);
    QCoro::Task<Access> checkAccess();
    // Checks access and acts on a confirmed answer: a loss wipes, a two-factor lock stops.
    // None when the engine went away or halted meanwhile.
    QCoro::Task<std::optional<Access>> settleAccess();
    QCoro::Task<void> revoke();
    QCoro::Task<void> lockByTwoFactor();
    QCoro::Task<void> stopLive();
    QCoro::Task<void> evictNow();
    QCoro::Task<void> rebuild(QString cursor, std::optional<SyncMembership> membership, SeenReadStates seen);
    static QCoro::Task<void> loadMissingWork(OrgSyncEngine *engine, std::shared_ptr<bool> alive);
    static QCoro::Task<void> applyQueued(OrgSyncEngine *engine, std::shared_ptr<bool> alive);
    void onFeedEvent(const FeedEvent &event);
    FeedStream *keepFeed(std::unique_ptr<FeedStream> stream, bool userFeed);
    void afterPull(bool ok);
    void startTimers();
    void startBackfillTimer();
    void stopTimers();
    static QCoro::Task<void> backfillTick(OrgSyncEngine *engine, std::shared_ptr<bool> alive);
    void emitStatus(SyncStatus status);
    bool halted() const { return _disposed || _stopped; }
    QDateTime now() const;

    OrgSyncEngineConfig _c;
    bool _started = false;
    bool _disposed = false;
    bool _stopped = false;
    bool _revoking = false;
    bool _foreground = true;
    bool _hasCursor = false;
    std::optional<QDateTime> _fullMembershipAt;
    local_db::SharedTask<bool> _inFlight;
    bool _runAgain = false;
    QString _cycleReason;
    int _resetsInDrain = 0;
    bool _backfilling = false;
    bool _cursorRefused = false;
    bool _startPullPending = false;
    int _pullFailures = 0;
    std::unique_ptr<Timer> _retryTimer;
    std::vector<FeedEvent> _applyQueue;
    bool _applying = false;
    std::unique_ptr<Timer> _pullTimer;
    std::unique_ptr<SearchIndexMerger> _merger;
    std::unique_ptr<Timer> _backfillTimer;
    std::vector<std::unique_ptr<FeedStream>> _feeds;
    SyncStatus _status;
    bool _statusClosed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::sync
