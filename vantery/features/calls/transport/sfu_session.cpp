/*
 * Keeps one WebRTC peer connection to an SFU in step with a broker that holds the matching
 * session. A public call such as push or unsubscribe wraps its request in an Item, gives it to a
 * batch dispatcher and waits on the item's promise. Batches and other queued work pass through one
 * OpQueue that runs them one after another, because two SDP exchanges on the same connection must
 * not overlap. A batch drives the connection through _guard and the broker through _client, and
 * settles its items one by one. Lost connections, timeouts and stuck signaling meet in fail(),
 * which keeps the first failure and takes the tracks off the session. connectSfuSession builds the
 * parts and joins them into a session.
 */
#include "vantery/features/calls/transport/sfu_session.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QCoroFuture>

#include "vantery/features/calls/engine/peer_connection_factory.h"
#include "vantery/features/calls/engine/sdp_repair.h"
#include "vantery/features/calls/transport/data_channel_manager.h"

namespace vantery::calls {

namespace {

// How long ICE may stay disconnected before the session counts as failed. ICE often comes back by
// itself after a short network change.
constexpr std::chrono::milliseconds kIceGrace{7000};
constexpr std::chrono::milliseconds kMidLookupExtra{5000};

// Only an offer maps to Offer; whatever else the type holds goes out as an answer.
broker::SessionDescription toBroker(const SessionDescription &d) {
    return {d.type == SdpType::offer ? broker::SdpType::Offer : broker::SdpType::Answer, d.sdp};
}
SessionDescription fromBroker(const broker::SessionDescription &d) {
    return {d.type == broker::SdpType::Offer ? SdpType::offer : SdpType::answer, d.sdp};
}

// The promise is shared between the timer callback and this frame, so it lives as long as either
// needs it. The Timer handle stays in the frame for the whole wait.
QCoro::Task<void> sleepFor(std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds delay) {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    std::unique_ptr<Timer> timer = timers->oneShot(delay, [done] { done->finish(); });
    QFuture<void> f = done->future();
    co_await f;
}

// Tells errors that already carry their own meaning from low-level ones. After a close, callers
// replace the low-level kind with SfuSessionClosedException. The pointer must not be null, because
// rethrowing a null exception_ptr is undefined.
bool isBrokerOrSessionError(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const BrokerException &) {
        return true;
    } catch (const SfuSessionException &) {
        return true;
    } catch (...) {
    }
    return false;
}

// A closed state is final: the stream emits closed as its last value and later changes are
// ignored. Interrupted and failed leave the stream open, so the track object can go onto a session
// again.
void setTrackState(StateStream<SfuTrackState> &s, SfuTrackState next) {
    if (s.isClosed()) return;
    s.set(next);
    if (next == SfuTrackState::closed) s.close();
}

// The links to the session are cleared before the state changes, so a listener that reacts to
// closed finds the object already off its session. Cancelling `following` stops the track stream
// set up by publishTrackStream from calling in again.
void closeLocally(const LocalTrackPublicationPtr &p) {
    p->session = nullptr;
    p->transceiver.reset();
    p->mid.reset();
    p->following.cancel();
    setTrackState(p->state, SfuTrackState::closed);
}

// Listeners of the track get a null track before the stream ends, so a view lets go of the last
// remote media. The check on isClosed makes a second close harmless.
void closeLocally(const RemoteTrackSubscriptionPtr &s) {
    s->session = nullptr;
    s->transceiver.reset();
    s->mid.reset();
    if (!s->track.isClosed()) {
        s->track.set(nullptr);
        s->track.close();
    }
    setTrackState(s->state, SfuTrackState::closed);
}

// Takes a track object off the session but leaves it usable, unlike closeLocally. It does nothing
// when the object has already left this session, so a late failure here can't disturb a track that
// has since moved to another one.
template <class P>
void detach(const P &object, const SfuSession *session, SfuTrackState state) {
    if (object->session != session) return;
    object->session = nullptr;
    object->transceiver.reset();
    object->mid.reset();
    setTrackState(object->state, state);
}

}  // namespace

QString SfuSessionFailure::text() const {
    if (kind == Kind::sessionGone) return QStringLiteral("SFU session gone (%1)").arg(goneOperation.value_or(QString()));
    return QStringLiteral("peer connection failed (%1)").arg(failureKindName(peerFailure));
}

QString SfuSessionFailure::describe() const {
    return (kind == Kind::sessionGone ? QStringLiteral("SfuSessionGone(") : QStringLiteral("SfuPeerConnectionFailed(")) + text() + u')';
}

QString sfuTrackStateName(SfuTrackState s) {
    // The enumerator's integer value is the index, so the names must follow the order of the enum.
    // A new enumerator needs an entry here, or the read goes past the end of the array.
    static const char *const names[] = {"pending", "active", "interrupted", "failed", "closed"};
    return QStringLiteral("SfuTrackState.") + QString::fromLatin1(names[static_cast<int>(s)]);
}

QString sfuConnectionStateName(SfuConnectionState s) {
    static const char *const names[] = {"initial", "connecting", "connected", "disconnected", "failed", "closed"};
    return QStringLiteral("SfuConnectionState.") + QString::fromLatin1(names[static_cast<int>(s)]);
}

QString LocalTrackPublication::text() const {
    // A video track "cam" that is live but has no media track reads "LocalTrackPublication(cam,
    // video, SfuTrackState.active, mid: 0, muted)". The arguments go in with a single arg call, so
    // a percent sign in a track name is not taken for a placeholder.
    return QStringLiteral("LocalTrackPublication(%1, %2, %3, mid: %4%5)")
        .arg(trackName, kind, sfuTrackStateName(state.value()), mid.value_or(QStringLiteral("null")),
             track ? QString() : QStringLiteral(", muted"));
}

QString RemoteTrackSubscription::text() const {
    return QStringLiteral("RemoteTrackSubscription(%1/%2, %3, mid: %4)")
        .arg(remoteSessionId, trackName, sfuTrackStateName(state.value()), mid.value_or(QStringLiteral("null")));
}

QString SfuSession::text() const {
    return QStringLiteral("SfuSession(%1, %2%3)")
        .arg(_sessionId, sfuConnectionStateName(_state.value()), _failure ? QStringLiteral(", ") + _failure->describe() : QString());
}

// Gives a short fixed code in place of the full text. A gone session yields the same
// "session_error" that confirmAlive looks for in a broker answer.
std::optional<QString> SfuSessionFailedException::logSafeCode() const {
    return failure.kind == SfuSessionFailure::Kind::sessionGone ? QStringLiteral("session_error") : failureKindName(failure.peerFailure);
}

// Changes just the preferred layer and carries the other simulcast choices over from the current
// options. With no fallback rule chosen yet, Asciibetical is filled in.
SimulcastOptions RemoteTrackSubscription::withRid(const QString &rid) const {
    SimulcastOptions o;
    o.preferredRid = rid;
    o.priorityOrdering = simulcast ? simulcast->priorityOrdering : std::nullopt;
    o.ridNotAvailable = simulcast && simulcast->ridNotAvailable ? simulcast->ridNotAvailable : SimulcastOrdering::Asciibetical;
    return o;
}

// Builds a random UUID of version 4 from 16 system random bytes. The masks put the version into
// byte 6 and the variant into byte 8: 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes
// 0xBF. The hex digits are then cut into groups of 8, 4, 4, 4 and 12.
QString generateTrackName() {
    QByteArray b(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b.data()), 4);
    b[6] = static_cast<char>((static_cast<uchar>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<uchar>(b[8]) & 0x3F) | 0x80);
    const QByteArray hex = b.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20));
}

// Three simulcast layers, with the strongest first. Their letters sort in the same order, so an
// Asciibetical choice, as set in withRid, begins at "a".
QList<SendEncoding> defaultVideoEncodings() {
    return {{QStringLiteral("a"), true, 1'200'000, std::nullopt, 1.0},
            {QStringLiteral("b"), true, 400'000, std::nullopt, 2.0},
            {QStringLiteral("c"), true, 150'000, std::nullopt, 4.0}};
}

LocalTrackPublicationPtr newPublication(const QString &kind, const PublishOptions &options) {
    if (kind != QLatin1String("audio") && kind != QLatin1String("video")) {
        throw BrokerArgumentError(QStringLiteral("kind"), QStringLiteral("must be audio or video"));
    }
    // A missing name gets a random one, while a name given as an empty string is refused. The name
    // has to identify the track on the session: push rejects duplicates and broker results can be
    // matched by it.
    const QString name = options.trackName.value_or(generateTrackName());
    if (name.isEmpty()) throw BrokerArgumentError(QStringLiteral("options.trackName"), QStringLiteral("is empty"));
    auto p = std::make_shared<LocalTrackPublication>();
    p->trackName = name;
    p->kind = kind;
    const bool video = kind == QLatin1String("video");
    // Options given by the caller win even when they are empty lists. Without them video gets
    // three layers and VP8, and audio gets neither encodings nor codec preferences.
    p->encodings = options.encodings.value_or(video ? defaultVideoEncodings() : QList<SendEncoding>{});
    p->preferredCodecs = options.codecs.value_or(video ? QStringList{QStringLiteral("video/VP8")} : QStringList{});
    return p;
}

// Collects the mids of media sections that are still in use. SDP marks a stopped or refused
// section with port 0, so "m=video 0 ..." followed by "a=mid:1" adds nothing, while "m=audio 9
// ..." followed by "a=mid:0" adds "0". Data sections count as well, since the media type is not
// looked at. runCloseBatch uses the result to see whether something remains after a close.
QSet<QString> liveMids(const QString &sdp) {
    QSet<QString> out;
    bool live = false;
    qsizetype start = 0;
    const qsizetype n = sdp.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && sdp[end] != u'\r' && sdp[end] != u'\n') ++end;
        const QStringView line = QStringView(sdp).mid(start, end - start);
        if (line.startsWith(u"m=")) {
            const auto fields = line.split(u' ');
            // The flag holds until the next m= line, so a mid line belongs to the section above
            // it. Lines before the first section are skipped because the flag starts as false.
            live = fields.size() < 2 || fields[1] != u"0";
        } else if (live && line.startsWith(u"a=mid:")) {
            out.insert(line.mid(6).trimmed().toString());
        }
        // Ends the loop after a last line that has no line break.
        if (end >= n) break;
        start = end + 1;
        // CR followed by LF counts as one line break; a lone CR or LF also ends a line.
        if (sdp[end] == u'\r' && start < n && sdp[start] == u'\n') ++start;
    }
    return out;
}

// With an idle queue the operation starts at once and runs inside this call up to its first
// suspension, since a QCoro task begins when it is called. Otherwise it waits behind the others.
// The drain task is not awaited, so nothing thrown by an operation reaches the scheduler.
void OpQueue::schedule(std::function<QCoro::Task<void>()> operation) {
    _pending.push_back(std::move(operation));
    if (!_running) drain();
}

// await-safe: each operation the session schedules holds it (self); the last one ran is kept past the loop
QCoro::Task<void> OpQueue::drain() {
    // Set before the first suspension, so that a schedule() made while an operation runs just
    // appends and no second loop starts beside this one.
    _running = true;
    // The operation that ran last holds its session (and this queue, a part of it) until the
    // queue has been looked at again: letting it go first could let the session go under the loop.
    std::function<QCoro::Task<void>()> ran;
    while (!_pending.empty()) {
        std::function<QCoro::Task<void>()> op = std::move(_pending.front());
        _pending.pop_front();
        try {
            // An operation may be a lambda coroutine, which reads its captures from the function
            // object. That is why op must stay in this frame until the await is over.
            QCoro::Task<void> running = op();
            co_await std::move(running);
        } catch (...) {
        }
        ran = std::move(op);
    }
    _running = false;
}

// One request on its way through a batch. It is settled once, as done or with an error, and the
// first result stands. Settling does not wake the waiter: enqueued finishes the completer later,
// after its cleanup.
struct SfuSession::Item {
    enum class Kind { push, pull, update, closePublication, closeSubscription } kind;
    // One of publication and subscription is set, as the kind demands; trackName() depends on
    // that.
    LocalTrackPublicationPtr publication;
    RemoteTrackSubscriptionPtr subscription;
    SimulcastOptions options;
    // A push keeps its new transceiver here as well as on the publication, because detach clears
    // the publication's copy and enqueued still needs one to stop.
    PeerTransceiverPtr transceiver;
    std::optional<QString> mid;
    bool done = false;
    std::exception_ptr error;
    std::shared_ptr<QPromise<void>> completer = std::make_shared<QPromise<void>>();

    Item(Kind k) : kind(k) { completer->start(); }
    bool settled() const { return done || error; }
    void succeed() {
        if (!settled()) done = true;
    }
    template <class E>
    void failWith(SfuSession *s, E e) {
        failWithPtr(s, std::make_exception_ptr(std::move(e)));
    }
    // Records the error unless the item already has a result, so a batch-wide error can be handed
    // to all items without spoiling those that finished. A failed update or close leaves the track
    // object as it is. A push or pull whose track has already left the session also leaves it
    // alone, so a track that fail() marked as interrupted does not turn into failed.
    void failWithPtr(SfuSession *s, std::exception_ptr e) {
        if (settled()) return;
        error = e;
        // A failed push or pull takes its track object off the session.
        if (kind == Kind::push && publication && publication->session == s) {
            s->_publications.removeAll(publication);
            detach(publication, s, SfuTrackState::failed);
        } else if (kind == Kind::pull && subscription && subscription->session == s) {
            s->_subscriptions.removeAll(subscription);
            detach(subscription, s, SfuTrackState::failed);
        }
    }
    QString trackName() const { return publication ? publication->trackName : subscription->trackName; }
};

SfuSession::SfuSession(std::shared_ptr<BrokerClient> client, PeerConnectionPtr pc, QString sessionId,
                       std::shared_ptr<TimerFactory> timers)
    : _client(std::move(client)), _timers(std::move(timers)), _sessionId(std::move(sessionId)) {
    // On a timeout the guard gets its exception from timedOut, which fails the session in the same
    // step.
    _guard = std::make_shared<NegotiationGuard>(std::move(pc), _timers, [this](const QString &step) { return timedOut(step); });
    auto batch = [this](bool checkUsable) {
        // The flag decides whether a batch is refused on a dead session. Pushes, pulls and updates
        // are; closes go through, because tracks must still be released locally after a failure.
        return [this, checkUsable](QList<ItemPtr> items) { enqueue(std::move(items), checkUsable); };
    };
    // Separate dispatchers keep the kinds apart, and runBatch relies on it, since it looks at the
    // first item alone. The two close kinds share a dispatcher and are told apart inside
    // runCloseBatch.
    _pushes = std::make_unique<BatchDispatcher<ItemPtr>>(this, batch(true));
    _pulls = std::make_unique<BatchDispatcher<ItemPtr>>(this, batch(true));
    _updates = std::make_unique<BatchDispatcher<ItemPtr>>(this, batch(true));
    _closes = std::make_unique<BatchDispatcher<ItemPtr>>(this, batch(false));
    // shared_from_this() does not work inside a constructor, so these listeners hold the raw
    // pointer. close() cancels both subscriptions.
    _connectionSubscription = _guard->onConnectionState().listen([this](const rtc::PeerConnectionState &s) { onConnectionState(s); });
    _iceSubscription = _guard->onIceConnectionState().listen([this](const rtc::IceConnectionState &s) { onIceConnectionState(s); });
}

SfuSession::~SfuSession() = default;

DataChannelManager &SfuSession::dataChannels() {
    // Made on first use. A session without data channels keeps a null _data, which detachAll
    // checks for.
    if (!_data) _data = std::make_unique<DataChannelManager>(*this);
    return *_data;
}

// Runs other work in the same queue as the track batches, so its SDP steps can't mix with theirs.
// onError is called at most once and before onEnd; onEnd follows on success and on failure.
// Neither callback should throw, because the queue swallows the exception and an onError that
// throws also skips onEnd.
void SfuSession::runQueued(std::function<QCoro::Task<void>()> operation, bool requireAlive,
                           std::function<void(std::exception_ptr)> onError, std::function<void()> onEnd) {
    // The queued closure owns the session, which therefore outlives the wait in the queue and the
    // operation itself.
    auto self = shared_from_this();
    _queue.schedule([self, operation, requireAlive, onError, onEnd]() -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            if (requireAlive) self->throwIfUnusable();
            QCoro::Task<void> recovering = self->recoverSignaling();
            co_await std::move(recovering);
            // Checked again because recoverSignaling can itself fail the session, and the session
            // can be closed during the await.
            if (requireAlive) self->throwIfUnusable();
            QCoro::Task<void> running = operation();
            co_await std::move(running);
        } catch (...) {
            // co_await is not allowed inside a catch block, so the exception is kept and handled
            // below. The same pattern recurs in the other coroutines.
            error = std::current_exception();
        }
        if (error) {
            // The operation may have stopped between offer and answer. Signaling is brought back
            // before the next operation in the queue starts.
            QCoro::Task<void> recovering = self->recoverSignaling();
            co_await std::move(recovering);
            // Closing the connection makes a running step fail with some low-level error; the
            // caller is told that the session was closed instead. Broker and session errors keep
            // their own type.
            if (self->_closed && !isBrokerOrSessionError(error)) error = std::make_exception_ptr(SfuSessionClosedException());
            onError(error);
        }
        onEnd();
    });
}

// A listener that comes after the failure is called at once with the stored one and gets an empty
// subscription, because fail() emits a single time and then closes the stream.
Subscription SfuSession::listenFailures(std::function<void(const SfuSessionFailure &)> fn) {
    if (_failure) {
        fn(*_failure);
        return {};
    }
    return _failures.listen(std::move(fn));
}

void SfuSession::throwIfUnusable() const {
    // Closed is tested first, so a session that failed and was then closed reports closed.
    if (_closed) throw SfuSessionClosedException();
    if (_failure) throw SfuSessionFailedException(*_failure);
}

void SfuSession::onConnectionState(rtc::PeerConnectionState state) {
    if (_closed) return;
    using S = rtc::PeerConnectionState;
    if (state == S::Failed) return fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::connectionFailed});
    // close() sets _closed and cancels the listeners before it closes the connection, so a Closed
    // state that gets this far was not asked for and counts as a failure.
    if (state == S::Closed) return fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::closedUnexpectedly});
    // After a failure the public state stays at failed, even if the connection reports connected
    // again.
    if (_failure) return;
    switch (state) {
    case S::New: _state.set(SfuConnectionState::initial); break;
    case S::Connecting: _state.set(SfuConnectionState::connecting); break;
    case S::Connected: _state.set(SfuConnectionState::connected); break;
    case S::Disconnected: _state.set(SfuConnectionState::disconnected); break;
    default: break;
    }
}

void SfuSession::onIceConnectionState(rtc::IceConnectionState state) {
    if (_closed) return;
    _iceState = state;
    // A new ICE state ends the grace period in progress. Disconnected at 0 s, connected at 3 s and
    // disconnected again at 5 s gives a deadline at 12 s, not at 7 s.
    _iceGrace.reset();
    using S = rtc::IceConnectionState;
    if (state == S::Failed) return fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::iceFailed});
    if (state == S::Closed) return fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::closedUnexpectedly});
    if (state == S::Disconnected) {
        _iceGrace = _timers->oneShot(kIceGrace, [this] {
            // The state is tested again when the timer fires, so a connection that has recovered
            // is not failed.
            if (_iceState == rtc::IceConnectionState::Disconnected) {
                fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::iceDisconnectedTimeout});
            }
        });
    }
}

// Ends the session's useful life without closing the peer connection; close() still has to do
// that. Later failures are dropped, so callers may report the same breakdown from several places.
void SfuSession::fail(SfuSessionFailure failure) {
    if (_closed || _failure) return;  // the first failure wins
    // Stored before anything is emitted, so code called from a listener already sees the session
    // as unusable.
    _failure = failure;
    _iceGrace.reset();
    _state.set(SfuConnectionState::failed);
    // Tracks come off the session before the failure is announced. A failure listener can
    // therefore republish them on a new session straight away, which republish refuses while a
    // track still has a session.
    detachAll(std::make_exception_ptr(SfuSessionFailedException(failure)));
    _failures.emit(failure);
    _failures.close();
}

void SfuSession::detachAll(std::exception_ptr) {
    // The loops walk over copies, because a state listener may change the lists while its track is
    // being detached. Tracks end up interrupted with open streams, ready for republish or
    // resubscribe.
    for (const LocalTrackPublicationPtr &p : QList(_publications)) detach(p, this, SfuTrackState::interrupted);
    _publications.clear();
    for (const RemoteTrackSubscriptionPtr &s : QList(_subscriptions)) detach(s, this, SfuTrackState::interrupted);
    _subscriptions.clear();
    if (_data) _data->detachAll();
}

std::exception_ptr SfuSession::timedOut(const QString &) {
    if (_closed) return std::make_exception_ptr(SfuSessionClosedException());
    fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::negotiationTimeout});
    // When the session had already failed, fail() changed nothing and this carries the earlier
    // failure instead of the timeout.
    return std::make_exception_ptr(SfuSessionFailedException(*_failure));
}

QCoro::Task<QJsonArray> SfuSession::getStats() {
    // A failed session may still be asked for its statistics; a closed one may not.
    if (_closed) throw SfuSessionClosedException();
    QCoro::Task<QJsonArray> reading = _guard->getStats();
    QJsonArray stats = co_await std::move(reading);
    co_return stats;
}

// Does not go through the queue, so it can cut off a batch that is under way. The batch notices at
// its next throwIfUnusable or when a peer connection step fails.
QCoro::Task<void> SfuSession::close() {
    if (_closed) co_return;
    auto self = shared_from_this();
    // Set before the first await, so a second call returns at once, perhaps while the first is
    // still closing the connection. It also makes fail() and both state handlers do nothing from
    // here on.
    _closed = true;
    _iceGrace.reset();
    _connectionSubscription.cancel();
    _iceSubscription.cancel();
    // Tracks are left interrupted rather than closed, since their owner may want to carry them to
    // the next session.
    detachAll(std::make_exception_ptr(SfuSessionClosedException()));
    _state.set(SfuConnectionState::closed);
    _state.close();
    _failures.close();
    _client->forgetSession(_sessionId);
    try {
        QCoro::Task<void> closing = _guard->close();
        // The session is already closed for its users, so an error from the connection changes
        // nothing and is dropped.
        co_await std::move(closing);
    } catch (...) {
    }
}

// Asks the broker whether this session still exists. A session_error code, a gone session or a
// forbidden answer means no. Other errors, a network fault for example, count as yes, so that a
// passing problem does not end a working session.
QCoro::Task<bool> SfuSession::confirmAlive() {
    if (!usable()) co_return false;
    try {
        QCoro::Task<broker::SessionState> reading = _client->getSessionState(_sessionId);
        const broker::SessionState s = co_await std::move(reading);
        co_return s.errorCode != QStringLiteral("session_error");
    } catch (const SessionGoneException &) {
        co_return false;
    } catch (const BrokerForbiddenException &) {
        co_return false;
    } catch (...) {
        co_return true;  // not proven gone
    }
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::recoverSignaling() {
    // Brings the connection back to Stable, the state from which a new offer can start. After a
    // tracks/new request that failed, for instance, the local offer is still pending and the
    // rollback removes it. A closed or failed session is left alone.
    if (!usable()) co_return;
    try {
        QCoro::Task<rtc::SignalingState> reading = _guard->signalingState();
        if (co_await std::move(reading) == rtc::SignalingState::Stable) co_return;
        QCoro::Task<void> rolling = _guard->rollback();
        co_await std::move(rolling);
        QCoro::Task<rtc::SignalingState> again = _guard->signalingState();
        if (co_await std::move(again) == rtc::SignalingState::Stable) co_return;
    } catch (...) {
    }
    // Reached when the rollback threw or did not lead to Stable. No later offer could work, so the
    // whole session fails; if it was closed in the meantime, this call does nothing.
    fail({SfuSessionFailure::Kind::peerConnectionFailed, PeerConnectionFailureKind::signalingStuck});
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::setRemoteDescription(SessionDescription description) {
    // The local description is read first because the repair of the remote SDP takes it as a
    // second input. Before the first negotiation there may be none.
    QCoro::Task<std::optional<SessionDescription>> reading = _guard->localDescription();
    const std::optional<SessionDescription> local = co_await std::move(reading);
    const QString repaired = repairRtxAssociations(description.sdp, local ? std::optional<QString>(local->sdp) : std::nullopt);
    if (repaired != description.sdp) description.sdp = repaired;
    QCoro::Task<void> applying = _guard->setRemoteDescription(description);
    co_await std::move(applying);
    // Reached after the description was applied without an error, so a refused first answer leaves
    // the flag unset.
    _negotiated = true;
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::renegotiate(QString operation, std::optional<broker::SessionDescription> offer) {
    // Handles the reverse direction, where the SFU makes the offer and this side answers. A
    // request for renegotiation that comes without an offer is a protocol error, as there is
    // nothing to answer.
    if (!offer || offer->type != broker::SdpType::Offer) {
        throw SfuProtocolException(operation + QStringLiteral(" asked for renegotiation without an offer"));
    }
    QCoro::Task<void> applying = setRemoteDescription(fromBroker(*offer));
    co_await std::move(applying);
    QCoro::Task<SessionDescription> answering = _guard->createAnswer();
    const SessionDescription answer = co_await std::move(answering);
    QCoro::Task<void> setting = _guard->setLocalDescription(answer);
    co_await std::move(setting);
    // The awaits above give the session time to fail or close; the answer is then not sent.
    throwIfUnusable();
    QCoro::Task<broker::RenegotiateResponse> sending = call(_client->renegotiate(_sessionId, {toBroker(answer)}));
    const broker::RenegotiateResponse r = co_await std::move(sending);
    if (r.errorCode) throw SfuRequestException(QStringLiteral("renegotiate"), *r.errorCode);
}

void SfuSession::enqueue(QList<ItemPtr> items, bool checkUsable) {
    auto self = shared_from_this();
    // The closure holds the session until the queue has finished with it, so dropping the last
    // outside reference does not break a waiting batch.
    _queue.schedule([self, items, checkUsable]() { return self->enqueued(items, checkUsable); });
}

// Takes one batch from the first check to the waiters' promises. It stores errors on the items
// instead of throwing, because nobody awaits the queue's result.
QCoro::Task<void> SfuSession::enqueued(QList<ItemPtr> items, bool checkUsable) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        if (checkUsable) throwIfUnusable();
        QCoro::Task<void> recovering = recoverSignaling();
        co_await std::move(recovering);
        if (checkUsable) throwIfUnusable();
        QCoro::Task<void> running = runBatch(items);
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // Items the batch has settled ignore this call. One that was forgotten gets an error, so
        // its waiter does not mistake silence for success.
        for (const ItemPtr &i : items) i->failWith(this, SfuProtocolException(QStringLiteral("the operation had no result")));
    } else {
        QCoro::Task<void> recovering = recoverSignaling();
        co_await std::move(recovering);
        if (_closed && !isBrokerOrSessionError(error)) error = std::make_exception_ptr(SfuSessionClosedException());
        // Reaches the items still open when the batch broke off. Those that had already succeeded
        // or failed keep their own result.
        for (const ItemPtr &i : items) i->failWithPtr(this, error);
    }
    for (const ItemPtr &i : items) {
        // A failed push takes back the transceiver it added.
        if (i->kind == Item::Kind::push && i->error && i->transceiver && usable()) {
            // Without this the unused transceiver would stay on the connection and show up in
            // later offers.
            QCoro::Task<void> stopping = stopQuietly(i->transceiver);
            co_await std::move(stopping);
        }
    }
    // Comes last, so a caller that resumes finds signaling recovered and its failed transceiver
    // stopped.
    for (const ItemPtr &i : items) i->completer->finish();
}

QCoro::Task<void> SfuSession::runBatch(QList<ItemPtr> items) {
    // The list must not be empty, since the first item picks the method for the whole batch.
    switch (items.first()->kind) {
    case Item::Kind::push: return runPushBatch(std::move(items));
    case Item::Kind::pull: return runPullBatch(std::move(items));
    case Item::Kind::update: return runUpdateBatch(std::move(items));
    default: return runCloseBatch(std::move(items));
    }
}

QCoro::Task<void> SfuSession::stopQuietly(PeerTransceiverPtr transceiver) {
    try {
        QCoro::Task<void> stopping = transceiver->stop();
        co_await std::move(stopping);
    } catch (...) {
    }
}

// The promise carries no error itself; it just signals the end. The error is read from the item
// afterwards and thrown in the caller's coroutine.
QCoro::Task<void> SfuSession::awaitItem(ItemPtr item) {
    QFuture<void> settled = item->completer->future();
    co_await settled;
    if (item->error) std::rethrow_exception(item->error);
}

QCoro::Task<void> SfuSession::push(LocalTrackPublicationPtr publication) {
    throwIfUnusable();
    // A track is in the list from the moment its push is requested, so a second push of the same
    // name is refused even while the first is still pending.
    for (const LocalTrackPublicationPtr &p : std::as_const(_publications)) {
        if (p->trackName == publication->trackName) {
            throw SfuSessionException(QStringLiteral("A track named \"%1\" is already published on this session.").arg(p->trackName));
        }
    }
    // Everything up to the await happens in one go. The publication belongs to this session before
    // its batch runs, so runPushBatch can tell from a changed session pointer that it was taken
    // off in between.
    publication->session = this;
    setTrackState(publication->state, SfuTrackState::pending);
    _publications.append(publication);
    auto item = std::make_shared<Item>(Item::Kind::push);
    item->publication = publication;
    _pushes->add(item);
    QCoro::Task<void> waiting = awaitItem(item);
    co_await std::move(waiting);
}

// Does not look for duplicates: the same remote track may be pulled twice, and runPullBatch gives
// each request its own result.
QCoro::Task<void> SfuSession::pull(RemoteTrackSubscriptionPtr subscription) {
    throwIfUnusable();
    subscription->session = this;
    setTrackState(subscription->state, SfuTrackState::pending);
    _subscriptions.append(subscription);
    auto item = std::make_shared<Item>(Item::Kind::pull);
    item->subscription = subscription;
    _pulls->add(item);
    QCoro::Task<void> waiting = awaitItem(item);
    co_await std::move(waiting);
}

// Shared by unpublish and unsubscribe. A track without a session is closed locally, whether it was
// interrupted, failed or closed before. One that belongs to another session is refused. On an
// unusable session nothing can be negotiated, so the local close is enough. `owned` refers to a
// list inside the session and is touched only before the first await.
template <class P>
QCoro::Task<void> SfuSession::closeObject(P object, QList<P> &owned) {
    if (!object->session) {
        closeLocally(object);
        co_return;
    }
    if (object->session != this) throw std::logic_error("The track is not on this session.");
    if (!usable()) {
        owned.removeAll(object);
        closeLocally(object);
        co_return;
    }
    std::shared_ptr<Item> item;
    if constexpr (std::is_same_v<P, LocalTrackPublicationPtr>) {
        item = std::make_shared<Item>(Item::Kind::closePublication);
        item->publication = object;
    } else {
        item = std::make_shared<Item>(Item::Kind::closeSubscription);
        item->subscription = object;
    }
    _closes->add(item);
    QCoro::Task<void> waiting = awaitItem(item);
    co_await std::move(waiting);
}

QCoro::Task<void> SfuSession::unpublish(LocalTrackPublicationPtr publication) { return closeObject(publication, _publications); }

QCoro::Task<void> SfuSession::unsubscribe(RemoteTrackSubscriptionPtr subscription) {
    return closeObject(subscription, _subscriptions);
}

QCoro::Task<LocalTrackPublicationPtr> SfuSession::publishTrack(QString kind, rtc::MediaTrackPtr track, PublishOptions options) {
    LocalTrackPublicationPtr p = newPublication(kind, options);
    p->track = std::move(track);
    std::exception_ptr error;
    try {
        QCoro::Task<void> pushing = push(p);
        co_await std::move(pushing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The caller does not receive the publication when the push fails, so it is closed here.
        // republish differs: there the caller keeps the object and can try again.
        closeLocally(p);
        std::rethrow_exception(error);
    }
    co_return p;
}

// await-safe: the one caller (LocalParticipant::publish) holds the stream in `tracks` while it awaits this
QCoro::Task<LocalTrackPublicationPtr> SfuSession::publishTrackStream(StateStream<rtc::MediaTrackPtr> &tracks, QString kind,
                                                                     PublishOptions options) {
    QCoro::Task<LocalTrackPublicationPtr> publishing = publishTrack(kind, tracks.value(), std::move(options));
    LocalTrackPublicationPtr p = co_await std::move(publishing);
    // The listener is stored in the publication itself, so a strong pointer would form a cycle and
    // keep the publication alive for good. The session is held weakly too, as following a stream
    // should not prolong its life.
    std::weak_ptr<LocalTrackPublication> weak = p;
    std::weak_ptr<SfuSession> session = weak_from_this();
    p->following = tracks.onChange([weak, session](const rtc::MediaTrackPtr &track) {
        auto pub = weak.lock();
        auto self = session.lock();
        if (!pub || !self || pub->state.isClosed()) return;
        // A track of the wrong kind is ignored here, where replaceTrack would throw. A null track
        // passes and mutes the publication.
        if (track && (track->kind() == rtc::MediaKind::Audio) != (pub->kind == QLatin1String("audio"))) return;
        // Each replacement's failure is its own; the chain goes on.
        [](std::shared_ptr<SfuSession> s, LocalTrackPublicationPtr p, rtc::MediaTrackPtr t) -> QCoro::Task<void> {
            // The lambda captures nothing and takes its objects by value, so they live in the
            // coroutine's frame and survive the lambda and the listener call.
            try {
                QCoro::Task<void> replacing = s->replaceTrack(p, t);
                co_await std::move(replacing);
            } catch (...) {
            }
        }(self, pub, track);
    });
    co_return p;
}

QCoro::Task<void> SfuSession::establishConnection() {
    // Checked before dataChannels() is called, so a dead session does not create a manager.
    throwIfUnusable();
    QCoro::Task<void> establishing = dataChannels().establishTransport();
    co_await std::move(establishing);
}

// Puts an interrupted or failed publication onto this session with its name, encodings and current
// track unchanged.
QCoro::Task<void> SfuSession::republish(LocalTrackPublicationPtr publication) {
    if (publication->state.isClosed()) throw std::logic_error("The publication is closed.");
    if (publication->session) throw std::logic_error("The publication is still on a session. Unpublish it first.");
    QCoro::Task<void> pushing = push(publication);
    co_await std::move(pushing);
}

QCoro::Task<void> SfuSession::replaceTrack(LocalTrackPublicationPtr publication, rtc::MediaTrackPtr track) {
    if (track && (track->kind() == rtc::MediaKind::Audio) != (publication->kind == QLatin1String("audio"))) {
        throw BrokerArgumentError(QStringLiteral("newTrack.kind"), QStringLiteral("must be ") + publication->kind);
    }
    if (publication->state.isClosed()) throw std::logic_error("The publication is closed.");
    // Stored before the wait, so a replacement that is queued sends the newest track. If B is
    // being set while C and then D are requested, the call for C sends D, and the call for D sends
    // it once more.
    publication->track = std::move(track);
    // Replacements run one after another, each with the track current when its turn comes.
    std::shared_ptr<QPromise<void>> previous = publication->replacing;
    auto mine = std::make_shared<QPromise<void>>();
    mine->start();
    publication->replacing = mine;
    if (previous) {
        QFuture<void> before = previous->future();
        co_await before;
    }
    std::exception_ptr error;
    try {
        // Looked up after the wait, because the publication may have lost its transceiver
        // meanwhile. Without one the new track simply stays on the publication, and the next push
        // sends it.
        if (publication->transceiver) {
            QCoro::Task<void> replacing = publication->transceiver->replaceTrack(publication->track);
            co_await std::move(replacing);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Finished before the error is thrown, so a failed replacement does not hold up the ones
    // behind it.
    mine->finish();
    if (error) std::rethrow_exception(error);
}

QCoro::Task<RemoteTrackSubscriptionPtr> SfuSession::subscribe(QString remoteSessionId, QString trackName,
                                                              std::optional<QString> preferredRid) {
    if (remoteSessionId.isEmpty() || trackName.isEmpty()) {
        throw BrokerArgumentError(QStringLiteral("remoteSessionId"), QStringLiteral("and trackName must not be empty"));
    }
    auto s = std::make_shared<RemoteTrackSubscription>();
    s->remoteSessionId = remoteSessionId;
    s->trackName = trackName;
    // Set before the pull, so the chosen layer is part of the first request and needs no separate
    // update.
    if (preferredRid) s->simulcast = s->withRid(*preferredRid);
    QCoro::Task<void> pulling = pull(s);
    co_await std::move(pulling);
    co_return s;
}

// The publisher may have moved to a new session, so the remote id is given again. The track name
// and the stored simulcast options are kept and sent with the new pull.
QCoro::Task<void> SfuSession::resubscribe(RemoteTrackSubscriptionPtr subscription, QString remoteSessionId) {
    if (subscription->state.isClosed()) throw std::logic_error("The subscription is closed.");
    if (subscription->session) throw std::logic_error("The subscription is still on a session. Unsubscribe it first.");
    if (remoteSessionId.isEmpty()) throw BrokerArgumentError(QStringLiteral("remoteSessionId"), QStringLiteral("is empty"));
    subscription->remoteSessionId = remoteSessionId;
    QCoro::Task<void> pulling = pull(subscription);
    co_await std::move(pulling);
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::runPushBatch(QList<ItemPtr> items) {
    // Adds a transceiver for each track, covers them with one offer, sends that to the broker,
    // applies the answer and then matches the results to the items. An error with a single track
    // fails that item alone; an error with the offer, the request or the answer is thrown and
    // fails the items that are still open.
    QList<ItemPtr> ready;
    for (const ItemPtr &item : items) {
        LocalTrackPublication &p = *item->publication;  // await-safe: held by `items`, this frame's own
        if (p.session != this) {
            item->failWith(this, SfuInterruptedException(QStringLiteral("unpublished before push")));
            continue;
        }
        try {
            // The track can be replaced while the transceiver is being added, when replaceTrack
            // has no transceiver to act on yet. Remembering the track that was passed in lets the
            // code below notice this and catch up.
            const rtc::MediaTrackPtr noted = p.track;
            const QList<SendEncoding> encodings = p.kind == QLatin1String("video") ? p.encodings : QList<SendEncoding>{};
            QCoro::Task<PeerTransceiverPtr> adding = _guard->addSendTransceiver(p.kind, encodings, noted);
            item->transceiver = co_await std::move(adding);
            p.transceiver = item->transceiver;
            if (p.track != noted) {
                QCoro::Task<void> replacing = item->transceiver->replaceTrack(p.track);
                co_await std::move(replacing);
            }
            if (!p.preferredCodecs.isEmpty()) {
                try {
                    QCoro::Task<void> preferring = item->transceiver->setCodecPreferences(p.kind, p.preferredCodecs);
                    co_await std::move(preferring);
                } catch (...) {
                }
            }
            ready << item;
        } catch (...) {
            item->failWithPtr(this, std::current_exception());
        }
    }
    if (ready.isEmpty()) co_return;
    throwIfUnusable();
    QCoro::Task<SessionDescription> offering = _guard->createOffer();
    const SessionDescription offer = co_await std::move(offering);
    QCoro::Task<void> setting = _guard->setLocalDescription(offer);
    co_await std::move(setting);
    broker::TracksRequest request;
    QList<ItemPtr> withMid;
    for (const ItemPtr &item : ready) {
        // A mid exists only once the local description has been set, which is why the request is
        // built after that step.
        QCoro::Task<std::optional<QString>> reading = item->transceiver->mid();
        item->mid = co_await std::move(reading);
        if (!item->mid) {
            item->failWith(this, SfuProtocolException(QStringLiteral("the transceiver has no mid")));
            continue;
        }
        withMid << item;
        request.tracks.append({broker::TrackLocation::Local, item->mid, std::nullopt, item->publication->trackName, std::nullopt});
    }
    if (withMid.isEmpty()) co_return;
    request.sessionDescription = toBroker(offer);
    QCoro::Task<broker::TracksResponse> sending = call(_client->newTracks(_sessionId, request));
    const broker::TracksResponse response = co_await std::move(sending);
    throwIfUnusable();
    if (response.errorCode) throw SfuRequestException(QStringLiteral("tracks/new"), *response.errorCode);
    if (!response.sessionDescription) throw SfuProtocolException(QStringLiteral("tracks/new returned no answer"));
    // The answer is applied before the results are looked at. The connection has to leave the
    // pending offer even if the broker refused some of the tracks.
    QCoro::Task<void> applying = setRemoteDescription(fromBroker(*response.sessionDescription));
    co_await std::move(applying);
    throwIfUnusable();
    // Marks results already given to an item, so two items can't claim the same one. The mid is
    // tried first and the track name serves as a fallback.
    QList<bool> taken(response.tracks.size(), false);
    for (const ItemPtr &item : withMid) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            if (!taken[i] && response.tracks[i].mid == item->mid) at = i;
        }
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            if (!taken[i] && response.tracks[i].trackName == item->publication->trackName) at = i;
        }
        if (at >= 0) taken[at] = true;
        // A track that the broker does not mention counts as failed here, without a code or
        // description.
        if (at < 0 || response.tracks[at].errorCode) {
            item->failWith(this, SfuTrackException(QStringLiteral("tracks/new"), item->publication->trackName,
                                                   at >= 0 ? response.tracks[at].errorCode : std::nullopt,
                                                   at >= 0 ? response.tracks[at].errorDescription : std::nullopt));
            continue;
        }
        LocalTrackPublication &p = *item->publication;
        // The track may have left the session during the awaits. Its fields are then not touched,
        // although the push itself still counts as done.
        if (p.session == this) {
            p.transceiver = item->transceiver;
            p.mid = item->mid;
            setTrackState(p.state, SfuTrackState::active);
        }
        item->succeed();
    }
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::runPullBatch(QList<ItemPtr> items) {
    // Asks the broker for the remote tracks, answers the offer it sends back and then looks up the
    // transceivers that this created. Unlike a push, this side makes no offer of its own.
    QList<ItemPtr> kept;
    for (const ItemPtr &item : items) {
        if (item->subscription->session == this) kept << item;
        else item->failWith(this, SfuInterruptedException(QStringLiteral("unsubscribed before pull")));
    }
    if (kept.isEmpty()) co_return;
    broker::TracksRequest request;
    for (const ItemPtr &item : kept) {
        const RemoteTrackSubscription &s = *item->subscription;
        request.tracks.append({broker::TrackLocation::Remote, std::nullopt, s.remoteSessionId, s.trackName, s.simulcast});
    }
    broker::TracksResponse response;
    std::optional<SessionGoneException> gone;
    try {
        QCoro::Task<broker::TracksResponse> sending = _client->newTracks(_sessionId, request);
        response = co_await std::move(sending);
    } catch (const SessionGoneException &e) {
        gone = e;
    }
    if (gone) {
        // Another session named in the pull may be the one that is gone.
        QCoro::Task<bool> checking = confirmAlive();
        const bool alive = co_await std::move(checking);
        if (!alive) {
            // fail() takes the tracks off the session as interrupted. The exception thrown next
            // then finds them without a session, so they stay interrupted and can be resubscribed
            // elsewhere.
            fail({SfuSessionFailure::Kind::sessionGone, {}, gone->operation()});
            throw *gone;
        }
        throwIfUnusable();
        // The error does not say which remote session is gone, so the whole batch fails with it.
        // This session goes on.
        for (const ItemPtr &item : kept) {
            item->failWith(this, SfuTrackException(QStringLiteral("tracks/new"), item->subscription->trackName,
                                                   gone->errorCode().value_or(QStringLiteral("session_error")),
                                                   gone->errorDescription().value_or(QStringLiteral("a session named in the request is gone"))));
        }
        co_return;
    }
    throwIfUnusable();
    if (response.errorCode) throw SfuRequestException(QStringLiteral("tracks/new"), *response.errorCode);
    QList<bool> taken(response.tracks.size(), false);
    QList<ItemPtr> matched;
    for (const ItemPtr &item : kept) {
        const RemoteTrackSubscription &s = *item->subscription;
        qsizetype at = -1;
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            const broker::TrackResult &r = response.tracks[i];
            // A result without a session id matches by track name alone. With two pulls of the
            // same track, the first item takes the first matching result and the second item the
            // next.
            if (!taken[i] && r.trackName == s.trackName && (!r.sessionId || r.sessionId == s.remoteSessionId)) at = i;
        }
        if (at >= 0) taken[at] = true;
        // A result needs a mid to be of use; without one the item fails even if no error code
        // came.
        if (at >= 0 && !response.tracks[at].errorCode && response.tracks[at].mid) {
            item->mid = response.tracks[at].mid;
            matched << item;
        } else {
            item->failWith(this, SfuTrackException(QStringLiteral("tracks/new"), s.trackName,
                                                   at >= 0 ? response.tracks[at].errorCode : std::nullopt,
                                                   at >= 0 ? response.tracks[at].errorDescription : std::nullopt));
        }
    }
    // Must come before the lookup below, since applying the SFU's offer is what creates
    // transceivers for the new mids.
    if (response.requiresImmediateRenegotiation) {
        QCoro::Task<void> renegotiating = renegotiate(QStringLiteral("tracks/new"), response.sessionDescription);
        co_await std::move(renegotiating);
        throwIfUnusable();
    }
    QStringList orphans;
    for (const ItemPtr &item : matched) {
        QCoro::Task<PeerTransceiverPtr> finding = _guard->transceiverForMid(*item->mid);
        const PeerTransceiverPtr t = co_await std::move(finding);
        throwIfUnusable();
        if (!t) {
            // The broker has opened this track but nothing on this side can receive it. Its mid is
            // collected so that the SFU can be told to drop it.
            orphans << *item->mid;
            item->failWith(this, SfuTrackException(QStringLiteral("tracks/new"), item->subscription->trackName, std::nullopt,
                                                   QStringLiteral("no transceiver for the returned mid")));
            continue;
        }
        RemoteTrackSubscription &s = *item->subscription;
        if (s.session == this) {
            s.transceiver = t;
            s.mid = item->mid;
            if (!s.track.isClosed() && t->receiverTrack()) s.track.set(t->receiverTrack());
            setTrackState(s.state, SfuTrackState::active);
        }
        item->succeed();
    }
    if (!orphans.isEmpty()) {
        QCoro::Task<void> releasing = releaseOrphanMids(orphans);
        co_await std::move(releasing);
    }
}

// Closes the mids by force and without an offer, as there is no local transceiver to renegotiate.
// An error is ignored, because the items concerned have already failed with their own reason.
QCoro::Task<void> SfuSession::releaseOrphanMids(QStringList mids) {
    if (!usable()) co_return;
    try {
        QCoro::Task<broker::TracksResponse> closing = call(_client->closeTracks(_sessionId, broker::CloseTracksRequest(mids, std::nullopt, true)));
        co_await std::move(closing);
    } catch (...) {
    }
}

QCoro::Task<void> SfuSession::setPreferredRid(RemoteTrackSubscriptionPtr subscription, QString rid) {
    if (rid.isEmpty()) throw BrokerArgumentError(QStringLiteral("rid"), QStringLiteral("is empty"));
    if (subscription->session != this) throw std::logic_error("The subscription is not on this session.");
    throwIfUnusable();
    QCoro::Task<void> updating = updateLayer(subscription, subscription->withRid(rid));
    co_await std::move(updating);
}

// Repeats the update while the broker says that the track is not yet set up for simulcast. The
// pauses are 100, 200, 400 and 800 ms, then 1000 ms each. At 9500 ms waited one more pause is
// allowed, so the last try comes after 10500 ms.
QCoro::Task<void> SfuSession::updateLayer(RemoteTrackSubscriptionPtr subscription, SimulcastOptions options) {
    auto self = shared_from_this();
    // Each call takes a new number. An older call that wakes from its pause and sees a higher one
    // returns without an error, so it can't overwrite the newer choice.
    const int generation = ++subscription->layerGeneration;
    std::chrono::milliseconds waited{0}, next{100};
    for (;;) {
        auto item = std::make_shared<Item>(Item::Kind::update);
        item->subscription = subscription;
        item->options = options;
        _updates->add(item);
        std::exception_ptr error;
        try {
            QCoro::Task<void> waiting = awaitItem(item);
            co_await std::move(waiting);
            co_return;
        } catch (const SfuTrackException &e) {
            // Depends on the wording of the broker's description as well as on its code. If that
            // text changes, the retry no longer applies and the first error goes straight to the
            // caller.
            const bool notReady = e.operation == QLatin1String("tracks/update") && e.errorCode == QStringLiteral("update_track_error") &&
                                  e.errorDescription && e.errorDescription->contains(QLatin1String("not configured for simulcast"));
            if (!notReady || waited >= std::chrono::milliseconds(10000)) throw;
            error = std::current_exception();
        }
        QCoro::Task<void> sleeping = sleepFor(_timers, next);
        co_await std::move(sleeping);
        waited += next;
        next = std::min(next * 2, std::chrono::milliseconds(1000));
        if (subscription->layerGeneration != generation) co_return;  // a newer choice was made
        if (!usable() || subscription->session != this || subscription->state.value() != SfuTrackState::active) {
            // The track or session is no longer fit for an update, so the last broker error is
            // reported instead of another try.
            std::rethrow_exception(error);
        }
    }
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::runUpdateBatch(QList<ItemPtr> items) {
    // Gathers the requests by subscription and sends one update for each, with the options asked
    // for last. If "a" and then "c" are requested in one batch, only "c" is sent and both items
    // share its result.
    QList<QPair<RemoteTrackSubscriptionPtr, QList<ItemPtr>>> groups;
    for (const ItemPtr &item : items) {
        const RemoteTrackSubscriptionPtr &s = item->subscription;
        if (s->session != this || s->state.value() != SfuTrackState::active) {
            // A track that is not active can't be updated now. The choice is stored for its next
            // pull and the request counts as done; on a closed track it is simply dropped.
            if (s->state.value() != SfuTrackState::closed) s->simulcast = item->options;
            item->succeed();
            continue;
        }
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == s; });
        if (it == groups.end()) groups.append({s, {item}});
        else it->second << item;
    }
    if (groups.isEmpty()) co_return;
    broker::UpdateTracksRequest request;
    for (const auto &[s, group] : groups) {
        request.tracks.append({broker::TrackLocation::Remote, s->mid, s->remoteSessionId, s->trackName, group.last()->options});
    }
    QCoro::Task<broker::TracksResponse> sending = call(_client->updateTracks(_sessionId, request));
    const broker::TracksResponse response = co_await std::move(sending);
    throwIfUnusable();
    if (response.errorCode) throw SfuRequestException(QStringLiteral("tracks/update"), *response.errorCode);
    if (response.requiresImmediateRenegotiation) {
        QCoro::Task<void> renegotiating = renegotiate(QStringLiteral("tracks/update"), response.sessionDescription);
        co_await std::move(renegotiating);
    }
    QList<bool> taken(response.tracks.size(), false);
    for (const auto &[s, group] : groups) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            if (!taken[i] && s->mid && response.tracks[i].mid == s->mid) at = i;
        }
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            if (!taken[i] && response.tracks[i].trackName == s->trackName) at = i;
        }
        if (at >= 0) taken[at] = true;
        // No result for a track counts as success here, unlike in a push or pull.
        if (at < 0 || !response.tracks[at].errorCode) {
            // Stored after the broker has accepted it, so a later resubscribe does not send a
            // refused choice.
            s->simulcast = group.last()->options;
            for (const ItemPtr &i : group) i->succeed();
        } else {
            for (const ItemPtr &i : group) {
                i->failWith(this, SfuTrackException(QStringLiteral("tracks/update"), s->trackName, response.tracks[at].errorCode,
                                                    response.tracks[at].errorDescription));
            }
        }
    }
}

// await-safe: run only by enqueued (through runBatch or a batch), which holds shared_from_this() while it awaits this
QCoro::Task<void> SfuSession::runCloseBatch(QList<ItemPtr> items) {
    // Closes the tracks locally first and then tells the SFU. If a later step fails, the caller
    // gets an error but the track objects remain closed.
    QList<ItemPtr> pairs;
    for (const ItemPtr &item : items) {
        PeerTransceiverPtr transceiver;
        std::optional<QString> mid;
        if (item->publication) {
            if (item->publication->session == this) {
                // Copied out because closeLocally clears both fields, and the SFU part below still
                // needs them.
                transceiver = item->publication->transceiver;
                mid = item->publication->mid;
                _publications.removeAll(item->publication);
            }
            closeLocally(item->publication);
        } else {
            if (item->subscription->session == this) {
                transceiver = item->subscription->transceiver;
                mid = item->subscription->mid;
                _subscriptions.removeAll(item->subscription);
            }
            closeLocally(item->subscription);
        }
        // A track that lacks a transceiver or a mid has nothing negotiated that could be closed,
        // so the local close completes it.
        if (transceiver && mid) {
            item->transceiver = transceiver;
            item->mid = mid;
            pairs << item;
        } else {
            item->succeed();
        }
    }
    if (pairs.isEmpty()) co_return;
    if (!usable()) {
        for (const ItemPtr &item : pairs) {
            QCoro::Task<void> stopping = stopQuietly(item->transceiver);
            co_await std::move(stopping);
            item->succeed();
        }
        co_return;
    }
    QStringList mids;
    for (const ItemPtr &item : pairs) {
        if (!mids.contains(*item->mid)) mids << *item->mid;
    }
    QCoro::Task<std::optional<SessionDescription>> reading = _guard->localDescription();
    const std::optional<SessionDescription> local = co_await std::move(reading);
    const QSet<QString> live = liveMids(local ? local->sdp : QString());
    // Decides between the two ways to close. With live mids 0 and 1, closing 1 leaves 0, so a new
    // offer is made; closing both leaves nothing and takes the forced way. If no live mid is found
    // at all, the offer is used too.
    const bool othersStay = live.isEmpty() || std::any_of(live.begin(), live.end(), [&](const QString &m) { return !mids.contains(m); });
    broker::TracksResponse response;
    if (othersStay) {
        // Stopped before the offer is made, so that the offer already shows these sections as
        // ended.
        for (const ItemPtr &item : pairs) {
            QCoro::Task<void> stopping = stopQuietly(item->transceiver);
            co_await std::move(stopping);
        }
        QCoro::Task<SessionDescription> offering = _guard->createOffer();
        const SessionDescription offer = co_await std::move(offering);
        QCoro::Task<void> setting = _guard->setLocalDescription(offer);
        co_await std::move(setting);
        QCoro::Task<broker::TracksResponse> sending = call(_client->closeTracks(_sessionId, broker::CloseTracksRequest(mids, toBroker(offer), false)));
        response = co_await std::move(sending);
        throwIfUnusable();
        if (response.errorCode) throw SfuRequestException(QStringLiteral("tracks/close"), *response.errorCode);
        if (response.sessionDescription && response.sessionDescription->type == broker::SdpType::Answer) {
            QCoro::Task<void> applying = setRemoteDescription(fromBroker(*response.sessionDescription));
            co_await std::move(applying);
        } else if (response.requiresImmediateRenegotiation) {
            // A remote offer can't be applied while the local one is pending, so the local offer
            // is withdrawn before the SFU's is answered.
            QCoro::Task<void> rolling = _guard->rollback();
            co_await std::move(rolling);
            QCoro::Task<void> renegotiating = renegotiate(QStringLiteral("tracks/close"), response.sessionDescription);
            co_await std::move(renegotiating);
        }
    } else {
        // The last media of the connection: no offer; the SFU drops the tracks by force.
        for (const ItemPtr &item : pairs) {
            // These transceivers are not stopped, so a publication's sender is emptied to end the
            // sending. A subscription sends nothing and is skipped.
            if (!item->publication) continue;
            QCoro::Task<void> clearing = item->transceiver->replaceTrack(nullptr);
            co_await std::move(clearing);
        }
        QCoro::Task<broker::TracksResponse> sending = call(_client->closeTracks(_sessionId, broker::CloseTracksRequest(mids, std::nullopt, true)));
        response = co_await std::move(sending);
        throwIfUnusable();
        if (response.errorCode) throw SfuRequestException(QStringLiteral("tracks/close"), *response.errorCode);
    }
    QList<bool> taken(response.tracks.size(), false);
    for (const ItemPtr &item : pairs) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < response.tracks.size() && at < 0; ++i) {
            if (!taken[i] && response.tracks[i].mid == item->mid) at = i;
        }
        if (at >= 0) taken[at] = true;
        // A missing result or a close_track_error counts as closed, since the track is already
        // gone on this side. Other codes fail the item.
        if (at >= 0 && response.tracks[at].errorCode && response.tracks[at].errorCode != QStringLiteral("close_track_error")) {
            item->failWith(this, SfuTrackException(QStringLiteral("tracks/close"), item->trackName(), response.tracks[at].errorCode,
                                                   response.tracks[at].errorDescription));
        } else {
            item->succeed();
        }
    }
}

namespace {

// Holds the outcome of a task as data: value is set on success and error on failure.
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};

// Turns an exception into a value, so that connectSfuSession can wait for both of its tasks and
// clean up after the one that worked.
template <class T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
    Settled<T> s;
    try {
        s.value.emplace(co_await std::move(task));
    } catch (...) {
        s.error = std::current_exception();
    }
    co_return s;
}

// await-safe: the engine outlives every session made on it (appEngine is never deleted; a test's outlives its calls)
QCoro::Task<PeerConnectionPtr> iceAndConnection(std::shared_ptr<BrokerClient> client, rtc::Engine &engine,
                                                std::shared_ptr<TimerFactory> timers) {
    // The peer connection takes its ICE servers at creation, so they are fetched first. User name
    // and credential are added only when the broker gave them, as a STUN server usually needs
    // neither.
    QCoro::Task<QList<broker::RtcIceServer>> fetching = client->getIceServers();
    const QList<broker::RtcIceServer> servers = co_await std::move(fetching);
    QJsonArray ice;
    for (const broker::RtcIceServer &s : servers) {
        QJsonObject o{{QStringLiteral("urls"), s.url}};
        if (s.username) o.insert(QStringLiteral("username"), *s.username);
        if (s.credential) o.insert(QStringLiteral("credential"), *s.credential);
        ice.append(o);
    }
    QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> creating = createSessionPeerConnection(engine, ice, timers);
    std::shared_ptr<NativeWebrtcPeerConnection> pc = co_await std::move(creating);
    co_return PeerConnectionPtr(pc);
}

}  // namespace

// await-safe: the engine outlives every session made on it (appEngine is never deleted; a test's outlives its calls)
QCoro::Task<std::shared_ptr<SfuSession>> connectSfuSession(std::shared_ptr<BrokerClient> client, rtc::Engine &engine,
                                                           std::shared_ptr<TimerFactory> timers) {
    QCoro::Task<void> warming = PeerConnectionWarmup::whenDone(timers);
    co_await std::move(warming);
    // Both tasks start when they are called and run side by side, so setup takes about as long as
    // the slower one, not the sum. Both are awaited before errors are looked at; leaving early
    // would lose a connection that is still being made.
    QCoro::Task<Settled<broker::NewSessionResponse>> making = settle(client->newSession());
    QCoro::Task<Settled<PeerConnectionPtr>> connecting = settle(iceAndConnection(client, engine, timers));
    const Settled<broker::NewSessionResponse> session = co_await std::move(making);
    const Settled<PeerConnectionPtr> pc = co_await std::move(connecting);
    // Takes back whichever half was made. The lambda refers to locals of this frame, so it must be
    // awaited here and not handed on.
    auto undo = [&]() -> QCoro::Task<void> {
        if (session.value) client->forgetSession(session.value->sessionId);
        if (pc.value) {
            try {
                QCoro::Task<void> closing = (*pc.value)->close();
                co_await std::move(closing);
            } catch (...) {
            }
        }
    };
    if (session.error || pc.error) {
        QCoro::Task<void> undoing = undo();
        co_await std::move(undoing);
        PeerConnectionWarmup::release();
        // If both halves failed, the session error is the one reported.
        std::rethrow_exception(session.error ? session.error : pc.error);
    }
    PeerConnectionWarmup::release();
    // The broker can also refuse in a normal answer that carries an error code. The peer
    // connection exists by then and is closed before the exception is thrown.
    if (session.value->errorCode) {
        QCoro::Task<void> undoing = undo();
        co_await std::move(undoing);
        throw SfuRequestException(QStringLiteral("sessions/new"), *session.value->errorCode);
    }
    // The session must be owned by a shared_ptr from the start, since its queue calls
    // shared_from_this().
    co_return std::make_shared<SfuSession>(client, *pc.value, session.value->sessionId, timers);
}

}  // namespace vantery::calls
