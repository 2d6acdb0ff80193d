/*
 * Keeps the local copy of one organisation in step with the server: a load from snapshots while no
 * cursor is stored, then rounds of paged pulls, with realtime feed events applied alongside.
 * Start, timers, feeds, retries and the return to the foreground ask for a pull through pullNow,
 * which lets one drain run at a time; drain repeats runCycle while _runAgain is set, and cycle
 * does the work. Refused access goes through settleAccess, which may stop the engine. The engine
 * can be destroyed while a coroutine waits, so a copy of _alive is checked after a wait before
 * members are used again.
 */
#include "vantery/core/local_db/lifecycle/disk_full_state.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/sync/engine/sync_engine.h"

#include "vantery/core/sync/pull/search_merge.h"

#include <QtCore/QDebug>
#include <utility>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/sync/pull/sync_state_store.h"

namespace vantery::sync {

using local_db::SyncStateCompanion;
using local_db::Value;

namespace {

QString phaseName(SyncPhase phase) {
    switch (phase) {
        case SyncPhase::idle:
            return QStringLiteral("idle");
        case SyncPhase::initialLoad:
            return QStringLiteral("initialLoad");
        case SyncPhase::pulling:
            return QStringLiteral("pulling");
        case SyncPhase::resetting:
            return QStringLiteral("resetting");
        case SyncPhase::live:
            return QStringLiteral("live");
        case SyncPhase::failed:
            return QStringLiteral("failed");
    }
    return {};
}

std::optional<QDateTime> successTimeOf(const std::optional<local_db::SyncStateRow> &row) {
    if (row && row->lastSuccessAt) {
        return local_db::fromMicros(*row->lastSuccessAt).toLocalTime();
    }
    return std::nullopt;
}

// Filter for the user feed. A FeedReady falls through to false, so unlike the organisation's feed
// a user feed that becomes ready does not ask for a pull.
bool passesUserFeed(const FeedEvent &event) {
    if (const auto *change = std::get_if<FeedChange>(&event)) {
        return change->change.table == QLatin1String("org_members");
    }
    if (const auto *broadcast = std::get_if<FeedBroadcast>(&event)) {
        // "badge" carries the server's counts of the user's conversations.
        return broadcast->event == QLatin1String("work_inbox") || broadcast->event == QLatin1String("work_assigned") ||
               broadcast->event == QLatin1String("badge");
    }
    return false;
}

}  // namespace

QString toString(SyncPhase phase) { return phaseName(phase); }

// An empty argument keeps the present value, so a success time cannot be cleared this way. The
// error is not copied: moving to another phase drops the earlier failure.
SyncStatus SyncStatus::copyWith(std::optional<SyncPhase> phase_, std::optional<QDateTime> lastSuccessAt_) const {
    SyncStatus copy;
    copy.phase = phase_.value_or(phase);
    copy.lastSuccessAt = lastSuccessAt_ ? lastSuccessAt_ : lastSuccessAt;
    return copy;
}

QString SyncStatus::toString() const {
    const QString at = lastSuccessAt ? lastSuccessAt->toString(Qt::ISODateWithMs) : QStringLiteral("null");
    QString err = QStringLiteral("null");
    if (error) {
        // An exception_ptr can be looked into only by rethrowing it. The two access errors get
        // fixed names, anything else goes through safeErrorText.
        try {
            std::rethrow_exception(error);
        } catch (const SyncAccessRevoked &) {
            err = QStringLiteral("SyncAccessRevoked");
        } catch (const SyncTwoFactorLocked &) {
            err = QStringLiteral("SyncTwoFactorLocked");
        } catch (...) {
            err = safeErrorText(error);
        }
    }
    return QStringLiteral("SyncStatus(%1, %2, %3)").arg(phaseName(phase), at, err);
}

QCoro::Task<void> IdleSyncEngine::start() { co_return; }
QCoro::Task<void> IdleSyncEngine::pullNow(QString) { co_return; }
QCoro::Task<void> IdleSyncEngine::ensureConversation(QString) { co_return; }

OrgSyncEngine::OrgSyncEngine(OrgSyncEngineConfig config, QObject *parent) : QObject(parent), _c(std::move(config)) {}

// Waiting coroutines hold their own copies of the pointer, so the flag has to be set to false and
// not merely released: that is how they learn on resuming that the engine is gone.
OrgSyncEngine::~OrgSyncEngine() {
    *_alive = false;
    stopTimers();
}

QDateTime OrgSyncEngine::now() const { return _c.now ? _c.now() : QDateTime::currentDateTime(); }

// The status is stored even after dispose has closed the signal; only the emission is held back.
void OrgSyncEngine::emitStatus(SyncStatus status) {
    _status = std::move(status);
    if (!_statusClosed) {
        Q_EMIT statusChanged(_status);
    }
}

// One failure gives 1 s, two give 2 s, six give 32 s; seven would give 64 s and are cut to 60 s.
// The loop ends once the cap is passed, so a large count cannot overflow the delay.
std::chrono::milliseconds OrgSyncEngine::retryDelay(int failures) {
    std::chrono::milliseconds delay{1'000};
    for (int i = 1; i < failures && delay < std::chrono::milliseconds(60'000); ++i) delay *= 2;
    return std::min(delay, std::chrono::milliseconds(60'000));
}

// A failed pull is tried again after 1 s, 2 s, 4 s ... up to a minute until one succeeds, instead
// of waiting for the periodic pull: a change announced while the service failed would otherwise stay
// unseen for minutes. Before the first success this holds in the background too (nothing is shown
// yet); later only in the foreground, where the timers run.
void OrgSyncEngine::afterPull(bool ok) {
    if (ok) {
        _startPullPending = false;
        _pullFailures = 0;
        _retryTimer.reset();
        return;
    }
    // While a retry is already planned, failures of other triggers neither push it back nor raise
    // the count, so the delay grows by one step per retry.
    if (halted() || !_c.timers || (_retryTimer && _retryTimer->isActive())) {
        return;
    }
    if (!_startPullPending && !_foreground) {
        return;
    }
    ++_pullFailures;
    const QString reason = _startPullPending ? QStringLiteral("start_retry") : QStringLiteral("retry");
    _retryTimer = _c.timers->oneShot(retryDelay(_pullFailures), [this, reason] { pullNow(reason); });
}

QCoro::Task<void> OrgSyncEngine::start() {
    if (_started || halted()) {
        co_return;
    }
    // Set before the first wait, so a second call made during it returns above.
    _started = true;
    _startPullPending = true;
    // The engine goes with its organisation (a switch, a sign-out, the quit) while the state is
    // read: nothing of it is touched after that.
    const std::shared_ptr<bool> alive = _alive;
    std::optional<local_db::SyncStateRow> row;
    std::exception_ptr failure;
    try {
        auto reading = readSyncState(*_c.db);
        row = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        if (halted()) {
            co_return;
        }
        // Not fatal: the start goes on as if no cursor were known, and cycle reads the state
        // again.
        logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" sync state not read"), failure);
    }
    // Without a cursor the first load is still to come, and startTimers leaves the backfill timer
    // out.
    _hasCursor = row && row->cursor;
    emitStatus(_status.copyWith(std::nullopt, successTimeOf(row)));
    _merger = std::make_unique<SearchIndexMerger>(_c.db);
    _merger->start();
    // Feeds are listened to before the first pull begins, so a change made during that pull can
    // arrive as an event.
    if (_c.orgFeed) {
        keepFeed(std::move(_c.orgFeed), false);
    }
    if (_c.userFeed) {
        keepFeed(std::move(_c.userFeed), true);
    }
    if (_foreground) {
        startTimers();
    }
    auto pulling = pullNow(QStringLiteral("start"));
    co_await std::move(pulling);
}

FeedStream *OrgSyncEngine::attachFeed(std::unique_ptr<FeedStream> stream) { return keepFeed(std::move(stream), false); }

// The engine owns the stream in _feeds. The returned pointer is borrowed and must not be used
// after stopLive has emptied that list.
FeedStream *OrgSyncEngine::keepFeed(std::unique_ptr<FeedStream> stream, bool userFeed) {
    FeedStream *raw = stream.get();
    _feeds.push_back(std::move(stream));
    // A weak pointer, so the callback does not prolong the flag's life. Two states stop an event:
    // the flag is gone, or a waiting coroutine still holds it and it says false.
    std::weak_ptr<bool> alive = _alive;
    raw->listen([this, alive, userFeed](const FeedEvent &event) {
        if (alive.expired() || !*alive.lock()) {
            return;
        }
        if (userFeed && !passesUserFeed(event)) {
            return;
        }
        onFeedEvent(event);
    });
    return raw;
}

void OrgSyncEngine::onFeedEvent(const FeedEvent &event) {
    if (halted()) {
        return;
    }
    // Queued before the test of _applying: a running applyQueued finds the event on its next turn,
    // otherwise one is started here.
    _applyQueue.push_back(event);
    if (!_applying) {
        applyQueued(this, _alive);
    }
    // The pulls below come on top of applying the event. The one for FeedReady fetches what
    // changed before the feed was delivering.
    auto ask = [this](const QString &reason) { pullNow(reason); };
    if (std::holds_alternative<FeedReady>(event)) {
        ask(QStringLiteral("feed_ready"));
    } else if (const auto *change = std::get_if<FeedChange>(&event)) {
        const QString &table = change->change.table;
        if (table == QLatin1String("schedules") || table == QLatin1String("holidays")) {
            ask(table + QStringLiteral("_changed"));
        }
    } else if (const auto *broadcast = std::get_if<FeedBroadcast>(&event)) {
        static const QStringList work{QStringLiteral("initiative"), QStringLiteral("initiative_prefix"),
                                      QStringLiteral("work_inbox"), QStringLiteral("work_assigned"),
                                      QStringLiteral("project")};
        if (work.contains(broadcast->event)) {
            ask(QStringLiteral("work_") + broadcast->event);
        }
    }
}

// Hands every queued feed event to the applier at once, in arrival order: the applier keeps
// that order and groups what it finds queued into one transaction, so awaiting each event
// before handing over the next would cost a transaction per event.
// await-safe: `engine` is read after a wait only once `*alive` says it still lives
QCoro::Task<void> OrgSyncEngine::applyQueued(OrgSyncEngine *engine, std::shared_ptr<bool> alive) {
    // Set before any wait, so onFeedEvent does not start a second loop that could break the
    // arrival order.
    engine->_applying = true;
    while (*alive && !engine->_applyQueue.empty()) {
        // Takes the whole queue and leaves an empty one, where events arriving during the waits
        // below gather for the next turn.
        std::vector<FeedEvent> events = std::exchange(engine->_applyQueue, {});
        if (engine->halted() || !engine->_c.parts.applyEvent) {
            // The events just taken are dropped; the loop then ends, as the queue is empty.
            continue;
        }
        std::vector<QCoro::Task<void>> applying;
        applying.reserve(events.size());
        for (FeedEvent &event : events) {
            applying.push_back(engine->_c.parts.applyEvent(std::move(event)));
        }
        for (QCoro::Task<void> &task : applying) {
            std::exception_ptr failure;
            try {
                co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive) {
                co_return;
            }
            // One failed event does not stop the rest of the batch. The pull asked for here stands
            // in for the change that was not applied.
            if (failure && !engine->halted()) {
                logSafe(QStringLiteral("sync: ") + engine->_c.orgId + QStringLiteral(" realtime event not applied"),
                        failure);
                engine->pullNow(QStringLiteral("apply_failed"));
            }
        }
    }
    if (*alive) {
        engine->_applying = false;
    }
}

// A call during a running drain sets _runAgain and waits for that same drain, so ten calls during
// one cycle cost one further cycle and not ten. Their reasons are not kept: the extra cycle runs
// under the reason "again".
QCoro::Task<void> OrgSyncEngine::pullNow(QString reason) {
    if (halted()) {
        co_return;
    }
    if (!_inFlight || _inFlight.isDone()) {
        _inFlight = local_db::SharedTask<bool>::start(drain(std::move(reason)));
    } else {
        _runAgain = true;
    }
    // Waits on its own copy, since a later call may put a new drain into _inFlight meanwhile.
    const local_db::SharedTask<bool> serving = _inFlight;
    co_await serving.wait();
}

QCoro::Task<bool> OrgSyncEngine::drain(QString reason) {
    std::shared_ptr<bool> alive = _alive;
    QString current = std::move(reason);
    _resetsInDrain = 0;
    for (;;) {
        // Cleared before the cycle and not after it, so a request that comes in during the cycle
        // survives until the test below.
        _runAgain = false;
        _cycleReason = current;
        auto running = runCycle();
        const bool ok = co_await std::move(running);
        if (!*alive) {
            co_return false;
        }
        // A failed cycle ends the drain even if another was asked for; afterPull then decides on a
        // delayed retry instead of an immediate one.
        if (!ok || !_runAgain || halted()) {
            afterPull(ok);
            co_return ok;
        }
        current = QStringLiteral("again");
    }
}

QCoro::Task<bool> OrgSyncEngine::runCycle() {
    std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        auto running = cycle();
        const bool ok = co_await std::move(running);
        co_return ok;
    } catch (...) {
        // The error is carried out of the handler because co_await is not allowed inside a catch
        // block, and onCycleError has to be awaited.
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return false;
    }
    auto handling = onCycleError(failure);
    co_return co_await std::move(handling);
}

QCoro::Task<void> OrgSyncEngine::rebuild(QString cursor, std::optional<SyncMembership> membership,
                                         SeenReadStates seen) {
    if (!_c.parts.rebuild) {
        throw StateError(QStringLiteral("no organisation loader to rebuild from snapshots"));
    }
    auto rebuilding = _c.parts.rebuild(std::move(cursor), std::move(membership), std::move(seen));
    co_await std::move(rebuilding);
}

QCoro::Task<bool> OrgSyncEngine::cycle() {
    std::shared_ptr<bool> alive = _alive;
    auto reading = readSyncState(*_c.db);
    const std::optional<local_db::SyncStateRow> state = co_await std::move(reading);
    if (!*alive || halted()) {
        co_return false;
    }
    // First load, also taken after onCycleError has cleared a refused cursor. The read states are
    // captured before the request, so they describe the copy as it was when the load began.
    if (!state || !state->cursor) {
        emitStatus(_status.copyWith(SyncPhase::initialLoad));
        auto snapshot = readStatesNow(*_c.db);
        SeenReadStates seen = co_await std::move(snapshot);
        if (!*alive || halted()) {
            co_return false;
        }
        // The cursor is fetched before the snapshots are loaded, so a change made during the load
        // lies after it and can come with a later round.
        auto pulling = _c.api->pull(_c.orgId, std::nullopt);
        SyncPullPage page = co_await std::move(pulling);
        if (!*alive || halted()) {
            co_return false;
        }
        const bool withMembership = page.membership.has_value();
        auto rebuilding = rebuild(page.cursor, std::move(page.membership), std::move(seen));
        co_await std::move(rebuilding);
        if (!*alive) {
            co_return false;
        }
        _hasCursor = true;
        if (withMembership) {
            _fullMembershipAt = now();
        }
    }
    if (halted()) {
        co_return false;
    }
    // Reached right after a first load too: the same cycle goes on with an ordinary round.
    emitStatus(_status.copyWith(SyncPhase::pulling));

    PullRoundOptions options;
    // Asks for membership differences while the last full list is fresh. If the freshness were 600
    // s, 599 s after the full list would still ask for a difference and 600 s would not. With no
    // full list noted the result is false.
    options.delta = _fullMembershipAt && _fullMembershipAt->secsTo(now()) < _c.fullMembershipFreshness.count();
    options.maxPages = _c.maxPagesPerRound;
    if (_c.now) {
        // The clock is copied, so the callback does not reach back into the engine.
        auto clock = _c.now;
        options.nowMicros = [clock] { return local_db::toMicros(clock()); };
    }
    // The rows go with the page; the file cache follows once the page is committed.
    options.afterPurge = pruneFilesAfterPurge(_c.wiper, _c.db);
    PurgeConversation purge = [](local_db::OrgDatabase &database, QString id, local_db::Transaction *outer) {
        return local_db::purgeConversationRows(database, std::move(id), outer);
    };
    auto round = runPullRound(*_c.api, *_c.db, options, _c.orgId, purge, _c.userDb.get(), _c.userId);
    const RoundOutcome outcome = co_await std::move(round);
    if (!*alive || halted()) {
        co_return false;
    }
    if (std::holds_alternative<RoundOrgGone>(outcome)) {
        // One page without the organisation's row is a doubt, not a loss: the copy goes only
        // when the membership read confirms it, as for every other refusal.
        auto settling = settleAccess();
        const std::optional<Access> access = co_await std::move(settling);
        if (!*alive) {
            co_return false;
        }
        if (access == Access::kept || access == Access::unknown) {
            logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" reported gone, membership not confirmed"));
        }
        // False lets afterPull plan a retry, unless settling the access has halted the engine.
        co_return false;
    }
    if (const auto *reset = std::get_if<RoundReset>(&outcome)) {  // await-safe: into `outcome`, this frame's own
        // The post-increment lets the first reset of a drain through with 0; the second finds 1
        // and throws, which ends the drain as an ordinary failure. drain sets the count back to 0
        // when it starts.
        if (_resetsInDrain++ > 0) {
            // A server that asks for a rebuild again right after one would hold the only
            // drain in a loop of rebuilds; the next trigger tries again.
            throw StateError(QStringLiteral("sync_pull asked for a rebuild again right after one"));
        }
        emitStatus(_status.copyWith(SyncPhase::resetting));
        auto rebuilding = rebuild(reset->cursor, reset->membership, reset->seen);
        co_await std::move(rebuilding);
        if (!*alive) {
            co_return false;
        }
        if (reset->membership) {
            _fullMembershipAt = now();
        }
        // Makes drain follow with another cycle, which goes on from the new cursor.
        _runAgain = true;
    } else if (const auto *done = std::get_if<RoundDone>(&outcome)) {
        // A full list restarts the freshness period and a difference leaves it running. With
        // neither, the time is forgotten, so the next round asks for the full list.
        if (done->fullMembership) {
            _fullMembershipAt = now();
        } else if (!done->diff) {
            _fullMembershipAt.reset();
        }
        // Without a difference the lists are empty. The two fetch parts are called even then; only
        // loadConversations is skipped for an empty list.
        const MembershipDiff diff = done->diff.value_or(MembershipDiff{});
        if (_c.parts.fetchConversations) {
            auto fetching = _c.parts.fetchConversations(diff.missing);
            co_await std::move(fetching);
            if (!*alive) {
                co_return false;
            }
        }
        if (_c.parts.fetchInitiatives) {
            auto fetching = _c.parts.fetchInitiatives(diff.initiativesToFetch);
            co_await std::move(fetching);
            if (!*alive) {
                co_return false;
            }
        }
        if (!diff.toLoad.isEmpty() && _c.parts.loadConversations) {
            auto loading = _c.parts.loadConversations(diff.toLoad);
            co_await std::move(loading);
        }
        if (!*alive) {
            co_return false;
        }
    }
    if (halted()) {
        co_return false;
    }
    auto evicting = evictNow();
    co_await std::move(evicting);
    if (!*alive) {
        co_return false;
    }
    // Not awaited: the cycle goes live without it, and its failure is logged but does not fail the
    // pull.
    loadMissingWork(this, _alive);
    // A cycle got through, so a later refusal of the cursor may again be answered with a rebuild.
    _cursorRefused = false;
    if (_c.connectivity) {
        _c.connectivity->requestSucceeded();
    }
    // Read again because the row in `state` dates from before the round.
    auto rereading = readSyncState(*_c.db);
    const std::optional<local_db::SyncStateRow> after = co_await std::move(rereading);
    if (!*alive) {
        co_return false;
    }
    // Takes back the notice that onCycleError sets when a pull fails on a full disk.
    local_db::appDiskFullState().set(false);
    SyncStatus live;
    live.phase = SyncPhase::live;
    live.lastSuccessAt = successTimeOf(after).value_or(now());
    emitStatus(live);
    // The first cursor may have come in this very cycle, after startTimers had left this timer
    // out. If the timer already runs, the call does nothing.
    if (_foreground) {
        startBackfillTimer();
    }
    co_return true;
}

QCoro::Task<bool> OrgSyncEngine::onCycleError(std::exception_ptr error) {
    std::shared_ptr<bool> alive = _alive;
    if (halted()) {
        co_return false;
    }
    if (isAccessRevoked(error)) {
        auto settling = settleAccess();
        const std::optional<Access> access = co_await std::move(settling);
        // An empty result means the engine went or was halted. Locked and lost have already set
        // their own status in settleAccess, which the failure status below would overwrite.
        if (!*alive || !access || *access == Access::locked || *access == Access::lost) {
            co_return false;
        }
        // Not confirmed: keep the copy, and let the next trigger ask again.
    } else if (isMalformedToken(error) && !_cursorRefused) {
        // Allows one rebuild until a cycle succeeds: a second refusal in a row is handled below as
        // an ordinary failure, so a server that refuses every cursor does not cause an endless
        // rebuild.
        _cursorRefused = true;
        qDebug().noquote() << QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" cursor refused (") +
                                  safeErrorText(error) + QStringLiteral("): rebuilding");
        bool cleared = false;
        try {
            // The empty cursor sends the next cycle into the first-load branch; the two round
            // fields belong to the round of the refused cursor and go with it.
            SyncStateCompanion clear;
            clear.cursor = Value<std::optional<QString>>(std::optional<QString>());
            clear.roundUpto = Value<std::optional<QString>>(std::optional<QString>());
            clear.roundAfter = Value<std::optional<QString>>(std::optional<QString>());
            auto writing = writeSyncState(*_c.db, clear);
            co_await std::move(writing);
            // Stays false when the write fails. The refused cursor may then still be stored, so
            // the error is reported below instead of starting the next cycle.
            cleared = true;
        } catch (...) {
        }
        if (!*alive) {
            co_return false;
        }
        if (cleared) {
            // True together with _runAgain makes drain start the next cycle at once; false would
            // end the drain and leave the rebuild to a later trigger.
            _runAgain = true;
            co_return true;
        }
    }
    if (_c.connectivity) {
        _c.connectivity->requestFailed(error);
    }
    logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" pull (") + _cycleReason + QStringLiteral(") failed"),
            error);
    // Screens still waiting for the copy say the disk is full rather than spin.
    local_db::appDiskFullState().set(local_db::isDiskFull(error));
    // The last success time is carried over, so a failure does not hide how old the copy is.
    SyncStatus failed;
    failed.phase = SyncPhase::failed;
    failed.lastSuccessAt = _status.lastSuccessAt;
    failed.error = error;
    emitStatus(failed);
    co_return false;
}

// Asks about the two-factor lock first and reads the membership only when there is none. A
// question that fails gives unknown, which neither wipes nor stops anything, so a network error
// cannot cost the user the local copy.
QCoro::Task<OrgSyncEngine::Access> OrgSyncEngine::checkAccess() {
    std::shared_ptr<bool> alive = _alive;
    if (!_c.parts.twoFactorLocked) {
        co_return Access::unknown;
    }
    std::optional<bool> locked;
    try {
        auto asking = _c.parts.twoFactorLocked(_c.orgId);
        locked = co_await std::move(asking);
    } catch (...) {
        locked.reset();
    }
    if (!*alive) {
        co_return Access::unknown;
    }
    if (!locked) {
        logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" access refused, two-factor status not read"));
        co_return Access::unknown;
    }
    if (*locked) {
        co_return Access::locked;
    }
    std::optional<QString> status;
    std::exception_ptr failure;
    try {
        auto reading = _c.api->ownMembershipStatus(_c.orgId, _c.userId);
        status = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return Access::unknown;
    }
    if (failure) {
        logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" access refused, membership not read"), failure);
        co_return Access::unknown;
    }
    // Only the status "active" keeps the access. An empty optional compares unequal to it, so an
    // absent status means lost, just as any other status does.
    co_return status == std::optional<QString>(QStringLiteral("active")) ? Access::kept : Access::lost;
}

// Acts on the answer before returning it: lost has been wiped and locked has been stopped by then.
// An empty result means the engine was destroyed or halted during the check, and the caller must
// not go on.
QCoro::Task<std::optional<OrgSyncEngine::Access>> OrgSyncEngine::settleAccess() {
    std::shared_ptr<bool> alive = _alive;
    auto checking = checkAccess();
    const Access access = co_await std::move(checking);
    if (!*alive || halted()) {
        co_return std::nullopt;
    }
    if (access == Access::lost) {
        auto revoking = revoke();
        co_await std::move(revoking);
    } else if (access == Access::locked) {
        auto locking = lockByTwoFactor();
        co_await std::move(locking);
    }
    co_return access;
}

QCoro::Task<void> OrgSyncEngine::confirmAccessLoss(QString reason) {
    if (halted()) {
        co_return;
    }
    auto settling = settleAccess();
    const std::optional<Access> access = co_await std::move(settling);
    if (!access) {
        co_return;
    }
    // Lost and locked were dealt with in settleAccess. Kept means the report was wrong, and a pull
    // brings the copy up to date; unknown changes nothing and waits for another trigger.
    switch (*access) {
        case Access::lost:
        case Access::locked:
            break;
        case Access::kept: {
            auto pulling = pullNow(reason);
            co_await std::move(pulling);
            break;
        }
        case Access::unknown:
            break;
    }
}

QCoro::Task<void> OrgSyncEngine::revoke() {
    if (_revoking) {
        co_return;
    }
    // Both flags are set before the first wait, so a second call during the wipe returns above.
    _revoking = true;
    _stopped = true;
    std::shared_ptr<bool> alive = _alive;
    // The wipe goes on even if the engine goes meanwhile: what it needs is taken now.
    const auto wiper = _c.wiper;
    const QString userId = _c.userId;
    const QString orgId = _c.orgId;
    // Timers, merger and feeds stop before the wipe, so they do not start new writes while rows
    // are being removed.
    auto stopping = stopLive();
    co_await std::move(stopping);
    if (wiper) {
        std::exception_ptr failure;
        try {
            auto wiping = wiper->wipeOrg(userId, orgId);
            co_await std::move(wiping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A failed wipe is only logged; the status still becomes revoked below.
            logSafe(QStringLiteral("sync: ") + orgId + QStringLiteral(" wipe after removal failed"), failure);
        }
    }
    if (!*alive) {
        co_return;
    }
    // Built afresh instead of through copyWith, so the last success time of the removed copy is
    // not carried over.
    SyncStatus revoked;
    revoked.error = std::make_exception_ptr(SyncAccessRevoked());
    emitStatus(revoked);
}

// Stops the engine as revoke does but wipes nothing: the local copy stays.
QCoro::Task<void> OrgSyncEngine::lockByTwoFactor() {
    if (_stopped) {
        co_return;
    }
    _stopped = true;
    std::shared_ptr<bool> alive = _alive;
    auto stopping = stopLive();
    co_await std::move(stopping);
    if (!*alive) {
        co_return;
    }
    SyncStatus locked;
    locked.error = std::make_exception_ptr(SyncTwoFactorLocked());
    emitStatus(locked);
}

QCoro::Task<void> OrgSyncEngine::stopLive() {
    stopTimers();
    if (_merger) {
        _merger->stop();
    }
    // The feeds are moved into this frame first. After the first wait the loop touches no members,
    // so it can finish cancelling even if the engine is destroyed meanwhile.
    std::vector<std::unique_ptr<FeedStream>> feeds = std::exchange(_feeds, {});
    for (auto &feed : feeds) {
        auto cancelling = feed->cancel();
        co_await std::move(cancelling);
    }
}

// Eviction is housekeeping: its error is caught here, so a pull that got its data still counts as
// a success.
QCoro::Task<void> OrgSyncEngine::evictNow() {
    if (!_c.parts.evict) {
        co_return;
    }
    std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        auto evicting = _c.parts.evict();
        co_await std::move(evicting);
    } catch (...) {
        failure = std::current_exception();
    }
    // An error from a database that is already closed goes unlogged, as does one that comes after
    // the engine was halted or destroyed.
    if (failure && *alive && !halted() && !outbox::isClosedDatabaseError(failure)) {
        logSafe(QStringLiteral("sync: ") + _c.orgId + QStringLiteral(" eviction failed"), failure);
    }
}

// await-safe: `engine` is read after a wait only once `*alive` says it still lives
QCoro::Task<void> OrgSyncEngine::loadMissingWork(OrgSyncEngine *engine, std::shared_ptr<bool> alive) {
    if (engine->halted() || !engine->_c.parts.loadMissingWork) {
        co_return;
    }
    const QString orgId = engine->_c.orgId;
    std::exception_ptr failure;
    try {
        auto loading = engine->_c.parts.loadMissingWork();
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive && !engine->halted() && !outbox::isClosedDatabaseError(failure)) {
        logSafe(QStringLiteral("sync: ") + orgId + QStringLiteral(" projects not loaded"), failure);
    }
}

// Loads the conversation and then the channel; a failure of the first skips the second. Errors go
// to the connectivity signals and the log and are not thrown, so a caller cannot tell from the
// result whether the load worked.
QCoro::Task<void> OrgSyncEngine::ensureConversation(QString conversationId) {
    if (halted()) {
        co_return;
    }
    std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        if (_c.parts.loadConversation) {
            auto loading = _c.parts.loadConversation(conversationId);
            co_await std::move(loading);
            // The next step reads _c, a member, so the flag is tested between the two loads as
            // well.
            if (!*alive) {
                co_return;
            }
        }
        if (_c.parts.loadChannel) {
            auto loading = _c.parts.loadChannel(conversationId);
            co_await std::move(loading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    if (!failure) {
        if (_c.connectivity) {
            _c.connectivity->requestSucceeded();
        }
        co_return;
    }
    if (halted()) {
        co_return;
    }
    if (_c.connectivity) {
        _c.connectivity->requestFailed(failure);
    }
    logSafe(QStringLiteral("sync: conversation ") + conversationId + QStringLiteral(" not loaded"), failure);
}

void OrgSyncEngine::setForeground(bool foreground) {
    if (foreground == _foreground) {
        return;
    }
    // Noted even before the start, because start() reads it to decide on the timers.
    _foreground = foreground;
    if (!_started || halted()) {
        return;
    }
    if (foreground) {
        startTimers();
        // The periodic pull did not run in the background, so one is asked for at once instead of
        // after a whole interval.
        pullNow(QStringLiteral("foreground"));
    } else {
        // Only the timers stop; a drain already running goes on to its end.
        stopTimers();
    }
}

void OrgSyncEngine::startTimers() {
    // A timer that exists is kept, so a repeated call does not restart its interval.
    if (!_pullTimer && _c.timers) {
        _pullTimer = _c.timers->periodic(_c.pullInterval, [this] { pullNow(QStringLiteral("periodic")); });
    }
    if (_hasCursor) {
        startBackfillTimer();
    }
}

void OrgSyncEngine::startBackfillTimer() {
    // Called from startTimers and at the end of each successful cycle, so it must tolerate being
    // called in the background or with the timer already running.
    if (halted() || !_foreground || _backfillTimer || !_c.timers) {
        return;
    }
    _backfillTimer = _c.timers->periodic(_c.backfillInterval, [this] { backfillTick(this, _alive); });
}

void OrgSyncEngine::stopTimers() {
    _retryTimer.reset();
    if (_pullTimer) {
        _pullTimer->cancel();
        _pullTimer.reset();
    }
    if (_backfillTimer) {
        _backfillTimer->cancel();
        _backfillTimer.reset();
    }
}

// await-safe: `engine` is read after a wait only once `*alive` says it still lives
QCoro::Task<void> OrgSyncEngine::backfillTick(OrgSyncEngine *engine, std::shared_ptr<bool> alive) {
    // A tick gives way to a running drain, and _backfilling makes ticks pass while a slow step is
    // still at work. A skipped tick is not made up for; the next one tries again.
    const bool draining = engine->_inFlight && !engine->_inFlight.isDone();
    if (engine->_backfilling || draining || engine->halted() || !engine->_c.parts.backfillStep) {
        co_return;
    }
    engine->_backfilling = true;
    const QString orgId = engine->_c.orgId;
    std::exception_ptr failure;
    try {
        auto stepping = engine->_c.parts.backfillStep();
        co_await std::move(stepping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        logSafe(QStringLiteral("sync: ") + orgId + QStringLiteral(" backfill step failed"), failure);
    }
    // Reset after a failed step too, otherwise no later tick would do anything.
    engine->_backfilling = false;
}

QCoro::Task<void> OrgSyncEngine::dispose() {
    if (_disposed) {
        co_return;
    }
    // Set before the first wait, so a second call returns at once, without waiting for the first
    // to finish.
    _disposed = true;
    std::shared_ptr<bool> alive = _alive;
    auto stopping = stopLive();
    co_await std::move(stopping);
    if (!*alive) {
        co_return;
    }
    if (_inFlight && !_inFlight.isDone()) {
        // Waits for the running drain to end before dispose finishes. The copy keeps the task
        // reachable during the wait, and an error of the drain is dropped because nobody is left
        // to act on it.
        const local_db::SharedTask<bool> running = _inFlight;
        try {
            co_await running.wait();
        } catch (...) {
        }
    }
    if (*alive) {
        // Closed last, so a status set while the drain winds down is still sent.
        _statusClosed = true;
    }
}

}  // namespace vantery::sync
