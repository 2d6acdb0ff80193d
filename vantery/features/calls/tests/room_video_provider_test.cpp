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
#include "vantery/features/calls/media/media_errors.h"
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
    const std::pair<ConnectionQuality, VideoConnectionQuality> cases[] = {
        {ConnectionQuality::unknown, VideoConnectionQuality::Unknown}, {ConnectionQuality::lost, VideoConnectionQuality::Lost},
        {ConnectionQuality::poor, VideoConnectionQuality::Poor}, {ConnectionQuality::good, VideoConnectionQuality::Good},
        {ConnectionQuality::excellent, VideoConnectionQuality::Excellent}};
    for (const auto &[room, video] : cases) EXPECT_EQ(videoQualityOf(room), video) << connectionQualityText(room).toStdString();
}

TEST(TwoCallControllers, ARingIsAnsweredWithMediaBothWaysThenDeclinedThenLeftUnanswered) {
    qputenv("VANTERY_TEST_CAMERA", "pattern");
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    test::addTheDm(world, sfu);
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock, clock->nowFn());
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock, clock->nowFn());

    // 1. Ada calls Ben; his rings; he answers; both are in the call with each other's media.
    const QString first = await(ada.repo->startCall(kDm, true));
    CallController &adaCall = ada.call(first);
    ASSERT_TRUE(processUntil([&] { return adaCall.state().phase == CallPhase::OutgoingRinging; }));
    CallController &benCall = ben.call(first);
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::IncomingRinging; }));
    await(benCall.accept());
    ASSERT_TRUE(processUntil([&] {
        return benCall.state().phase == CallPhase::InCall && adaCall.state().phase == CallPhase::InCall;
    }, 10s));
    ASSERT_TRUE(processUntil([&] {
        return adaCall.state().mediaState == CallMediaState::Connected &&
               benCall.state().mediaState == CallMediaState::Connected;
    }, 30s)) << callMediaStateName(adaCall.state().mediaState).toStdString() << " / "
             << callMediaStateName(benCall.state().mediaState).toStdString();
    for (Person *p : {&ada, &ben}) {
        CallController &c = p == &ada ? adaCall : benCall;
        ASSERT_TRUE(processUntil([&] {
            return p->remote(c, TrackSource::camera) && p->remote(c, TrackSource::microphone);
        }, 30s)) << p->userId.toStdString() << " does not see the other's tracks";
        auto video = p->remote(c, TrackSource::camera);
        auto audio = p->remote(c, TrackSource::microphone);
        auto lease = video->retain();
        ASSERT_TRUE(processUntil([&] { return video->track().value().has_value() && audio->track().value().has_value(); },
                                 30s))
            << p->userId.toStdString() << " receives no media";
        auto frames = std::make_shared<std::atomic<int>>(0);
        const auto track = video->track().value()->track;
        const int token = track->addVideoSink([frames](const rtc::VideoFrameView &) { ++*frames; });
        EXPECT_TRUE(processUntil([&] { return *frames > 3; }, 20s)) << p->userId.toStdString() << " gets no frames";
        track->removeSink(token);
        EXPECT_EQ(c.videoCall()->participants().size(), 1);

        // The views the tiles get draw the other's camera and one's own preview; a track that
        // is not there gives none.
        const VideoParticipant other = c.videoCall()->participants().first();
        const VideoParticipant self = c.videoCall()->local();
        ASSERT_TRUE(other.camera && self.camera);
        for (const VideoTrack &t : {*other.camera, *self.camera}) {
            std::unique_ptr<QWidget> view(p->video->videoView(t, true, false, nullptr));
            auto *shown = qobject_cast<ParticipantVideoView *>(view.get());
            ASSERT_TRUE(shown) << t.trackName.toStdString();
            EXPECT_EQ(shown->objectName(), QStringLiteral("video:") + trackKey(t));
            quint64 painted = 0;
            QObject::connect(shown, &ParticipantVideoView::framePainted, [&painted](quint64 n) { painted = n; });
            view->resize(320, 180);
            view->show();
            EXPECT_TRUE(processUntil([&] { return painted > 3; }, 20s)) << t.trackName.toStdString() << " draws no frames";
            EXPECT_EQ(shown->mirrored(), t.participantId == self.participantId);
            EXPECT_FALSE(shown->lastFrame().isNull());
        }
        VideoTrack gone = *other.camera;
        gone.trackName = QStringLiteral("no-such-track");
        EXPECT_EQ(p->video->videoView(gone, true, false, nullptr), nullptr);
    }

    // The remote-input link over the joined rooms: a key that is not one publishes nothing; the
    // text form says the role and whether it is attached, never the key.
    {
        const RoomPtr adaRoom = std::dynamic_pointer_cast<RoomVideoCall>(adaCall.videoCall())->room();
        const RoomPtr benRoom = std::dynamic_pointer_cast<RoomVideoCall>(benCall.videoCall())->room();
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        const auto published = benRoom->data().localChannels().size();
        for (const QString &bad : {key.toUpper(), key.left(31)}) {
            try {
                await(CallInputLink::open(benRoom, bad, CallInputLinkRole::Viewer));
                ADD_FAILURE() << bad.toStdString() << " was taken";
            } catch (const ArgumentError &e) {
                EXPECT_EQ(e.message, QStringLiteral("not a channel key"));
            }
        }
        EXPECT_EQ(benRoom->data().localChannels().size(), published);
        auto viewer = await(CallInputLink::open(benRoom, key, CallInputLinkRole::Viewer));
        EXPECT_EQ(viewer->text(), QStringLiteral("CallInputLink(viewer, attached: false)"));
        auto host = await(CallInputLink::open(adaRoom, key, CallInputLinkRole::Host));
        await(host->attach(ben.userId + u':' + ben.device));
        EXPECT_EQ(host->text(), QStringLiteral("CallInputLink(host, attached: true)"));
        await(host->close());
        await(viewer->close());
    }

    // 2. Ada hangs up: both end, Ada's as her own hang-up, Ben's as the other side's.
    await(adaCall.hangUp());
    ASSERT_TRUE(processUntil([&] { return benCall.state().phase == CallPhase::Ended; }, 10s));
    EXPECT_EQ(outcomeText(adaCall), QStringLiteral("Call ended"));
    EXPECT_EQ(outcomeText(benCall), QStringLiteral("Call ended"));
    ASSERT_TRUE(processUntil([&] { return !adaCall.videoCall() && !benCall.videoCall(); }, 10s));

    // 3. A second ring, declined by Ben.
    const QString second = await(ada.repo->startCall(kDm, true));
    ASSERT_NE(second, first);
    CallController &adaSecond = ada.call(second);
    CallController &benSecond = ben.call(second);
    ASSERT_TRUE(processUntil([&] { return benSecond.state().phase == CallPhase::IncomingRinging; }));
    await(benSecond.decline());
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
    clock->advance(60s);
    EXPECT_EQ(outcomeText(adaThird), QStringLiteral("No answer"));
    EXPECT_EQ(outcomeText(benThird), QStringLiteral("Missed call"));
}

TEST(RoomVideoProvider, TheTokenIsRefreshedOnlyWhenItRunsOutWithinAMinute) {
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::WorldClient ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const qint64 expiry = *ada.client->auth().currentSession()->expiresAt;
    const auto refreshes = [&] {
        return world.transport().requestsTo("POST", QStringLiteral("/auth/v1/token")).size();
    };
    const qsizetype before = refreshes();
    const QString early =
        await(freshAccessToken(ada.client.get(), [&] { return QDateTime::fromSecsSinceEpoch(expiry - 300, Qt::UTC); }));
    EXPECT_EQ(refreshes(), before);
    const QString late =
        await(freshAccessToken(ada.client.get(), [&] { return QDateTime::fromSecsSinceEpoch(expiry - 30, Qt::UTC); }));
    EXPECT_EQ(refreshes(), before + 1);
    EXPECT_FALSE(late.isEmpty());
    EXPECT_THROW(await(freshAccessToken(nullptr, {})), VideoException);
}

TEST(RoomVideoProvider, EngineFailuresMapToTheirKinds) {
    const auto kind = [](std::exception_ptr e) { return videoExceptionFrom(e).kind(); };
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerResponseException(QStringLiteral("sessions/new"), 503))),
              VideoErrorKind::Network);
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerResponseException(QStringLiteral("sessions/new"), 404))),
              VideoErrorKind::Other);
    EXPECT_EQ(kind(std::make_exception_ptr(BrokerForbiddenException(QStringLiteral("sessions/new"), 403))),
              VideoErrorKind::NotAllowed);
    EXPECT_EQ(kind(std::make_exception_ptr(SessionGoneException(QStringLiteral("tracks/new"), 410))),
              VideoErrorKind::Network);
    SfuSessionFailure negotiation;
    negotiation.peerFailure = PeerConnectionFailureKind::negotiationTimeout;
    EXPECT_EQ(kind(std::make_exception_ptr(SfuSessionFailedException(negotiation))), VideoErrorKind::Other);
    EXPECT_EQ(kind(std::make_exception_ptr(SfuSessionFailedException(SfuSessionFailure{}))), VideoErrorKind::Network);
    EXPECT_EQ(kind(std::make_exception_ptr(MediaPermissionDeniedException(QStringLiteral("no")))),
              VideoErrorKind::PermissionDenied);
    EXPECT_EQ(kind(std::make_exception_ptr(std::runtime_error("x"))), VideoErrorKind::Other);
    const VideoException v(VideoErrorKind::Cancelled);
    EXPECT_EQ(kind(std::make_exception_ptr(v)), VideoErrorKind::Cancelled);
}

}  // namespace
}  // namespace vantery::calls
