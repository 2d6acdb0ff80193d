/*
 * Each fake keeps its answers and its records in public fields: a test fills the first, runs the
 * code under test and reads the second. Most of the coroutines finish without suspending. Joins
 * wait on a Completion that is already finished by default, so a test swaps in an open one to hold
 * a join midway. Setters on the fake call store the new value before they emit, and the sound
 * player reports through a shared log because its owner is the code under test.
 */
#pragma once

// Fakes for the call controller's tests: a repository that answers from a held snapshot and
// records the procedures, a joined call whose state a test sets, and a provider whose joins
// finish when the test says so.

#include <QtCore/QJsonObject>

#include "tests/support/fake_realtime_feed.h"

#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/share_border.h"

namespace vantery::calls::test {

// Joining, leaving, declining and heartbeats go into one list, so a test can check their order
// against each other. Each is logged on entry, so an attempt that later waits or throws is
// recorded as well.
class FakeRepository final : public CallRepository {
public:
    std::optional<CallSnapshot> snapshot;
    QStringList procedures;  // "join_call", "decline_call", "leave_call", "call_heartbeat"
    QSet<QString> placed;
    bool heartbeatUnsupported = false;
    bool heartbeatTaken = true;  // false: the service no longer has this device joined
    std::exception_ptr heartbeatFailure;  // set: the beat gets no answer (thrown)
    int fetches = 0;
    vantery::test::FakeRealtimeFeed feed;
    QList<std::pair<QString, QJsonObject>> broadcasts;  // event, payload
    QList<QJsonObject> tracked;
    int untracks = 0;
    QList<CallMediaSession> mediaSessions;
    int mediaFetches = 0;

    QCoro::Task<QString> startCall(QString, bool) override { co_return QString(); }
    // The failure is looked up after the wait, so a test can still set it while the join is
    // pending. FakeVideo::join differs: it fixes its outcome on entry.
    QCoro::Task<void> joinCall(QString, QString) override {
        procedures.append(QStringLiteral("join_call"));
        auto wait = waitFor(joinGate);
        co_await std::move(wait);
        if (joinFailure) std::rethrow_exception(joinFailure);
    }
    QCoro::Task<void> leaveCall(QString, QString) override {
        procedures.append(QStringLiteral("leave_call"));
        co_return;
    }
    QCoro::Task<void> declineCall(QString, QString) override {
        procedures.append(QStringLiteral("decline_call"));
        co_return;
    }
    // The first match decides: unsupported, then the stored failure, then the plain answer. With
    // both heartbeatUnsupported and heartbeatFailure set, the caller sees
    // CallHeartbeatUnsupported.
    QCoro::Task<bool> heartbeat(QString, QString) override {
        procedures.append(QStringLiteral("call_heartbeat"));
        if (heartbeatUnsupported) throw CallHeartbeatUnsupported();
        if (heartbeatFailure) std::rethrow_exception(heartbeatFailure);
        co_return heartbeatTaken;
    }
    QCoro::Task<std::optional<CallSnapshot>> fetchCall(QString) override {
        ++fetches;
        // The answer is a copy, so a test can change snapshot afterwards without altering what an
        // earlier fetch returned. An unset snapshot is answered as no call, and the fetch still
        // counts.
        auto copy = snapshot;
        co_return copy;
    }
    // Changes reach the watcher through feed, under the topic made from the call's id.
    std::unique_ptr<FeedStream> watchCall(const QString &id) override {
        return feed.watch(callTopic(id), {}, {}, true, std::nullopt);
    }
    QSet<QString> lapsed;  // users whose media lapsed
    // Goes by the user alone. The call id is ignored, so a lapsed user is lapsed in every call.
    QCoro::Task<bool> mediaLapsed(QString, QString userId) override { co_return lapsed.contains(userId); }
    QCoro::Task<QList<CallMediaSession>> fetchMediaSessions(QString) override {
        ++mediaFetches;
        auto copy = mediaSessions;
        co_return copy;
    }
    QCoro::Task<bool> broadcastMedia(QString, QString event, QJsonObject payload) override {
        broadcasts.append({event, payload});
        co_return true;
    }
    QCoro::Task<bool> trackMedia(QString, QJsonObject payload) override {
        tracked.append(payload);
        co_return true;
    }
    QCoro::Task<bool> untrackMedia(QString) override {
        ++untracks;
        co_return true;
    }
    bool wasPlacedHere(const QString &id) const override { return placed.contains(id); }
    QCoro::Task<QStringList> fetchRingingCallIds(QString) override { co_return QStringList{}; }
    QList<CallSnapshot> joined;      // what fetchJoinedCalls answers
    std::exception_ptr joinFailure;  // join_call fails with it when set
    // Finished by default, so joins go straight through until a test puts an open one here.
    std::shared_ptr<Completion> joinGate = Completion::done();  // join_call answers when this finishes
    int joinedFetches = 0;
    QCoro::Task<QList<CallSnapshot>> fetchJoinedCalls(QString) override {
        ++joinedFetches;
        auto copy = joined;
        co_return copy;
    }
};

class FakeCall final : public VideoCall {
public:
    QString id;
    VideoConnectionState connection = VideoConnectionState::Connected;
    QList<VideoDevice> deviceList;
    QList<VideoDevice> selections;
    int leaves = 0;
    bool left = false;

    QString callId() const override { return id; }
    // Leaving again is allowed but not counted: after two calls leaves is still 1, so it tells
    // whether the call was left, not how often leave was called.
    QCoro::Task<void> leave() override {
        if (!left) ++leaves;
        left = true;
        co_return;
    }
    bool isLeft() const override { return left; }
    VideoConnectionState connectionState() const override { return connection; }
    bool isOutOfCall() const override { return outOfCall; }
    // Independent of left and connection, and set without a signal, so a test has to cause the
    // next look at it by other means, such as setConnection.
    bool outOfCall = false;
    std::optional<VideoSharedScreen> sharedScreen() const override { return shared; }
    std::optional<VideoSharedScreen> shared;
    // Stored before the signal, so a slot that reads sharedScreen() already gets the new value.
    // Passing nullopt ends the share.
    void share(std::optional<VideoSharedScreen> s) {
        shared = std::move(s);
        Q_EMIT sharedScreenChanged();
    }
    QList<VideoParticipant> participants() const override { return people; }
    QList<VideoParticipant> people;
    void setPeople(QList<VideoParticipant> p) {
        people = std::move(p);
        Q_EMIT participantsChanged();
    }
    VideoParticipant local() const override { return {}; }
    QList<VideoDevice> devices() const override { return deviceList; }
    // Moves the selection within one kind. With microphones a and b and a speaker s, picking b
    // clears a, sets b and leaves s alone. An id not in the list clears the whole kind. No
    // devicesChanged follows.
    QCoro::Task<void> selectDevice(VideoDevice d) override {
        selections.append(d);
        for (VideoDevice &x : deviceList) {
            if (x.kind == d.kind) x.selected = x.id == d.id;
        }
        co_return;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool on) override {
        switches << QStringLiteral("microphone %1").arg(on ? QStringLiteral("on") : QStringLiteral("off"));
        co_return;
    }
    QCoro::Task<void> setCameraEnabled(bool on) override {
        switches << QStringLiteral("camera %1").arg(on ? QStringLiteral("on") : QStringLiteral("off"));
        co_return;
    }
    // Microphone and camera share one list, so their relative order shows, as in "microphone off",
    // "camera on". Repeated switches are kept.
    QStringList switches;
    QCoro::Task<void> reconnect() override { co_return; }
    void setConnection(VideoConnectionState s) {
        connection = s;
        Q_EMIT connectionStateChanged();
    }
    void setDevices(QList<VideoDevice> d) {
        deviceList = std::move(d);
        Q_EMIT devicesChanged();
    }
};

class FakeVideo final : public VideoProvider {
public:
    // The same object answers every join until a test replaces it, so two joins without a
    // replacement share one call and its state.
    std::shared_ptr<FakeCall> next = std::make_shared<FakeCall>();
    std::shared_ptr<Completion> gate = Completion::done();  // a join finishes when this does
    std::exception_ptr failure;                               // every join fails with it when set
    QList<VideoJoinRequest> requests;

    // The request is recorded at once, and the call, gate and failure are copied before the wait.
    // A test can hold one join, set next, gate and failure for a second, and finish them in either
    // order without mixing them up. The id is written only when the join succeeds.
    QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest request) override {
        requests.append(request);
        auto call = next;
        auto g = gate;
        auto failWith = failure;
        auto wait = waitFor(g);
        co_await std::move(wait);
        if (failWith) std::rethrow_exception(failWith);
        call->id = request.callId;
        co_return std::static_pointer_cast<VideoCall>(call);
    }
    QCoro::Task<void> prewarm() override {
        ++prewarms;
        co_return;
    }
    int prewarms = 0;
    // There is no picture to show, so callers get null instead of a widget.
    QWidget *videoView(const VideoTrack &, bool, bool, QWidget *) override { return nullptr; }
    QCoro::Task<void> dispose() override { co_return; }
};

class FakeRingtone final : public Ringtone {
public:
    // Starts and stops in one list with their call id, such as "start c1", "stop c1", so
    // overlapping rings can be told apart.
    QStringList log;
    QCoro::Task<void> start(QString id) override {
        log.append(QStringLiteral("start ") + id);
        co_return;
    }
    QCoro::Task<void> stop(QString id) override {
        log.append(QStringLiteral("stop ") + id);
        co_return;
    }
    QCoro::Task<void> prepare() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

class RecordingUi final : public IncomingCallUi {
public:
    // Keeps the causes in order. The call id is dropped.
    QList<CallEndCause> ends;
    bool isSystemUi() const override { return false; }
    QCoro::Task<void> end(QString, CallEndCause cause) override {
        ends.append(cause);
        co_return;
    }
    QCoro::Task<void> setConnected(QString) override { co_return; }
};

// The frame's channel, recording its calls.
class RecordingChannel final : public ShareBorderChannel {
public:
    QStringList calls;
    bool answer = true;
    QCoro::Task<bool> show(quint32 color, quint32, QString sourceId) override {
        // The colour is written as eight hex digits with leading zeros, so 0xff8800 becomes
        // "00ff8800". The second colour is not recorded. The call is logged even when answer is
        // false.
        calls.append(QStringLiteral("show %1 %2").arg(sourceId).arg(color, 8, 16, QLatin1Char('0')));
        co_return answer;
    }
    QCoro::Task<void> setColors(quint32 color, quint32) override {
        calls.append(QStringLiteral("setColors %1").arg(color, 8, 16, QLatin1Char('0')));
        co_return;
    }
    QCoro::Task<void> hide() override {
        calls.append(QStringLiteral("hide"));
        co_return;
    }
};

// A player whose loads finish when the test says so.
class FakePlayer final : public SoundPlayer {
public:
    struct Log {
        int made = 0;
        int plays = 0;
        int stops = 0;
        // Completions of loads in the order they were asked for. They stay here after their player
        // is destroyed, so a test can also answer a load that nobody waits for any more.
        std::vector<std::function<void(bool)>> pending;
    };
    // Counts constructions, which shows whether the code under test reused a player or made
    // another.
    explicit FakePlayer(std::shared_ptr<Log> log) : _log(std::move(log)) { ++_log->made; }
    // Only keeps the callback. The load stays open until the test calls the entry in pending with
    // true or false.
    void load(QUrl, bool, std::function<void(bool)> done) override { _log->pending.push_back(std::move(done)); }
    // Does not look at whether a load has finished, so a play that comes too early shows up in
    // plays.
    void play() override {
        ++_log->plays;
        _playing = true;
    }
    void stop() override {
        ++_log->stops;
        _playing = false;
    }
    bool isPlaying() const override { return _playing; }

private:
    std::shared_ptr<Log> _log;
    bool _playing = false;
};

}  // namespace vantery::calls::test
