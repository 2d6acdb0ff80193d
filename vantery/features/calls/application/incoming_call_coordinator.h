#pragma once

// The one app-wide service that turns "a call rings for you" into something the user sees, and
// the user's answer in a system call interface back into call actions. Each call is shown at
// most once; declines that could not be sent are retried after 2, 5, 15, 30 and 60 s, on resume
// and at the next start. This desktop has no system call interface (the interface in use is the
// no-op one), so calls open inside the app.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/pending_declines.h"

class QObject;

namespace vantery {

class PrefsStore;
class Timer;
class TimerFactory;

namespace calls {
class CallRepository;
}

// What the user did in a system call interface.
struct CallUiEvent {
    enum class Kind { accepted, declined, ended, timedOut };
    Kind kind;
    QString callId;
    bool operator==(const CallUiEvent &) const = default;
};

// The record a system call interface rings with.
struct IncomingCall {
    QString callId;
    QString orgId;
    QString conversationId;
    std::optional<QString> callerName;
    bool video = false;
    std::optional<QDateTime> expiresAt;
    static std::optional<IncomingCall> fromPayload(const PushPayload &payload);
};

// The ring of a system call interface is given up this long after its expiry, at most 60 s
// after now (45 s of ring plus 15 s of grace without an expiry).
std::chrono::milliseconds incomingRingFallbackDelay(const std::optional<QDateTime> &expiresAt, const QDateTime &now);

class IncomingCallCoordinator {
public:
    static constexpr auto kPendingDeclinesKey = calls::PendingDeclines::kKey;
    static constexpr qint64 kDeclineTtlSeconds = calls::PendingDeclines::kTtlSeconds;
    static constexpr std::array<std::chrono::seconds, 5> kRetryDelays{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30),
        std::chrono::seconds(60)};

    struct Deps {
        std::shared_ptr<PrefsStore> prefs;
        NowFn now;
        std::shared_ptr<TimerFactory> timers;
        std::function<std::shared_ptr<calls::CallRepository>()> repository;  // read at the moment of use
        std::function<QString()> installationId;
        // Opens the call's screen inside the app; `answer` accepts it there.
        std::function<void(const QString &callId, bool answer)> show;
        // Ends a cancelled call's ring (the call controller reacts to the reason).
        // A cancelled call's ring ends: "answered", "declined" or "missed".
        std::function<void(const QString &callId, const QString &reason)> cancelled;
        // The user ended the call in the system interface.
        std::function<void(const QString &callId)> hangUp;
        bool systemUi = false;
    };

    explicit IncomingCallCoordinator(Deps deps);
    // The older form: preferences and clock only (nothing is shown, declines stay queued).
    IncomingCallCoordinator(std::shared_ptr<PrefsStore> prefs, NowFn now);
    ~IncomingCallCoordinator();
    IncomingCallCoordinator(const IncomingCallCoordinator &) = delete;
    IncomingCallCoordinator &operator=(const IncomingCallCoordinator &) = delete;

    // Once: listens for resumes and flushes the pending declines.
    void start();
    bool started() const { return _started; }
    void setDeps(Deps deps);

    // Shows an incoming-call payload, once per call and only before it expires.
    QCoro::Task<void> present(PushPayload payload);
    QCoro::Task<void> cancel(PushPayload payload);
    void onUiEvent(const CallUiEvent &event);
    QCoro::Task<void> flushDeclines();

    std::vector<calls::PendingDecline> pendingDeclines() const;
    int retryAttempts() const { return _attempts; }
    bool retryScheduled() const;
    const QSet<QString> &presented() const { return _presented; }
    void dispose();

private:
    void settled(bool allSent);
    void answer(const QString &callId);
    QDateTime now() const;
    calls::PendingDeclines declines() const;

    Deps _deps;
    bool _started = false;
    bool _disposed = false;
    QSet<QString> _presented;
    QSet<QString> _answered;
    std::unique_ptr<Timer> _retry;
    int _attempts = 0;
    std::unique_ptr<QObject> _anchor;  // context of Qt connections
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The app's coordinator; disposed with the provider. The composition fills its dependencies.
extern const Provider<std::shared_ptr<IncomingCallCoordinator>> incomingCallCoordinatorProvider;

}  // namespace vantery
