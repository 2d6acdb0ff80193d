// The stand-in's capture procedures refuse what the service refuses: a start by anyone but a
// joined member with a live session of their own agent, a stop by anyone but the inviter, an
// owner or an admin, the switch by anyone but owners and admins, reads by anyone outside the
// call, and any change without the second factor from a member who has one.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/world.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/postgrest_query.h"

namespace vantery {
namespace {

using test::kAliceId;
using test::kBobId;
using test::kGeneralId;
using test::kOrgId;

const QString kCarolId = QStringLiteral("33333333-3333-4333-8333-333333333333");
// Gina's client signs in by e-mail while the rows SetUp writes for her carry this id, so both have
// to name the same account; otherwise her membership and her place in the call would belong to
// someone else.
const QString kGinaId = QStringLiteral("44444444-4444-4444-8444-444444444444");
const QString kCall = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000009");
const QString kAliceAgent = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000a1");
const QString kBobAgent = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000000b1");
// Alice's three sessions run under the same agent and differ in one property each from the usable
// one: a2 in its client version, a3 in its status. A refusal of a2 or a3 can therefore be put down
// to that property.
const QString kAliceSession = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000a1");
const QString kAliceOldSession = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000a2");
const QString kAliceRevoked = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000a3");
const QString kBobSession = QStringLiteral("ffffffff-ffff-4fff-8fff-0000000000b1");

// GoogleTest builds a new fixture for each test, so a capture, a role change or a switch turned
// off in one test doesn't reach the next, and the request counter starts again at 0.
class StandInCaptures : public ::testing::Test {
protected:
    // The backend has to stay declared before the clients: members are constructed in this order
    // and destroyed in reverse, so it exists before a client is given it and outlives them.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    test::WorldClient carol{backend, QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1")};
    test::WorldClient gina{backend, QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1")};
    // Feeds the request ids that start() makes up: the first is "req-1", then "req-2". Tests that
    // need a known id pass their own, such as "req-once", which can't meet a numbered one.
    int requests = 0;

    // Rows are written straight into the world instead of through the clients' calls, so the setup
    // doesn't depend on the procedures under test. It leaves an active call with three people in
    // it and no capture, since the tests start their own.
    void SetUp() override {
        test::World &w = backend.world();
        // Gina, a guest, is in #general too; the channel has a project.
        w.insert(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("user_id"), kGinaId},
                             {QStringLiteral("org_id"), kOrgId}});
        w.insert(QStringLiteral("projects"),
                 QJsonObject{{QStringLiteral("id"), QStringLiteral("f0000000-0000-4000-8000-00000000e0e0")},
                             {QStringLiteral("org_id"), kOrgId},
                             {QStringLiteral("key"), QStringLiteral("ENG")},
                             {QStringLiteral("channel_id"), kGeneralId}});
        w.insert(QStringLiteral("call_sessions"),
                 QJsonObject{{QStringLiteral("id"), kCall}, {QStringLiteral("org_id"), kOrgId},
                             {QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("mode"), QStringLiteral("meeting")},
                             {QStringLiteral("status"), QStringLiteral("active")}, {QStringLiteral("started_by"), kAliceId}});
        // Carol gets no row here, which is what makes her the outsider in the tests below. Bob is
        // a plain participant and Gina a guest, so a refusal to one of these two is not for want
        // of being in the call.
        for (const QString &user : {kAliceId, kBobId, kGinaId})
            w.insert(QStringLiteral("call_participants"),
                     QJsonObject{{QStringLiteral("call_session_id"), kCall}, {QStringLiteral("user_id"), user},
                                 {QStringLiteral("state"), QStringLiteral("joined")},
                                 {QStringLiteral("joined_at"), test::World::timestampText(w.nowMicros())}});
        // The owner set here is what ties a session to a member: a session names its app, and the
        // app names its owner. For example kAliceSession leads to kAliceAgent and on to Alice, so
        // Bob naming it is answered "session_not_found".
        const auto agent = [&](const QString &id, const QString &owner, const QString &name) {
            w.insert(QStringLiteral("apps"), QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("org_id"), kOrgId},
                                                         {QStringLiteral("kind"), QStringLiteral("agent")},
                                                         {QStringLiteral("mode"), QStringLiteral("personal")},
                                                         {QStringLiteral("owner_user_id"), owner}, {QStringLiteral("name"), name}});
        };
        agent(kAliceAgent, kAliceId, QStringLiteral("Alice's helper"));
        agent(kBobAgent, kBobId, QStringLiteral("Bob's helper"));
        // Status and version are parameters because the start cases turn on them; the label and
        // the empty project list are the same for each session.
        const auto session = [&](const QString &id, const QString &app, const char *status, const char *version) {
            w.insert(QStringLiteral("agent_sessions"),
                     QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("app_id"), app}, {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("status"), QLatin1String(status)}, {QStringLiteral("label"), QStringLiteral("laptop")},
                                 {QStringLiteral("client_version"), QLatin1String(version)}, {QStringLiteral("project_ids"), QJsonArray()}});
        };
        session(kAliceSession, kAliceAgent, "active", "0.14.2");
        session(kAliceOldSession, kAliceAgent, "active", "0.13.9");
        // The version is the one of the usable session, so "session_not_live" can come from the
        // status but not from the client's age.
        session(kAliceRevoked, kAliceAgent, "revoked", "0.14.2");
        session(kBobSession, kBobAgent, "active", "0.14.2");
    }

    // "ok" and the answer, or the refusal's wire name (the SQLSTATE when it has none).
    std::pair<QString, QJsonValue> rpc(test::WorldClient &who, const char *name, QJsonObject params) {
        // Only PostgrestException is turned into a name to compare. Any other exception leaves
        // this helper and fails the test, so a broken connection can't pass for a refusal.
        try {
            return {QStringLiteral("ok"), test::await(who.client->rpc(QLatin1String(name), params))};
        } catch (const PostgrestException &e) {
            // Takes the text before the first colon: "not_in_call: some detail" gives
            // "not_in_call", and a message without a colon is kept whole.
            const QString wire = e.message.section(QLatin1Char(':'), 0, 0).trimmed();
            // P0001 is the SQLSTATE of an exception raised by a PostgreSQL procedure, whose
            // message carries the name. Other errors are told by their code, as the "42501" Carol
            // gets from the switch, and one without a code gives "?". The answer is then a null
            // value, which the callers read as an empty object or array.
            return {e.code == QLatin1String("P0001") ? wire : e.code.value_or(QStringLiteral("?")), {}};
        }
    }
    QString code(test::WorldClient &who, const char *name, QJsonObject params) { return rpc(who, name, params).first; }
    std::pair<QString, QJsonValue> start(test::WorldClient &who, const QString &session, QString requestId = {},
                                         const QString &kind = QStringLiteral("notes")) {
        // Tests for null, not for empty: a default QString is null and gets a made-up id, while
        // QStringLiteral("") is empty but not null and is sent as it stands. With isEmpty() the
        // "no request id" case would send a good id and no longer see "invalid_params".
        if (requestId.isNull()) requestId = QStringLiteral("req-%1").arg(++requests);
        return rpc(who, "start_call_capture", {{QStringLiteral("p_id"), requestId}, {QStringLiteral("p_call"), kCall},
                                               {QStringLiteral("p_kind"), kind}, {QStringLiteral("p_session"), session}});
    }
    QString stop(test::WorldClient &who, const QString &capture) {
        return code(who, "stop_call_capture", {{QStringLiteral("p_capture"), capture}});
    }
    QString setSwitch(test::WorldClient &who, bool on, int *discarded = nullptr) {
        auto [c, answer] = rpc(who, "set_org_notetaker", {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), on}});
        // The fallback of -1 keeps a refusal, or an answer without the count, apart from a real
        // count of 0.
        if (discarded) *discarded = answer.toObject().value(QLatin1String("discarded")).toInt(-1);
        return c;
    }
    // A refusal also comes out as an empty array here, so an empty result alone doesn't show that
    // the caller may read the call. Where the refusal matters, use code() as the check on Carol
    // does.
    QJsonArray state(test::WorldClient &who) {
        return rpc(who, "call_capture_state", {{QStringLiteral("p_call"), kCall}}).second.toArray();
    }
    // Reads the world itself, past what a client is allowed to see, so it shows the stored status
    // whoever acted. The row is dereferenced at once: `id` must be that of an existing capture,
    // which is why tests assert that the start succeeded first.
    QString captureStatus(const QString &id) {
        return backend.world().row(QStringLiteral("call_captures"), id)->value(QLatin1String("status")).toString();
    }
};

TEST_F(StandInCaptures, AStartIsRefusedToAnyoneButAJoinedMemberWithALiveSessionOfTheirOwnAgent) {
    struct Case {
        const char *what;
        test::WorldClient *who;
        QString session;
        QString kind;
        QString requestId;
        const char *refusal;
    };
    // Each case keeps the rest of the request usable where it can, so that the named reason
    // decides. A `{}` request id is null and gets a number from start(); the third case passes an
    // empty one on purpose. "recording" and "video" are refused under different names: one is a
    // known kind that isn't offered, the other no kind at all.
    const QList<Case> cases{
        {"a recording", &alice, kAliceSession, QStringLiteral("recording"), {}, "kind_not_available"},
        {"an unknown kind", &alice, kAliceSession, QStringLiteral("video"), {}, "invalid_kind"},
        {"no request id", &alice, kAliceSession, QStringLiteral("notes"), QStringLiteral(""), "invalid_params"},
        {"someone outside the organisation", &carol, kAliceSession, QStringLiteral("notes"), {}, "call_not_found"},
        {"a guest", &gina, kAliceSession, QStringLiteral("notes"), {}, "guest_not_allowed"},
        {"another member's session", &bob, kAliceSession, QStringLiteral("notes"), {}, "session_not_found"},
        {"a revoked session", &alice, kAliceRevoked, QStringLiteral("notes"), {}, "session_not_live"},
        {"a client older than 0.14.0", &alice, kAliceOldSession, QStringLiteral("notes"), {}, "client_too_old"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(start(*c.who, c.session, c.requestId, c.kind).first, QLatin1String(c.refusal)) << c.what;
    }
    // Left the call: not in it any more.
    test::World &w = backend.world();
    // Looked up by call and user because SetUp gave the row no id of its own, while update() needs
    // one.
    const auto bobRow = w.findRow(QStringLiteral("call_participants"),
                                  QJsonObject{{QStringLiteral("call_session_id"), kCall}, {QStringLiteral("user_id"), kBobId}});
    w.update(QStringLiteral("call_participants"), bobRow->value(QLatin1String("id")).toString(),
             QJsonObject{{QStringLiteral("state"), QStringLiteral("left")}});
    // Bob uses his own active session with a new enough client, so having left the call is the one
    // thing against him.
    EXPECT_EQ(start(bob, kBobSession).first, QStringLiteral("not_in_call"));
    // The organisation's switch off.
    ASSERT_EQ(setSwitch(alice, false), QStringLiteral("ok"));
    EXPECT_EQ(start(alice, kAliceSession).first, QStringLiteral("notetaker_off"));
    // Checked last so that it covers the loop, Bob's attempt and the one with the switch off: none
    // of the refused starts may leave a row behind.
    EXPECT_TRUE(w.rows(QStringLiteral("call_captures")).isEmpty());
}

TEST_F(StandInCaptures, AStartedCaptureIsLiveForTheParticipantsOnlyAndTheSameRequestMakesItOnce) {
    auto [c, started] = start(alice, kAliceSession, QStringLiteral("req-once"));
    ASSERT_EQ(c, QStringLiteral("ok"));
    const QString id = started.toObject().value(QLatin1String("capture_id")).toString();
    EXPECT_TRUE(started.toObject().value(QLatin1String("created")).toBool());
    EXPECT_EQ(started.toObject().value(QLatin1String("agent")).toObject().value(QLatin1String("name")).toString(),
              QStringLiteral("Alice's helper"));
    auto again = start(alice, kAliceSession, QStringLiteral("req-once"));
    EXPECT_EQ(again.second.toObject().value(QLatin1String("capture_id")).toString(), id);
    EXPECT_FALSE(again.second.toObject().value(QLatin1String("created")).toBool());
    // The request id is looked at before the call's running capture: with Alice's id Bob gets a
    // conflict, not her capture, and with a fresh id on the next line he learns that notes are
    // already on.
    EXPECT_EQ(start(bob, kBobSession, QStringLiteral("req-once")).first, QStringLiteral("idempotency_conflict"));
    EXPECT_EQ(start(bob, kBobSession).first, QStringLiteral("notes_already_on"));

    const QJsonArray seen = state(bob);
    ASSERT_EQ(seen.size(), 1);
    const QJsonObject row = seen.first().toObject();
    EXPECT_EQ(row.value(QLatin1String("status")).toString(), QStringLiteral("live"));
    EXPECT_EQ(row.value(QLatin1String("inviter_user_id")).toString(), kAliceId);
    EXPECT_EQ(row.value(QLatin1String("agent_app_id")).toString(), kAliceAgent);
    // Carol is not in the call: no state, no rows, no writes.
    EXPECT_EQ(code(carol, "call_capture_state", {{QStringLiteral("p_call"), kCall}}), QStringLiteral("call_not_found"));
    // A direct read by an outsider is not an error but an empty result, unlike the procedure
    // above, which refuses by name.
    const QJsonValue carolRows = test::await(carol.client->from(QStringLiteral("call_captures")).select(QStringLiteral("id")).execute());
    EXPECT_TRUE(carolRows.toArray().isEmpty());
    const QJsonValue bobRows = test::await(bob.client->from(QStringLiteral("call_captures")).select(QStringLiteral("id")).execute());
    EXPECT_EQ(bobRows.toArray().size(), 1);
    // Written by the procedures only: a participant's own update matches no row.
    const QJsonValue updated = test::await(bob.client->from(QStringLiteral("call_captures"))
                                               .update(QJsonObject{{QStringLiteral("status"), QStringLiteral("done")}})
                                               .eq(QStringLiteral("id"), id)
                                               .execute());
    // The update raises nothing when no row matches, so the empty answer is half the proof; the
    // status read from the world on the next line is the other half.
    EXPECT_TRUE(updated.toArray().isEmpty());
    EXPECT_EQ(captureStatus(id), QStringLiteral("live"));
}

TEST_F(StandInCaptures, OnlyTheInviterAnOwnerOrAnAdminStops) {
    auto [c, started] = start(bob, kBobSession);
    ASSERT_EQ(c, QStringLiteral("ok"));
    const QString bobs = started.toObject().value(QLatin1String("capture_id")).toString();
    // Gina is in the call and is told she may not stop it, while Carol, who is outside, is told
    // that there is no such capture.
    EXPECT_EQ(stop(gina, bobs), QStringLiteral("not_allowed"));
    EXPECT_EQ(stop(carol, bobs), QStringLiteral("capture_not_found"));
    EXPECT_EQ(captureStatus(bobs), QStringLiteral("live"));
    // Alice owns the organisation.
    EXPECT_EQ(stop(alice, bobs), QStringLiteral("ok"));
    EXPECT_EQ(captureStatus(bobs), QStringLiteral("done"));
    // A capture that is done can't be stopped twice: the second stop by the same owner finds
    // nothing live.
    EXPECT_EQ(stop(alice, bobs), QStringLiteral("capture_not_found"));

    // This start can succeed because Bob's capture has ended; while it was live, the call would
    // have answered "notes_already_on".
    auto second = start(alice, kAliceSession);
    const QString alices = second.second.toObject().value(QLatin1String("capture_id")).toString();
    EXPECT_EQ(stop(bob, alices), QStringLiteral("not_allowed"));
    test::World &w = backend.world();
    const auto bobMember = w.findRow(QStringLiteral("org_members"),
                                     QJsonObject{{QStringLiteral("org_id"), kOrgId}, {QStringLiteral("user_id"), kBobId}});
    // Only Bob's role changes between the two stops of Alice's capture, so the refusal before and
    // the "ok" after show that the role decides.
    w.update(QStringLiteral("org_members"), bobMember->value(QLatin1String("id")).toString(),
             QJsonObject{{QStringLiteral("role"), QStringLiteral("admin")}});
    EXPECT_EQ(stop(bob, alices), QStringLiteral("ok"));
    EXPECT_TRUE(state(alice).isEmpty());
}

TEST_F(StandInCaptures, OnlyOwnersAndAdminsTurnTheSwitchAndTurningItOffDiscardsTheNotesOn) {
    auto [c, started] = start(alice, kAliceSession);
    ASSERT_EQ(c, QStringLiteral("ok"));
    const QString id = started.toObject().value(QLatin1String("capture_id")).toString();
    EXPECT_EQ(setSwitch(bob, false), QStringLiteral("not_allowed"));
    EXPECT_EQ(setSwitch(gina, false), QStringLiteral("not_allowed"));
    // Carol's refusal has no wire name, so rpc() gives the SQLSTATE, PostgreSQL's code for
    // insufficient privilege.
    EXPECT_EQ(setSwitch(carol, false), QStringLiteral("42501"));
    // Even the owner can't write the setting directly. An insert that isn't allowed raises an
    // error, where a refused update merely matches no row.
    EXPECT_THROW(test::await(alice.client->from(QStringLiteral("org_capture_settings"))
                                 .insert(QJsonObject{{QStringLiteral("org_id"), kOrgId}, {QStringLiteral("notes_enabled"), false}})
                                 .execute()),
                 PostgrestException);
    EXPECT_EQ(captureStatus(id), QStringLiteral("live"));
    int discarded = -1;
    EXPECT_EQ(setSwitch(alice, false, &discarded), QStringLiteral("ok"));
    // One capture was live, Alice's, and it ends as "discarded" and not as "done", the status a
    // stop gives.
    EXPECT_EQ(discarded, 1);
    EXPECT_EQ(captureStatus(id), QStringLiteral("discarded"));
    // The members read the switch; a guest does not.
    const auto read = [](test::WorldClient &who) {
        return test::await(who.client->from(QStringLiteral("org_capture_settings"))
                               .select(QStringLiteral("notes_enabled"))
                               .eq(QStringLiteral("org_id"), kOrgId)
                               .execute())
            .toArray();
    };
    ASSERT_EQ(read(bob).size(), 1);
    EXPECT_EQ(read(bob).first().toObject().value(QLatin1String("notes_enabled")), QJsonValue(false));
    EXPECT_TRUE(read(gina).isEmpty());
    EXPECT_EQ(setSwitch(alice, true, &discarded), QStringLiteral("ok"));
    // Nothing was live when the switch was turned back on, so the count is 0, and it has
    // overwritten the 1 from before. The discarded capture stays ended and doesn't block the new
    // start below.
    EXPECT_EQ(discarded, 0);
    EXPECT_EQ(start(alice, kAliceSession).first, QStringLiteral("ok"));
}

TEST_F(StandInCaptures, AMemberWithAnAuthenticatorChangesNotesOnlyAfterTheSecondFactor) {
    test::Factor factor;
    factor.id = QStringLiteral("factor-1");
    factor.status = QStringLiteral("verified");
    // The factor is put on the account directly and no code is ever answered for it in this test,
    // so Alice has a second factor but hasn't passed it.
    backend.world().userById(kAliceId)->factors.append(factor);
    EXPECT_EQ(start(alice, kAliceSession).first, QStringLiteral("two_factor_required"));
    EXPECT_EQ(setSwitch(alice, false), QStringLiteral("two_factor_required"));
    // Bob has no factor and can still start. That gives Alice a live capture which she could
    // otherwise stop as owner, so her refusal below is due to the missing second factor.
    auto [c, started] = start(bob, kBobSession);
    ASSERT_EQ(c, QStringLiteral("ok"));
    EXPECT_EQ(stop(alice, started.toObject().value(QLatin1String("capture_id")).toString()), QStringLiteral("two_factor_required"));
    // Reading is not held back by the missing factor, and the one entry also shows that her
    // refused stop left Bob's capture live.
    EXPECT_EQ(state(alice).size(), 1);
}

TEST_F(StandInCaptures, TheCapturesOfACallThatEndsStopWithIt) {
    auto [c, started] = start(alice, kAliceSession);
    ASSERT_EQ(c, QStringLiteral("ok"));
    const QString id = started.toObject().value(QLatin1String("capture_id")).toString();
    // These are the three joined participants from SetUp, so the call is empty after the last of
    // them leaves. Someone added to the call in SetUp has to leave here too, or it won't end.
    for (test::WorldClient *who : {&alice, &bob, &gina}) {
        EXPECT_EQ(code(*who, "leave_call", {{QStringLiteral("p_call_id"), kCall}, {QStringLiteral("p_device_id"), QStringLiteral("d")}}),
                  QStringLiteral("ok"));
    }
    EXPECT_EQ(captureStatus(id), QStringLiteral("done"));
    // No one called stop_call_capture here; the reason tells this ending from a stop by a member,
    // which leaves the same status "done".
    EXPECT_EQ(backend.world().row(QStringLiteral("call_captures"), id)->value(QLatin1String("stop_reason")).toString(),
              QStringLiteral("call_ended"));
}

}  // namespace
}  // namespace vantery
