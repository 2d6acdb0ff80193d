// Two call controllers, Ada's and Ben's, against the stand-in backend and SFU: a ring answered
// with media both ways and hung up, a ring declined, a ring left unanswered; and the pieces of
// the provider (token, error mapping).

#include <gtest/gtest.h>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/features/calls/media/media_errors.h"
#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/transport/sfu_session.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/errors/app_exception.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using vantery::test::await;
using vantery::test::processUntil;

const QString kDm = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000002");

std::unique_ptr<rtc::Engine> syntheticEngine(double tone) {
    rtc::EngineOptions o;
    o.audio = rtc::EngineOptions::Audio::Synthetic;
    o.synthCapture = rtc::testing::sineInput(tone);
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    return rtc::createEngine(o);
}

class SilentRingtone final : public Ringtone {
public:
    QCoro::Task<void> start(QString) override { co_return; }
    QCoro::Task<void> stop(QString) override { co_return; }
    QCoro::Task<void> prepare() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

// One person's app: a signed-in client, its realtime feed, the call repository and events, the
// provider over the room with its own engine, and the controllers of its calls.
struct Person {
    QString userId;
    QString device;
    vantery::test::WorldClient backend;
    std::shared_ptr<vantery::test::FakeTime> clock;  // the controllers' timers: the rings wait on them
    std::shared_ptr<SupabaseRealtimeFeed> feed;
    std::shared_ptr<SupabaseCallRepository> repo;
    std::shared_ptr<CallEventHub> hub;
    std::unique_ptr<rtc::Engine> engine;
    std::shared_ptr<RoomVideoProvider> video;
    std::shared_ptr<CallSignals> signals = std::make_shared<CallSignals>();
    std::map<QString, std::unique_ptr<CallController>> calls;

    Person(vantery::test::WorldBackend &world, const QString &email, const QString &password, QString user,
           QString device_, double tone, std::shared_ptr<vantery::test::FakeTime> clock_)
        : userId(std::move(user)), device(std::move(device_)), backend(world, email, password), clock(std::move(clock_)) {
        feed = std::make_shared<SupabaseRealtimeFeed>(backend.client->realtime(), systemTimerFactory());
        SupabaseClient *c = backend.client.get();
        repo = std::make_shared<SupabaseCallRepository>([c] { return c; }, feed);
        hub = CallEventHub::create(repo);
        engine = syntheticEngine(tone);
        RoomVideoProviderOptions o;
        o.client = [c] { return c; };
        o.anonKey = world.anonKey();
        o.now = [] { return QDateTime::currentDateTimeUtc(); };
        o.installationId = [d = device] { return d; };
        o.engine = [e = engine.get()]() -> rtc::Engine & { return *e; };
        o.timers = systemTimerFactory();
        auto repo_ = repo;
        auto hub_ = hub;
        o.presence = [repo_, hub_](const VideoJoinRequest &r) {
            return std::make_shared<CallMediaPresence>(r.callId, r.participantId(), hub_,
                                                       [] { return QDateTime::currentDateTimeUtc(); }, repo_,
                                                       systemTimerFactory(), &SupabaseCallSignaling::isValidState);
        };
        video = std::make_shared<RoomVideoProvider>(o);
    }
    ~Person() {
        calls.clear();
        await(video->dispose());
        // The SFU's last answers (track closes) land while the engine is still there.
        processUntil([] { return false; }, 1500ms);
    }
    CallController &call(const QString &id) {
        auto &slot = calls[id];
        if (!slot) {
            CallServices s;
            s.repository = repo;
            s.events = hub;
            s.now = clock->nowFn();
            s.timers = clock;
            s.ringtone = std::make_shared<SilentRingtone>();
            s.incomingUi = std::make_shared<NoopIncomingCallUi>();
            s.video = video;
            s.permissions = std::make_shared<NoopMediaPermissions>();
            s.callSignals = signals;
            s.userId = [u = userId] { return std::optional<QString>(u); };
            s.installationId = [d = device] { return d; };
            s.defaults = [] { return CallDefaults{}; };
            slot = std::make_unique<CallController>(id, s);
            slot->start();
        }
        return *slot;
    }
    // The other person's remote publication of `source` in the joined call.
    RemoteTrackPublicationPtr remote(CallController &c, TrackSource source) {
        auto call = std::dynamic_pointer_cast<RoomVideoCall>(c.videoCall());
        if (!call) return nullptr;
        for (const RemoteParticipantPtr &p : call->room()->participants()) {
            if (auto pub = p->first(source)) return pub;
        }
        return nullptr;
    }
};

QString outcomeText(const CallController &c) {
    return c.state().outcome ? outcomeLabel(englishL10n(), *c.state().outcome) : QStringLiteral("<none>");
}

TEST(TwoCallControllers, ARingIsAnsweredWithMediaBothWaysThenDeclinedThenLeftUnanswered) {
    qputenv("VANTERY_TEST_CAMERA", "pattern");
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    world.broker().setMediaService(sfu.url(), sfu.secret());
    world.world().insert(QStringLiteral("conversations"), QJsonObject{{"id", kDm}, {"org_id", vantery::test::kOrgId},
                                                                      {"kind", "dm"}, {"visibility", "private"}});
    for (const QString &u : {vantery::test::kAliceId, vantery::test::kBobId}) {
        world.world().insert(QStringLiteral("conversation_members"),
                             QJsonObject{{"conversation_id", kDm}, {"user_id", u}, {"role", "member"}});
    }
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock);
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock);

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
