// The stand-in's session procedures refuse what the service refuses: another member's session
// is unknown, a session that is not running takes no change, a permission is added only at the
// second authentication level, subscriptions stay within the session's projects and limit, and
// a thread of an agent's DM is bound to the session chosen as its target.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kAliceId;
using test::kGeneralId;
using test::kOrgId;

const QString kSessionsAgent = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000002");
const QString kSessionsProject = QStringLiteral("f0000000-0000-4000-8000-000000000001");
// The two sessions differ only in id and label, so a test can revoke or retarget one and still
// have the other as it was.
const QString kLaptop = QStringLiteral("e5000000-0000-4000-8000-000000000001");
const QString kDesk = QStringLiteral("e5000000-0000-4000-8000-000000000002");
const QString kDm = QStringLiteral("d0000000-0000-4000-8000-00000000000a");

class StandInAgentSessions : public ::testing::Test {
protected:
    // Declared before alice because her client is built from it: members are constructed in this
    // order and destroyed in reverse, so the backend outlives the client.
    test::WorldBackend backend{test::orgWorldSeed()};
    // Signs in with the password only, which leaves this client at the first authentication level.
    // The two_factor_required and refused-upload expectations rest on that.
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};

    void SetUp() override {
        test::World &w = backend.world();
        // Rows go straight into the world, past the procedures, so a test starts with running
        // sessions without connecting an agent first.
        w.insert(QStringLiteral("apps"), QJsonObject{{QStringLiteral("id"), kSessionsAgent},
                                                    {QStringLiteral("org_id"), kOrgId},
                                                    {QStringLiteral("name"), QStringLiteral("Alice's helper")},
                                                    {QStringLiteral("kind"), QStringLiteral("agent")},
                                                    {QStringLiteral("mode"), QStringLiteral("personal")},
                                                    {QStringLiteral("owner_user_id"), kAliceId}});
        // The key comes back as project_key in a created subscription. archived_at is an explicit
        // null: the project is in use.
        w.insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), kSessionsProject},
                                                        {QStringLiteral("org_id"), kOrgId},
                                                        {QStringLiteral("channel_id"), kGeneralId},
                                                        {QStringLiteral("key"), QStringLiteral("ENG")},
                                                        {QStringLiteral("name"), QStringLiteral("Engineering")},
                                                        {QStringLiteral("archived_at"), QJsonValue::Null}});
        // Both sessions start active, with two read scopes and one project in reach.
        // projects:write is left out so that asking for it is a growth in permissions, and
        // chat:read is there to be taken away. Neither is the DM target, so the thread test has to
        // choose one.
        for (const QString &id : {kLaptop, kDesk})
            w.insert(QStringLiteral("agent_sessions"),
                     QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("app_id"), kSessionsAgent},
                                 {QStringLiteral("label"), id == kLaptop ? QStringLiteral("laptop") : QStringLiteral("desk")},
                                 {QStringLiteral("status"), QStringLiteral("active")},
                                 {QStringLiteral("online"), true},
                                 {QStringLiteral("is_dm_target"), false},
                                 {QStringLiteral("scopes"), QJsonArray{QStringLiteral("projects:read"), QStringLiteral("chat:read")}},
                                 {QStringLiteral("project_ids"), QJsonArray{kSessionsProject}},
                                 {QStringLiteral("capabilities"), QJsonArray{}}});
        // The DM is tied to the agent by agent_app_id. Alice gets the one membership row added for
        // it; Bob gets none, so its threads are unknown to him.
        w.insert(QStringLiteral("conversations"), QJsonObject{{QStringLiteral("id"), kDm},
                                                             {QStringLiteral("org_id"), kOrgId},
                                                             {QStringLiteral("kind"), QStringLiteral("dm")},
                                                             {QStringLiteral("agent_app_id"), kSessionsAgent}});
        w.insert(QStringLiteral("conversation_members"), QJsonObject{{QStringLiteral("conversation_id"), kDm},
                                                                    {QStringLiteral("org_id"), kOrgId},
                                                                    {QStringLiteral("user_id"), kAliceId},
                                                                    {QStringLiteral("role"), QStringLiteral("member")}});
    }
    // The refusal's code, or "ok".
    static QString outcome(test::WorldClient &who, const QString &rpc, const QJsonObject &params) {
        try {
            test::await(who.client->rpc(rpc, params));
            return QStringLiteral("ok");
        } catch (const PostgrestException &e) {
            // Keeps the text before the first colon, so "session_not_live: text" gives
            // "session_not_live" and a message without a colon stays whole. Other exception types
            // are not caught and so cannot pass for a refusal.
            return e.message.section(QLatin1Char(':'), 0, 0);
        }
    }
    // p_scopes is the whole set the session should end up with, not a change to it: sending
    // projects:read alone to a seeded session takes chat:read away.
    QJsonObject scopes(const QString &session, QStringList wires) {
        return {{QStringLiteral("p_session"), session}, {QStringLiteral("p_scopes"), QJsonArray::fromStringList(wires)}};
    }
};

TEST_F(StandInAgentSessions, PermissionsChangeOnlyForTheOwnerAndGrowOnlyAtTheSecondLevel) {
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    const QString update = QStringLiteral("update_agent_session_scopes");
    // Bob asks for a smaller set, which needs no second level, so the refusal comes from whose
    // session it is. The code does not tell him that the session exists.
    EXPECT_EQ(outcome(bob, update, scopes(kLaptop, {QStringLiteral("projects:read")})), QStringLiteral("session_not_found"));
    // The seeded set plus projects:write: one scope more than the session has.
    EXPECT_EQ(outcome(alice, update, scopes(kLaptop, {QStringLiteral("projects:read"), QStringLiteral("projects:write")})),
              QStringLiteral("two_factor_required"))
        << "adding a permission at the first level";
    // An unknown name and an empty set have codes of their own, invalid_scopes and invalid_scope.
    // The unknown name would also be an addition, yet Alice is not asked for a second factor, so
    // names are judged before the level.
    EXPECT_EQ(outcome(alice, update, scopes(kLaptop, {QStringLiteral("everything")})), QStringLiteral("invalid_scopes"));
    EXPECT_EQ(outcome(alice, update, scopes(kLaptop, {})), QStringLiteral("invalid_scope"));
    // The refusals above changed nothing, so the session still has both seeded scopes; going down
    // to projects:read leaves chat:read as the one removed.
    const QJsonObject removed =
        test::await(alice.client->rpc(update, scopes(kLaptop, {QStringLiteral("projects:read")}))).toObject();
    EXPECT_EQ(removed.value(QLatin1String("removed")).toArray(), QJsonArray{QStringLiteral("chat:read")}) << "removing needs no code";
    // Set directly in the world. The desk is still Alice's and the set asked for below is valid
    // and smaller, so only its status can bring the refusal.
    backend.world().update(QStringLiteral("agent_sessions"), kDesk, {{QStringLiteral("status"), QStringLiteral("revoked")}});
    EXPECT_EQ(outcome(alice, update, scopes(kDesk, {QStringLiteral("projects:read")})), QStringLiteral("session_not_live"));
    // The laptop is still active here, so the refusal is about the capability itself, which starts
    // with a dash.
    EXPECT_EQ(outcome(alice, QStringLiteral("update_agent_session_capabilities"),
                      {{QStringLiteral("p_session"), kLaptop}, {QStringLiteral("p_capabilities"), QJsonArray{QStringLiteral("-x")}}}),
              QStringLiteral("invalid_capabilities"));
    // The expected answer follows the role the seed gives Alice: a plain member is refused,
    // another role may switch the sessions off. It comes after the session calls, since on success
    // it changes the whole organisation.
    EXPECT_EQ(outcome(alice, QStringLiteral("set_agent_sessions"), {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), false}}),
              backend.world().orgRole(kAliceId, kOrgId) == QLatin1String("member") ? QStringLiteral("not_allowed") : QStringLiteral("ok"));
    // p_app names the agent and not a session, and someone else's agent is answered with
    // not_allowed rather than with a not-found code.
    EXPECT_EQ(outcome(bob, QStringLiteral("set_agent_approvals"), {{QStringLiteral("p_app"), kSessionsAgent}, {QStringLiteral("p_enabled"), false}}),
              QStringLiteral("not_allowed"));
}

TEST_F(StandInAgentSessions, SubscriptionsStayInTheSessionsProjectsOncePerKindAndProject) {
    const QString create = QStringLiteral("create_agent_subscription");
    // The session is fixed to the laptop, so the calls below vary only in kind and project, and
    // each refusal can be put down to one of the two.
    auto params = [](const QString &kind, const QString &project) {
        return QJsonObject{{QStringLiteral("p_session"), kLaptop}, {QStringLiteral("p_kind"), kind}, {QStringLiteral("p_project"), project}};
    };
    // Not wrapped in outcome(), because the answer is needed: its id is used by Bob's delete and
    // Alice's pause. A refusal would throw here and end the test.
    const QJsonObject made = test::await(alice.client->rpc(create, params(QStringLiteral("morning_brief"), kSessionsProject))).toObject();
    EXPECT_EQ(made.value(QLatin1String("subscription")).toObject().value(QLatin1String("project_key")).toString(), QStringLiteral("ENG"));
    // The same kind for the same project as the row just made.
    EXPECT_EQ(outcome(alice, create, params(QStringLiteral("morning_brief"), kSessionsProject)), QStringLiteral("subscription_exists"));
    EXPECT_EQ(outcome(alice, create, params(QStringLiteral("weekly"), kSessionsProject)), QStringLiteral("invalid_kind"));
    // The kind is new for this session, so what is refused is the project, which is not in the
    // session's project_ids.
    EXPECT_EQ(
        outcome(alice, create,
                params(QStringLiteral("triage_new_item"), QStringLiteral("e15e0000-0000-4000-8000-000000000001"))),
        QStringLiteral("outside_reach"));
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    const QString id = made.value(QLatin1String("subscription")).toObject().value(QLatin1String("id")).toString();
    // Bob has the real id and still gets a not-found code. The subscription has to survive this,
    // as Alice pauses it next.
    EXPECT_EQ(outcome(bob, QStringLiteral("delete_agent_subscription"), {{QStringLiteral("p_subscription"), id}}),
              QStringLiteral("subscription_not_found"));
    EXPECT_EQ(outcome(alice, QStringLiteral("set_agent_subscription_paused"), {{QStringLiteral("p_subscription"), id}, {QStringLiteral("p_paused"), true}}),
              QStringLiteral("ok"));
    // Reads the stored row and not the call's answer, to see that the pause was kept.
    EXPECT_TRUE(backend.world().row(QStringLiteral("agent_subscriptions"), id)->value(QLatin1String("paused")).toBool());
}

TEST_F(StandInAgentSessions, ANewDmThreadGoesToTheTargetAndIsHandedOnToARunningSession) {
    // The target is chosen before the message arrives. The desk is the second session seeded, so a
    // binding that simply took the first one would show.
    EXPECT_EQ(outcome(alice, QStringLiteral("set_agent_dm_target"), {{QStringLiteral("p_conversation"), kDm}, {QStringLiteral("p_session"), kDesk}}),
              QStringLiteral("ok"));
    const QString root = QStringLiteral("99999999-0000-4000-8000-0000000000aa");
    {
        // The block ends the transaction before the test starts asking for threads; the message is
        // committed by then.
        test::World::Transaction t(backend.world());
        // The message names no parent, so it opens a thread and its own id is the root that is
        // handed on below.
        backend.world().insert(QStringLiteral("messages"), QJsonObject{{QStringLiteral("id"), root},
                                                                      {QStringLiteral("org_id"), kOrgId},
                                                                      {QStringLiteral("conversation_id"), kDm},
                                                                      {QStringLiteral("sender_id"), kAliceId},
                                                                      {QStringLiteral("kind"), QStringLiteral("text")},
                                                                      {QStringLiteral("body"), QStringLiteral("hello")}});
        t.commit();
    }
    // Asks through the procedure anew each time and takes the first thread, which is enough as the
    // test opens just one. An empty string means that no thread is bound yet, so the wait below
    // can poll on it.
    auto bound = [&]() -> QString {
        const QJsonArray rows =
            test::await(alice.client->rpc(QStringLiteral("list_agent_dm_threads"), {{QStringLiteral("p_conversation"), kDm}})).toArray();
        return rows.isEmpty() ? QString() : rows.first().toObject().value(QLatin1String("session_id")).toString();
    };
    // The binding may need the event loop to run, so the test polls for it. ASSERT stops here if
    // it does not come, as the steps below need a bound thread.
    ASSERT_TRUE(test::processUntil([&] { return !bound().isEmpty(); }));
    EXPECT_EQ(bound(), kDesk);
    // The thread is named by its root message. Afterwards the same lookup has to give the laptop,
    // so the thread has moved and was not merely copied behind the first.
    EXPECT_EQ(outcome(alice, QStringLiteral("hand_agent_thread"), {{QStringLiteral("p_root_message_id"), root}, {QStringLiteral("p_session"), kLaptop}}),
              QStringLiteral("ok"));
    EXPECT_EQ(bound(), kLaptop);
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    EXPECT_EQ(outcome(bob, QStringLiteral("list_agent_dm_threads"), {{QStringLiteral("p_conversation"), kDm}}),
              QStringLiteral("conversation_not_found"));
    // A JSON null as the session clears the choice. The loop then looks at both sessions, so a
    // target flag left on either one fails.
    EXPECT_EQ(outcome(alice, QStringLiteral("set_agent_dm_target"), {{QStringLiteral("p_conversation"), kDm}, {QStringLiteral("p_session"), QJsonValue::Null}}),
              QStringLiteral("ok"));
    for (const QJsonObject &s : backend.world().rows(QStringLiteral("agent_sessions")))
        EXPECT_FALSE(s.value(QLatin1String("is_dm_target")).toBool()) << "automatic: no target";
}

TEST_F(StandInAgentSessions, AnAgentsPictureIsItsOwnersAtTheSecondLevel) {
    // Gives only "ok" or "refused": a failure of any std::exception type counts, and the reason is
    // not compared.
    auto upload = [&](test::WorldClient &who) -> QString {
        try {
            test::await(who.client->invokeFunction(QStringLiteral("files-avatar"),
                                                   QJsonObject{{QStringLiteral("action"), QStringLiteral("upload")},
                                                               {QStringLiteral("target"), QStringLiteral("app")},
                                                               {QStringLiteral("id"), kSessionsAgent},
                                                               {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                                               {QStringLiteral("size_bytes"), 100}}));
            return QStringLiteral("ok");
        } catch (const std::exception &) {
            return QStringLiteral("refused");
        }
    };
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    // Bob's role comes from the seed, so it is read and not assumed. The rule tested is for
    // members who are not admins, and his upload is skipped if he is one.
    const bool bobAdmin = backend.world().orgRole(test::kBobId, kOrgId) == QLatin1String("admin") ||
                          backend.world().orgRole(test::kBobId, kOrgId) == QLatin1String("owner");
    // Another member (not an admin) never; the owner not at the first level.
    if (!bobAdmin) {
        EXPECT_EQ(upload(bob), QStringLiteral("refused"));
    }
    EXPECT_EQ(upload(alice), QStringLiteral("refused")) << "the owner's first-level sign-in";
}

}  // namespace
}  // namespace vantery
