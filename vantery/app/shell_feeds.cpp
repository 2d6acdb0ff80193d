/*
 * Carries the state of the current organisation's store into the connectivity strip and passes its
 * outbox notices on. A change of organisation goes through follow(), which subscribes to that
 * organisation's queue provider and then calls attach(); a rebuilt queue calls attach() directly.
 * attach() starts with detach(), so the strip is blanked before the new watches report through
 * onEntries() and onSyncState(). The disk-full state takes its own path and does not depend on the
 * organisation.
 */
#include "vantery/app/shell_feeds.h"

#include "vantery/core/local_db/lifecycle/disk_full_state.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/application/outbox_notices.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

ShellFeeds::ShellFeeds(ProviderContainer &container, std::shared_ptr<ConnectivityBarController> bar, QObject *parent)
    : QObject(parent), _container(container), _bar(std::move(bar)), _notices(new OutboxNoticeSource(this)) {
    _orgSub = std::make_unique<ProviderSubscription>(container.listen<std::optional<QString>>(
        currentOrgIdProvider, [this](const std::optional<QString> &org) { follow(org); }));
    // The subscription brings later changes; the organisation that is already current is followed
    // by hand.
    follow(container.read(currentOrgIdProvider));
    connect(&local_db::appDiskFullState(), &local_db::DiskFullState::changed, this,
            [this] { _bar->setDiskFull(local_db::appDiskFullState().full()); });
    // The signal tells of later changes only, so a disk already full at construction is read here.
    _bar->setDiskFull(local_db::appDiskFullState().full());
}

ShellFeeds::~ShellFeeds() {
    // The queue is shared and may outlive this object, and the notice lambda captures this, so
    // that connection is cut by hand before the members go.
    _queueSub.reset();
    disconnect(_noticeConnection);
}

void ShellFeeds::follow(const std::optional<QString> &orgId) {
    // The same organisation is skipped only while its database is held: a second call for A with
    // _db set returns, one with _db null goes on and tries again.
    if (orgId == _orgId && (_db || !orgId)) return;
    _orgId = orgId;
    // Dropped before the new state is set up, so a rebuild of the previous organisation's queue no
    // longer reaches attach().
    _queueSub.reset();
    detach();
    if (!orgId) return;
    try {
        // A rebuilt queue (its database reopened) is followed anew: the old one is disposed.
        _queueSub = std::make_unique<ProviderSubscription>(_container.listen<std::shared_ptr<outbox::OutboxQueue>>(
            outbox::outboxQueueProvider(*orgId), [this](const std::shared_ptr<outbox::OutboxQueue> &) { attach(); }));
    } catch (...) {
        logSafe(QStringLiteral("shell: the organisation's outbox could not be followed"), std::current_exception());
    }
    attach();
}

void ShellFeeds::detach() {
    disconnect(_noticeConnection);
    _entries.reset();
    _syncState.reset();
    _queue.reset();
    _db.reset();
    _bar->setWrites({});
    _bar->setInMemory(false);
    _bar->setUpdatedAt(std::nullopt);
}

void ShellFeeds::attach() {
    detach();
    if (!_orgId) return;
    const QString orgId = *_orgId;
    try {
        _db = _container.read(local_db::orgDbProvider(orgId));
        _queue = _container.read(outbox::outboxQueueProvider(orgId));
    } catch (...) {
        // Without the store the strip only shows connectivity; the next organisation change retries.
        logSafe(QStringLiteral("shell: the organisation's store could not be followed"), std::current_exception());
        // _db may already be set when the queue's read throws. Clearing it keeps follow() from
        // taking this organisation as attached.
        _db.reset();
        _queue.reset();
        return;
    }
    if (_queue) {
        _noticeConnection =
            connect(_queue.get(), &outbox::OutboxQueue::notice, _notices, [this](const outbox::OutboxNotice &n) {
                Q_EMIT _notices->notice(ShellOutboxNotice{n.entry.entityTable, n.reason});
            });
    }
    if (!_db) return;
    _entries = outbox::watchOutboxEntries(*_db);
    connect(_entries.get(), &outbox::OutboxEntriesWatch::entriesChanged, this, &ShellFeeds::onEntries);
    _syncState = _db->watch(QStringLiteral("SELECT last_success_at FROM sync_state WHERE id = 1"), {},
                            {QStringLiteral("sync_state")});
    connect(_syncState.get(), &local_db::QueryWatch::resultChanged, this, &ShellFeeds::onSyncState);
}

void ShellFeeds::onEntries() {
    QList<ConnectivityBarEntry> entries;
    for (const outbox::OutboxEntry &e : _entries->entries()) {
        entries.append({e.seq, outbox::toName(e.op), local_db::toName(e.state)});
    }
    _bar->setInMemory(_orgId && _container.exists(local_db::localDatabasesProvider) &&
                      _container.read(local_db::localDatabasesProvider)->isInMemory(*_orgId));
    _bar->setWrites(ConnectivityBarWrites::of(entries));
}

void ShellFeeds::onSyncState() {
    const local_db::SqlResultSet &result = _syncState->result();
    std::optional<QDateTime> at;
    if (!result.rows.empty() && !result.rows.front().empty()) {
        if (const auto *micros = std::get_if<qint64>(&result.rows.front().front())) {
            // The column holds microseconds and Qt takes milliseconds: 1700000000123456 becomes
            // 1700000000123, and the rest is cut off. With no row, or with a value that is not an
            // integer such as NULL, at stays empty.
            at = QDateTime::fromMSecsSinceEpoch(*micros / 1000, Qt::UTC);
        }
    }
    _bar->setUpdatedAt(at);
}

}  // namespace vantery
