#pragma once

// How the members of one call learn each other's media state on the call's realtime topic
// "call:<id>": each joined device tracks a presence entry {participantId, sessionId},
// broadcasts its full state as "media_state" (at most once per 100 ms) and asks the others
// for theirs with "media_sync" (150 ms after a trigger). Only entries whose SFU session is a
// live media-session row of the same user and device are trusted, and only messages that the
// topic stamped with that very user as their sender.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/features/calls/data/call_repository.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::calls {

// The key under which the call's topic stamps the user who really sent a message or entry.
inline const QString kSenderKey = QStringLiteral("sender_id");

// The trusted presence entries, in presence order (own entry, malformed ids, unknown, foreign,
// ended or expired sessions and forged senders skipped; the first entry per participant wins).
QList<QJsonObject> trustedMediaStates(const QList<QJsonObject> &presences, const QDateTime &now,
                                      const QString &ownParticipantId,
                                      const QHash<QString, CallMediaSession> &sessions);

class CallMediaPresence : public QObject {
    Q_OBJECT
public:
    using Validator = std::function<bool(const QJsonObject &state)>;

    CallMediaPresence(QString callId, QString participantId, std::shared_ptr<CallEventHub> events, NowFn now,
                      std::shared_ptr<CallRepository> repository, std::shared_ptr<TimerFactory> timers,
                      Validator isValidState, std::chrono::milliseconds stateSpacing = std::chrono::milliseconds(100),
                      std::chrono::milliseconds syncDelay = std::chrono::milliseconds(150));
    ~CallMediaPresence() override;

    // "Already joined." when joined; "The call media presence was disposed." after dispose.
    QCoro::Task<void> join(QJsonObject state);
    // "Not joined." unless joined.
    QCoro::Task<void> update(QJsonObject state);
    QCoro::Task<void> leave();
    QCoro::Task<void> dispose();

    bool isJoined() const { return _joined; }
    // The last list emitted (empty at first).
    const QList<QJsonObject> &others() const { return _lastEmitted; }

Q_SIGNALS:
    void othersChanged(const QList<QJsonObject> &others);

private:
    void onEvent(const FeedEvent &event);
    bool hasUnknownSession();
    QCoro::Task<void> refetch();
    void recompute();
    void onState(const QJsonObject &payload);
    void askForStates();
    void answerSync();
    QCoro::Task<void> track();
    void sendState();
    QCoro::Task<void> stateLoop();
    void emitOthers(const QList<QJsonObject> &list);
    static QJsonObject membershipOf(const QJsonObject &state);
    static QJsonObject stateOf(const QJsonObject &state);

    QString _callId;
    QString _participantId;
    std::shared_ptr<CallEventHub> _events;
    NowFn _now;
    std::shared_ptr<CallRepository> _repository;
    std::shared_ptr<TimerFactory> _timers;
    Validator _isValid;
    std::chrono::milliseconds _spacing;
    std::chrono::milliseconds _syncDelay;

    bool _joined = false;
    bool _disposed = false;
    std::optional<QJsonObject> _local;
    std::optional<QJsonObject> _tracked;
    bool _trackInFlight = false;
    bool _dirty = false;
    bool _loopRunning = false;
    QList<QJsonObject> _presences;
    QHash<QString, CallMediaSession> _sessions;
    QSet<QString> _unknownSessions;
    QHash<QString, QString> _trusted;                          // session id -> participant id
    QHash<QString, std::pair<QString, QJsonObject>> _states;   // session id -> (participant, state)
    QSet<QString> _asked;
    std::unique_ptr<Timer> _askTimer;
    std::unique_ptr<Timer> _answerTimer;
    bool _fetchRunning = false;
    bool _fetchAgain = false;
    QList<QJsonObject> _lastEmitted;
    std::optional<CallEventHub::Subscription> _subscription;
};

}  // namespace vantery::calls
