// The room's companions against the stand-in SFU: a screen share with its sound, the system
// call's mute kept in step with the microphone, and audio interruptions.

#include <gtest/gtest.h>

#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>

#include "vantery/features/calls/media/call_audio.h"
#include "vantery/features/calls/media/system_calls.h"
#include "vantery/features/calls/media/tests/media_test_support.h"
#include "vantery/features/calls/room/tests/room_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test_support;
using namespace std::chrono_literals;
using vantery::test::processUntil;

namespace {

// No one else in the call: the room's own state is all that is announced.
class QuietSignaling final : public Signaling {
public:
    QCoro::Task<void> join(const PublishGate::PresencePass &, ParticipantState) override { co_return; }
    QCoro::Task<void> update(ParticipantState) override { co_return; }
    QCoro::Task<void> leave() override { co_return; }
    // The empty list is handed over before this call returns, so a caller must be ready for onList
    // to run inside listenParticipants. The second callback is dropped, and the returned
    // Subscription is empty because nothing is ever sent later.
    Subscription listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                    std::function<void(const QString &)>) override {
        onList({});
        return {};
    }
};

// One member in a call, with the text of each room event kept in order. Members are destroyed in
// reverse order, so the room goes before the capture backend and the engine, to which its
// environment was given plain pointers.
struct Alone {
    std::unique_ptr<rtc::Engine> engine = syntheticEngine();
    calls::test::FakeBackend capture;
    RoomPtr room;
    QStringList events;
    Subscription listening;
    explicit Alone(Service &s) {
        s.admit(QStringLiteral("room-c"), QStringLiteral("alice"));
        RoomEnvironment env;
        env.broker = s.brokerOptions(s.tokenFor(QStringLiteral("alice")), QStringLiteral("device-1"));
        env.engine = engine.get();
        env.capture = &capture;
        env.gate = openGate();
        room = vantery::test::await(joinRoom(env, vantery::test::fixtureId(QStringLiteral("room-c")),
                                             QStringLiteral("alice:i1"), std::make_shared<QuietSignaling>()));
        // Listening starts only once joinRoom has finished, so events sent before that are not in
        // the list.
        listening = room->events().listen([this](const RoomEventPtr &e) { events << e->text(); });
        // An EXPECT, since a fatal ASSERT cannot be used in a constructor: if the connection takes
        // over 20 s, the test is marked failed but its body still runs.
        EXPECT_TRUE(processUntil([this] { return room->connectionState() == RoomConnectionState::connected; }, 20s));
    }
    // Leaving comes before the cancel, so the events of the leave are still recorded. A test that
    // has already left the room is not made to leave twice, and the listener, which holds this, is
    // gone before the members are.
    ~Alone() {
        if (room && !room->left()) vantery::test::await(room->leave());
        listening.cancel();
        releaseRoom(room);
    }
    // Matches by the start of the text and keeps the order of arrival. A prefix ending in "("
    // picks one event name; a shorter one, such as "RoomAudio", gathers several.
    QStringList starting(const QString &prefix) const {
        QStringList out;
        for (const QString &t : events)
            if (t.startsWith(prefix)) out << t;
        return out;
    }
};

// A system call interface that keeps each mute it is asked for until the test lets its echo
// come back, so that echoes can arrive after later requests.
class HeldEchoes final : public SystemCallBackend {
public:
    QCoro::Task<void> configure() override { co_return; }
    bool showsSystemUi() const override { return false; }
    QCoro::Task<QList<SystemCallInfo>> activeCalls() override { co_return {}; }
    QCoro::Task<void> reportIncomingCall(SystemCallInfo) override { co_return; }
    QCoro::Task<void> startOutgoingCall(SystemCallInfo) override { co_return; }
    QCoro::Task<void> reportConnecting(QString) override { co_return; }
    QCoro::Task<void> reportConnected(QString) override { co_return; }
    QCoro::Task<bool> answer(QString) override { co_return true; }
    // Answers true at once but emits nothing: the request and its echo go to separate lists, so
    // releasing the echoes leaves the record of requests whole.
    QCoro::Task<bool> setMuted(QString id, bool muted) override {
        requests << muted;
        held << CallMutedSignal{id, muted};
        co_return true;
    }
    QCoro::Task<bool> end(QString, SystemCallEndReason) override { co_return false; }
    void releaseEchoes() {
        // The list is emptied before the first emit. A listener that asks for another mute while
        // this runs adds to the new list, not to the one being walked, and that echo waits for the
        // next release.
        for (const CallMutedSignal &s : std::exchange(held, {})) signals.emit(s);
    }
    QList<bool> requests;
    QList<CallMutedSignal> held;
};

LocalMediaPublicationPtr publishMicrophone(Alone &a) {
    auto source = SyntheticSource::create(a.engine->createAudioTrack(), TrackSource::microphone);
    vantery::test::await(source->startBroadcasting());
    return vantery::test::await(a.room->localParticipant().publishSource(openPass(GatedMedia::microphone), source));
}

}  // namespace

TEST(RoomCompanions, AScreenShareWithSoundUnpublishesBothVideoFirst) {
    Service s;
    Alone a(s);
    // The lambda below is stored in the capture backend and keeps this plain pointer; the engine
    // is declared before the backend in Alone, so it outlives it.
    rtc::Engine *engine = a.engine.get();
    a.capture.displayMedia = [engine](const QJsonObject &) {
        auto stream = std::make_shared<MediaStream>();
        stream->tracks << engine->createTestPatternTrack(640, 360, 15) << engine->createAudioTrack();
        return calls::test::FakeBackend::ready(stream);
    };
    ScreenSource screen;
    screen.id = QStringLiteral("0");
    screen.name = QStringLiteral("Screen 1");
    a.capture.desktop.geometries.insert(screen.id, ScreenGeometry{});
    ScreenShareOptions options;
    options.audio = true;
    LocalMediaPublicationPtr share = vantery::test::await(a.room->localParticipant().publishScreen(options, screen));
    // Fatal, because the lines below dereference the companion; the recorded events are printed to
    // show how far the publishing got.
    ASSERT_TRUE(share->companion()) << a.events.join(u'\n').toStdString();
    EXPECT_EQ(share->companion()->source(), TrackSource::screenAudio);
    EXPECT_EQ(a.room->localParticipant().trackPublications().size(), 2);

    // Only the share is unpublished here; its sound has to follow without a call of its own.
    vantery::test::await(share->unpublish());
    ASSERT_TRUE(processUntil([&] { return a.starting(QStringLiteral("LocalTrackUnpublishedEvent(")).size() == 2; }));
    // Two events have arrived by now. Draining lets a surplus third one in, which the comparison
    // of whole lists would then catch, along with a wrong order.
    vantery::test::drainEvents();
    EXPECT_EQ(a.starting(QStringLiteral("LocalTrackUnpublishedEvent(")),
              (QStringList{QStringLiteral("LocalTrackUnpublishedEvent(%1)").arg(share->trackName()),
                           QStringLiteral("LocalTrackUnpublishedEvent(%1)").arg(share->companion()->trackName())}));
    EXPECT_TRUE(share->companion()->unpublished());
    EXPECT_TRUE(a.room->localParticipant().trackPublications().isEmpty());
}

TEST(RoomCompanions, EchoesOfTheRoomsOwnMuteRequestsDoNotFlipTheMicrophone) {
    auto backend = std::make_unique<HeldEchoes>();
    // Taken before the move below: moving the unique_ptr hands over ownership but leaves the
    // object where it is.
    HeldEchoes &system = *backend;
    SystemCalls calls(std::move(backend));  // outlives the room, which ends the call as it leaves
    Service s;
    Alone a(s);
    vantery::test::await(calls.configure());
    SystemCallPtr call = vantery::test::await(calls.startOutgoingCall(QStringLiteral("Standup"), CallHandle{QStringLiteral("room-c")},
                                                            QUuid::createUuid().toString(QUuid::WithoutBraces), false));
    LocalMediaPublicationPtr mic = publishMicrophone(a);
    a.room->attachSystemCall(call);
    vantery::test::drainEvents();
    EXPECT_TRUE(system.requests.isEmpty());  // both unmuted: nothing to ask

    // Muted and unmuted again before the system answers: both echoes come back late.
    vantery::test::await(mic->mute());
    // Each request is awaited before the next change, so that true and false are both asked for,
    // in that order.
    ASSERT_TRUE(processUntil([&] { return system.requests.size() == 1; }));
    vantery::test::await(mic->unmute(openPass(GatedMedia::microphone)));
    ASSERT_TRUE(processUntil([&] { return system.requests.size() == 2; }));
    EXPECT_EQ(system.requests, (QList<bool>{true, false}));
    // The echoes arrive as true, then false, while the microphone is already unmuted. Taking the
    // first at face value would mute it and could set off a third request.
    system.releaseEchoes();
    vantery::test::drainEvents();
    // The condition never holds, so this is a plain wait of 300 ms with events processed, giving a
    // late flip or request time to show.
    processUntil([] { return false; }, 300ms);
    EXPECT_FALSE(mic->isMuted());
    EXPECT_FALSE(call->isMuted());
    EXPECT_EQ(system.requests.size(), 2);

    // A mute from the system itself does mute the microphone, and is not asked back.
    system.signals.emit(CallMutedSignal{call->id(), true});
    ASSERT_TRUE(processUntil([&] { return mic->isMuted(); }));
    system.signals.emit(CallMutedSignal{call->id(), false});
    ASSERT_TRUE(processUntil([&] { return !mic->isMuted(); }));
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(system.requests.size(), 2);
}

// This platform reports a single interruption reason; a change between two reasons cannot occur.
TEST(RoomCompanions, AnInterruptionSilencesTheMicrophoneUntilItEnds) {
    Service s;
    Alone a(s);
    LocalMediaPublicationPtr mic = publishMicrophone(a);
    // The track actually sent to the SFU, so the checks below look at what the others would hear,
    // not at the publication's mute state.
    const rtc::MediaTrackPtr sent = mic->sfuPublication()->track;
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->enabled());
    StateStream<std::optional<CallInterruptionReason>> &interruption = CallAudio::instance().interruption;
    // The stream is the process's: whatever happens here, no interruption is left for later tests.
    const auto reset = qScopeGuard([&interruption] { interruption.set(std::nullopt); });
    interruption.set(CallInterruptionReason::system);
    ASSERT_TRUE(processUntil([&] { return !a.starting(QStringLiteral("RoomAudioInterruptedEvent(")).isEmpty(); }));
    EXPECT_FALSE(sent->enabled());
    // Were the repeat announced, the list compared below would hold a second interrupted event.
    interruption.set(CallInterruptionReason::system);  // the same reason again: nothing new
    interruption.set(std::nullopt);
    ASSERT_TRUE(processUntil([&] { return !a.starting(QStringLiteral("RoomAudioResumedEvent(")).isEmpty(); }));
    vantery::test::drainEvents();
    EXPECT_TRUE(sent->enabled());
    QStringList audio = a.starting(QStringLiteral("RoomAudio"));
    EXPECT_EQ(audio, (QStringList{QStringLiteral("RoomAudioInterruptedEvent(system)"), QStringLiteral("RoomAudioResumedEvent(after system)")}));

    // Once the room has left, an interruption ending emits nothing.
    interruption.set(CallInterruptionReason::system);
    // Waits until the second interruption has taken hold; otherwise the room might leave with
    // nothing to resume.
    ASSERT_TRUE(processUntil([&] { return !sent->enabled(); }));
    vantery::test::await(a.room->leave());
    interruption.set(std::nullopt);
    vantery::test::drainEvents();
    // Three are interrupted, resumed and interrupted again; a fourth would be a resume sent after
    // the leave.
    EXPECT_EQ(a.starting(QStringLiteral("RoomAudio")).size(), 3);
}
