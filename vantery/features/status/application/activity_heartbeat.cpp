/*
 * Turns input, focus changes and the system idle time into heartbeats for the signed-in user. An
 * application-wide event filter and a focus listener report in-app activity, and a periodic poll
 * reports activity anywhere on the computer. All of them end in ActivityHeartbeat::activity(),
 * which limits the rate and starts the send without waiting for it. The provider rebuilds this set
 * for each user, and disposing it takes the filter, listener and timer down together.
 */
#include "vantery/features/status/application/activity_heartbeat.h"

#include "vantery/core/device/time_zone_source.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/status/data/system_idle.h"
#include "vantery/features/status/data/user_status_repository.h"

namespace vantery {

// Never sent counts as due. The absolute difference covers a clock that is set back: after a jump
// of one hour the plain difference would be negative, and nothing would be sent until the clock
// had caught up.
bool ActivityHeartbeat::due(const std::optional<qint64> &atMs, qint64 nowMs) {
    return !atMs || std::abs(nowMs - *atMs) >= std::chrono::milliseconds(kInterval).count();
}

void ActivityHeartbeat::activity(bool inApp) {
    const qint64 nowMs = _now().toMSecsSinceEpoch();
    // Example: activity elsewhere is sent at 0 s. In-app activity at 10 s still goes out, as no
    // in-app heartbeat was sent yet, and it restarts both limits. Activity elsewhere at 65 s is
    // then held back, because only 55 s have passed.
    if (!due(_lastSentMs, nowMs) && !(inApp && due(_lastSentInAppMs, nowMs))) {
        return;
    }
    // The times are set before the send starts, so a failed heartbeat also uses up its minute and
    // a dead connection is not retried on every pointer move.
    _lastSentMs = nowMs;
    if (inApp) {
        _lastSentInAppMs = nowMs;
    }
    // The task is dropped without cancelling the coroutine, which runs on by itself; run()
    // therefore has to catch everything.
    auto sending = run(_send, inApp);
    Q_UNUSED(sending);
}

// Static, with its own copy of the send function, so a heartbeat in flight can finish after the
// ActivityHeartbeat is gone.
QCoro::Task<void> ActivityHeartbeat::run(Send send, bool inApp) {
    try {
        auto sending = send(inApp);
        co_await std::move(sending);
    } catch (...) {
        logSafe(QStringLiteral("status: heartbeat failed"), std::current_exception());
    }
}

void SystemActivityPoll::check() {
    // An unreadable idle time counts as no activity. The limit of 70 s is longer than the period
    // of 60 s, so input just after one check is still seen by the next, even if that one comes a
    // little late.
    const auto idle = _idle();
    if (idle && *idle <= kActiveWithin) {
        _onActive();
    }
}

namespace {

// Pointer presses, scrolls, hovering and the start of gestures, and every key event, count as
// in-app activity; nothing is consumed.
class ActivityFilter final : public QObject {
public:
    explicit ActivityFilter(std::function<void()> onActivity) : _onActivity(std::move(onActivity)) {}

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                _onActivity();
                break;
            case QEvent::MouseMove:
                // Only hovering counts; a move with a button held belongs to a drag whose press
                // was already reported.
                if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton) {
                    _onActivity();
                }
                break;
            case QEvent::NativeGesture:
                if (static_cast<QNativeGestureEvent *>(event)->gestureType() == Qt::BeginNativeGesture) {
                    _onActivity();
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onActivity;
};

// Everything one signed-in session of the heartbeat owns.
struct HeartbeatSession {
    std::shared_ptr<ActivityHeartbeat> heartbeat;
    std::unique_ptr<ActivityFilter> filter;
    std::unique_ptr<Timer> poll;
    std::shared_ptr<AppFocus> focus;
    int focusToken = 0;
    // Runs before the members are destroyed, so the filter and the focus object still exist while
    // they are detached. The application may already be gone at exit, and a token of 0 means that
    // no listener was added.
    ~HeartbeatSession() {
        if (filter && QCoreApplication::instance()) {
            QCoreApplication::instance()->removeEventFilter(filter.get());
        }
        if (focus && focusToken) {
            focus->removeListener(focusToken);
        }
    }
};

// The device zone (deviceTimeZoneSourceProvider), looked up on the first send of a session only.
struct ZoneLookup {
    std::shared_ptr<DeviceTimeZoneSource> source;
    bool started = false;
    bool done = false;
    std::optional<QString> zone;
};

QCoro::Task<void> sendHeartbeat(std::shared_ptr<UserStatusRepository> repo, std::optional<QString> orgId,
                                std::shared_ptr<ZoneLookup> zone) {
    // Set before the await: a heartbeat that arrives during the lookup skips this block and goes
    // out without a zone instead of waiting. If the lookup throws, this heartbeat is not sent and
    // later ones carry no zone.
    if (!zone->started) {
        zone->started = true;
        auto looking = zone->source->localZone();
        zone->zone = co_await std::move(looking);
        zone->done = true;
    }
    const std::optional<QString> tz = zone->done ? zone->zone : std::nullopt;
    auto beat = repo->heartbeat(orgId, tz);
    co_await std::move(beat);
}

}  // namespace

const Provider<std::optional<IdleReader>> systemIdleProvider(
    QStringLiteral("systemIdleProvider"), [](Ref &) -> std::optional<IdleReader> { return systemIdle(); },
    ProviderLifetime::KeepAlive);

// Yields whether a heartbeat is running, which is the case exactly while a user is signed in.
// Watching the user id makes a change of user dispose the old session and start one with fresh
// limits and a new zone lookup.
const Provider<bool> activityHeartbeatProvider(
    QStringLiteral("activityHeartbeatProvider"),
    [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            return false;
        }
        ProviderContainer *container = &ref.container();
        auto zone = std::make_shared<ZoneLookup>();
        zone->source = ref.read(deviceTimeZoneSourceProvider);
        // Organisation and repository are read at the moment of sending, so switching organisation
        // needs no rebuild. The closure is no coroutine itself; sendHeartbeat() gets copies and
        // does not depend on the closure staying alive.
        auto send = [container, zone](bool inApp) {
            std::optional<QString> orgId;
            if (inApp) {
                orgId = container->read(currentOrgIdProvider);
            }
            return sendHeartbeat(container->read(userStatusRepositoryProvider), orgId, zone);
        };
        auto session = std::make_shared<HeartbeatSession>();
        session->heartbeat = std::make_shared<ActivityHeartbeat>(send, ref.watch(clockProvider));
        // The callbacks hold the heartbeat weakly, so one that fires after the session has ended
        // does nothing and cannot keep it alive.
        std::weak_ptr<ActivityHeartbeat> weak = session->heartbeat;
        auto inApp = [weak] {
            if (auto h = weak.lock()) {
                h->activity(true);
            }
        };
        if (QCoreApplication::instance()) {
            session->filter = std::make_unique<ActivityFilter>(inApp);
            QCoreApplication::instance()->installEventFilter(session->filter.get());
        }
        session->focus = ref.read(appFocusProvider);
        if (session->focus) {
            std::weak_ptr<AppFocus> focus = session->focus;
            // The listener hears every focus change, but only coming into view counts as activity,
            // not leaving it.
            session->focusToken = session->focus->addListener([focus, inApp] {
                if (auto f = focus.lock(); f && f->isLooking()) {
                    inApp();
                }
            });
        }
        if (const std::optional<IdleReader> idle = ref.read(systemIdleProvider)) {
            auto poll = std::make_shared<SystemActivityPoll>(*idle, [weak] {
                if (auto h = weak.lock()) {
                    h->activity(false);
                }
            });
            session->poll =
                ref.read(timerFactoryProvider)
                    ->periodic(std::chrono::duration_cast<std::chrono::milliseconds>(SystemActivityPoll::kPeriod),
                               [poll] { poll->check(); });
        }
        // This closure holds the last reference to the session once the builder returns; without
        // it the filter, listener and timer would be removed at once.
        ref.onDispose([session]() mutable { session.reset(); });
        // An app already in view at sign-in causes no focus change, so the first heartbeat is
        // triggered here.
        if (session->focus && session->focus->isLooking()) {
            inApp();
        }
        return true;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
