// The stand-in's remote-control procedures refuse what the service refuses: only the viewer's
// own live media session asks, only a presenter that announced it can host is asked, only the
// presenter answers its own pending row, a channel key reaches only the grant's two parties,
// and a denied viewer waits before asking again.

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
const QString kCall = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");

// googletest builds a fresh fixture for each test, so grants, announcements and waiting periods
// never leak from one test into another. The helpers reduce a procedure call to a code that can be
// compared, which lets a refusal be asserted as plainly as a success.
class StandInRemoteControl : public ::testing::Test {
protected:
    // Declared ahead of the clients because members are built in order and destroyed in reverse:
    // each client is constructed with this backend and is gone before it.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    test::WorldClient carol{backend, QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1")};
    QString aliceSession, bobSession, carolSession;

    // Rows go straight into the world, not through a client, so no write rule applies to them.
    // Afterwards three members are joined to one active call and none of them has announced that
    // they can host.
    void SetUp() override {
        test::World &w = backend.world();
        // Carol is let into the call too: a third member of it.
        w.insert(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("user_id"), kCarolId},
                             {QStringLiteral("org_id"), kOrgId}});
        w.insert(QStringLiteral("call_sessions"),
                 QJsonObject{{QStringLiteral("id"), kCall}, {QStringLiteral("org_id"), kOrgId},
                             {QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("status"), QStringLiteral("active")},
                             {QStringLiteral("started_by"), kAliceId}});
        // Ten minutes on the world's own clock, in microseconds (600 * 1000 * 1000), so the media
        // sessions are still unexpired while a test runs.
        const QString later = test::World::timestampText(w.nowMicros() + 600LL * 1000 * 1000);
        // Adds the participant and their media session and returns the id the world gave the
        // session, as none is passed in. The device id is built from the sfu name: "sfu-a" gives
        // "device-sfu-a", which the last test expects to read back.
        const auto join = [&](const QString &user, const QString &sfu) {
            w.insert(QStringLiteral("call_participants"),
                     QJsonObject{{QStringLiteral("call_session_id"), kCall}, {QStringLiteral("user_id"), user},
                                 {QStringLiteral("state"), QStringLiteral("joined")}});
            return w.insert(QStringLiteral("call_media_sessions"),
                            QJsonObject{{QStringLiteral("call_session_id"), kCall}, {QStringLiteral("user_id"), user},
                                        {QStringLiteral("device_id"), QStringLiteral("device-") + sfu},
                                        {QStringLiteral("sfu_session_id"), sfu}, {QStringLiteral("expires_at"), later},
                                        {QStringLiteral("ended_at"), QJsonValue::Null},
                                        {QStringLiteral("remote_control_host"), QJsonValue::Null}})
                .value(QLatin1String("id"))
                .toString();
        };
        aliceSession = join(kAliceId, QStringLiteral("sfu-a"));
        bobSession = join(kBobId, QStringLiteral("sfu-b"));
        carolSession = join(kCarolId, QStringLiteral("sfu-c"));
    }

    // "ok" and the answer, or the refusal's SQLSTATE.
    std::pair<QString, QJsonValue> rpc(test::WorldClient &who, const char *name, QJsonObject params) {
        // A refusal leaves await() as an exception. It becomes the first half of the pair here, so
        // that a test can compare it like any other value.
        try {
            return {QStringLiteral("ok"), test::await(who.client->rpc(QLatin1String(name), params))};
        } catch (const PostgrestException &e) {
            // A refusal without a code turns into "?", which equals neither "ok" nor a SQLSTATE,
            // so it fails whichever comparison it meets.
            return {e.code.value_or(QStringLiteral("?")), {}};
        }
    }
    QString code(test::WorldClient &who, const char *name, QJsonObject params) { return rpc(who, name, params).first; }
    // Note the argument order: the asker's own session first, then the presenter's. The procedure
    // answers with an array whose first row holds the grant id and the channel key. EXPECT is used
    // since ASSERT cannot stand in a function that returns a value, so after a refusal the test
    // goes on with an empty object.
    QJsonObject request(test::WorldClient &who, const QString &mine, const QString &theirs) {
        auto [c, answer] = rpc(who, "remote_control_request",
                               {{QStringLiteral("p_presenter_media_session_id"), theirs},
                                {QStringLiteral("p_controller_media_session_id"), mine}});
        EXPECT_EQ(c, QStringLiteral("ok"));
        return answer.toArray().first().toObject();
    }
    // A JSON null as platform withdraws the announcement. The ASSERT leaves this helper alone and
    // not the calling test, which carries on after a failure.
    void host(test::WorldClient &who, const QString &session, QJsonValue platform = QStringLiteral("linux")) {
        ASSERT_EQ(code(who, "remote_control_set_host",
                       {{QStringLiteral("p_media_session_id"), session}, {QStringLiteral("p_platform"), platform}}),
                  QStringLiteral("ok"));
    }
    // Reads the stored row past all read policies. The result is dereferenced unchecked, so the id
    // must be that of an existing grant.
    QJsonObject grant(const QString &id) { return *backend.world().row(QStringLiteral("remote_control_grants"), id); }
};

TEST_F(StandInRemoteControl, OnlyAHostThatSaidSoIsAskedAndOnlyFromOnesOwnSession) {
    // Bob's and Carol's calls share these parameters, so a different answer comes from who asks or
    // from what has happened before, not from what is asked.
    const QJsonObject ask{{QStringLiteral("p_presenter_media_session_id"), aliceSession},
                          {QStringLiteral("p_controller_media_session_id"), bobSession}};
    EXPECT_EQ(code(bob, "remote_control_request", ask), QStringLiteral("55000"));  // not announced yet
    // The session is Alice's own, which leaves the platform name as the reason for 22023. In the
    // next call the platform is an accepted one, which leaves the ownership of the session as the
    // reason for 42501.
    EXPECT_EQ(code(alice, "remote_control_set_host",
                   {{QStringLiteral("p_media_session_id"), aliceSession}, {QStringLiteral("p_platform"), QStringLiteral("windows")}}),
              QStringLiteral("22023"));
    EXPECT_EQ(code(bob, "remote_control_set_host",
                   {{QStringLiteral("p_media_session_id"), aliceSession}, {QStringLiteral("p_platform"), QStringLiteral("linux")}}),
              QStringLiteral("42501"));  // someone else's session
    host(alice, aliceSession);
    // Carol claims Bob's session as her own.
    EXPECT_EQ(code(carol, "remote_control_request", ask), QStringLiteral("42501"));
    EXPECT_EQ(code(alice, "remote_control_request",
                   {{QStringLiteral("p_presenter_media_session_id"), aliceSession},
                    {QStringLiteral("p_controller_media_session_id"), aliceSession}}),
              QStringLiteral("22023"));  // nobody controls themselves
    // Succeeds with the very ids refused above; what changed in between is Alice's announcement.
    // The repeat below gets 55000 again, this time because the first request is still open.
    const QJsonObject answer = request(bob, bobSession, aliceSession);
    EXPECT_EQ(answer.value(QLatin1String("channel_key")).toString().size(), 32);
    EXPECT_EQ(code(bob, "remote_control_request", ask), QStringLiteral("55000"));  // one open request at a time
}

// Follows one grant through its whole life, from pending to active to ended. The order of the
// calls matters, since several codes depend on the state the earlier calls left.
TEST_F(StandInRemoteControl, OnlyThePresenterAnswersAndTheKeyReachesOnlyTheTwo) {
    host(alice, aliceSession);
    const QJsonObject asked = request(bob, bobSession, aliceSession);
    const QString id = asked.value(QLatin1String("grant_id")).toString();
    // Keeps the other parameters fixed, so that the calls below differ in the caller and the
    // minutes alone.
    const auto grantWith = [&](QJsonValue minutes) {
        return QJsonObject{{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_minutes"), minutes},
                           {QStringLiteral("p_allow_keyboard"), true}, {QStringLiteral("p_surface_kind"), QStringLiteral("window")}};
    };
    // Bob is a party to the grant and is told he may not answer it (42501). Carol is not, and gets
    // the answer for a grant that does not exist (P0002), which does not tell her that there is
    // one.
    EXPECT_EQ(code(bob, "remote_control_grant", grantWith(15)), QStringLiteral("42501"));
    EXPECT_EQ(code(carol, "remote_control_grant", grantWith(15)), QStringLiteral("P0002"));
    EXPECT_EQ(code(carol, "remote_control_deny", {{QStringLiteral("p_grant_id"), id}}), QStringLiteral("P0002"));
    // 0 and 61 minutes are refused and 15 is taken. The refusals must leave the row pending, or
    // the grant that follows would fail as answered already.
    EXPECT_EQ(code(alice, "remote_control_grant", grantWith(0)), QStringLiteral("22023"));
    EXPECT_EQ(code(alice, "remote_control_grant", grantWith(61)), QStringLiteral("22023"));
    auto [c, granted] = rpc(alice, "remote_control_grant", grantWith(15));
    ASSERT_EQ(c, QStringLiteral("ok"));
    // Both sides have to end up with the same key: Bob got his with the request, Alice gets hers
    // with the grant.
    EXPECT_EQ(granted.toArray().first().toObject().value(QLatin1String("channel_key")), asked.value(QLatin1String("channel_key")));
    EXPECT_EQ(grant(id).value(QLatin1String("status")).toString(), QStringLiteral("active"));
    // The rows are the call's to read; their keys are nobody's.
    const QJsonValue rows = test::await(bob.client->from(QStringLiteral("remote_control_grants")).select().execute());
    // ASSERT, because the next line reads the first row.
    ASSERT_EQ(rows.toArray().size(), 1);
    EXPECT_FALSE(rows.toArray().first().toObject().contains(QLatin1String("channel_key")));
    // Alice holds this key herself and still reads no row of the table; the answer is an empty
    // list, not an error.
    const QJsonValue keys = test::await(alice.client->from(QStringLiteral("remote_control_channel_keys")).select().execute());
    EXPECT_TRUE(keys.toArray().isEmpty());
    // Each side ends it only with its own reasons.
    EXPECT_EQ(code(alice, "remote_control_revoke", {{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_reason"), QStringLiteral("viewer_stopped")}}),
              QStringLiteral("22023"));
    EXPECT_EQ(code(bob, "remote_control_stop", {{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_reason"), QStringLiteral("hotkey")}}),
              QStringLiteral("22023"));
    // The reason is one that fits this procedure, so the refusal is about Carol and not about the
    // reason.
    EXPECT_EQ(code(carol, "remote_control_stop", {{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_reason"), QStringLiteral("viewer_stopped")}}),
              QStringLiteral("P0002"));
    // Succeeds only if the three refused endings above left the grant active.
    EXPECT_EQ(code(alice, "remote_control_started", {{QStringLiteral("p_grant_id"), id}}), QStringLiteral("ok"));
    EXPECT_EQ(code(alice, "remote_control_revoke", {{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_reason"), QStringLiteral("hotkey")}}),
              QStringLiteral("ok"));
    EXPECT_EQ(grant(id).value(QLatin1String("end_reason")).toString(), QStringLiteral("hotkey"));
    // 15 minutes was accepted earlier, so 55000 here speaks of the grant's state and not of its
    // parameters.
    EXPECT_EQ(code(alice, "remote_control_grant", grantWith(15)), QStringLiteral("55000"));  // answered already
}

TEST_F(StandInRemoteControl, ADeniedViewerWaitsBeforeAskingAgain) {
    host(alice, aliceSession);
    const QString id = request(bob, bobSession, aliceSession).value(QLatin1String("grant_id")).toString();
    EXPECT_EQ(code(alice, "remote_control_deny", {{QStringLiteral("p_grant_id"), id}}), QStringLiteral("ok"));
    EXPECT_EQ(grant(id).value(QLatin1String("end_reason")).toString(), QStringLiteral("denied"));
    // 53400 is the waiting period, distinct from the 55000 of a request that is still open: Bob's
    // was closed by the denial.
    EXPECT_EQ(code(bob, "remote_control_request",
                   {{QStringLiteral("p_presenter_media_session_id"), aliceSession},
                    {QStringLiteral("p_controller_media_session_id"), bobSession}}),
              QStringLiteral("53400"));
    // Carol may ask meanwhile; the host going away ends her request.
    const QString hers = request(carol, carolSession, aliceSession).value(QLatin1String("grant_id")).toString();
    // Carol's request is still unanswered at this point. Withdrawing the announcement closes it
    // with a reason of its own, not as denied.
    host(alice, aliceSession, QJsonValue::Null);
    EXPECT_EQ(grant(hers).value(QLatin1String("end_reason")).toString(), QStringLiteral("share_ended"));
}

// Alice signed in on a second computer: she reads her active grants as presenter from there
// and stops one; the viewer cannot revoke, and nobody outside the call reads them.
TEST_F(StandInRemoteControl, ThePresenterEndsHerGrantFromAnotherDeviceAndOnlyTheCallReadsIt) {
    host(alice, aliceSession);
    const QString id = request(bob, bobSession, aliceSession).value(QLatin1String("grant_id")).toString();
    ASSERT_EQ(code(alice, "remote_control_grant",
                   {{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_minutes"), 15},
                    {QStringLiteral("p_allow_keyboard"), true}, {QStringLiteral("p_surface_kind"), QStringLiteral("window")}}),
              QStringLiteral("ok"));
    // The same account on a second client that has no media session in the call, so what it may
    // read and stop rests on the user and not on the device.
    test::WorldClient laptop{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient gina{backend, QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1")};
    // Goes through the table endpoint, where the read policy applies, unlike grant(), which reads
    // the world directly.
    const auto activeOfAlice = [&](test::WorldClient &who) {
        return test::await(who.client->from(QStringLiteral("remote_control_grants"))
                               .select(QStringLiteral("id,presenter_device_id"))
                               .eq(QStringLiteral("presenter_id"), kAliceId)
                               .eq(QStringLiteral("status"), QStringLiteral("active"))
                               .execute())
            .toArray();
    };
    const QJsonArray mine = activeOfAlice(laptop);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first().toObject().value(QLatin1String("presenter_device_id")).toString(), QStringLiteral("device-sfu-a"));
    EXPECT_TRUE(activeOfAlice(gina).isEmpty()) << "outside the call";
    // One set of parameters for Bob, Gina and the laptop: the three answers differ by caller
    // alone.
    const QJsonObject stop{{QStringLiteral("p_grant_id"), id}, {QStringLiteral("p_reason"), QStringLiteral("presenter_stopped")}};
    EXPECT_EQ(code(bob, "remote_control_revoke", stop), QStringLiteral("42501"));
    EXPECT_EQ(code(gina, "remote_control_revoke", stop), QStringLiteral("P0002"));
    // Checked before the laptop's call, to show that neither refusal had ended the grant.
    EXPECT_EQ(grant(id).value(QLatin1String("status")).toString(), QStringLiteral("active"));
    EXPECT_EQ(code(laptop, "remote_control_revoke", stop), QStringLiteral("ok"));
    EXPECT_EQ(grant(id).value(QLatin1String("end_reason")).toString(), QStringLiteral("presenter_stopped"));
    // The row records the user who revoked, which is the same for both of Alice's devices.
    EXPECT_EQ(grant(id).value(QLatin1String("revoked_by")).toString(), kAliceId);
    EXPECT_TRUE(activeOfAlice(laptop).isEmpty());
}

}  // namespace
}  // namespace vantery
