/*
 * Keeps the list of active grants that this user presents from other devices, and ends one on
 * request. Reads start in refresh(), run one at a time through fetchLoop() and fetch(), and
 * replace the state only when the filtered list differs. While the list has rows, a periodic timer
 * calls refresh() again, and so do events on the user's channel. After waiting on the backend,
 * fetch() and stop() check that the object still lives and that the epoch is unchanged, so a late
 * answer is dropped after dispose(). The providers at the end supply the repository, the timings
 * and the notifier itself.
 */
#include "vantery/features/remote_control/application/remote_control_elsewhere.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"

namespace vantery::remote_control {

QList<RemoteControlGrant> grantsElsewhere(const QList<RemoteControlGrant> &grants, const QString &userId,
                                          const QString &installationId) {
    QList<RemoteControlGrant> out;
    for (const RemoteControlGrant &g : grants) {
        if (g.status != GrantStatus::active || g.presenterId != userId) continue;
        if (g.presenterDeviceId && *g.presenterDeviceId == installationId) continue;
        out.append(g);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RemoteControlGrant &a, const RemoteControlGrant &b) { return a.createdAt < b.createdAt; });
    return out;
}

RemoteControlElsewhere::RemoteControlElsewhere(Deps deps) : _d(std::move(deps)), _epoch(1) {}

RemoteControlElsewhere::~RemoteControlElsewhere() {
    *_alive = false;
    _recheckTimer.reset();
}

void RemoteControlElsewhere::refresh() {
    if (_inFlight) {
        _again = true;
        return;
    }
    // The coroutine runs on after its handle is dropped. fetch() catches its own failures, so no
    // caller has to await the result.
    auto t = fetchLoop();
    Q_UNUSED(t);
}

QCoro::Task<void> RemoteControlElsewhere::fetchLoop() {
    std::weak_ptr<bool> alive = _alive;
    _inFlight = true;
    do {
        // Cleared before the read, so a refresh() that comes during it sets the flag again; three
        // calls during one read lead to one more read.
        _again = false;
        auto t = fetch();
        co_await std::move(t);
        // The object may be gone after the wait, so this check has to come before any member is
        // touched, the loop condition included.
        if (alive.expired()) co_return;
    } while (_again);
    _inFlight = false;
}

QCoro::Task<void> RemoteControlElsewhere::fetch() {
    if (!_d.userId || !_d.repository) co_return;
    const int epoch = _epoch;
    const QString userId = *_d.userId;
    // The local copy keeps the repository alive while the read is suspended, even if the notifier
    // is destroyed.
    std::shared_ptr<RemoteControlRepository> repository = _d.repository;
    std::weak_ptr<bool> alive = _alive;
    try {
        auto t = repository->fetchActiveGrantsAsPresenter(userId);
        const QList<RemoteControlGrant> grants = co_await std::move(t);
        // A read that outlived a rebuild or a dispose is not this notifier's any more.
        if (alive.expired() || epoch != _epoch) co_return;
        QList<RemoteControlGrant> next = grantsElsewhere(grants, userId, _d.installationId);
        if (next != state()) setState(std::move(next));
        scheduleRecheck();
    } catch (...) {
        if (alive.expired()) co_return;
        logSafe(QStringLiteral("remote control: reading my grants elsewhere failed"), std::current_exception());
    }
}

// Fits the timer to the state: an empty list drops it, and a running one is kept, so frequent
// reads don't keep pushing the next tick back.
void RemoteControlElsewhere::scheduleRecheck() {
    if (state().isEmpty()) {
        _recheckTimer.reset();
        return;
    }
    if (_recheckTimer || !_d.timers) return;
    std::weak_ptr<bool> alive = _alive;
    _recheckTimer = _d.timers->periodic(_d.recheck, [this, alive] {
        if (!alive.expired()) refresh();
    });
}

QCoro::Task<void> RemoteControlElsewhere::stop(QString grantId) {
    if (!_d.repository) throw RemoteControlException(ErrorKind::other, QStringLiteral("no backend"));
    std::shared_ptr<RemoteControlRepository> repository = _d.repository;
    std::weak_ptr<bool> alive = _alive;
    const int epoch = _epoch;
    // A refusal throws out of here, so the row stays listed until the backend has accepted the
    // end.
    auto t = repository->revoke(grantId, EndReason::presenterStopped);
    co_await std::move(t);
    if (alive.expired() || epoch != _epoch) co_return;
    QList<RemoteControlGrant> next = state();
    next.erase(std::remove_if(next.begin(), next.end(), [&](const RemoteControlGrant &g) { return g.id == grantId; }),
               next.end());
    if (next != state()) setState(std::move(next));
    scheduleRecheck();
    // A read already under way may still carry the ended grant; this call then queues another
    // read, which settles the list.
    refresh();
}

void RemoteControlElsewhere::dispose() {
    // A read that noted epoch 1 finds 2 when it resumes and leaves the state alone.
    ++_epoch;
    _recheckTimer.reset();
}

const Provider<std::shared_ptr<RemoteControlRepository>> remoteControlRepositoryProvider(
    QStringLiteral("remoteControlRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<RemoteControlRepository> {
        // The client is looked up at each call, and the lookup gives null once the container is
        // gone, since the repository can outlive it.
        QPointer<ProviderContainer> c(&ref.container());
        return std::make_shared<SupabaseRemoteControlRepository>(
            [c]() -> SupabaseClient * { return c ? c->read(supabaseClientProvider) : nullptr; });
    },
    ProviderLifetime::KeepAlive);

const Provider<RemoteControlTimings> remoteControlTimingsProvider(
    QStringLiteral("remoteControlTimingsProvider"), [](Ref &) { return RemoteControlTimings{}; },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<RemoteControlElsewhere>> remoteControlElsewhereProvider(
    QStringLiteral("remoteControlElsewhereProvider"), [](Ref &ref) -> std::shared_ptr<RemoteControlElsewhere> {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        // Signed out, the notifier has neither user nor repository, so fetch() returns at once and
        // the list stays empty.
        if (!userId) return std::make_shared<RemoteControlElsewhere>(RemoteControlElsewhere::Deps{});
        RemoteControlElsewhere::Deps d;
        d.userId = userId;
        d.repository = ref.watch(remoteControlRepositoryProvider);
        d.installationId = ref.watch(installationIdProvider);
        d.timers = ref.watch(timerFactoryProvider);
        d.recheck = ref.watch(remoteControlTimingsProvider).grantRecheck;
        auto controller = std::make_shared<RemoteControlElsewhere>(std::move(d));
        std::weak_ptr<RemoteControlElsewhere> weak = controller;
        std::shared_ptr<ChannelEvents> events = ref.watch(userEventsProvider(*userId));
        // The listener holds a weak pointer, so the subscription doesn't keep the notifier alive.
        auto subscription = std::make_shared<ProviderSubscription>(events->listen([weak](const FeedEvent &event) {
            const auto self = weak.lock();
            if (!self) return;
            if (std::holds_alternative<FeedReady>(event)) {
                self->refresh();
            } else if (const auto *c = std::get_if<FeedChange>(&event);
                       c && c->change.table == QLatin1String("remote_control_grants")) {
                self->refresh();
            }
        }));
        ref.onDispose([weak, subscription] {
            subscription->close();
            if (const auto self = weak.lock()) self->dispose();
        });
        // The first read after the build, unless the notifier was built anew meanwhile.
        const int epoch = controller->epoch();
        QTimer::singleShot(0, controller.get(), [weak, epoch] {
            const auto self = weak.lock();
            if (self && self->epoch() == epoch) self->refresh();
        });
        return controller;
    });

}  // namespace vantery::remote_control
