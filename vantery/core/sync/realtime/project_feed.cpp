/*
 * Keeps realtime subscriptions for the projects that somebody holds and turns their broadcasts
 * into few, merged pulls. Watching, opening and releasing edit the holder sets and then call
 * reconcile(), which leaves and joins streams to match; stream events reach onEvent(), which
 * schedules a pull, starts a local deletion or passes on a git refs ping. All this works on one
 * shared State: timer and stream callbacks hold it weakly, while item coroutines keep it alive and
 * check whether it was disposed when they resume. The providers at the end tie a feed to its
 * organisation's database and pull function.
 */
#include "vantery/core/sync/realtime/project_feed.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <algorithm>
#include <map>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/realtime_applier.h"

namespace vantery::sync {

QString projectTopic(const QString &projectId) { return QStringLiteral("project:") + projectId; }

GitRefsPing GitRefsPing::fromPayload(const QString &projectId, const QJsonObject &payload) {
    // Without an item_ids array the set stays unset, which concerns() takes as a match for any
    // item. An empty array gives an empty set, which matches none.
    GitRefsPing ping{projectId, std::nullopt};
    const QJsonValue ids = payload.value(QLatin1String("item_ids"));
    if (ids.isArray()) {
        QSet<QString> set;
        for (const QJsonValue &v : ids.toArray()) {
            if (v.isString()) {
                set.insert(v.toString());
            } else if (v.isDouble()) {
                // Seventeen significant digits keep two different doubles apart, and the g format
                // drops trailing zeros, so 42 becomes "42".
                set.insert(QString::number(v.toDouble(), 'g', 17));
            } else if (v.isArray()) {
                set.insert(QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)));
            } else if (v.isObject()) {
                set.insert(QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
            } else {
                set.insert(v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                      : QStringLiteral("null"));
            }
        }
        ping.itemIds = std::move(set);
    }
    return ping;
}

bool GitRefsPing::concerns(const QString &itemId) const { return !itemIds || itemIds->contains(itemId); }

void GitRefsPings::add(const GitRefsPing &ping) {
    if (!_closed) {
        // The parameter hides the signal of the same name, hence the explicit this.
        Q_EMIT this->ping(ping);
    }
}

// Lives apart from the feed object so that a coroutine still running can finish after the feed is
// gone. The disposed flag, once set, is not cleared.
struct RealtimeProjectFeed::State {
    Deps d;
    QElapsedTimer stopwatch;
    // Holders by project. A key exists only while its set has a holder, because reconcile() goes
    // by the keys alone.
    QHash<QString, QSet<ProjectHolder>> watched;
    // Kept like the watched holders, but these projects are subscribed beyond the kMaxWatched
    // limit.
    QHash<QString, QSet<ProjectHolder>> open;
    // Number of the latest watch() call by project; a higher number is more recent.
    QHash<QString, qint64> lastWatched;
    qint64 watchSeq = 0;
    std::map<QString, std::unique_ptr<FeedStream>> subscriptions;
    // Set once the newest item event has been handled; the next item event waits on it.
    local_db::OneShotEvent itemChain;
    std::unique_ptr<Timer> pullTimer;
    std::optional<QString> pendingReason;
    // When the waiting pull is due, on the scale of nowMs(); empty when none waits.
    std::optional<qint64> pullDeadline;
    bool disposed = false;

    qint64 nowMs() const { return d.elapsedMs ? d.elapsedMs() : stopwatch.elapsed(); }
};

namespace {

using StatePtr = std::shared_ptr<RealtimeProjectFeed::State>;

// Merges requests into one pull at the earliest deadline asked for. With a pull due at 500 ms, a
// request at 300 ms with a window of 100 ms moves it to 400 ms, while one with a window of 400 ms
// would end at 700 ms and changes nothing.
void schedulePull(const StatePtr &s, const QString &reason,
                  std::chrono::milliseconds window = RealtimeProjectFeed::kPullWindow) {
    if (s->disposed) {
        return;
    }
    const qint64 deadline = s->nowMs() + window.count();
    if (!s->pendingReason) {
        s->pendingReason = reason;  // the pull reports the first reason since the last one
    }
    if (s->pullTimer && s->pullTimer->isActive() && s->pullDeadline) {
        if (*s->pullDeadline <= deadline) {
            return;
        }
        s->pullTimer->cancel();
    }
    s->pullDeadline = deadline;
    std::weak_ptr<RealtimeProjectFeed::State> weak = s;
    // The clock is read a second time and may have passed the deadline, so the delay is kept from
    // going negative.
    const qint64 delay = std::max<qint64>(0, deadline - s->nowMs());
    // State owns the timer and the timer owns this callback; a strong pointer here would be a
    // cycle that keeps State alive.
    s->pullTimer = s->d.timers->oneShot(std::chrono::milliseconds(delay), [weak, reason] {
        auto state = weak.lock();
        if (!state) {
            return;
        }
        const QString chosen = state->pendingReason.value_or(reason);
        // Cleared before the request goes out, so an event that arrives from then on starts a new
        // wait with its own reason.
        state->pendingReason.reset();
        state->pullDeadline.reset();
        // The timer object is left in place: it has fired, and it is replaced by the next one.
        if (!state->disposed && state->d.requestPull) {
            state->d.requestPull(chosen);
        }
    });
}

// Errors from the deletion are caught here because itemEvent() must still get to set its event
// afterwards; the item events behind it would otherwise wait for good.
QCoro::Task<void> deleteItem(StatePtr s, QString projectId, QString itemId) {
    try {
        auto db = s->d.database ? s->d.database() : nullptr;
        if (!db) {
            co_return;
        }
        auto deleting = local_db::deleteRows(*db, QStringLiteral("work_items"), {itemId});
        co_await std::move(deleting);
        schedulePull(s, QStringLiteral("project_item_deleted"), RealtimeProjectFeed::kItemWindow);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A disposed feed or a closed database is expected while an organisation goes away, so
        // that ends quietly. After another failure the row may still be stored, so it is logged
        // and a pull is scheduled.
        if (s->disposed || outbox::isClosedDatabaseError(error)) {
            co_return;
        }
        logSafe(QStringLiteral("projects: an item event of ") + projectId + QStringLiteral(" not applied"), error);
        schedulePull(s, QStringLiteral("project_apply_failed"), RealtimeProjectFeed::kItemWindow);
    }
}

// Handles item events one at a time in order of arrival. For events A, B and C, B waits on A's
// event and C on B's, so a deletion in A has ended before B is looked at.
QCoro::Task<void> itemEvent(StatePtr s, QString projectId, QJsonObject payload, local_db::OneShotEvent previous,
                            local_db::OneShotEvent mine) {
    co_await previous.wait();
    // Checked after the wait, during which the feed may have been disposed.
    if (!s->disposed) {
        const QJsonValue op = payload.value(QLatin1String("op"));
        const QJsonValue id = payload.value(QLatin1String("id"));
        if (op == QJsonValue(QStringLiteral("delete"))) {
            if (id.isString()) {
                auto deleting = deleteItem(s, projectId, id.toString());
                co_await std::move(deleting);
            }
        } else {
            // Whatever is not a delete, a missing op included, leads to a pull; the payload itself
            // is not written.
            schedulePull(s, QStringLiteral("project_item"), RealtimeProjectFeed::kItemWindow);
        }
    }
    // Outside the condition on purpose: it must also be set for a disposed feed or a delete
    // without a string id, or the chain would stop here.
    mine.set();
}

void onEvent(const StatePtr &s, const QString &projectId, const FeedEvent &event) {
    if (s->disposed) {
        return;
    }
    if (const auto *broadcast = std::get_if<FeedBroadcast>(&event)) {
        const QString &name = broadcast->event;
        if (name == QLatin1String("item")) {
            const local_db::OneShotEvent previous = s->itemChain;
            const local_db::OneShotEvent mine;
            // Stored before the coroutine starts, so the next event is sure to queue behind this
            // one. It works because copies of an event share their state.
            s->itemChain = mine;
            auto handling = itemEvent(s, projectId, broadcast->payload, previous, mine);
            // Nobody awaits the task: a QCoro task starts at once and runs on after its handle is
            // dropped.
            Q_UNUSED(handling);
        } else if (name == QLatin1String("git_refs")) {
            if (s->d.onGitRefs) {
                s->d.onGitRefs(GitRefsPing::fromPayload(projectId, broadcast->payload));
            }
        } else if (name == QLatin1String("item_detail") || name == QLatin1String("config") ||
                   name == QLatin1String("sprint") || name == QLatin1String("release")) {
            // The name becomes part of the reason, so "config" asks for a pull as
            // "project_config". Names not listed here are ignored.
            schedulePull(s, QStringLiteral("project_") + name);
        }
        return;
    }
    if (const auto *failed = std::get_if<FeedFailed>(&event)) {
        const QString detail = failed->error.isValid() ? failed->error.toString() : QString();
        // A failure is only logged; the stream stays among the subscriptions.
        logSafe(QStringLiteral("projects: ") + projectTopic(projectId) + QStringLiteral(" failed ") + detail);
    }
}

// Brings the subscriptions in line with the holder sets and must run after each change to them.
// Projects already joined and still wanted keep their stream, so calling it again without a change
// joins nothing.
void reconcile(const StatePtr &s) {
    QList<QString> candidates;
    for (auto it = s->watched.constBegin(); it != s->watched.constEnd(); ++it) {
        // Open projects are wanted in any case, so they must not use up places under the limit.
        if (!s->open.contains(it.key())) {
            candidates << it.key();
        }
    }
    // Most recently watched first. Were the limit two, projects numbered 4, 9 and 7 would keep 9
    // and 7, and 4 would lose its stream.
    std::stable_sort(candidates.begin(), candidates.end(), [&s](const QString &a, const QString &b) {
        return s->lastWatched.value(a, 0) > s->lastWatched.value(b, 0);
    });
    QSet<QString> wanted(s->open.keyBegin(), s->open.keyEnd());
    for (qsizetype i = 0; i < candidates.size() && i < RealtimeProjectFeed::kMaxWatched; ++i) {
        wanted.insert(candidates[i]);
    }
    for (auto it = s->subscriptions.begin(); it != s->subscriptions.end();) {
        if (!wanted.contains(it->first)) {
            it = s->subscriptions.erase(it);  // destroying the stream leaves the topic
        } else {
            ++it;
        }
    }
    if (wanted.isEmpty()) {
        // With no project wanted, a waiting pull has no purpose; dropping its reason keeps it from
        // being reported by a later one.
        s->pullTimer.reset();
        s->pendingReason.reset();
        s->pullDeadline.reset();
    }
    static const QStringList events = {QStringLiteral("item"),    QStringLiteral("item_detail"),
                                       QStringLiteral("config"),  QStringLiteral("sprint"),
                                       QStringLiteral("release"), QStringLiteral("git_refs")};
    QStringList joining(wanted.begin(), wanted.end());
    // A set has no fixed order; sorting makes the order of joining predictable.
    std::sort(joining.begin(), joining.end());
    for (const QString &projectId : joining) {
        if (s->subscriptions.count(projectId)) {
            continue;
        }
        auto stream = s->d.feed->watch(projectTopic(projectId), {}, events);
        // State owns the stream, so its callback must not own State in turn.
        std::weak_ptr<RealtimeProjectFeed::State> weak = s;
        stream->listen([weak, projectId](const FeedEvent &event) {
            if (auto state = weak.lock()) {
                onEvent(state, projectId, event);
            }
        });
        s->subscriptions.emplace(projectId, std::move(stream));
        // Broadcasts from before the join did not arrive here, so a pull catches up. Several joins
        // in one pass merge into a single pull.
        schedulePull(s, QStringLiteral("project_feed_joined"));
    }
}

}  // namespace

RealtimeProjectFeed::RealtimeProjectFeed(Deps deps) : _s(std::make_shared<State>()) {
    _s->d = std::move(deps);
    if (!_s->d.timers) {
        _s->d.timers = systemTimerFactory();
    }
    _s->stopwatch.start();
    // The first item event has no predecessor; without this it would wait forever.
    _s->itemChain.set();
}

RealtimeProjectFeed::~RealtimeProjectFeed() { dispose(); }

void RealtimeProjectFeed::watch(const QString &projectId, ProjectHolder holder) {
    if (_s->disposed) {
        return;
    }
    _s->watched[projectId].insert(holder);
    // Renewed even when the holder is already in the set, so watching again moves a project to the
    // front and can push another one out.
    _s->lastWatched.insert(projectId, ++_s->watchSeq);
    reconcile(_s);
}

void RealtimeProjectFeed::watchOpen(const QString &projectId, ProjectHolder holder) {
    if (_s->disposed) {
        return;
    }
    // Leaves the watch order alone: opening a project does not raise its rank among the watched
    // ones.
    _s->open[projectId].insert(holder);
    reconcile(_s);
}

// Takes the holder out of both sets, whichever call put it there; an unknown project or holder
// changes nothing in them.
void RealtimeProjectFeed::release(const QString &projectId, ProjectHolder holder) {
    if (_s->disposed) {
        return;
    }
    for (auto *sets : {&_s->watched, &_s->open}) {
        auto found = sets->find(projectId);
        if (found != sets->end()) {
            found->remove(holder);
            if (found->isEmpty()) {
                // An empty set left behind would still count as a held project in reconcile().
                sets->erase(found);
            }
        }
    }
    if (!_s->watched.contains(projectId)) {
        _s->lastWatched.remove(projectId);
    }
    reconcile(_s);
}

void RealtimeProjectFeed::dispose() {
    if (_s->disposed) {
        return;
    }
    // Set first, so that callbacks running during the teardown return early. It also makes a
    // second call harmless, such as the destructor's after the provider's.
    _s->disposed = true;
    _s->pullTimer.reset();
    _s->pullDeadline.reset();
    // The streams are destroyed from a local map, so code that runs while one goes away finds the
    // member already empty. The clear() is there because a moved-from map has no guaranteed
    // content.
    auto subscriptions = std::move(_s->subscriptions);
    _s->subscriptions.clear();
    while (!subscriptions.empty()) {
        subscriptions.erase(subscriptions.begin());
    }
}

QSet<QString> RealtimeProjectFeed::joined() const {
    QSet<QString> ids;
    for (const auto &[id, stream] : _s->subscriptions) {
        ids.insert(id);
    }
    return ids;
}

const Provider<std::shared_ptr<GitRefsPings>> gitRefsPingsProvider(QStringLiteral("gitRefsPingsProvider"),
                                                                   [](Ref &ref) {
                                                                       auto pings = std::make_shared<GitRefsPings>();
                                                                       // Whoever still holds the object after this gets no
                                                                       // more pings from it.
                                                                       ref.onDispose([pings] { pings->close(); });
                                                                       return pings;
                                                                   });

const Provider<std::shared_ptr<TimerFactory>> projectFeedTimersProvider(
    QStringLiteral("projectFeedTimersProvider"), [](Ref &) { return systemTimerFactory(); },
    ProviderLifetime::KeepAlive);

namespace {
// Nobody awaits this task, so a failure has to be logged here or it would be lost. The function is
// taken by value, which keeps it alive for the whole pull even if the link changes meanwhile.
QCoro::Task<void> pullLoggingFailure(std::function<QCoro::Task<void>(QString)> pullNow, QString reason) {
    try {
        auto pulling = pullNow(std::move(reason));
        co_await std::move(pulling);
    } catch (...) {
        logSafe(QStringLiteral("projects: pull failed"), std::current_exception());
    }
}
}  // namespace

const ProviderFamily<std::shared_ptr<ProjectFeed>, QString> projectFeedProvider(
    QStringLiteral("projectFeedProvider"), [](Ref &ref, const QString &orgId) -> std::shared_ptr<ProjectFeed> {
        // Watched, so signing in or out rebuilds the provider and swaps the idle feed for a real
        // one or back.
        if (!ref.watch(local_db::localDataUserIdProvider)) {
            return std::make_shared<IdleProjectFeed>();
        }
        auto pings = ref.watch(gitRefsPingsProvider);
        ProviderContainer *container = &ref.container();
        auto live = std::make_shared<bool>(true);  // false once this build is disposed or rebuilt
        RealtimeProjectFeed::Deps deps;
        deps.feed = ref.watch(realtimeFeedProvider);
        deps.timers = ref.read(projectFeedTimersProvider);
        // Read at each use instead of watched, so a change of the database does not rebuild the
        // feed and drop its subscriptions.
        deps.database = [container, orgId] { return container->read(local_db::orgDbProvider(orgId)); };
        std::weak_ptr<GitRefsPings> weakPings = pings;
        deps.onGitRefs = [weakPings](const GitRefsPing &ping) {
            if (auto p = weakPings.lock()) {
                p->add(ping);
            }
        };
        deps.requestPull = [container, orgId, live](QString reason) {
            // The flag is tested first, so a late call stops before it touches the container.
            if (!*live || container->read(local_db::localDataCurrentOrgIdProvider) != orgId) {
                return;  // an organisation that is not current never pulls
            }
            const auto link = container->read(realtimeEngineLinkProvider(orgId));
            // The link may have no pull function at the moment; the request is then dropped, not
            // kept for later.
            if (link->pullNow) {
                auto pulling = pullLoggingFailure(link->pullNow, std::move(reason));
                Q_UNUSED(pulling);
            }
        };
        auto feed = std::make_shared<RealtimeProjectFeed>(std::move(deps));
        ref.onDispose([feed, live] {
            *live = false;
            feed->dispose();
        });
        return feed;
    });

// The value carries no information. Watching this provider keeps the current organisation's feed
// in use, and a change of organisation moves it to the new one's feed.
const Provider<bool> workLifecycleProvider(QStringLiteral("workLifecycleProvider"), [](Ref &ref) {
    if (const auto orgId = ref.watch(local_db::localDataCurrentOrgIdProvider)) {
        ref.watch(projectFeedProvider(*orgId));
    }
    return true;
});

}  // namespace vantery::sync
