#pragma once

// The one replay engine of an organisation's outbox: wakes on every change of the outbox
// table, when the network comes back and when a pause ends; runs one drain at a time.
// Create it with std::make_shared: a running drain keeps the queue alive until it ends.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/outbox/outbox_views.h"

namespace vantery {
class ConnectivitySignals;
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
struct TableUpdate;
}  // namespace vantery::local_db

namespace vantery::outbox {

class OutboxQueue final : public QObject, public Outbox, public std::enable_shared_from_this<OutboxQueue> {
    Q_OBJECT

public:
    // Throws StateError "Two outbox handlers for <op>" when two handlers serve one op.
    // `orgId` names the organisation: queues of one organisation never drain at the same time.
    OutboxQueue(std::shared_ptr<local_db::OrgDatabase> db, OutboxHandlerList handlers, QString orgId, NowFn clock = {},
                std::shared_ptr<ConnectivitySignals> signals = {}, std::shared_ptr<TimerFactory> timers = {});
    ~OutboxQueue() override;

    // The pause before the n-th consecutive failure's retry: 0, then 1, 2, 4 ... 60 s.
    static std::chrono::milliseconds backoffFor(int n);

    QCoro::Task<void> start();
    void setOnline(bool online);
    bool online() const { return _online; }
    QCoro::Task<void> dispose();
    bool isDisposed() const { return _disposed; }

    QCoro::Task<qint64> enqueue(OutboxOp op, QString entityId, QString entityTable, JsonMap payload,
                                std::optional<JsonMap> base = std::nullopt,
                                std::optional<QString> conversationId = std::nullopt,
                                std::optional<qint64> dependsOn = std::nullopt,
                                local_db::Transaction *outer = nullptr) override;
    QCoro::Task<void> retry(qint64 seq) override;
    QCoro::Task<void> discard(qint64 seq, local_db::Transaction *outer = nullptr) override;
    OutboxSummary summary() const override { return _summary; }

    local_db::OrgDatabase &database() const { return *_db; }
    // Diagnostics and tests.
    bool isDraining() const { return _draining; }
    std::optional<QDateTime> pausedUntil() const { return _pausedUntil; }
    int transientStreak() const { return _streak; }

Q_SIGNALS:
    void summaryChanged(const vantery::outbox::OutboxSummary &summary);
    void notice(const vantery::outbox::OutboxNotice &notice);
    // A drain ended (tests wait on it).
    void drained();

private:
    struct StartRun;
    struct Awaiter;

    void kick();
    void pump();
    void scheduleDetached(std::function<void()> job);
    static QCoro::Task<void> runStart(OutboxQueue *queue, std::shared_ptr<OutboxQueue> keep,
                                      std::shared_ptr<StartRun> run);
    QCoro::Task<void> internalStart();
    void scheduleRestart();
    static QCoro::Task<void> runDrain(OutboxQueue *queue, std::shared_ptr<OutboxQueue> keep);
    QCoro::Task<void> drain();
    QCoro::Task<bool> closedUnder(std::exception_ptr error);
    QCoro::Task<void> pass();
    QCoro::Task<std::optional<OutboxEntry>> next();
    QCoro::Task<bool> replay(OutboxEntry entry);
    QCoro::Task<void> settleRemoved(OutboxEntry entry);
    QCoro::Task<void> dropUnsentMessage(local_db::Transaction &tx, QString messageId);
    void endPause();
    bool paused() const;
    void schedulePauseTimer();
    void scheduleFailedPassRetry();
    void onTablesUpdated(const QSet<local_db::TableUpdate> &updates);
    void onSummaryResult();
    std::shared_ptr<OutboxQueue> keepAlive();

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::map<OutboxOp, std::shared_ptr<OutboxHandler>> _handlers;
    QString _orgId;
    NowFn _clock;
    std::shared_ptr<ConnectivitySignals> _signals;
    std::shared_ptr<TimerFactory> _timers;

    bool _online = false;
    bool _disposed = false;
    int _streak = 0;
    std::optional<QDateTime> _pausedUntil;
    std::unique_ptr<Timer> _pauseTimer;
    QMetaObject::Connection _subscription;
    std::shared_ptr<StartRun> _startRun;
    bool _draining = false;
    bool _rerun = false;
    bool _startWanted = false;
    int _startFailures = 0;
    std::unique_ptr<Timer> _startRetryTimer;
    int _passFailures = 0;
    std::unique_ptr<Timer> _passRetryTimer;
    std::optional<qint64> _inflightSeq;
    std::unique_ptr<local_db::QueryWatch> _summaryWatch;
    OutboxSummary _summary;
};

}  // namespace vantery::outbox
