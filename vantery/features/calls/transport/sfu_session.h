#pragma once

// One session on the SFU, reached through the media broker, with the one peer connection that
// carries its media. Track operations are gathered into batches of at most 32 a kind per turn
// of the event loop and run one at a time on the session's queue, each under the negotiation
// guard; a failure of the connection or of the session on the broker's side fails the session
// once, and everything bound to it is interrupted for the next session to take over.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QSet>
#include <QCoroTask>

#include <deque>
#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/negotiation_guard.h"
#include "vantery/features/calls/engine/peer_connection.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/transport/http_broker_client.h"

namespace vantery::calls {

class SfuSession;
class DataChannelManager;

enum class SfuConnectionState { initial, connecting, connected, disconnected, failed, closed };
enum class SfuTrackState { pending, active, interrupted, failed, closed };

struct SfuSessionFailure {
    enum class Kind { peerConnectionFailed, sessionGone } kind = Kind::peerConnectionFailed;
    PeerConnectionFailureKind peerFailure = PeerConnectionFailureKind::connectionFailed;
    std::optional<QString> goneOperation;  // the broker operation that found the session gone
    QString text() const;  // "peer connection failed (iceFailed)" or "SFU session gone (tracks/new)"
    QString describe() const;  // "SfuPeerConnectionFailed(peer connection failed (iceFailed))"
};

QString sfuTrackStateName(SfuTrackState s);           // "SfuTrackState.active"
QString sfuConnectionStateName(SfuConnectionState s);  // "SfuConnectionState.connected"

class SfuSessionException : public std::runtime_error, public LogSafeCoded {
public:
    explicit SfuSessionException(const QString &message) : std::runtime_error(message.toStdString()), message(message) {}
    std::optional<QString> logSafeCode() const override { return std::nullopt; }
    // "SfuSessionClosedException(the session is closed)"
    virtual QString text() const { return typeName() + u'(' + message + u')'; }
    virtual QString typeName() const { return QStringLiteral("SfuSessionException"); }
    QString message;
};
class SfuSessionClosedException : public SfuSessionException {
public:
    SfuSessionClosedException() : SfuSessionException(QStringLiteral("the session is closed")) {}
    QString typeName() const override { return QStringLiteral("SfuSessionClosedException"); }
};
class SfuSessionFailedException : public SfuSessionException {
public:
    explicit SfuSessionFailedException(SfuSessionFailure f) : SfuSessionException(f.text()), failure(f) {}
    std::optional<QString> logSafeCode() const override;
    QString typeName() const override { return QStringLiteral("SfuSessionFailedException"); }
    SfuSessionFailure failure;
};
class SfuRequestException : public SfuSessionException {
public:
    SfuRequestException(const QString &operation_, QString errorCode_)
        : SfuSessionException(operation_), operation(operation_), errorCode(std::move(errorCode_)) {}
    std::optional<QString> logSafeCode() const override { return errorCode; }
    QString text() const override { return QStringLiteral("SfuRequestException(%1, errorCode: %2)").arg(operation, errorCode); }
    QString operation;
    QString errorCode;
};
class SfuProtocolException : public SfuSessionException {
public:
    using SfuSessionException::SfuSessionException;
    QString typeName() const override { return QStringLiteral("SfuProtocolException"); }
};
class SfuInterruptedException : public SfuSessionException {
public:
    using SfuSessionException::SfuSessionException;
    QString typeName() const override { return QStringLiteral("SfuInterruptedException"); }
};
class SfuTrackException : public SfuSessionException {
public:
    SfuTrackException(const QString &operation_, QString trackName_, std::optional<QString> code, std::optional<QString> description)
        : SfuSessionException(operation_), operation(operation_), trackName(std::move(trackName_)), errorCode(std::move(code)),
          errorDescription(std::move(description)) {}
    std::optional<QString> logSafeCode() const override { return errorCode; }
    QString text() const override {
        return QStringLiteral("SfuTrackException(%1, trackName: %2%3)")
            .arg(operation, trackName, errorCode ? QStringLiteral(", errorCode: ") + *errorCode : QStringLiteral(", no result"));
    }
    QString operation;
    QString trackName;
    std::optional<QString> errorCode;
    std::optional<QString> errorDescription;
};
// A session named in a pull, other than this one, is gone; this session stays usable.
class RemoteSessionGoneException : public std::runtime_error {
public:
    explicit RemoteSessionGoneException(SessionGoneException e) : std::runtime_error("a remote session is gone"), gone(std::move(e)) {}
    QString text() const { return QStringLiteral("RemoteSessionGoneException(") + gone.text() + u')'; }
    SessionGoneException gone;
};

// A local track pushed (or being pushed) on a session.
struct LocalTrackPublication {
    QString trackName;
    QString kind;  // "audio" or "video"
    QList<SendEncoding> encodings;
    QStringList preferredCodecs;
    rtc::MediaTrackPtr track;  // none while muted
    SfuSession *session = nullptr;
    PeerTransceiverPtr transceiver;
    std::optional<QString> mid;
    StateStream<SfuTrackState> state{SfuTrackState::pending, true};
    std::shared_ptr<QPromise<void>> replacing;  // the end of the chain of track replacements
    Subscription following;                     // the stream of tracks it follows
    QString text() const;  // "LocalTrackPublication(name, video, SfuTrackState.active, mid: 0)"
};
using LocalTrackPublicationPtr = std::shared_ptr<LocalTrackPublication>;

// A remote track pulled (or being pulled) on a session.
struct RemoteTrackSubscription {
    QString remoteSessionId;
    QString trackName;
    std::optional<SimulcastOptions> simulcast;
    SfuSession *session = nullptr;
    PeerTransceiverPtr transceiver;
    std::optional<QString> mid;
    StateStream<SfuTrackState> state{SfuTrackState::pending, true};
    StateStream<rtc::MediaTrackPtr> track{nullptr};
    int layerGeneration = 0;
    SimulcastOptions withRid(const QString &rid) const;
    QString text() const;  // "RemoteTrackSubscription(session/name, SfuTrackState.active, mid: 1)"
};
using RemoteTrackSubscriptionPtr = std::shared_ptr<RemoteTrackSubscription>;

struct PublishOptions {
    std::optional<QString> trackName;
    std::optional<QList<SendEncoding>> encodings;
    std::optional<QStringList> codecs;
};

// A random version-4 UUID in lower case, from a secure source: the SFU name of a track.
QString generateTrackName();
// The default send layers of a video publication: "a" full size 1.2 Mb/s, "b" half 400 kb/s,
// "c" a quarter 150 kb/s.
QList<SendEncoding> defaultVideoEncodings();
// A new publication of `kind` ("audio" or "video"), pending, with no track.
LocalTrackPublicationPtr newPublication(const QString &kind, const PublishOptions &options = {});

// The mids of the media sections of an SDP that are not rejected.
QSet<QString> liveMids(const QString &sdp);

// Runs operations strictly one after another; one that fails does not stop the next.
class OpQueue {
public:
    void schedule(std::function<QCoro::Task<void>()> operation);
    bool idle() const { return !_running && _pending.empty(); }

private:
    QCoro::Task<void> drain();
    std::deque<std::function<QCoro::Task<void>()>> _pending;
    bool _running = false;
};

// Gathers what is added during one turn of the event loop into batches of at most kBatchSize.
template <class T>
class BatchDispatcher {
public:
    static constexpr int kBatchSize = 32;
    BatchDispatcher(QObject *context, std::function<void(QList<T>)> run) : _context(context), _run(std::move(run)) {}
    void add(T item) {
        if (!_pending || _pending->size() >= kBatchSize) {
            _pending = std::make_shared<QList<T>>();
            // The queued call holds its batch: a full one is no longer the pending one.
            QMetaObject::invokeMethod(
                _context,
                [this, batch = _pending] {
                    if (_pending == batch) _pending.reset();
                    _run(*batch);
                },
                Qt::QueuedConnection);
        }
        _pending->append(std::move(item));
    }

private:
    QObject *_context;
    std::function<void(QList<T>)> _run;
    std::shared_ptr<QList<T>> _pending;
};

class SfuSession : public QObject, public std::enable_shared_from_this<SfuSession> {
    Q_OBJECT
public:
    struct Item;
    using ItemPtr = std::shared_ptr<Item>;

    // Made only by connectSfuSession.
    SfuSession(std::shared_ptr<BrokerClient> client, PeerConnectionPtr pc, QString sessionId, std::shared_ptr<TimerFactory> timers);
    ~SfuSession() override;

    const QString &sessionId() const { return _sessionId; }
    SfuConnectionState connectionState() const { return _state.value(); }
    StateStream<SfuConnectionState> &connectionStates() { return _state; }
    // The session's one failure: a listener that comes after it gets it at once.
    Subscription listenFailures(std::function<void(const SfuSessionFailure &)> fn);
    const std::optional<SfuSessionFailure> &failure() const { return _failure; }
    bool closed() const { return _closed; }
    bool usable() const { return !_closed && !_failure; }
    bool negotiated() const { return _negotiated; }
    QList<LocalTrackPublicationPtr> publications() const { return _publications; }
    QList<RemoteTrackSubscriptionPtr> subscriptions() const { return _subscriptions; }
    NegotiationGuard &guard() { return *_guard; }
    QString text() const;  // "SfuSession(id, SfuConnectionState.failed, SfuSessionGone(…))"

    // Track operations: each completes when its batch has; failures come through the task.
    QCoro::Task<void> push(LocalTrackPublicationPtr publication);
    QCoro::Task<void> pull(RemoteTrackSubscriptionPtr subscription);
    QCoro::Task<void> unpublish(LocalTrackPublicationPtr publication);
    QCoro::Task<void> unsubscribe(RemoteTrackSubscriptionPtr subscription);
    QCoro::Task<void> setPreferredRid(RemoteTrackSubscriptionPtr subscription, QString rid);

    // A track published with its defaults; a failed push closes the publication.
    QCoro::Task<LocalTrackPublicationPtr> publishTrack(QString kind, rtc::MediaTrackPtr track, PublishOptions options = {});
    // Publishes the tracks a stream gives (none: muted), following its changes.
    QCoro::Task<LocalTrackPublicationPtr> publishTrackStream(StateStream<rtc::MediaTrackPtr> &tracks, QString kind,
                                                             PublishOptions options = {});
    // Sets up the data transport when nothing was negotiated yet, so that a session with
    // nothing to publish still connects.
    QCoro::Task<void> establishConnection();
    // A publication off any session, pushed again here.
    QCoro::Task<void> republish(LocalTrackPublicationPtr publication);
    // Sends `track` (none: muted) from now on; quick successive calls end with the latest.
    QCoro::Task<void> replaceTrack(LocalTrackPublicationPtr publication, rtc::MediaTrackPtr track);
    QCoro::Task<RemoteTrackSubscriptionPtr> subscribe(QString remoteSessionId, QString trackName,
                                                      std::optional<QString> preferredRid = std::nullopt);
    QCoro::Task<void> resubscribe(RemoteTrackSubscriptionPtr subscription, QString remoteSessionId);

    QCoro::Task<QJsonArray> getStats();
    // Never fails; a second call does nothing.
    QCoro::Task<void> close();

    void throwIfUnusable() const;
    void fail(SfuSessionFailure failure);

    // The session's data channels, made on first use.
    DataChannelManager &dataChannels();
    // What the data channels use of the session: its queue, its broker and renegotiation.
    // onError sees a failure of the operation; onEnd runs last, either way.
    void runQueued(std::function<QCoro::Task<void>()> operation, bool requireAlive,
                   std::function<void(std::exception_ptr)> onError, std::function<void()> onEnd);
    BrokerClient &broker() { return *_client; }
    QCoro::Task<void> renegotiateFor(QString operation, std::optional<broker::SessionDescription> offer) {
        return renegotiate(std::move(operation), std::move(offer));
    }
    QCoro::Task<bool> confirmAliveFor() { return confirmAlive(); }
    // A broker call: a gone session fails this one.
    template <class T>
    QCoro::Task<T> call(QCoro::Task<T> request);

private:
    QCoro::Task<void> enqueued(QList<ItemPtr> items, bool checkUsable);
    void enqueue(QList<ItemPtr> items, bool checkUsable);
    QCoro::Task<void> runBatch(QList<ItemPtr> items);
    QCoro::Task<void> runPushBatch(QList<ItemPtr> items);
    QCoro::Task<void> runPullBatch(QList<ItemPtr> items);
    QCoro::Task<void> runUpdateBatch(QList<ItemPtr> items);
    QCoro::Task<void> runCloseBatch(QList<ItemPtr> items);
    QCoro::Task<void> recoverSignaling();
    QCoro::Task<void> setRemoteDescription(SessionDescription description);
    QCoro::Task<void> renegotiate(QString operation, std::optional<broker::SessionDescription> offer);
    QCoro::Task<bool> confirmAlive();
    QCoro::Task<void> releaseOrphanMids(QStringList mids);
    QCoro::Task<void> stopQuietly(PeerTransceiverPtr transceiver);
    QCoro::Task<void> updateLayer(RemoteTrackSubscriptionPtr subscription, SimulcastOptions options);
    QCoro::Task<void> awaitItem(ItemPtr item);
    template <class P>
    QCoro::Task<void> closeObject(P object, QList<P> &owned);
    void onConnectionState(rtc::PeerConnectionState state);
    void onIceConnectionState(rtc::IceConnectionState state);
    void detachAll(std::exception_ptr error);
    std::exception_ptr timedOut(const QString &step);

    std::shared_ptr<BrokerClient> _client;
    std::shared_ptr<TimerFactory> _timers;
    std::shared_ptr<NegotiationGuard> _guard;
    QString _sessionId;
    OpQueue _queue;
    std::unique_ptr<BatchDispatcher<ItemPtr>> _pushes, _pulls, _updates, _closes;
    Subscription _connectionSubscription, _iceSubscription;
    StateStream<SfuConnectionState> _state{SfuConnectionState::initial, true};
    Broadcast<SfuSessionFailure> _failures;
    std::optional<SfuSessionFailure> _failure;
    bool _closed = false;
    bool _negotiated = false;
    std::optional<rtc::IceConnectionState> _iceState;
    std::unique_ptr<Timer> _iceGrace;
    QList<LocalTrackPublicationPtr> _publications;
    QList<RemoteTrackSubscriptionPtr> _subscriptions;
    std::unique_ptr<DataChannelManager> _data;
};

template <class T>
QCoro::Task<T> SfuSession::call(QCoro::Task<T> request) {
    try {
        T result = co_await std::move(request);
        co_return result;
    } catch (const SessionGoneException &e) {
        fail({SfuSessionFailure::Kind::sessionGone, {}, e.operation()});
        throw;
    }
}

// sessions/new beside the ICE servers and the peer connection; each undone when the other
// fails (the sessions/new error wins).
QCoro::Task<std::shared_ptr<SfuSession>> connectSfuSession(std::shared_ptr<BrokerClient> client, rtc::Engine &engine,
                                                           std::shared_ptr<TimerFactory> timers);

}  // namespace vantery::calls
