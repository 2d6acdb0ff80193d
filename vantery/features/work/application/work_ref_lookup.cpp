/*
 * Resolves the work references shown on screen into targets and keeps them current. Holders
 * register their references; once per turn of the event loop these are merged into one database
 * watch. Each answer of the watch replaces the targets, adjusts which projects are followed and
 * asks the server for peeks at items without access. Peeks run in batches, a few at a time, and
 * their outcome is kept with the time of asking. A second, smaller part maps source messages to
 * the work items made from them.
 */
#include "vantery/features/work/application/work_ref_lookup.h"

#include <QtCore/QTimer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

WorkRefLookup::WorkRefLookup(QObject *parent) : QObject(parent) {}

// Without a clock of its own the lookup uses the system's UTC time; the provider passes the app's
// clock instead.
WorkRefLookup::WorkRefLookup(WatchTargets watch, Follow follow, Peeks peeks, Now now, QObject *parent)
    : QObject(parent), _watch(std::move(watch)), _follow(std::move(follow)), _peeks(std::move(peeks)), _now(std::move(now)) {
    if (!_now) _now = [] { return QDateTime::currentDateTimeUtc(); };
}

WorkRefLookup::~WorkRefLookup() { dispose(); }

// Replaces whatever the holder held before; it doesn't add to it. An empty list is the same as a
// release. Order doesn't matter: holding [b, a] after [a, b] returns without a rebuild.
void WorkRefLookup::hold(const void *holder, const QList<WorkRef> &refs) {
    if (refs.isEmpty()) {
        release(holder);
        return;
    }
    auto it = _holds.find(holder);
    if (it != _holds.end() && it->size() == refs.size()) {
        bool same = true;
        for (const WorkRef &r : refs) same = same && it->contains(r);
        if (same) return;
    }
    _holds.insert(holder, refs);
    schedule();
}

void WorkRefLookup::release(const void *holder) {
    // A holder that isn't known removes nothing and so causes no rebuild.
    if (_holds.remove(holder)) schedule();
}

// Nothing is returned until the watch has answered for the key. A peek is merged in only while the
// item is still out of reach: once it becomes live, the stored peek is ignored in favour of the
// device's own record.
std::optional<WorkRefTarget> WorkRefLookup::target(const QString &lookupKey) const {
    const auto it = _targets.constFind(lookupKey);
    if (it == _targets.constEnd()) return std::nullopt;
    if (it->access == WorkRefAccess::noAccess) {
        const auto peek = _peekRecords.constFind(lookupKey);
        if (peek != _peekRecords.constEnd() && peek->peek) return it->withPeek(*peek->peek);
    }
    return *it;
}

// May be called more than once; the provider calls it and the destructor does so again. The flag
// is set first, so that rebuilds, answers and pumping stop, and _alive tells requests still under
// way not to touch the lookup. Followed projects are released here, as no later apply would do it.
void WorkRefLookup::dispose() {
    if (_disposed) return;
    _disposed = true;
    *_alive = false;
    _subscription.reset();
    if (_follow) {
        for (const QString &p : std::as_const(_followed)) _follow(p, false);
    }
    _followed.clear();
    _waiting.clear();
}

void WorkRefLookup::schedule() {
    if (_scheduled || _disposed) return;
    _scheduled = true;
    // Every hold and release of this turn of the loop ends in the one rebuild.
    QTimer::singleShot(0, this, &WorkRefLookup::resubscribe);
}

// Merges the references of all holders and starts a new watch only if the merged set has changed.
void WorkRefLookup::resubscribe() {
    _scheduled = false;
    if (_disposed) return;
    QHash<QString, WorkRef> merged;
    QList<WorkRef> refs;
    for (auto it = _holds.constBegin(); it != _holds.constEnd(); ++it) {
        for (const WorkRef &r : *it) {
            const QString key = r.target();
            // Two holders of the same reference lead to one entry in the query.
            if (merged.contains(key)) continue;
            merged.insert(key, r);
            refs.append(r);
        }
    }
    QSet<QString> keys(merged.keyBegin(), merged.keyEnd());
    // One holder taking over another's references leaves the merged set equal, and the running
    // watch stays.
    if (keys == _currentKeys && (_subscription || keys.isEmpty())) return;
    _currentKeys = keys;
    _subscription.reset();
    if (keys.isEmpty() || !_watch) {
        // With nothing to watch, the empty answer still has to pass through apply: it clears the
        // targets, releases the followed projects and tells readers.
        apply({});
        return;
    }
    ++_queries;
    _subscription = _watch(refs);
    WorkTablesWatch<WorkRefTargets> *watch = _subscription.get();
    auto take = [this, watch] {
        // The comparison drops a signal from a watch that has since been replaced. Until the new
        // watch has a value, the former targets stay in place.
        if (watch == _subscription.get() && watch->value()) apply(*watch->value());
    };
    connect(watch, &WorkWatchBase::changed, this, take);
    // A value that was there before the connection was made sends no signal, so it is taken by
    // hand.
    if (watch->hasValue()) take();
}

// The targets are stored first because both following steps read them. Readers are told last, when
// all three agree.
void WorkRefLookup::apply(const WorkRefTargets &targets) {
    if (_disposed) return;
    _targets = targets;
    followProjects();
    askPeeks();
    Q_EMIT changed();
}

// Only the difference is passed on: with A and B followed and B and C wanted, A is released, C is
// followed and B isn't touched, so its subscription doesn't break off.
void WorkRefLookup::followProjects() {
    QSet<QString> wanted;
    for (const WorkRefTarget &t : std::as_const(_targets)) {
        if (t.access == WorkRefAccess::live && t.item) wanted.insert(t.item->projectId);
    }
    for (const QString &p : std::as_const(_followed)) {
        if (!wanted.contains(p) && _follow) _follow(p, false);
    }
    for (const QString &p : std::as_const(wanted)) {
        if (!_followed.contains(p) && _follow) _follow(p, true);
    }
    _followed = wanted;
}

void WorkRefLookup::askPeeks() {
    if (!_peeks) return;
    const qint64 now = _now().toMSecsSinceEpoch();
    QStringList keys;
    for (auto it = _targets.constBegin(); it != _targets.constEnd(); ++it) {
        const WorkRefTarget &t = *it;
        if (t.ref.kind != WorkRefKind::item || t.access != WorkRefAccess::noAccess) continue;
        if (_inFlight.contains(it.key())) continue;
        const auto record = _peekRecords.constFind(it.key());
        // A record without a peek counts as well, so a key the server had no answer for also
        // rests. Asked at 1000, a key is skipped until the clock reaches 1000 + kPeekAgainMs.
        if (record != _peekRecords.constEnd() && now - record->askedAtMs < kPeekAgainMs) continue;
        keys.append(it.key());
    }
    for (qsizetype at = 0; at < keys.size(); at += kPeekBatch) {
        const QStringList batch = keys.mid(at, kPeekBatch);
        // Marked as soon as they are queued, not when they are sent: another apply in the meantime
        // would otherwise queue the same keys again.
        for (const QString &k : batch) _inFlight.insert(k);
        _waiting.push_back(batch);
    }
    pump();
}

void WorkRefLookup::pump() {
    // At most two requests at a time; the rest wait their turn.
    while (!_disposed && _running < kPeeksInFlight && !_waiting.empty()) {
        QStringList batch = std::move(_waiting.front());
        _waiting.pop_front();
        // Counted, with the batch already off the queue, before the request starts. A QCoro task
        // runs at once up to its first suspension, so askBatch can finish, count down and pump
        // again before it returns here.
        ++_running;
        auto asking = askBatch(std::move(batch));
        Q_UNUSED(asking);
    }
}

QCoro::Task<void> WorkRefLookup::askBatch(QStringList keys) {
    // A copy of the shared flag, which outlives the lookup: after the await, the lookup itself may
    // be gone.
    std::shared_ptr<bool> alive = _alive;
    ++_peekRequests;
    // Stays empty when the request fails or the device is offline. No record is written then, so
    // the next askPeeks may ask for these keys straight away.
    std::optional<QList<WorkRefPeek>> answer;
    try {
        auto asking = _peeks(keys);
        answer = co_await std::move(asking);
    } catch (...) {
        logSafe(QStringLiteral("work: reference peeks failed"), std::current_exception());
    }
    // Must come before any member is touched.
    if (!*alive) co_return;
    --_running;
    // Freed after a failure too; a key left in this set would never be asked again.
    for (const QString &k : std::as_const(keys)) _inFlight.remove(k);
    bool any = false;
    if (answer) {
        const qint64 now = _now().toMSecsSinceEpoch();
        QHash<QString, WorkRefPeek> byRef;
        for (const WorkRefPeek &p : *answer) byRef.insert(p.ref, p);
        for (const QString &k : std::as_const(keys)) {
            PeekRecord record;
            record.askedAtMs = now;
            if (byRef.contains(k)) {
                record.peek = byRef.value(k);
                any = true;
            }
            // Also stored when the answer has nothing for the key, which is what makes it rest.
            _peekRecords.insert(k, record);
        }
    }
    // Records without a peek change nothing that target() returns, so they cause no signal.
    if (any) Q_EMIT changed();
    // The slot freed above goes to the next waiting batch.
    pump();
}

const Provider<std::shared_ptr<WorkRefLookup>> workRefLookupProvider(
    QStringLiteral("workRefLookupProvider"), [](Ref &ref) -> std::shared_ptr<WorkRefLookup> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // Null without an organisation or its database, so readers must test for it.
        if (!orgId) return nullptr;
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) return nullptr;
        ProviderContainer *container = &ref.container();
        std::shared_ptr<sync::ProjectFeed> feed = ref.watch(sync::projectFeedProvider(*orgId));
        const QString org = *orgId;
        // The follow callback is left empty here and set below, as it needs the address of the
        // finished lookup.
        auto lookup = std::make_shared<WorkRefLookup>(
            [db](const QList<WorkRef> &refs) { return watchWorkRefTargets(db, refs); }, nullptr,
            [container, org](QStringList keys) -> QCoro::Task<std::optional<QList<WorkRefPeek>>> {
                if (container->read(connectivityProvider) == ConnectivityState::offline) {
                    co_return std::nullopt;
                }
                std::shared_ptr<WorkRemote> remote = container->read(workRemoteProvider);
                auto asking = remote->refPeeks(org, keys);
                QList<WorkRefPeek> peeks = co_await std::move(asking);
                co_return std::optional<QList<WorkRefPeek>>(std::move(peeks));
            },
            [container] { return container->read(clockProvider)(); });
        // The lookup follows the realtime topics of the projects it shows live items of.
        WorkRefLookup *raw = lookup.get();
        // The feed is held weakly, so the lookup doesn't keep it alive; once it is gone, there is
        // nothing left to follow or release. The lookup's own address serves as the watcher's
        // identity. A shared pointer to the lookup inside its own callback would be a cycle that
        // is never freed.
        std::weak_ptr<sync::ProjectFeed> weakFeed = feed;
        lookup->setFollow([weakFeed, raw](const QString &projectId, bool follow) {
            const std::shared_ptr<sync::ProjectFeed> f = weakFeed.lock();
            if (!f) return;
            if (follow) f->watch(projectId, raw);
            else f->release(projectId, raw);
        });
        ref.onDispose([lookup] { lookup->dispose(); });
        return lookup;
    },
    ProviderLifetime::KeepAlive);

namespace {

// Holds the database by value, so it stays open across the await. Deleted items and those without
// a source message are left out, and the query's order by rank, then id, carries over into each
// list.
QCoro::Task<QHash<QString, QList<WorkItemMarker>>> readMarkers(std::shared_ptr<local_db::OrgDatabase> db) {
    QHash<QString, QList<WorkItemMarker>> out;
    auto reading = db->customSelect(QStringLiteral(
        "SELECT w.id, w.number, w.source_message_id, p.key, p.channel_id FROM work_items w JOIN projects p ON "
        "p.id = w.project_id WHERE w.source_message_id IS NOT NULL AND w.deleted_at IS NULL ORDER BY w.rank, w.id"));
    const local_db::SqlResultSet rs = co_await std::move(reading);
    for (const std::vector<local_db::SqlValue> &values : rs.rows) {
        const WorkRow row = rowMapOf(rs.columns, values);
        WorkItemMarker m;
        m.itemId = toQString(rowValue(row, "id"));
        if (rowValue(row, "number").is_number_integer()) m.number = rowValue(row, "number").get<qint64>();
        m.projectKey = toQString(rowValue(row, "key"));
        m.channelId = toQString(rowValue(row, "channel_id"));
        // One message can be the source of several items: two rows with the same message id give
        // one entry with two markers.
        out[toQString(rowValue(row, "source_message_id"))].append(m);
    }
    co_return out;
}

}  // namespace

// Without a database no watch is made: the markers stay empty and no signal is ever sent.
WorkItemMarkersWatch::WorkItemMarkersWatch(std::shared_ptr<local_db::OrgDatabase> db, QObject *parent)
    : QObject(parent) {
    if (!db) return;
    local_db::OrgDatabase &database = *db;
    // Both tables are named because the query joins them: a changed project key alters the markers
    // just as a changed item does.
    _watch = std::make_unique<WorkTablesWatch<QHash<QString, QList<WorkItemMarker>>>>(
        database, QSet<QString>{QStringLiteral("work_items"), QStringLiteral("projects")},
        [db] { return readMarkers(db); });
    connect(_watch.get(), &WorkWatchBase::changed, this, [this] {
        // Many writes to these tables leave the markers as they were, such as a new title.
        // Comparing the maps keeps those from waking readers.
        if (_watch->value() && *_watch->value() != _markers) {
            _markers = *_watch->value();
            Q_EMIT changed();
        }
    });
}

WorkItemMarkersWatch::~WorkItemMarkersWatch() = default;

const Provider<std::shared_ptr<WorkItemMarkersWatch>> workItemMarkersProvider(
    QStringLiteral("workItemMarkersProvider"), [](Ref &ref) -> std::shared_ptr<WorkItemMarkersWatch> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // An empty watch instead of null, so readers needn't test for it.
        if (!orgId) return std::make_shared<WorkItemMarkersWatch>(nullptr);
        return std::make_shared<WorkItemMarkersWatch>(ref.watch(local_db::orgDbProvider(*orgId)));
    });

}  // namespace vantery::work
