/*
 * Shows each incoming call once inside the app and carries answers, declines and hang-ups from a
 * system call interface back to the callbacks in Deps. Declines go through a queue built over the
 * preferences; the outcome of a send or a flush reaches settled, which clears or schedules the
 * retry timer, and that timer flushes again. start must run before retries are scheduled, and
 * setDeps should supply the callbacks before calls arrive. After dispose, waiting coroutines see
 * _alive as false and leave the object alone.
 */
#include "vantery/features/calls/application/incoming_call_coordinator.h"

#include <QtCore/QDebug>
#include <QtCore/QObject>
#include <QtGui/QGuiApplication>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {

constexpr std::chrono::seconds kRingTime{45};
constexpr std::chrono::seconds kGrace{15};

QString reasonName(CallCancelReason reason) {
    switch (reason) {
        case CallCancelReason::answered: return QStringLiteral("answered");
        case CallCancelReason::declined: return QStringLiteral("declined");
        case CallCancelReason::missed: return QStringLiteral("missed");
    }
    // Reached when the value is none of the enumerators; it gives the same name cancel uses for a
    // payload without a reason.
    return QStringLiteral("missed");
}

}  // namespace

std::optional<IncomingCall> IncomingCall::fromPayload(const PushPayload &payload) {
    // Both ids are needed to make a record; the caller's name and the expiry may be missing.
    if (!payload.callId || !payload.conversationId) return std::nullopt;
    return IncomingCall{*payload.callId,   payload.orgId,      *payload.conversationId, payload.actorName,
                        payload.withVideo, payload.expiresAt};
}

// Time left until expiry plus 15 s, held between 0 and 60 s. An expiry 20 s ahead gives 35 s, one
// 100 s ahead is cut from 115 s to 60 s, and one that passed 20 s ago gives 0 instead of a
// negative delay.
std::chrono::milliseconds incomingRingFallbackDelay(const std::optional<QDateTime> &expiresAt, const QDateTime &now) {
    const std::chrono::milliseconds longest = kRingTime + kGrace;
    if (!expiresAt) return longest;
    const qint64 left = now.msecsTo(*expiresAt) + std::chrono::milliseconds(kGrace).count();
    return std::chrono::milliseconds(std::clamp<qint64>(left, 0, longest.count()));
}

IncomingCallCoordinator::IncomingCallCoordinator(Deps deps) : _deps(std::move(deps)), _anchor(std::make_unique<QObject>()) {}

IncomingCallCoordinator::IncomingCallCoordinator(std::shared_ptr<PrefsStore> prefs, NowFn now)
    : IncomingCallCoordinator(Deps{std::move(prefs), std::move(now), systemTimerFactory(), {}, {}, {}, {}, {}, false}) {}

IncomingCallCoordinator::~IncomingCallCoordinator() { dispose(); }

void IncomingCallCoordinator::setDeps(Deps deps) {
    // The preferences and the clock stay those it was made with unless new ones are given.
    if (!deps.prefs) deps.prefs = _deps.prefs;
    if (!deps.now) deps.now = _deps.now;
    if (!deps.timers) deps.timers = _deps.timers;
    // The callbacks are replaced as a whole: one left empty in the new set is empty afterwards,
    // unlike the three members kept above.
    _deps = std::move(deps);
}

QDateTime IncomingCallCoordinator::now() const {
    return (_deps.now ? _deps.now() : QDateTime::currentDateTimeUtc()).toUTC();
}

// Builds a new queue object on each call, reading the current preferences. Its clock captures this
// coordinator.
calls::PendingDeclines IncomingCallCoordinator::declines() const {
    return calls::PendingDeclines(_deps.prefs, [this] { return now(); });
}

std::vector<calls::PendingDecline> IncomingCallCoordinator::pendingDeclines() const {
    if (!_deps.prefs) return {};
    return declines().read();
}

bool IncomingCallCoordinator::retryScheduled() const { return _retry && _retry->isActive(); }

void IncomingCallCoordinator::start() {
    if (_started || _disposed) return;
    // Set before the flush below, because settled schedules no retry while _started is false.
    _started = true;
    try {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            // With _anchor as the context object, Qt drops the connection when dispose destroys
            // it, so the lambda cannot run on a coordinator that is gone.
            QObject::connect(app, &QGuiApplication::applicationStateChanged, _anchor.get(),
                             [this](Qt::ApplicationState state) {
                                 if (state == Qt::ApplicationActive) flushDeclines();
                             });
        }
    } catch (...) {
        // A resume listener that cannot be registered is not needed to take calls.
    }
    flushDeclines();
}

QCoro::Task<void> IncomingCallCoordinator::present(PushPayload payload) {
    if (payload.kind != PushKind::callIncoming || !payload.callId) co_return;
    // A payload whose expiry equals the current time counts as expired. The test comes before the
    // id is recorded, so an expired payload does not use up the call's one showing.
    if (payload.expiresAt && !(now() < *payload.expiresAt)) co_return;
    if (_presented.contains(*payload.callId)) co_return;
    // Recorded whether or not show is set, so a call presented before setDeps supplies that
    // callback will not open later.
    _presented.insert(*payload.callId);
    // No system call interface here: the call screen opens inside the app.
    if (_deps.show) _deps.show(*payload.callId, false);
}

QCoro::Task<void> IncomingCallCoordinator::cancel(PushPayload payload) {
    if (!payload.callId) co_return;
    if (_deps.cancelled) {
        _deps.cancelled(*payload.callId, reasonName(payload.cancelReason.value_or(CallCancelReason::missed)));
    }
}

void IncomingCallCoordinator::onUiEvent(const CallUiEvent &event) {
    switch (event.kind) {
        case CallUiEvent::Kind::ended:
            if (_deps.hangUp) _deps.hangUp(event.callId);
            break;
        case CallUiEvent::Kind::declined: {
            qDebug().noquote() << QStringLiteral("calls: declined ") + event.callId + QStringLiteral(" in the system UI");
            std::weak_ptr<bool> alive = _alive;
            // await-safe: `self` is read after the wait only once `alive` says it lives
            auto run = [](IncomingCallCoordinator *self, std::weak_ptr<bool> alive, QString callId) -> QCoro::Task<void> {
                std::exception_ptr failure;
                bool sent = false;
                try {
                    auto repository = self->_deps.repository ? self->_deps.repository() : nullptr;
                    // Thrown so that a missing backend takes the same path as a failed send: it is
                    // logged and settled receives false.
                    if (!repository) throw StateError(QStringLiteral("no calls backend"));
                    const QString device = self->_deps.installationId ? self->_deps.installationId() : QString();
                    calls::PendingDeclines queue = self->declines();
                    auto task = queue.send(repository, callId, device);
                    sent = co_await std::move(task);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) logSafe(QStringLiteral("calls: decline failed"), failure);
                // Two tests are needed: the lock fails once the coordinator is destroyed, and the
                // flag is false when it was disposed but still exists.
                if (auto a = alive.lock(); a && *a) self->settled(sent);
            };
            run(this, alive, event.callId);
            break;
        }
        case CallUiEvent::Kind::accepted: answer(event.callId); break;
        case CallUiEvent::Kind::timedOut: break;
    }
}

void IncomingCallCoordinator::answer(const QString &callId) {
    // Kept apart from _presented, so accepting works for a call that was already shown as well as
    // for one that was not, and a repeated accept event does nothing.
    if (_answered.contains(callId)) return;
    _answered.insert(callId);
    if (_deps.show) _deps.show(callId, true);
}

QCoro::Task<void> IncomingCallCoordinator::flushDeclines() {
    // With nothing queued it returns before settled, so the attempt count and any timer stay as
    // they are.
    if (_disposed || !_deps.prefs || pendingDeclines().empty()) co_return;
    std::shared_ptr<calls::CallRepository> repository;
    try {
        repository = _deps.repository ? _deps.repository() : nullptr;
    } catch (...) {
        // A getter that throws is treated like one that returns null: the declines stay queued and
        // no attempt is counted.
        co_return;
    }
    if (!repository) co_return;  // no calls backend yet: the declines stay queued
    std::weak_ptr<bool> alive = _alive;
    calls::PendingDeclines queue = declines();
    bool all = false;
    std::exception_ptr failure;
    try {
        auto task = queue.flush(repository);
        all = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logSafe(QStringLiteral("calls: pending declines not sent"), failure);
    if (auto a = alive.lock(); a && *a) settled(all);
}

void IncomingCallCoordinator::settled(bool allSent) {
    // Dropping the old timer first keeps at most one retry pending, even when a resume flushes
    // between two attempts.
    _retry.reset();
    if (allSent) {
        _attempts = 0;
        return;
    }
    // The first failure waits 2 s and raises _attempts from 0 to 1, and the fifth waits 60 s and
    // raises it to 5. A sixth finds no delay left and sets no timer; the count returns to 0 only
    // after a complete send.
    if (_attempts >= int(kRetryDelays.size()) || !_started || _disposed || !_deps.timers) return;
    const auto delay = kRetryDelays[size_t(_attempts)];
    ++_attempts;
    _retry = _deps.timers->oneShot(delay, [this] { flushDeclines(); });
}

// Runs once, from the owner or from the destructor. The timer and the connection go first, so
// neither can start another flush.
void IncomingCallCoordinator::dispose() {
    if (_disposed) return;
    _disposed = true;
    _retry.reset();
    _anchor.reset();
    *_alive = false;
}

// The callbacks start out empty here; the watched preferences, clock and timers are the ones
// setDeps keeps when it is given none.
const Provider<std::shared_ptr<IncomingCallCoordinator>> incomingCallCoordinatorProvider(
    QStringLiteral("incomingCallCoordinatorProvider"),
    [](Ref &ref) {
        return std::make_shared<IncomingCallCoordinator>(
            IncomingCallCoordinator::Deps{ref.watch(prefsStoreProvider), ref.watch(clockProvider),
                                          ref.watch(timerFactoryProvider), {}, {}, {}, {}, {}, false});
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
