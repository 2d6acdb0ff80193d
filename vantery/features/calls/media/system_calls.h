/*
 * Declares a registry, the calls it hands out and the backend interface below them. The registry's
 * list holds calls by shared pointer until they end, and a caller may keep one longer. A call
 * sends its requests through its registry, which must therefore outlive it; the backend reports
 * back through its signals, and the registry turns these into state changes and events. Use starts
 * with configure(), after which calls are registered in either direction.
 */
#pragma once

// The calls reported to the system's call interface. On this platform the backend runs in
// the process: it records calls and answers each request with a signal in a later turn.

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QPromise>
#include <QtCore/QVariantMap>

#include <memory>
#include <optional>
#include <variant>

#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

// Incoming calls start as ringing and go to active when answered; outgoing calls go from dialing
// to active, with connecting between them if it is reported. ended is final, and
// SystemCall::finish() closes the streams there.
enum class SystemCallState { ringing, dialing, connecting, active, held, ended };
enum class SystemCallEndReason { local, remoteEnded, declined, declinedElsewhere, answeredElsewhere, unanswered, failed };
enum class SystemCallErrorCode { notFound, alreadyExists, unavailable, filtered, failed };

QString systemCallStateName(SystemCallState s);
QString systemCallEndReasonName(SystemCallEndReason r);
QString systemCallErrorCodeName(SystemCallErrorCode c);

struct CallHandle {
    QString value;
    bool operator==(const CallHandle &) const = default;
    QString text() const { return QStringLiteral("CallHandle(generic, ") + value + u')'; }
};

struct SystemCallInfo {
    QString id;
    CallHandle handle;
    QString displayName;
    bool video = false;
    bool outgoing = false;
    SystemCallState state = SystemCallState::ringing;
    QVariantMap payload;
    QString text() const;
};

// what() is the same text for each error; read code or text() to tell them apart.
class SystemCallException : public std::runtime_error {
public:
    explicit SystemCallException(SystemCallErrorCode code_) : std::runtime_error("system call exception"), code(code_) {}
    QString text() const { return QStringLiteral("SystemCallException(") + systemCallErrorCodeName(code) + u')'; }
    SystemCallErrorCode code;
};

// Signals name a call by id, not by pointer, since it may have left the registry before one
// arrives; onSignal() looks it up.
struct CallAnsweredSignal {
    QString id;
};
struct CallEndedSignal {
    QString id;
    SystemCallEndReason reason;
};
struct CallMutedSignal {
    QString id;
    bool muted;
};
using SystemCallSignal = std::variant<CallAnsweredSignal, CallEndedSignal, CallMutedSignal>;

// Requests have two ways to fail. false from answer() or setMuted() becomes an unavailable error,
// and false from end() makes the registry drop the call itself. An exception passes to the caller,
// except notFound from end(), which counts as false.
class SystemCallBackend {
public:
    virtual ~SystemCallBackend() = default;
    virtual QCoro::Task<void> configure() = 0;
    virtual bool showsSystemUi() const = 0;
    virtual QCoro::Task<QList<SystemCallInfo>> activeCalls() = 0;
    virtual QCoro::Task<void> reportIncomingCall(SystemCallInfo info) = 0;
    virtual QCoro::Task<void> startOutgoingCall(SystemCallInfo info) = 0;
    virtual QCoro::Task<void> reportConnecting(QString id) = 0;
    virtual QCoro::Task<void> reportConnected(QString id) = 0;
    virtual QCoro::Task<bool> answer(QString id) = 0;
    virtual QCoro::Task<bool> setMuted(QString id, bool muted) = 0;
    virtual QCoro::Task<bool> end(QString id, SystemCallEndReason reason) = 0;
    Broadcast<SystemCallSignal> signals;
};

class LocalSystemCallBackend final : public SystemCallBackend {
public:
    QCoro::Task<void> configure() override { co_return; }
    bool showsSystemUi() const override { return false; }
    QCoro::Task<QList<SystemCallInfo>> activeCalls() override { co_return {}; }
    QCoro::Task<void> reportIncomingCall(SystemCallInfo info) override;
    QCoro::Task<void> startOutgoingCall(SystemCallInfo info) override;
    QCoro::Task<void> reportConnecting(QString id) override;
    QCoro::Task<void> reportConnected(QString id) override;
    QCoro::Task<bool> answer(QString id) override;
    QCoro::Task<bool> setMuted(QString id, bool muted) override;
    QCoro::Task<bool> end(QString id, SystemCallEndReason reason) override;

private:
    void send(SystemCallSignal signal);
    QHash<QString, SystemCallInfo> _calls;
    // The bool's value is not read; its lifetime is what matters, as send() checks whether the
    // weak pointer can still be locked.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

bool isCallUuid(const QString &id);

class SystemCalls;

class SystemCall {
public:
    SystemCall(SystemCalls &registry, const SystemCallInfo &info);
    const QString &id() const { return _id; }
    const CallHandle &handle() const { return _handle; }
    bool outgoing() const { return _outgoing; }
    bool video() const { return _video; }
    const QVariantMap &payload() const { return _payload; }
    SystemCallState state() const { return stateStream.value(); }
    bool isEnded() const { return state() == SystemCallState::ended; }
    bool isMuted() const { return mutedStream.value(); }
    // Gives the end reason once finish() has run, also to a caller who asks after the end.
    QFuture<SystemCallEndReason> ended() const { return _ended->future(); }
    QString text() const;

    QCoro::Task<void> answer();
    QCoro::Task<void> reportConnecting();
    QCoro::Task<void> reportConnected();
    QCoro::Task<void> setMuted(bool muted);
    QCoro::Task<void> end(SystemCallEndReason reason);

    StateStream<SystemCallState> stateStream;
    StateStream<bool> mutedStream{false, true};

private:
    friend class SystemCalls;
    // The registry calls this after taking the call out of its list, which is why it is a friend.
    void finish(SystemCallEndReason reason);
    SystemCalls &_registry;
    QString _id;
    CallHandle _handle;
    bool _outgoing;
    bool _video;
    QVariantMap _payload;
    std::shared_ptr<QPromise<SystemCallEndReason>> _ended;
};
using SystemCallPtr = std::shared_ptr<SystemCall>;

struct SystemCallEvent {
    enum class Type { added, answered, ended, muted } type;
    SystemCallPtr call;
    // reason counts for ended events and muted for muted ones; the defaults let the others be
    // built as {type, call}. These initialisers depend on the member order.
    SystemCallEndReason reason = SystemCallEndReason::local;
    bool muted = false;
    QString text() const;
};

class SystemCalls {
public:
    static SystemCalls &instance();
    explicit SystemCalls(std::unique_ptr<SystemCallBackend> backend);

    QCoro::Task<bool> configure();
    QCoro::Task<SystemCallPtr> startOutgoingCall(QString displayName, CallHandle handle, QString id, bool video);
    QCoro::Task<SystemCallPtr> reportIncomingCall(QString displayName, CallHandle handle, QString id, bool video, QVariantMap payload = {});
    SystemCallPtr call(const QString &id) const;

    Broadcast<SystemCallEvent> events;
    StateStream<QList<SystemCallPtr>> calls{{}};

private:
    friend class SystemCall;
    SystemCallBackend &requireBackend() const;
    QCoro::Task<SystemCallPtr> registerCall(QString displayName, CallHandle handle, QString id, bool video, bool outgoing,
                                            QVariantMap payload);
    void onSignal(const SystemCallSignal &signal);
    void endedInRegistry(const QString &id, SystemCallEndReason reason);
    void publishCalls();

    std::unique_ptr<SystemCallBackend> _backend;
    // Points into _backend and owns nothing. Null until configure() has got through the backend's
    // setup, which is what requireBackend() tests.
    SystemCallBackend *_configured = nullptr;
    bool _systemUi = false;
    // The working list. publishCalls() copies it to the public stream, so a change here must be
    // followed by that call.
    QList<SystemCallPtr> _calls;
    Subscription _signals;
    CoalescingRunner _audio{[]() -> QCoro::Task<void> { co_return; }};
};

}  // namespace vantery::calls
