// The call procedures against the stand-in: their parameter sets and fallbacks, its rules,
// the media sessions' column fallback and the call topic's privacy.

#include "vantery/features/calls/data/call_repository.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/domain/live_calls.h"

namespace vantery::calls {
namespace {

using test::await;
using test::kAliceId;
using test::kBobId;
using test::kOrgId;

const QString kDm = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");
const QString kDevice = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");

struct Member {
    test::WorldClient backend;
    std::shared_ptr<SupabaseRealtimeFeed> feed;
    std::shared_ptr<SupabaseCallRepository> repo;
    Member(test::WorldBackend &world, const QString &email, const QString &password)
        : backend(world, email, password) {
        feed = std::make_shared<SupabaseRealtimeFeed>(backend.client->realtime(), backend.time);
        SupabaseClient *c = backend.client.get();
        repo = std::make_shared<SupabaseCallRepository>([c] { return c; }, feed);
    }
};

struct CallWorld : ::testing::Test {
    test::WorldBackend backend{test::orgWorldSeed()};
    void SetUp() override {
        test::World &w = backend.world();
        w.insert(QStringLiteral("conversations"),
                 QJsonObject{{"id", kDm}, {"org_id", kOrgId}, {"kind", "dm"}, {"visibility", "private"}});
        for (const QString &u : {kAliceId, kBobId}) {
            w.insert(QStringLiteral("conversation_members"),
                     QJsonObject{{"conversation_id", kDm}, {"user_id", u}, {"role", "member"}});
        }
    }
    QList<QJsonObject> rpcBodies(const QString &name) {
        QList<QJsonObject> out;
        for (const auto &r : backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/") + name)) {
            out.append(r.json());
        }
        return out;
    }
    // The bodies of the conversation notices the service left for a call.
    QStringList notices(const QString &callId) {
        QStringList out;
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages"))) {
            if (m.value("call_session_id").toString() == callId && m.value("kind").toString() == "call") {
                EXPECT_EQ(m.value("conversation_id").toString(), kDm);
                out << m.value("body").toString();
            }
        }
        return out;
    }
    std::optional<QString> codeOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const AppException &e) {
            return e.code().value_or(QStringLiteral("<none>"));
        }
        return std::nullopt;
    }
};

TEST_F(CallWorld, ARingIsStartedAnsweredAndLeftByTheRules) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    EXPECT_TRUE(ada.repo->wasPlacedHere(id));
    EXPECT_FALSE(ben.repo->wasPlacedHere(id));
    auto seen = await(ben.repo->fetchCall(id));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->session.status, CallStatus::Ringing);
    EXPECT_EQ(seen->participant(kBobId)->state, CallParticipantState::Ringing);
    EXPECT_EQ(await(ben.repo->fetchRingingCallIds(kBobId)), QStringList{id});

    await(ben.repo->joinCall(id, kDevice));
    seen = await(ada.repo->fetchCall(id));
    EXPECT_EQ(seen->session.status, CallStatus::Active);
    EXPECT_TRUE(seen->session.answeredAt);
    EXPECT_TRUE(await(ben.repo->heartbeat(id, kDevice)));

    await(ada.repo->leaveCall(id, kDevice));
    seen = await(ben.repo->fetchCall(id));
    EXPECT_EQ(seen->session.status, CallStatus::Ended);
    EXPECT_EQ(seen->session.endReason, CallEndReason::Completed);
    EXPECT_EQ(notices(id), QStringList{QStringLiteral("completed")});
    // Leaving or declining a settled call is no failure; joining it is.
    await(ben.repo->leaveCall(id, kDevice));
    EXPECT_EQ(codeOf([&] { await(ben.repo->joinCall(id, kDevice)); }), QStringLiteral("P0002"));
    EXPECT_EQ(notices(id), QStringList{QStringLiteral("completed")}) << "one notice a call";

    // A ring its caller calls off leaves its notice too.
    const QString cancelled = await(ada.repo->startCall(kDm));
    EXPECT_TRUE(notices(cancelled).isEmpty()) << "nothing while it rings";
    await(ada.repo->leaveCall(cancelled, kDevice));
    EXPECT_EQ(notices(cancelled), QStringList{QStringLiteral("cancelled")});
}

// An app that ended in a call without leaving finds the call among the user's joined ones and
// is taken back into it while it lasts; someone no longer in a live call is refused, and an
// ended call is in nobody's list.
TEST_F(CallWorld, AJoinedParticipantIsTakenBackIntoTheLiveCallAndNoOneElse) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    EXPECT_TRUE(liveCallsOf(await(ada.repo->fetchJoinedCalls(kAliceId)), kAliceId).isEmpty()) << "a ring is none";
    await(ben.repo->joinCall(id, kDevice));
    const QHash<QString, LiveCall> live = liveCallsOf(await(ben.repo->fetchJoinedCalls(kBobId)), kBobId);
    ASSERT_TRUE(live.contains(kDm));
    EXPECT_EQ(live.value(kDm).callId, id);

    await(ben.repo->joinCall(id, kDevice));  // back in after a crash
    auto seen = await(ada.repo->fetchCall(id));
    EXPECT_EQ(seen->session.status, CallStatus::Active);
    EXPECT_EQ(seen->participant(kBobId)->state, CallParticipantState::Joined);

    // A third person of the call who declined, or left, is out of it while the others talk on.
    test::World &w = backend.world();
    const auto row =
        w.findRow(QStringLiteral("call_participants"), QJsonObject{{"call_session_id", id}, {"user_id", kBobId}});
    ASSERT_TRUE(row);
    w.insert(QStringLiteral("call_participants"),
             QJsonObject{{"call_session_id", id},
                         {"user_id", QStringLiteral("33333333-3333-4333-8333-333333333333")},
                         {"state", "joined"},
                         {"joined_at", test::World::timestampText(w.nowMicros())}});
    for (const char *state : {"declined", "left", "missed"}) {
        w.update(QStringLiteral("call_participants"), row->value("id").toString(), QJsonObject{{"state", state}});
        EXPECT_EQ(codeOf([&] { await(ben.repo->joinCall(id, kDevice)); }), QStringLiteral("P0002")) << state;
        EXPECT_TRUE(await(ben.repo->fetchJoinedCalls(kBobId)).isEmpty()) << state;
    }
    w.update(QStringLiteral("call_participants"), row->value("id").toString(), QJsonObject{{"state", "joined"}});
    await(ada.repo->leaveCall(id, kDevice));
    EXPECT_TRUE(liveCallsOf(await(ben.repo->fetchJoinedCalls(kBobId)), kBobId).isEmpty());
    EXPECT_EQ(codeOf([&] { await(ben.repo->joinCall(id, kDevice)); }), QStringLiteral("P0002"));
}

// The service ends a ring nobody answered after 60 s by its own clock: no procedure has to
// touch the call for it to end as missed, with its notice in the DM and the change pushed to
// the call's watchers (the apps may have quit, restarted or lost their timers meanwhile).
TEST_F(CallWorld, ARingNobodyAnswersEndsAsMissedByTheServicesClock) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    qint64 clock = backend.world().nowMicros();
    backend.world().setClock([&clock] { return clock; });
    const QString id = await(ada.repo->startCall(kDm));
    auto watch = ben.repo->watchCall(id);
    bool ready = false;
    int changes = 0;
    watch->listen([&](const FeedEvent &e) {
        ready = ready || std::holds_alternative<FeedReady>(e);
        if (const auto *c = std::get_if<FeedChange>(&e); c && c->change.table == QLatin1String("call_sessions"))
            ++changes;
    });
    ASSERT_TRUE(test::processUntil([&] { return ready; }));
    const auto endReason = [&] {
        return backend.world().row(QStringLiteral("call_sessions"), id)->value(QLatin1String("end_reason"));
    };
    clock += qint64(59) * 1000 * 1000;
    test::settleCalls(backend.world());
    EXPECT_EQ(backend.world().row(QStringLiteral("call_sessions"), id)->value(QLatin1String("status")).toString(),
              QStringLiteral("ringing"));
    clock += qint64(1) * 1000 * 1000;
    ASSERT_TRUE(test::processUntil([&] { return endReason() == QJsonValue(QStringLiteral("missed")); }));
    EXPECT_EQ(notices(id), QStringList{QStringLiteral("missed")});
    EXPECT_TRUE(test::processUntil([&] { return changes > 0; })) << "the watchers were not told";
    const auto seen = await(ben.repo->fetchCall(id));
    EXPECT_EQ(seen->session.endReason, CallEndReason::Missed);
    EXPECT_EQ(seen->participant(kBobId)->state, CallParticipantState::Missed);
}

// How the other side's media ended, as the service's rows tell it: left while heard (its lease
// still ahead), or lapsed once the service stopped hearing it (ended past its lease), in two calls.
TEST_F(CallWorld, TheOtherSidesMediaLapsedOnlyWhenTheServiceStoppedHearingIt) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    qint64 clock = backend.world().nowMicros();
    backend.world().setClock([&clock] { return clock; });
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "left");
        const QString id = await(ada.repo->startCall(kDm));
        await(ben.repo->joinCall(id, kDevice));
        ASSERT_TRUE(test::recordCallMediaSession(backend.world(), kBobId, kDevice, id.toLower(),
                                                 QStringLiteral("sfu-") + (silent ? "2" : "1")));
        clock += qint64(20) * 1000 * 1000;
        EXPECT_TRUE(await(ben.repo->heartbeat(id, kDevice)));
        EXPECT_FALSE(await(ada.repo->mediaLapsed(id, kBobId))) << "his media is live";
        if (silent) {
            await(ada.repo->heartbeat(id, QStringLiteral("ada-device")));
            clock += backend.world().callSilenceMicros;
            test::settleCalls(backend.world());
        } else {
            await(ben.repo->leaveCall(id, kDevice));
        }
        ASSERT_EQ(await(ada.repo->fetchCall(id))->session.status, CallStatus::Ended);
        EXPECT_EQ(await(ada.repo->mediaLapsed(id, kBobId)), silent);
    }
}

TEST_F(CallWorld, TheCalleeDecliningEndsTheRingAndOutsidersAreRefused) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    await(ben.repo->declineCall(id, kDevice));
    const auto seen = await(ada.repo->fetchCall(id));
    EXPECT_EQ(seen->session.status, CallStatus::Ended);
    EXPECT_EQ(seen->session.endReason, CallEndReason::Declined);
    EXPECT_EQ(notices(id), QStringList{QStringLiteral("declined")});

    // Bob is no member of #board: he can neither start nor see its call.
    const auto refused = codeOf([&] { await(ben.repo->startCall(test::kBoardId)); });
    EXPECT_EQ(refused, QStringLiteral("P0002"));
    try {
        await(ben.repo->startCall(test::kBoardId));
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("You can't call in this conversation."));
    }
    EXPECT_FALSE(await(ben.repo->fetchCall(QStringLiteral("00000000-0000-4000-8000-000000000000"))));
}

TEST_F(CallWorld, ADeviceThatIsNoUuidIsLeftOutAndOldBackendsGetTheFallbackSets) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    // A backend whose join_call takes no capture notice.
    backend.rpcs().setParams(QStringLiteral("join_call"), {QStringLiteral("p_call_id"), QStringLiteral("p_device_id")});
    await(ben.repo->joinCall(id, QStringLiteral("not-a-uuid")));
    const auto joins = rpcBodies(QStringLiteral("join_call"));
    ASSERT_EQ(joins.size(), 2);
    EXPECT_EQ(joins[0], (QJsonObject{{"p_call_id", id}, {"p_capture_notice", true}}));
    EXPECT_EQ(joins[1], (QJsonObject{{"p_call_id", id}}));

    // A heartbeat without the capture notice: the first beat goes twice, later ones once.
    backend.rpcs().setParams(QStringLiteral("call_heartbeat"),
                             {QStringLiteral("p_call_id"), QStringLiteral("p_device_id")});
    EXPECT_TRUE(await(ben.repo->heartbeat(id, kDevice)));
    EXPECT_TRUE(await(ben.repo->heartbeat(id, kDevice)));
    const auto beats = rpcBodies(QStringLiteral("call_heartbeat"));
    ASSERT_EQ(beats.size(), 3);
    EXPECT_TRUE(beats[0].contains(QStringLiteral("p_capture_notice")));
    EXPECT_FALSE(beats[1].contains(QStringLiteral("p_capture_notice")));
    EXPECT_FALSE(beats[2].contains(QStringLiteral("p_capture_notice")));

    // No heartbeat at all.
    backend.rpcs().remove(QStringLiteral("call_heartbeat"));
    EXPECT_THROW(await(ben.repo->heartbeat(id, kDevice)), CallHeartbeatUnsupported);

    await(ben.repo->leaveCall(id, QStringLiteral("not-a-uuid")));
    EXPECT_EQ(rpcBodies(QStringLiteral("leave_call")).last(), (QJsonObject{{"p_call_id", id}}));
}

TEST_F(CallWorld, MediaSessionsAreReadWithoutTheNewestColumnOnOlderBackends) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    test::recordCallMediaSession(backend.world(), kAliceId, kDevice, id.toLower(), QStringLiteral("sfu-1"));
    backend.faults().add("GET", QStringLiteral("/rest/v1/call_media_sessions"),
                         test::Fault::sqlState(QStringLiteral("42703")).whenQueryHas(QStringLiteral("remote_control_host")));
    const auto sessions = await(ada.repo->fetchMediaSessions(id));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].sfuSessionId, QStringLiteral("sfu-1"));
    EXPECT_EQ(sessions[0].deviceId, kDevice);
    EXPECT_FALSE(sessions[0].remoteControlHost);
}

TEST_F(CallWorld, MediaSessionRowsAndTheCallTopicBelongToTheCallsOwnPeople) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    const QString id = await(ada.repo->startCall(kDm));
    // Media rows are the broker's record of the sessions it opened: neither Bob's row written by
    // Alice nor one of her own naming a session of anyone's is taken.
    const QJsonObject forged{{"call_session_id", id}, {"user_id", kBobId}, {"device_id", kDevice},
                             {"sfu_session_id", "sfu-x"}};
    EXPECT_ANY_THROW(await(ada.backend.client->from(QStringLiteral("call_media_sessions")).insert(forged).execute()));
    QJsonObject own = forged;
    own.insert(QStringLiteral("user_id"), kAliceId);
    EXPECT_ANY_THROW(await(ada.backend.client->from(QStringLiteral("call_media_sessions")).insert(own).execute()));
    // The call itself changes only through its procedures.
    try {
        await(ada.backend.client->from(QStringLiteral("call_sessions"))
                  .update(QJsonObject{{"status", "ended"}})
                  .eq(QStringLiteral("id"), id)
                  .execute());
    } catch (...) {
    }
    EXPECT_EQ(await(ada.repo->fetchCall(id))->session.status, CallStatus::Ringing);
}

TEST_F(CallWorld, TheCallTopicIsItsParticipantsOnlyAndStampsWhoSentWhat) {
    Member ada(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    Member ben(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    // A meeting in #board, where Bob is no member: its topic is closed to him.
    const QString board = await(ada.repo->startCall(test::kBoardId));
    auto outsider = ben.repo->watchCall(board);
    bool refused = false;
    outsider->listen([&](const FeedEvent &e) { refused = refused || std::holds_alternative<FeedFailed>(e); });
    EXPECT_TRUE(test::processUntil([&] { return refused; }));

    // In their DM call both hear each other, with the sender stamped by the topic.
    const QString id = await(ada.repo->startCall(kDm));
    auto adaEvents = ada.repo->watchCall(id);
    auto benEvents = ben.repo->watchCall(id);
    QList<QJsonObject> heard, present;
    bool adaReady = false, benReady = false;
    adaEvents->listen([&](const FeedEvent &e) { adaReady = adaReady || std::holds_alternative<FeedReady>(e); });
    benEvents->listen([&](const FeedEvent &e) {
        benReady = benReady || std::holds_alternative<FeedReady>(e);
        if (const auto *b = std::get_if<FeedBroadcast>(&e)) heard.append(b->payload);
        if (const auto *p = std::get_if<FeedPresence>(&e)) present = p->presences;
    });
    ASSERT_TRUE(test::processUntil([&] { return adaReady && benReady; }));
    // Ada claims to be Bob: the topic says it was Ada.
    await(ada.repo->broadcastMedia(id, QStringLiteral("media_state"),
                                   QJsonObject{{"participantId", kBobId + QStringLiteral(":x")}, {"sessionId", "s"}}));
    await(ada.repo->trackMedia(id, QJsonObject{{"participantId", kBobId + QStringLiteral(":x")}, {"sessionId", "s"}}));
    ASSERT_TRUE(test::processUntil([&] { return !heard.isEmpty() && !present.isEmpty(); }));
    EXPECT_EQ(heard.first().value(QStringLiteral("sender_id")).toString(), kAliceId);
    EXPECT_EQ(present.first().value(QStringLiteral("sender_id")).toString(), kAliceId);
    Q_UNUSED(kOrgId);
}

}  // namespace
}  // namespace vantery::calls
