#pragma once

// The organisation's one resolver of work references on screen. Views hold the references they
// show; all holds of one turn of the event loop become one rebuild of one live query over the
// merged key set. Items the device cannot read are asked of the backend as peeks (key, title,
// channel), at most 100 keys a request, two requests at a time, each key again after 300 s.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/work_ref_targets.h"

namespace vantery::work {

inline constexpr int kPeekBatch = 100;
inline constexpr int kPeeksInFlight = 2;
inline constexpr qint64 kPeekAgainMs = 300'000;

class WorkRefLookup : public QObject {
    Q_OBJECT
public:
    using WatchTargets = std::function<std::unique_ptr<WorkTablesWatch<WorkRefTargets>>(const QList<WorkRef> &)>;
    // None: offline, nothing asked.
    using Peeks = std::function<QCoro::Task<std::optional<QList<WorkRefPeek>>>(QStringList keys)>;
    using Follow = std::function<void(const QString &projectId, bool follow)>;
    using Now = std::function<QDateTime()>;

    WorkRefLookup(WatchTargets watch, Follow follow, Peeks peeks, Now now = {}, QObject *parent = nullptr);
    ~WorkRefLookup() override;

    // An empty list releases the holder; an unchanged one does nothing.
    virtual void hold(const void *holder, const QList<WorkRef> &refs);
    virtual void release(const void *holder);
    // The target of a lookup key (WorkRef::target()), none while unresolved; a noAccess target
    // with a known peek comes back joinable.
    virtual std::optional<WorkRefTarget> target(const QString &lookupKey) const;
    void dispose();
    void setFollow(Follow follow) { _follow = std::move(follow); }

    // For tests and diagnostics.
    int queriesStarted() const { return _queries; }
    int peekRequests() const { return _peekRequests; }
    const QSet<QString> &currentKeys() const { return _currentKeys; }
    const QSet<QString> &followedProjects() const { return _followed; }

Q_SIGNALS:
    void changed();

protected:
    // For stand-ins of tests that answer on their own.
    explicit WorkRefLookup(QObject *parent = nullptr);

private:
    void schedule();
    void resubscribe();
    void apply(const WorkRefTargets &targets);
    void followProjects();
    void askPeeks();
    void pump();
    QCoro::Task<void> askBatch(QStringList keys);

    WatchTargets _watch;
    Follow _follow;
    Peeks _peeks;
    Now _now;
    QHash<const void *, QList<WorkRef>> _holds;
    WorkRefTargets _targets;
    QSet<QString> _currentKeys;
    std::unique_ptr<WorkTablesWatch<WorkRefTargets>> _subscription;
    QSet<QString> _followed;
    struct PeekRecord {
        qint64 askedAtMs = 0;
        std::optional<WorkRefPeek> peek;
    };
    QHash<QString, PeekRecord> _peekRecords;
    QSet<QString> _inFlight;
    std::deque<QStringList> _waiting;  // batches behind the two in flight
    int _running = 0;
    bool _scheduled = false;
    bool _disposed = false;
    int _queries = 0;
    int _peekRequests = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The current organisation's lookup; none while no organisation is selected.
extern const Provider<std::shared_ptr<WorkRefLookup>> workRefLookupProvider;

// Items created from chat messages, by source message id, for projects on the device.
class WorkItemMarkersWatch;
extern const Provider<std::shared_ptr<WorkItemMarkersWatch>> workItemMarkersProvider;

class WorkItemMarkersWatch : public QObject {
    Q_OBJECT
public:
    explicit WorkItemMarkersWatch(std::shared_ptr<local_db::OrgDatabase> db, QObject *parent = nullptr);
    ~WorkItemMarkersWatch() override;
    QList<WorkItemMarker> of(const QString &messageId) const { return _markers.value(messageId); }
    const QHash<QString, QList<WorkItemMarker>> &all() const { return _markers; }

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<WorkTablesWatch<QHash<QString, QList<WorkItemMarker>>>> _watch;
    QHash<QString, QList<WorkItemMarker>> _markers;
};

}  // namespace vantery::work
