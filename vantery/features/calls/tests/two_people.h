#pragma once

#include <QtCore/QUuid>

// Two people's apps in one process against the stand-in backend and SFU: each a signed-in
// client, its realtime feed, the call repository and events, the provider over the room with its
// own synthetic engine, and the controllers of its calls.

#include <map>
#include <memory>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/room_video_provider.h"

namespace vantery::calls::test {

using namespace std::chrono_literals;
using vantery::test::await;
using vantery::test::processUntil;

const QString kDm = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000002");

inline std::unique_ptr<rtc::Engine> syntheticEngine(double tone) {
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
    std::shared_ptr<TimerFactory> clock;  // the controllers' timers: the rings wait on them
    NowFn now;
    std::shared_ptr<SupabaseRealtimeFeed> feed;
    std::shared_ptr<SupabaseCallRepository> repo;
    std::shared_ptr<CallEventHub> hub;
    std::unique_ptr<rtc::Engine> engine;
    std::shared_ptr<RoomVideoProvider> video;
    std::shared_ptr<CallSignals> signals = std::make_shared<CallSignals>();
    std::map<QString, std::unique_ptr<CallController>> calls;
    CallDefaults defaults;  // what the controllers join with

    Person(vantery::test::WorldBackend &world, const QString &email, const QString &password, QString user,
           QString device_, double tone, std::shared_ptr<TimerFactory> clock_, NowFn now_,
           std::function<std::unique_ptr<MediaCaptureBackend>(rtc::Engine &)> capture = {})
        : userId(std::move(user)),
          device(std::move(device_)),
          backend(world, email, password),
          clock(std::move(clock_)),
          now(std::move(now_)) {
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
        if (capture) o.capture = [capture, e = engine.get()] { return capture(*e); };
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
            s.now = now;
            s.timers = clock;
            s.ringtone = std::make_shared<SilentRingtone>();
            s.incomingUi = std::make_shared<NoopIncomingCallUi>();
            s.video = video;
            s.permissions = std::make_shared<NoopMediaPermissions>();
            s.callSignals = signals;
            s.userId = [u = userId] { return std::optional<QString>(u); };
            s.installationId = [d = device] { return d; };
            s.defaults = [this] { return defaults; };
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

// The stand-in world with Ada's and Ben's DM, its SFU wired to the broker.
inline void addTheDm(vantery::test::WorldBackend &world, vantery::test::StandInSfu &sfu) {
    world.broker().setMediaService(sfu.url(), sfu.secret());
    world.world().insert(QStringLiteral("conversations"), QJsonObject{{"id", kDm}, {"org_id", vantery::test::kOrgId},
                                                                      {"kind", "dm"}, {"visibility", "private"}});
    for (const QString &u : {vantery::test::kAliceId, vantery::test::kBobId}) {
        world.world().insert(QStringLiteral("conversation_members"),
                             QJsonObject{{"conversation_id", kDm}, {"user_id", u}, {"role", "member"}});
    }
}

// An active remote-control grant of `key` in the call, from the presenter's live media session
// to the controller's, as the grant procedures leave it: the service opens the key's input
// channels to those two sessions only.
inline void grantInputLink(vantery::test::WorldBackend &world, const QString &callId, const QString &presenterId,
                           const QString &controllerId, const QString &key) {
    const auto mediaOf = [&](const QString &user) {
        for (const QJsonObject &m : world.world().rows(QStringLiteral("call_media_sessions"))) {
            if (m.value(QLatin1String("call_session_id")) == callId && m.value(QLatin1String("user_id")) == user &&
                m.value(QLatin1String("ended_at")).isNull())
                return m.value(QLatin1String("id")).toString();
        }
        return QString();
    };
    const QString grant = QUuid::createUuid().toString(QUuid::WithoutBraces);
    world.world().insert(
        QStringLiteral("remote_control_grants"),
        QJsonObject{{"id", grant},
                    {"call_session_id", callId},
                    {"presenter_id", presenterId},
                    {"presenter_media_session_id", mediaOf(presenterId)},
                    {"controller_id", controllerId},
                    {"controller_media_session_id", mediaOf(controllerId)},
                    {"status", "active"},
                    {"expires_at", vantery::test::World::timestampText(world.world().nowMicros() + 3600LL * 1000000)}});
    world.world().insert(QStringLiteral("remote_control_channel_keys"), QJsonObject{{"id", grant}, {"channel_key", key}});
}

}  // namespace vantery::calls::test
