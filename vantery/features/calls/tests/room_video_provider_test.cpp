// Two call controllers, Ada's and Ben's, against the stand-in backend and SFU: a ring answered
// with media both ways and hung up, a ring declined, a ring left unanswered; and the pieces of
// the provider (token, error mapping).

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/tests/two_people.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/application/input_link.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/features/calls/media/constraints.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/media/media_errors.h"
#include "vantery/features/calls/media/tests/media_test_support.h"
#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/transport/sfu_session.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/errors/app_exception.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using test::kDm;
using test::Person;
using vantery::test::await;
using vantery::test::processUntil;

QString outcomeText(const CallController &c) {
    return c.state().outcome ? outcomeLabel(englishL10n(), *c.state().outcome) : QStringLiteral("<none>");
}

TEST(RoomVideoProvider, TheRoomsConnectionRatingKeepsItsName) {
    // Pairs the room's five ratings with the call's by name, not by number, so a new order in one
    // of the enums cannot shift them unnoticed.
    const std::pair<ConnectionQuality, VideoConnectionQuality> cases[] = {
        {ConnectionQuality::unknown, VideoConnectionQuality::Unknown}, {ConnectionQuality::lost, VideoConnectionQuality::Lost},
        {ConnectionQuality::poor, VideoConnectionQuality::Poor}, {ConnectionQuality::good, VideoConnectionQuality::Good},
        {ConnectionQuality::excellent, VideoConnectionQuality::Excellent}};
    for (const auto &[room, video] : cases) EXPECT_EQ(videoQualityOf(room), video) << connectionQualityText(room).toStdString();
}

TEST(TwoCallControllers, ARingIsAnsweredWithMediaBothWaysThenDeclinedThenLeftUnanswered) {
    // Set before either Person exists, so that it is in place when their engines are made. The
    // variable belongs to the whole process and stays set for the tests that run after this one.
    qputenv("VANTERY_TEST_CAMERA", "pattern");
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    test::addTheDm(world, sfu);
    // One clock for both people, so a single advance moves both controllers. It starts at the real
    // time because the backend stamps its rows by its own clock, and the two are compared when a
    // ring runs out.
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock, clock->nowFn());
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock, clock->nowFn());

    // 1. Ada calls Ben; his rings; he answers; both are in the call with each other's media.
    const QString first = await(ada.repo->startCall(kDm, true));
    // The controllers are opened one after the other on the same call id: Ada's has to reach its
    // ringing state before Ben's side is opened.
    CallController &adaCall = ada.call(first);
    ASSERT_TRUE(processUntil([&] { return adaCall.state().phase == CallPhase::OutgoingRinging; }));
    CallController &benCall = ben.call(first);
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::IncomingRinging; }));
    await(benCall.accept());
    ASSERT_TRUE(processUntil([&] {
        return benCall.state().phase == CallPhase::InCall && adaCall.state().phase == CallPhase::InCall;
    }, 10s));
    // Being in the call and having media are two states: the phase changes with the answer, and
    // the connection follows later, hence the second and longer wait.
    ASSERT_TRUE(processUntil([&] {
        return adaCall.state().mediaState == CallMediaState::Connected &&
               benCall.state().mediaState == CallMediaState::Connected;
    }, 30s)) << callMediaStateName(adaCall.state().mediaState).toStdString() << " / "
             << callMediaStateName(benCall.state().mediaState).toStdString();
    // Runs the same checks from both ends, so media is proven in each direction and not just from
    // caller to callee.
    for (Person *p : {&ada, &ben}) {
        CallController &c = p == &ada ? adaCall : benCall;
        ASSERT_TRUE(processUntil([&] {
            return p->remote(c, TrackSource::camera) && p->remote(c, TrackSource::microphone);
        }, 30s)) << p->userId.toStdString() << " does not see the other's tracks";
        auto video = p->remote(c, TrackSource::camera);
        auto audio = p->remote(c, TrackSource::microphone);
        // The lease is taken before the wait for the tracks and lives to the end of this pass, so
        // the video stays asked for during all the frame counting and drawing below.
        auto lease = video->retain();
        ASSERT_TRUE(processUntil([&] { return video->track().value().has_value() && audio->track().value().has_value(); },
                                 30s))
            << p->userId.toStdString() << " receives no media";
        // The sink may be called from a thread of the engine, so the counter is atomic. The lambda
        // holds its own share of it, so a frame that comes late still has a counter to write to.
        auto frames = std::make_shared<std::atomic<int>>(0);
        const auto track = video->track().value()->track;
        const int token = track->addVideoSink([frames](const rtc::VideoFrameView &) { ++*frames; });
        EXPECT_TRUE(processUntil([&] { return *frames > 3; }, 20s)) << p->userId.toStdString() << " gets no frames";
        // Taken off by the token that addVideoSink gave, so that just this sink goes and the views
        // below can add their own.
        track->removeSink(token);
        // The list of participants leaves oneself out: with two people in the room it has one
        // entry, and one's own tracks are found through local().
        EXPECT_EQ(c.videoCall()->participants().size(), 1);

        // The views the tiles get draw the other's camera and one's own preview; a track that
        // is not there gives none.
        const VideoParticipant other = c.videoCall()->participants().first();
        const VideoParticipant self = c.videoCall()->local();
        ASSERT_TRUE(other.camera && self.camera);
        for (const VideoTrack &t : {*other.camera, *self.camera}) {
            // videoView hands over a plain pointer that the test owns here, as it passes no
            // parent. The unique_ptr deletes the view at the end of each turn.
            std::unique_ptr<QWidget> view(p->video->videoView(t, true, false, nullptr));
            auto *shown = qobject_cast<ParticipantVideoView *>(view.get());
            ASSERT_TRUE(shown) << t.trackName.toStdString();
            // The object name carries the track's key, so a tile can be found by the track it
            // shows.
            EXPECT_EQ(shown->objectName(), QStringLiteral("video:") + trackKey(t));
            quint64 painted = 0;
            QObject::connect(shown, &ParticipantVideoView::framePainted, [&painted](quint64 n) { painted = n; });
            view->resize(320, 180);
            view->show();
            EXPECT_TRUE(processUntil([&] { return painted > 3; }, 20s)) << t.trackName.toStdString() << " draws no frames";
            // One's own preview is mirrored and the other's picture is not. The view for each
            // track is requested with the same arguments, so the difference has to come from whose
            // track it is.
            EXPECT_EQ(shown->mirrored(), t.participantId == self.participantId);
            EXPECT_FALSE(shown->lastFrame().isNull());
        }
        // A copy of a real track with one field changed. The participant is still there, so the
        // null result comes from the unknown track name alone.
        VideoTrack gone = *other.camera;
        gone.trackName = QStringLiteral("no-such-track");
        EXPECT_EQ(p->video->videoView(gone, true, false, nullptr), nullptr);
    }

    // The remote-input link over the joined rooms: a key that is not one publishes nothing; the
    // text form says the role and whether it is attached, never the key.
    {
        // The link works on the room itself, which the general call interface does not show, so
        // the test goes through the concrete RoomVideoCall for both sides.
        const RoomPtr adaRoom = std::dynamic_pointer_cast<RoomVideoCall>(adaCall.videoCall())->room();
        const RoomPtr benRoom = std::dynamic_pointer_cast<RoomVideoCall>(benCall.videoCall())->room();
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The grant ties the key to this call and to these two users, and it must be in the
        // backend before the link is opened with that key.
        test::grantInputLink(world, first, ada.userId, ben.userId, key);
        // Counted before the bad keys are tried, so that the comparison afterwards shows that a
        // refused key did not leave a channel behind.
        const auto published = benRoom->data().localChannels().size();
        // Each breaks one rule of the good key, which is 32 lower-case hex digits: one has its
        // letters a to f in upper case, the other is a digit short at 31.
        for (const QString &bad : {key.toUpper(), key.left(31)}) {
            try {
                await(CallInputLink::open(benRoom, bad, CallInputLinkRole::Viewer));
                ADD_FAILURE() << bad.toStdString() << " was taken";
            } catch (const ArgumentError &e) {
                EXPECT_EQ(e.message, QStringLiteral("not a channel key"));
            }
        }
        EXPECT_EQ(benRoom->data().localChannels().size(), published);
        // The viewer is opened on Ben's side before the host attaches to it. Its text says
        // attached: false at this point, and comparing the whole text also shows that the key is
        // not part of it.
        auto viewer = await(CallInputLink::open(benRoom, key, CallInputLinkRole::Viewer));
        EXPECT_EQ(viewer->text(), QStringLiteral("CallInputLink(viewer, attached: false)"));
        auto host = await(CallInputLink::open(adaRoom, key, CallInputLinkRole::Host));
        // The host names its target as user id, colon, device id. The device is part of the
        // address because a person can be in a call from more than one.
        await(host->attach(ben.userId + u':' + ben.device));
        EXPECT_EQ(host->text(), QStringLiteral("CallInputLink(host, attached: true)"));
        await(host->close());
        await(viewer->close());
        // A caller that lets go of a link while it attaches: the attach keeps it until done.
        const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
        // The second link has a key of its own, so it needs a grant of its own.
        test::grantInputLink(world, first, ada.userId, ben.userId, other);
        auto benSide = await(CallInputLink::open(benRoom, other, CallInputLinkRole::Viewer));
        auto late = await(CallInputLink::open(adaRoom, other, CallInputLinkRole::Host));
        // Watches the link without keeping it alive. Once late is reset, the test holds no strong
        // reference, so the link can be there only because the running attach holds one.
        std::weak_ptr<CallInputLink> kept = late;
        auto attaching = late->attach(ben.userId + u':' + ben.device);
        late.reset();
        EXPECT_FALSE(kept.expired());
        await(std::move(attaching));
        // Whether the link outlives the finished attach is left open: it is closed if it is still
        // there, and lock() gives null if it is not.
        if (auto still = kept.lock()) await(still->close());
        await(benSide->close());
    }

    // 2. Ada hangs up: both end, Ada's as her own hang-up, Ben's as the other side's.
    await(adaCall.hangUp());
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::Ended; }, 10s));
    EXPECT_EQ(outcomeText(adaCall), QStringLiteral("Call ended"));
    EXPECT_EQ(outcomeText(benCall), QStringLiteral("Call ended"));
    // The next ring starts only when neither side has a video call left, so nothing of the first
    // call can be taken for part of the second.
    ASSERT_TRUE(processUntil([&] { return !adaCall.videoCall() && !benCall.videoCall(); }, 10s));

    // 3. A second ring, declined by Ben.
    const QString second = await(ada.repo->startCall(kDm, true));
    // A new ring must be a new call: if startCall gave back the old id, the controllers opened
    // next would show the ended one.
    ASSERT_NE(second, first);
    CallController &adaSecond = ada.call(second);
    CallController &benSecond = ben.call(second);
    // Ada's ring is up first: a caller still loading when the decline lands reads her own row
    // gone and takes it for her own cancel.
    ASSERT_TRUE(processUntil([&] {
        return benSecond.state().phase == CallPhase::IncomingRinging &&
               adaSecond.state().phase == CallPhase::OutgoingRinging;
    }));
    await(benSecond.decline());
    // Ben's outcome is there as soon as decline() ends, while Ada's arrives through the backend
    // and needs the wait below. The two sides word the same event differently.
    EXPECT_EQ(outcomeText(benSecond), QStringLiteral("You declined the call"));
    ASSERT_TRUE(processUntil([&] { return adaSecond.state().phase == CallPhase::Ended; }, 10s));
    EXPECT_EQ(outcomeText(adaSecond), QStringLiteral("Call declined"));

    // 4. A third ring nobody answers: 60 s later (on the controllers' clock) it is over for both.
    const QString third = await(ada.repo->startCall(kDm, true));
    CallController &adaThird = ada.call(third);
    CallController &benThird = ben.call(third);
    ASSERT_TRUE(processUntil([&] {
        return benThird.state().phase == CallPhase::IncomingRinging && adaThird.state().phase == CallPhase::OutgoingRinging;
    }));
    clock->setNow(QDateTime::currentDateTimeUtc());  // the rings started by the backend's clock
    // The fake clock stood still while the parts above took real time, so it is first brought up
    // to now and then moved on by the 60 seconds a ring may last. The due timers run inside
    // advance(), and so both outcomes are read without another wait.
    clock->advance(60s);
    EXPECT_EQ(outcomeText(adaThird), QStringLiteral("No answer"));
    EXPECT_EQ(outcomeText(benThird), QStringLiteral("Missed call"));
}

// The microphone a call starts on: the stored one by id, else by label, and only an input.
TEST(RoomVideoProvider, TheStoredMicrophoneIsFoundByIdThenByLabel) {
    // The speaker stands first and shares the label "Headset" with the second microphone. A search
    // by label that did not look at the kind of device would stop at out-1.
    const QList<MediaDevice> devices{
        {QStringLiteral("out-1"), MediaDeviceKind::audioOutput, QStringLiteral("Headset"), std::nullopt, false, std::nullopt},
        {QStringLiteral("mic-1"), MediaDeviceKind::audioInput, QStringLiteral("Built-in"), std::nullopt, true, std::nullopt},
        {QStringLiteral("mic-2"), MediaDeviceKind::audioInput, QStringLiteral("Headset"), std::nullopt, false, std::nullopt},
    };
    // Each stored device is an id and a label, and found is the id expected back. The id is tried
    // first: mic-1 is found although the label beside it belongs to another device. The label
    // serves when the id is gone. Empty fields match nothing, so the answer is nullopt and not the
    // default device.
    struct Case {
        StoredDevice stored;
        std::optional<QString> found;
    } cases[] = {
        {{QStringLiteral("mic-1"), QStringLiteral("Headset")}, QStringLiteral("mic-1")},  // the id wins
        {{QStringLiteral("gone"), QStringLiteral("Headset")}, QStringLiteral("mic-2")},   // an input, not the speaker
        {{QStringLiteral("out-1"), QString()}, std::nullopt},                             // a speaker is no microphone
        {{QString(), QString()}, std::nullopt},
        {{QStringLiteral("gone"), QStringLiteral("Nothing")}, std::nullopt},
    };
    for (const Case &c : cases) {
        // An empty result is kept apart from a found one here, so that a missing microphone
        // compares as nullopt and not as an empty id.
        const std::optional<MediaDevice> d = storedMicrophone(c.stored, devices);
        EXPECT_EQ(d ? std::optional<QString>(d->deviceId) : std::nullopt, c.found) << c.stored.id.toStdString();
    }
}

TEST(RoomVideoProvider, TheTokenIsRefreshedOnlyWhenItRunsOutWithinAMinute) {
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::WorldClient ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"));
    // The session's expiry is in seconds since the epoch. The tests below set the clock from it,
    // so they do not depend on how long the backend's tokens last.
    const qint64 expiry = *ada.client->auth().currentSession()->expiresAt;
    const auto refreshes = [&] {
        return world.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size();
    };
    // Signing in has already used the token endpoint, so the checks compare with this count and
    // not with zero.
    const qsizetype before = refreshes();
    // 300 seconds before the end is more than the minute's margin: the token at hand is good
    // enough and no request goes out.
    const QString early =
        await(freshAccessToken(ada.client.get(), [&] { return QDateTime::fromSecsSinceEpoch(expiry - 300, Qt::UTC); }));
    EXPECT_EQ(refreshes(), before);
    // With 30 seconds left the token would run out within the minute, so exactly one refresh is
    // sent, and the caller gets a token that is not empty.
    const QString late =
        await(freshAccessToken(ada.client.get(), [&] { return QDateTime::fromSecsSinceEpoch(expiry - 30, Qt::UTC); }));
    EXPECT_EQ(refreshes(), before + 1);
    EXPECT_FALSE(late.isEmpty());
    // No client means nobody is signed in to take a token from. That comes out as a
    // VideoException, the kind of error the call's code handles, and the missing clock function is
    // not reached.
    EXPECT_THROW(await(freshAccessToken(nullptr, {})), VideoException);
}

TEST(RoomVideoProvider, EngineFailuresMapToTheirKinds) {
    // Each failure goes through as an exception_ptr, the form in which the provider would catch
    // it, and only the resulting kind is compared.
    const auto kind = [](std::exception_ptr e) { return videoExceptionFrom(e).kind(); };
    // For the same exception type the status decides: 503 counts as a network problem, which may
    // pass, and 404 as something else. A session that is gone, with 410 below, counts as network
    // again, because its own type is looked at and not the number alone.
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerResponseException(QStringLiteral("sessions/new"), 503))),
              VideoErrorKind::Network);
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerResponseException(QStringLiteral("sessions/new"), 404))),
              VideoErrorKind::Other);
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerForbiddenException(QStringLiteral("sessions/new"), 403))),
              VideoErrorKind::NotAllowed);
    EXPECT_EQ(kind(std::make_exception_ptr(SessionGoneException(QStringLiteral("tracks/new"), 410))),
              VideoErrorKind::Network);
    // The same exception gives two kinds depending on its cause: with a negotiation timeout in
    // peerFailure it is Other, and with no cause filled in it is Network.
    SfuSessionFailure negotiation;
    negotiation.peerFailure = PeerConnectionFailureKind::negotiationTimeout;
    EXPECT_EQ(kind(std::make_exception_ptr(SfuSessionFailedException(negotiation))), VideoErrorKind::Other);
    EXPECT_EQ(kind(std::make_exception_ptr(SfuSessionFailedException(SfuSessionFailure{}))), VideoErrorKind::Network);
    EXPECT_EQ(kind(std::make_exception_ptr(MediaPermissionDeniedException(QStringLiteral("no")))),
              VideoErrorKind::PermissionDenied);
    EXPECT_EQ(kind(std::make_exception_ptr(std::runtime_error("x"))), VideoErrorKind::Other);
    // An error that is already a VideoException keeps its own kind, so sending one through the
    // mapping twice does not turn a cancel into a general failure.
    const VideoException v(VideoErrorKind::Cancelled);
    EXPECT_EQ(kind(std::make_exception_ptr(v)), VideoErrorKind::Cancelled);
}

}  // namespace
}  // namespace vantery::calls

namespace vantery::calls {
namespace {

// Capture where the desktop's own picker chooses the screen (a Wayland session), with the
// engine's own microphone. What "the user" does in that picker is the test's choice.
class DesktopPickedCapture final : public MediaCaptureBackend {
public:
    // The three ways the picker can go: a screen is chosen, the picker is closed without a choice,
    // or it is left open with no answer.
    enum class Picker { Share, Dismiss, StayOpen };
    // The choice is held by pointer and read anew at each request, so the test can change it
    // between two shares. The variable has to outlive this object.
    explicit DesktopPickedCapture(rtc::Engine &engine, Picker *choice) : _engine(engine), _inner(engine), _choice(choice) {}
    QCoro::Task<MediaStreamPtr> getUserMedia(QJsonObject constraints) override {
        auto t = _inner.getUserMedia(constraints);
        MediaStreamPtr s = co_await std::move(t);
        co_return s;
    }
    QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override {
        // Noted before the choice is looked at, so the list also counts requests that come to
        // nothing, and the test can wait for a given number of them.
        requests.append(constraints);
        auto stream = std::make_shared<MediaStream>();
        // The three cases differ in the track they give. Share gives a real one that produces
        // pictures. Dismiss gives one that has already ended without a frame. StayOpen gives one
        // that is live but delivers nothing, so the share stays in its starting state until
        // somebody stops it.
        switch (*_choice) {
        case Picker::Share: stream->tracks.append(_engine.createTestPatternTrack(640, 360, 15)); break;
        case Picker::Dismiss: {
            auto gone = std::make_shared<test::FakeTrack>(rtc::MediaKind::Video);
            gone->stopped = true;  // the stream ends without a frame
            stream->tracks.append(gone);
            break;
        }
        case Picker::StayOpen: stream->tracks.append(std::make_shared<test::FakeTrack>(rtc::MediaKind::Video)); break;
        }
        // Keeps the track of the latest request, through which the test plays the desktop ending
        // the share and checks that the call let go of it. Every case above has appended one
        // track, so first() has something to return.
        shared = stream->tracks.first();
        co_return stream;
    }
    QCoro::Task<QList<MediaDevice>> enumerateDevices() override {
        auto t = _inner.enumerateDevices();
        QList<MediaDevice> d = co_await std::move(t);
        co_return d;
    }
    Subscription watchDeviceChanges(std::function<void()> onChange) override { return _inner.watchDeviceChanges(onChange); }
    DesktopCapturer &desktopCapturer() override { return _inner.desktopCapturer(); }
    // Tells the call that the desktop does the choosing. The call then answers false to
    // usesScreenPicker(), so the app shows no picker of its own.
    bool usesSystemPicker() const override { return true; }

    QList<QJsonObject> requests;
    rtc::MediaTrackPtr shared;

private:
    rtc::Engine &_engine;
    EngineMediaBackend _inner;
    Picker *_choice;
};

// Runs a task to its end and gives the kind of its failure. A task that ends well also gives
// Other, so a result tells something only when it is compared with another kind, as the callers do
// with Cancelled. Exceptions of other types pass through and fail the test.
VideoErrorKind kindOfFailure(QCoro::Task<void> &&task) {
    try {
        await(std::move(task));
    } catch (const VideoException &e) {
        return e.kind();
    }
    return VideoErrorKind::Other;
}

TEST(TwoCallControllers, AShareTheDesktopsPickerChoseReachesTheOtherAndEndsWithIt) {
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    test::addTheDm(world, sfu);
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    // Declared before Ada, whose capture keeps a pointer to it, so it is still there when she is
    // destroyed.
    auto choice = DesktopPickedCapture::Picker::Share;
    // Filled in by the factory below when Ada's engine is made. The capture belongs to her side
    // from then on, and this is just a way to look at it.
    DesktopPickedCapture *adaCapture = nullptr;
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock, clock->nowFn(),
               [&](rtc::Engine &e) -> std::unique_ptr<MediaCaptureBackend> {
                   auto c = std::make_unique<DesktopPickedCapture>(e, &choice);
                   adaCapture = c.get();
                   return c;
               });
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock, clock->nowFn());
    const QString id = await(ada.repo->startCall(kDm, false));
    CallController &adaCall = ada.call(id);
    CallController &benCall = ben.call(id);
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::IncomingRinging; }));
    await(benCall.accept());
    ASSERT_TRUE(processUntil([&] {
        return adaCall.state().mediaState == CallMediaState::Connected && benCall.state().mediaState == CallMediaState::Connected;
    }, 30s));
    const VideoCallPtr call = adaCall.videoCall();
    ASSERT_TRUE(call && adaCapture);
    // The desktop's own picker does the work, so the call must not ask the app for a list of
    // screens.
    EXPECT_FALSE(call->usesScreenPicker());

    // Dismissed, or stopped while the desktop's picker is still open: cancelled, nothing shared.
    choice = DesktopPickedCapture::Picker::Dismiss;
    // The ended track is read as a cancel by the user and not as a broken capture.
    EXPECT_EQ(kindOfFailure(call->startScreenShare(std::nullopt)), VideoErrorKind::Cancelled);
    choice = DesktopPickedCapture::Picker::StayOpen;
    bool stopped = false;
    auto starting = call->startScreenShare(std::nullopt);
    // The dismissed share made the first request, so a count of 2 means that this one has reached
    // the picker. With isScreenShareStarting() also true, the stop below is sure to meet a share
    // that is still starting.
    ASSERT_TRUE(processUntil([&] { return adaCapture->requests.size() == 2 && call->isScreenShareStarting(); }));
    // The stop has to run while the start is still pending, so it is begun here and not awaited.
    // The lambda captures nothing and takes its values as parameters: a coroutine copies its
    // parameters into its own frame, while captures would be gone with the temporary lambda at the
    // first wait.
    [](VideoCallPtr call, bool *done) -> QCoro::Task<void> {
        auto t = call->stopScreenShare();
        co_await std::move(t);
        *done = true;
    }(call, &stopped);
    // The start never gets a frame, so it can end only because of the stop. It is awaited after
    // the stop was begun, since the other way round it would wait in vain.
    EXPECT_EQ(kindOfFailure(std::move(starting)), VideoErrorKind::Cancelled);
    ASSERT_TRUE(processUntil([&] { return stopped; }));
    EXPECT_TRUE(adaCapture->shared->ended());  // the capture is released
    // A cancelled start must leave no half-made share among her own tracks either.
    EXPECT_FALSE(call->local().screen);

    // Chosen: Ben receives the frames; no app picker and no share border.
    choice = DesktopPickedCapture::Picker::Share;
    // With a real picture coming, the start ends by itself, and the starting state is over as soon
    // as it does.
    await(call->startScreenShare(std::nullopt));
    EXPECT_FALSE(call->isScreenShareStarting());
    EXPECT_TRUE(call->local().screen);
    // The call does not know which screen the desktop picked, so there is no screen to draw a
    // border around.
    EXPECT_FALSE(call->sharedScreen());
    // With no source named, the request is the one for a default share, without the id of a screen
    // in it.
    EXPECT_EQ(adaCapture->requests.last(), webScreenConstraints(ScreenShareOptions{}));
    ASSERT_TRUE(processUntil([&] { return ben.remote(benCall, TrackSource::screen) != nullptr; }, 20s));
    {
        // The block ends the lease and the references to the track before the share itself is
        // ended, so Ben's side holds nothing that could keep the tile.
        auto screen = ben.remote(benCall, TrackSource::screen);
        auto lease = screen->retain();
        ASSERT_TRUE(processUntil([&] { return screen->track().value().has_value(); }, 20s));
        auto frames = std::make_shared<std::atomic<int>>(0);
        const auto track = screen->track().value()->track;
        const int token = track->addVideoSink([frames](const rtc::VideoFrameView &) { ++*frames; });
        EXPECT_TRUE(processUntil([&] { return *frames > 3; }, 20s)) << "Ben gets no frames of Ada's screen";
        track->removeSink(token);
    }

    // The desktop ends the share (its stream ends): Ada's side unpublishes, Ben's tile goes.
    adaCapture->shared->stop();
    // Nobody called stopScreenShare: the end of the captured track alone has to take the share
    // down, first on Ada's side and then, through the service, on Ben's.
    ASSERT_TRUE(processUntil([&] { return !call->local().screen; }, 5s));
    EXPECT_TRUE(processUntil([&] { return ben.remote(benCall, TrackSource::screen) == nullptr; }, 10s));

    // A second share, then a hang-up while sharing: the capture is released with the call.
    await(call->startScreenShare(std::nullopt));
    // A reference of the test's own, so that the track's state can still be read after the hang-up
    // has taken the call apart.
    const rtc::MediaTrackPtr second = adaCapture->shared;
    ASSERT_TRUE(call->local().screen);
    await(adaCall.hangUp());
    // Hanging up without stopping the share first must still end the capture, or the desktop would
    // go on showing the screen as shared.
    ASSERT_TRUE(processUntil([&] { return second->ended(); }, 10s));
}

// The engine's capture with a microphone in its list (the synthetic engine lists none and takes
// any), so a microphone can be chosen; its camera can be made to fail.
class ListedMicrophoneCapture final : public MediaCaptureBackend {
public:
    explicit ListedMicrophoneCapture(rtc::Engine &engine) : _inner(engine) {}
    QCoro::Task<MediaStreamPtr> getUserMedia(QJsonObject constraints) override {
        // Only a request that asks for video fails, told by the video entry being an object.
        // Microphone requests go on working, so a failure can be blamed on the camera alone. The
        // throw happens inside the coroutine and so reaches the caller when it awaits the task.
        if (cameraFails && constraints.value(QStringLiteral("video")).isObject())
            throw MediaCaptureException(QStringLiteral("the camera is busy"));
        auto t = _inner.getUserMedia(constraints);
        MediaStreamPtr s = co_await std::move(t);
        co_return s;
    }
    QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override {
        auto t = _inner.getDisplayMedia(constraints);
        MediaStreamPtr s = co_await std::move(t);
        co_return s;
    }
    QCoro::Task<QList<MediaDevice>> enumerateDevices() override {
        auto t = _inner.enumerateDevices();
        QList<MediaDevice> d = co_await std::move(t);
        // The extra microphone is added to what the engine lists, and the flag is read at each
        // call, so the same function serves for plugged in and unplugged.
        if (microphonePlugged)
            d.append({QStringLiteral("synthetic-mic"), MediaDeviceKind::audioInput,
                      QStringLiteral("Synthetic microphone"), std::nullopt, true, std::nullopt});
        co_return d;
    }
    // The callback is registered twice: in the map here, for changes the test makes with plug(),
    // and with the engine for its own. The number is counted up for each watcher and not used
    // again, so cancelling takes away just this one, from both places. The cancel uses this
    // object, so it must come before the object is gone.
    Subscription watchDeviceChanges(std::function<void()> onChange) override {
        const int id = ++_lastWatch;
        _watchers.insert(id, onChange);
        auto inner = std::make_shared<Subscription>(_inner.watchDeviceChanges(onChange));
        return Subscription([this, id, inner] {
            _watchers.remove(id);
            inner->cancel();
        });
    }
    DesktopCapturer &desktopCapturer() override { return _inner.desktopCapturer(); }
    // The listed microphone unplugged or plugged in again, as the system tells of it.
    void plug(bool in) {
        // The flag changes before the watchers are told, because a watcher that lists the devices
        // at once must see the new state.
        microphonePlugged = in;
        // Goes over a copy of the map, since a watcher may register or cancel while it is being
        // called, which would change the map under the loop.
        for (const auto &w : QMap<int, std::function<void()>>(_watchers)) w();
    }

    // Set by the test directly and read at each camera request, so a failure can be switched on
    // and off in the middle of a call.
    bool cameraFails = false;
    bool microphonePlugged = true;

private:
    EngineMediaBackend _inner;
    QMap<int, std::function<void()>> _watchers;
    int _lastWatch = 0;
};

// A press the test does not await at once: it ends with its error, if any.
struct Press {
    // Set last, after the error, so once done is true the error is final; with done true and no
    // error the press succeeded.
    bool done = false;
    std::exception_ptr error;
};

// Starts the task right away and returns without waiting, so a test can have several presses under
// way at once. The inner coroutine gets the task and the result as parameters, which live in its
// own frame after this function has returned. It catches whatever the task throws, as nobody
// awaits it who could take the exception.
std::shared_ptr<Press> press(QCoro::Task<void> task) {
    auto p = std::make_shared<Press>();
    [](QCoro::Task<void> t, std::shared_ptr<Press> p) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            p->error = std::current_exception();
        }
        p->done = true;
    }(std::move(task), p);
    return p;
}

// For presses that should all succeed. It waits for every one and then reports each stored error
// under the case's name. A failed ASSERT here leaves just this helper, and the calling test goes
// on with its own checks.
void awaitAll(const std::vector<std::shared_ptr<Press>> &presses, const char *name) {
    ASSERT_TRUE(
        processUntil([&] { return std::all_of(presses.begin(), presses.end(), [](auto &p) { return p->done; }); }, 60s))
        << name << ": a press never ended";
    for (const auto &p : presses) {
        if (!p->error) continue;
        try {
            std::rethrow_exception(p->error);
        } catch (const std::exception &e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
}

// Ada, whose capture lists a microphone she can unplug, and Ben, in their DM over the stand-ins.
struct ListedPair {
    // Members are initialised in the order they are declared, and this one exists for its side
    // effect: the comma expression sets the variable before the members further down build their
    // engines.
    bool pattern = (qputenv("VANTERY_TEST_CAMERA", "pattern"), true);
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    bool dm = (test::addTheDm(world, sfu), true);
    std::shared_ptr<vantery::test::FakeTime> clock =
        std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    // Must stay above ada. The factory passed to her writes to this pointer, and if it were
    // declared after her, its own nullptr initialiser would run later and wipe out what was
    // written during her construction.
    ListedMicrophoneCapture *adaCapture = nullptr;
    // The factory captures this, so a ListedPair has to stay where it was built; a copy or a move
    // would leave the lambda pointing at the old one.
    Person ada{world,
               vantery::test::aliceEmail(),
               QStringLiteral("alice-pass-1"),
               vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"),
               440,
               clock,
               clock->nowFn(),
               [this](rtc::Engine &e) -> std::unique_ptr<MediaCaptureBackend> {
                   auto c = std::make_unique<ListedMicrophoneCapture>(e);
                   adaCapture = c.get();
                   return c;
               }};
    Person ben{world,
               vantery::test::bobEmail(),
               QStringLiteral("bob-pass-1"),
               vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"),
               660,
               clock,
               clock->nowFn()};
};

// Presses that come while the camera or microphone is still starting (the button still offers
// to turn it on), or while a device choice swaps it: one publication of the source, in the state
// the last press asked, and "off" stops all she sends of it.
TEST(TwoCallControllers, PressesWhileASourceStartsOrSwapsLeaveOnePublicationInTheLastAskedState) {
    ListedPair pair;
    Person &ada = pair.ada;
    Person &ben = pair.ben;
    // A reference to the pointer and not a copy of it, so the test sees the capture even if the
    // factory fills it in after this line.
    ListedMicrophoneCapture *&adaCapture = pair.adaCapture;
    // Set before her call is opened, so that she joins with the microphone off and both sources
    // begin with no publication, as the checks below require.
    ada.defaults.joinWithMicOff = true;
    const QString id = await(ada.repo->startCall(kDm, false));
    CallController &adaCall = ada.call(id);
    CallController &benCall = ben.call(id);
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::IncomingRinging; }));
    await(benCall.accept());
    ASSERT_TRUE(processUntil(
        [&] {
            return adaCall.state().mediaState == CallMediaState::Connected &&
                   benCall.state().mediaState == CallMediaState::Connected;
        },
        30s));
    const VideoCallPtr call = adaCall.videoCall();
    ASSERT_TRUE(call);
    const RoomPtr room = std::dynamic_pointer_cast<RoomVideoCall>(call)->room();
    ASSERT_FALSE(room->localParticipant().camera());
    ASSERT_FALSE(room->localParticipant().microphone());
    // The device list arrives on its own some time after the call. The cases that choose a device
    // need it, so the test waits for it here.
    ASSERT_TRUE(processUntil([&] { return !call->devices().isEmpty(); }));
    ASSERT_TRUE(adaCapture);

    // A camera that fails to start: each press hears of it, the one that waited too.
    adaCapture->cameraFails = true;
    {
        // Both presses are under way before either has ended, so the second has to wait for the
        // first start. It must then get the error too, and not a silent success.
        const std::vector<std::shared_ptr<Press>> failing{press(call->setCameraEnabled(true)),
                                                          press(call->setCameraEnabled(true))};
        // Waited for by hand, since awaitAll would report the errors expected here as failures.
        ASSERT_TRUE(processUntil([&] { return failing[0]->done && failing[1]->done; }, 60s));
        for (const auto &p : failing) {
            try {
                if (p->error) std::rethrow_exception(p->error);
                // Reached when the press ended without an error, because the rethrow above leaves
                // the block otherwise.
                ADD_FAILURE() << "a failed start was taken for a success";
            } catch (const VideoException &e) {
                EXPECT_EQ(e.kind(), VideoErrorKind::DeviceUnavailable);
                EXPECT_EQ(e.source(), VideoTrackSource::Camera);
            }
        }
        EXPECT_FALSE(room->localParticipant().camera());
    }
    adaCapture->cameraFails = false;

    // Her publications of a source that are still up, the muted ones included. Two entries would
    // mean that two presses each made their own.
    const auto hers = [&](TrackSource s) {
        QList<LocalMediaPublicationPtr> out;
        for (const LocalMediaPublicationPtr &p : room->localParticipant().trackPublications())
            if (p->source() == s && !p->unpublished()) out << p;
        return out;
    };
    // What Ben receives of hers that is not muted.
    const auto bensUnmuted = [&](TrackSource s) {
        int n = 0;
        const auto benSide = std::dynamic_pointer_cast<RoomVideoCall>(benCall.videoCall());
        for (const RemoteParticipantPtr &p : benSide->room()->participants())
            for (const RemoteTrackPublicationPtr &pub : p->trackPublications())
                if (pub->source() == s && !pub->info().muted) ++n;
        return n;
    };
    // The state a button would show: on if there is a track and it is not muted. A source without
    // a track counts as off, just as a muted one does.
    const auto shownOn = [&](TrackSource s) {
        const VideoParticipant me = call->local();
        const std::optional<VideoTrack> &t = s == TrackSource::camera ? me.camera : me.microphone;
        return t && !t->muted;
    };
    const auto setOn = [&](TrackSource s, bool on) {
        return s == TrackSource::camera ? call->setCameraEnabled(on) : call->setMicrophoneEnabled(on);
    };
    // The first listed device of the kind, or nothing if there is none, which the caller checks
    // before choosing it.
    const auto deviceOf = [&](TrackSource s) {
        const VideoDeviceKind kind = s == TrackSource::camera ? VideoDeviceKind::Camera : VideoDeviceKind::Microphone;
        for (const VideoDevice &d : call->devices())
            if (d.kind == kind) return std::optional<VideoDevice>(d);
        return std::optional<VideoDevice>();
    };

    // Two ways for a press to come at a bad moment: during the first start of the source, or in
    // the gap of a device change, when the old track is gone and the new one is not up yet.
    enum class Race { TwoPressesOn, ADeviceChoiceThenPressOnInItsGap };
    // The cases run in one call, one after the other, and each one ends by turning its source off.
    // The camera and the microphone each go through both races.
    struct Case {
        const char *name;
        TrackSource source;
        Race race;
    } cases[] = {
        {"camera pressed on twice", TrackSource::camera, Race::TwoPressesOn},
        {"microphone pressed on twice", TrackSource::microphone, Race::TwoPressesOn},
        {"camera chosen, then pressed on while it swaps", TrackSource::camera, Race::ADeviceChoiceThenPressOnInItsGap},
        {"microphone chosen, then pressed on while it swaps", TrackSource::microphone,
         Race::ADeviceChoiceThenPressOnInItsGap},
    };
    for (const Case &c : cases) {
        std::vector<std::shared_ptr<Press>> presses;
        if (c.race == Race::TwoPressesOn) {
            // Both presses must find the source off. At the first case for a source nothing was
            // ever published, and later ones rely on the switch-off at the end of the case before.
            ASSERT_FALSE(shownOn(c.source)) << c.name;
            presses.push_back(press(setOn(c.source, true)));
            presses.push_back(press(setOn(c.source, true)));
        } else {
            // This race starts from a source that is up and settled with one publication, so the
            // swap has something to replace.
            await(setOn(c.source, true));
            ASSERT_EQ(hers(c.source).size(), 1) << c.name;
            const std::optional<VideoDevice> device = deviceOf(c.source);
            ASSERT_TRUE(device) << c.name;
            // The choice is begun and not awaited. The wait that follows catches the moment when
            // the source reads as off, and the press after it lands inside the swap. If the gap
            // never showed, the wait would fail instead of the test passing without a race.
            presses.push_back(press(call->selectDevice(*device)));
            // The old one is gone before the new one is up: the button offers "on" again.
            ASSERT_TRUE(processUntil([&] { return !shownOn(c.source); })) << c.name;
            presses.push_back(press(setOn(c.source, true)));
        }
        awaitAll(presses, c.name);
        // One publication, not muted and shown as on: neither two tracks from two starts nor a
        // press that was swallowed by the other.
        ASSERT_EQ(hers(c.source).size(), 1) << c.name;
        EXPECT_FALSE(hers(c.source).first()->isMuted()) << c.name;
        EXPECT_TRUE(shownOn(c.source)) << c.name;

        // Off is the last thing asked. The publication may stay up for later use, but then it must
        // be muted, so the loop looks at each one left and also accepts an empty list.
        await(setOn(c.source, false));
        for (const LocalMediaPublicationPtr &p : hers(c.source))
            EXPECT_TRUE(p->isMuted()) << c.name << ": " << p->text().toStdString();
        EXPECT_FALSE(shownOn(c.source)) << c.name;
        // The mute has to travel to Ben through the service, so this is waited for, while Ada's
        // own state above is right at once.
        EXPECT_TRUE(processUntil([&] { return bensUnmuted(c.source) == 0; }, 20s))
            << c.name << ": Ben still receives it";
    }

    // Presses waiting behind a running change when the call is left end with it, none left hanging.
    std::vector<std::shared_ptr<Press>> late{press(call->setCameraEnabled(true)), press(call->setCameraEnabled(false)),
                                             press(call->setMicrophoneEnabled(true))};
    // The three presses are still waiting or running when the call is left. Whether they end well
    // or with an error does not matter here, only that every one ends, as a button waiting for its
    // press would otherwise stay blocked.
    await(adaCall.hangUp());
    ASSERT_TRUE(
        processUntil([&] { return std::all_of(late.begin(), late.end(), [](auto &p) { return p->done; }); }, 30s));
}

// Each way she switches her microphone or camera, in each state of a call, against what reaches
// the stand-in's media service (her tracks that carry packets there, the sessions it holds) and
// the service's rows (who is in the call, whose media session the call's presence would trust).
// The buttons and both windows' shortcuts all turn her last choice around, as here; the device
// dialog selects a device; an unplug is the system's device list without her microphone.
TEST(TwoCallControllers, EachWayToSwitchSendsOnlyWhatTheCallStateAndHerLastChoiceAllow) {
    ListedPair pair;
    vantery::test::StandInSfu &sfu = pair.sfu;
    Person &ada = pair.ada;
    Person &ben = pair.ben;
    ListedMicrophoneCapture *&adaCapture = pair.adaCapture;
    // Her microphone is the one she picked; she starts unmuted with the camera off.
    ada.defaults.microphone = StoredDevice{QStringLiteral("synthetic-mic"), QStringLiteral("Synthetic microphone")};
    // Real time in milliseconds, taken before the call exists, so that firstSince can compare it
    // with the stamps in the media service's records and cover the whole call.
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const QString id = await(ada.repo->startCall(kDm, false));
    CallController &adaCall = ada.call(id);
    CallController &benCall = ben.call(id);
    // Ada's video call is there while it still rings: her side joins the room ahead of the answer.
    // That makes it possible to switch things before anyone has picked up.
    ASSERT_TRUE(
        processUntil([&] { return benCall.state().phase == CallPhase::IncomingRinging && adaCall.videoCall(); }, 30s));
    const VideoCallPtr call = adaCall.videoCall();
    const RoomPtr room = std::dynamic_pointer_cast<RoomVideoCall>(call)->room();
    ASSERT_TRUE(processUntil([&] { return !call->devices().isEmpty(); }));
    ASSERT_TRUE(adaCapture);
    // Collects the kinds of the errors the call reports by itself, apart from those a press
    // throws. Each step compares the length of the list before and after.
    QList<VideoErrorKind> told;
    QObject::connect(call.get(), &VideoCall::errorOccurred, [&told](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const VideoException &v) {
            told << v.kind();
        } catch (...) {
        }
    });

    // Ringing in, Ben's side has no media to switch: no key or button reaches one, and the service
    // holds no session of his.
    EXPECT_FALSE(benCall.videoCall());
    EXPECT_FALSE(benCall.isThisDevicesCall()) << "the main window's shortcut would reach his ring";
    // One session in total, so Ben's ringing side cannot have opened one as well.
    EXPECT_EQ(sfu.sessionCount(), 1) << "only Ada's room, joined while it rings out";

    // Her tracks of `source` that carry packets at the media service now.
    const auto carried = [&](TrackSource source) {
        int n = 0;
        const QString session = room->session() ? room->session()->sessionId() : QString();
        for (const LocalMediaPublicationPtr &p : room->localParticipant().trackPublications())
            if (p->source() == source && !p->unpublished() && sfu.arriving(session, p->trackName())) ++n;
        return n;
    };
    // The first packets of hers the media service saw since `since`, of `kind`.
    const auto firstSince = [&](qint64 since, const QString &kind) {
        int n = 0;
        const QString session = room->session() ? room->session()->sessionId() : QString();
        for (const QJsonValue &v : sfu.firstPackets()) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("session")).toString() == session &&
                o.value(QLatin1String("kind")).toString() == kind && o.value(QLatin1String("at")).toInteger() >= since)
                ++n;
        }
        return n;
    };
    // Looked up anew on each use, since the list changes with each unplug. While the microphone is
    // away the result is an empty device, and its empty id is what the refusal check further down
    // waits for.
    const auto microphone = [&]() -> VideoDevice {
        for (const VideoDevice &d : call->devices())
            if (d.kind == VideoDeviceKind::Microphone && d.id == QLatin1String("synthetic-mic")) return d;
        return {};
    };

    // The order has to match the names array below, which is indexed by the number of the way.
    enum class Way { MicrophoneSwitch, CameraSwitch, DeviceChoice, Unplug, Replug };
    // One action and what must hold after it. The two counts are tracks that carry packets, so
    // they are 0 or 1, and unpluggedNotice says whether the step must report exactly one error or
    // none.
    struct Step {
        const char *state;
        Way way;
        int microphone;  // her microphone tracks carrying packets afterwards
        int camera;
        bool unpluggedNotice = false;
    };
    // The two switches turn around what she last chose and not what is being sent. While it rings
    // nothing is sent, so only the choice can tell which way the next press goes.
    const auto apply = [&](Way way) {
        switch (way) {
            case Way::MicrophoneSwitch:
                return call->setMicrophoneEnabled(!call->microphoneChosen());
            case Way::CameraSwitch:
                return call->setCameraEnabled(!call->cameraChosen());
            case Way::DeviceChoice:
                return call->selectDevice(microphone());
            case Way::Unplug:
                adaCapture->plug(false);
                break;
            case Way::Replug:
                adaCapture->plug(true);
                break;
        }
        // Plugging is done by a plain call with nothing to await, so these two ways return a task
        // that is already finished, and run() can treat all five alike.
        return []() -> QCoro::Task<void> { co_return; }();
    };
    // Does one step and checks it fully before the next begins, as the steps build on each other.
    // The waits allow for packets that take a while to start or stop.
    const auto run = [&](const Step &step, const char *wayName) {
        const int before = told.size();
        await(apply(step.way));
        if (step.way == Way::Unplug || step.way == Way::Replug) {
            // The capture has told its watchers, but the call reads the list again in its own
            // time. The step goes on once the microphone is listed or gone as the step says, so
            // the counts are not checked too early.
            const bool listed = step.way == Way::Replug;
            ASSERT_TRUE(processUntil([&] {
                const auto devices = call->devices();
                return std::any_of(devices.begin(), devices.end(), [](const VideoDevice &d) {
                           return d.id == QLatin1String("synthetic-mic");
                       }) == listed;
            })) << step.state
                << " / " << wayName;
        }
        EXPECT_TRUE(processUntil([&] { return carried(TrackSource::microphone) == step.microphone; }, 20s))
            << step.state << " / " << wayName << ": her microphone at the media service";
        EXPECT_TRUE(processUntil([&] { return carried(TrackSource::camera) == step.camera; }, 20s))
            << step.state << " / " << wayName << ": her camera at the media service";
        // An unplug that takes away a microphone in use is reported once. With the microphone
        // muted there is nothing to lose, and a report would be one too many.
        EXPECT_EQ(told.size() - before, step.unpluggedNotice ? 1 : 0) << step.state << " / " << wayName;
        if (step.unpluggedNotice && told.size() > before) {
            EXPECT_EQ(told.last(), VideoErrorKind::Unplugged) << step.state << " / " << wayName;
        }
    };
    const char *names[] = {"microphone switch", "camera switch", "device dialog", "unplug", "plugged back"};

    // Ringing out: every way is her choice for the call, and nothing of it is sent.
    for (const Step &step : {Step{"ringing out", Way::MicrophoneSwitch, 0, 0},
                             Step{"ringing out", Way::CameraSwitch, 0, 0}, Step{"ringing out", Way::DeviceChoice, 0, 0},
                             Step{"ringing out", Way::Unplug, 0, 0}, Step{"ringing out", Way::Replug, 0, 0}})
        run(step, names[int(step.way)]);
    EXPECT_FALSE(call->microphoneChosen()) << "her mute while it rang";
    EXPECT_TRUE(call->cameraChosen());
    // Checked on her side too: the tracks are not made and held back muted, there are no
    // publications at all before the answer.
    EXPECT_TRUE(room->localParticipant().trackPublications().isEmpty());

    // Answered: what she chose while it rang, and nothing else.
    await(benCall.accept());
    ASSERT_TRUE(processUntil([&] { return adaCall.state().phase == CallPhase::InCall; }, 30s));
    EXPECT_TRUE(processUntil([&] { return carried(TrackSource::camera) == 1; }, 20s)) << "her camera after the answer";
    // Asked over the whole time since the start, so even a short burst of sound between the answer
    // and the mute would be found.
    EXPECT_EQ(firstSince(start, QStringLiteral("audio")), 0)
        << "her microphone reached the media service though she muted";
    EXPECT_FALSE(room->localParticipant().microphone());

    // The steps follow one line. The microphone goes on, stays on through a device choice, and the
    // camera goes off. The unplug takes the sound away with a notice and counts as a mute:
    // plugging back does not turn it on, and it takes her own press. After she mutes again, the
    // device choice, the unplug and the replug change nothing, and the last step brings back the
    // camera alone.
    for (const Step &step : {
             Step{"joined", Way::MicrophoneSwitch, 1, 1},
             Step{"joined", Way::DeviceChoice, 1, 1},
             Step{"joined", Way::CameraSwitch, 1, 0},
             Step{"joined", Way::Unplug, 0, 0, true},
             Step{"muted by the unplug", Way::Replug, 0, 0},
             Step{"muted by the unplug", Way::MicrophoneSwitch, 1, 0},
             Step{"joined", Way::MicrophoneSwitch, 0, 0},
             Step{"muted", Way::DeviceChoice, 0, 0},
             Step{"muted", Way::Unplug, 0, 0},
             Step{"muted", Way::Replug, 0, 0},
             Step{"muted", Way::CameraSwitch, 0, 1},
         })
        run(step, names[int(step.way)]);

    // Turning the microphone on while the one she chose is away is refused in its own words.
    adaCapture->plug(false);
    // Waits until the call itself has noticed the unplug, because a press before that would still
    // find the microphone in the list.
    ASSERT_TRUE(processUntil([&] { return !call->devices().contains(microphone()) && microphone().id.isEmpty(); }));
    try {
        // A press of her own gets the reason as an exception, where an unplug in the middle of the
        // call is told through errorOccurred.
        await(call->setMicrophoneEnabled(true));
        ADD_FAILURE() << "her microphone was turned on while it is unplugged";
    } catch (const VideoException &e) {
        EXPECT_EQ(e.kind(), VideoErrorKind::Unplugged);
    }
    // The refusal must not fall back to another microphone: nothing of hers may arrive.
    EXPECT_EQ(carried(TrackSource::microphone), 0);
    adaCapture->plug(true);

    // Ended: nothing switches any more, and the service holds nothing of hers.
    await(adaCall.hangUp());
    // Zero covers Ben's session as well as hers, since a DM's call ends for both when one hangs
    // up.
    EXPECT_TRUE(processUntil([&] { return sfu.sessionCount() == 0; }, 20s));
    for (const Way way : {Way::MicrophoneSwitch, Way::CameraSwitch}) {
        // The call object is still held by the test, so a press can reach it after the end and
        // must then fail instead of opening the device again.
        EXPECT_THROW(await(apply(way)), std::exception) << names[int(way)] << " after the end";
    }
}

// Opening a meeting's pre-join view joins nothing: the service has no row of his in the call and
// no media session of his (the call's presence trusts no other) and the media service no session,
// until his own Join; a Cancel there leaves nothing behind. His Join sends what he chose.
TEST(TwoCallControllers, AMeetingsPreJoinViewSendsNothingUntilItsOwnJoin) {
    qputenv("VANTERY_TEST_CAMERA", "pattern");
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    test::addTheDm(world, sfu);
    const QString channel = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000f1");
    // The channel and both memberships are put into the backend before the two people sign in, so
    // they are part of what each of them loads.
    world.world().insert(QStringLiteral("conversations"), QJsonObject{{"id", channel},
                                                                      {"org_id", vantery::test::kOrgId},
                                                                      {"kind", "channel"},
                                                                      {"visibility", "public"},
                                                                      {"name", "standup"}});
    for (const QString &u : {vantery::test::kAliceId, vantery::test::kBobId})
        world.world().insert(QStringLiteral("conversation_members"),
                             QJsonObject{{"conversation_id", channel}, {"user_id", u}, {"role", "member"}});
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock, clock->nowFn());
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock, clock->nowFn());
    // Ada starts the meeting through the repository alone and no controller is opened for her. So
    // she has no media session, and the count of sessions at the media service can be expected to
    // be 0 while Ben looks at his pre-join view.
    const QString id = await(ada.repo->startCall(channel, false));
    // Counts a user's rows for this call in the given table, read straight from the backend's data
    // and not through a client, which might hide rows.
    const auto rowsOf = [&](const QString &table, const QString &user) {
        int n = 0;
        for (const QJsonObject &r : world.world().rows(table))
            if (r.value(QLatin1String("call_session_id")).toString() == id &&
                r.value(QLatin1String("user_id")).toString() == user)
                ++n;
        return n;
    };
    // The state in Ben's participant row, or an empty string when there is no such row, which here
    // means that he has not joined.
    const auto bensRow = [&] {
        for (const QJsonObject &r : world.world().rows(QStringLiteral("call_participants")))
            if (r.value(QLatin1String("call_session_id")).toString() == id &&
                r.value(QLatin1String("user_id")).toString() == vantery::test::kBobId)
                return r.value(QLatin1String("state")).toString();
        return QString();
    };

    // The cancel comes first because it must leave nothing behind: the second pass then starts
    // from the same empty state, and its first checks prove it once more.
    for (const bool cancelled : {true, false}) {
        // Drops the controller of the pass before, which has ended, so that call() makes a new one
        // for the same meeting. In the first pass there is none to drop.
        ben.calls.erase(id);
        CallController &benCall = ben.call(id);
        // The pre-join view already has the phase InCall, so the phase alone does not say that he
        // joined. What tells them apart is checked below: no row, no media session and no video
        // call.
        ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::InCall; }, 20s))
            << "his pre-join view";
        // Read again, as a change of the call makes it: still nothing of his anywhere.
        await(benCall.reload());
        // Gives anything that the reload may have set off the chance to run, so that a join by
        // mistake would show in the checks that follow.
        vantery::test::drainEvents();
        EXPECT_EQ(benCall.state().phase, CallPhase::InCall);
        EXPECT_EQ(bensRow(), QString()) << "his pre-join view joined the meeting";
        EXPECT_EQ(rowsOf(QStringLiteral("call_media_sessions"), vantery::test::kBobId), 0);
        EXPECT_EQ(sfu.sessionCount(), 0);
        EXPECT_FALSE(benCall.videoCall());
        if (cancelled) {
            // On a meeting he has not joined, hanging up is the view's Cancel: the controller ends
            // without writing that he left, as he was never in.
            await(benCall.hangUp());
            EXPECT_EQ(benCall.state().phase, CallPhase::Ended);
            EXPECT_EQ(bensRow(), QString()) << "his Cancel wrote a row of his";
            continue;
        }
        // His Join, camera on and microphone off: in the call, his camera sent and nothing else.
        ben.signals->choose(id, CallJoinChoice{false, true});
        // His choice is what sets the join going; until it is given, the controller waits.
        // Connected is waited for first, so the rows checked next have been written.
        ASSERT_TRUE(processUntil([&] { return benCall.state().mediaState == CallMediaState::Connected; }, 30s));
        EXPECT_EQ(bensRow(), QStringLiteral("joined"));
        EXPECT_EQ(rowsOf(QStringLiteral("call_media_sessions"), vantery::test::kBobId), 1);
        const RoomPtr room = std::dynamic_pointer_cast<RoomVideoCall>(benCall.videoCall())->room();
        EXPECT_TRUE(processUntil([&] { return room->localParticipant().camera() != nullptr; }, 20s));
        // He chose to join without a microphone, so there is no publication for it at all, not
        // even a muted one.
        EXPECT_FALSE(room->localParticipant().microphone());
        await(benCall.hangUp());
    }
}

TEST(RoomVideoProvider, ABroadcastsFramesFlowWhenAnyLayerEncodedOrRuns) {
    // Both counters are optional, as the statistics may lack either, and the cases need to tell a
    // missing value from a zero.
    auto layer = [](std::optional<qint64> encoded, std::optional<double> fps) {
        OutboundLayerStats l;
        l.framesEncoded = encoded;
        l.framesPerSecond = fps;
        return l;
    };
    // Three answers are possible. Without an entry for the track nothing is known, so nullopt.
    // With an entry, frames flow if any layer has encoded at least one frame or has a rate above
    // zero: one frame without a rate is enough, and so is a rate of 0.5 without a count. Missing
    // counters in an entry that exists count as false, not as unknown.
    struct Case {
        const char *name;
        QList<OutboundLayerStats> layers;
        bool present;
        std::optional<bool> flowing;
    } cases[] = {
        {"no statistics for the track yet", {}, false, std::nullopt},
        {"nothing encoded", {layer(0, 0.0)}, true, false},
        {"no counters", {layer(std::nullopt, std::nullopt)}, true, false},
        {"one frame encoded", {layer(1, std::nullopt)}, true, true},
        {"frames per second only", {layer(std::nullopt, 0.5)}, true, true},
        {"any layer", {layer(0, 0.0), layer(3, 0.0)}, true, true},
    };
    for (const Case &c : cases) {
        // The camera track is in the statistics in every case, with 50 frames at 30 a second. If
        // the function looked at all tracks instead of the named one, the cases that expect false
        // or nullopt would fail.
        RoomStats stats;
        LocalTrackStats other;
        other.trackName = QStringLiteral("camera-1");
        other.layers = {layer(50, 30.0)};
        stats.local.insert(other.trackName, other);
        // Leaves the entry out altogether for the first case, as a track with an empty list of
        // layers would not be the same as a track that is not there.
        if (c.present) {
            LocalTrackStats t;
            t.trackName = QStringLiteral("screen-1");
            t.layers = c.layers;
            stats.local.insert(t.trackName, t);
        }
        EXPECT_EQ(broadcastFramesFlowing(stats, QStringLiteral("screen-1")), c.flowing) << c.name;
    }
}

}  // namespace
}  // namespace vantery::calls
