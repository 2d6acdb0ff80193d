// The stand-in's device codes and agents refuse what the service refuses: an unknown, expired,
// used or mistyped-too-often code, another member's or a deleted agent, projects or scopes beyond
// the member's reach; the device code collects its session once; the scripted session answers a
// thread it is asked to turn into items, and only the service announces its writing; a request
// whose session ended waits until its asker hands it on.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kAliceId;
using test::kGeneralId;
using test::kOrgId;

// Fixed ids let the tests name rows directly when they call the backend and when they read its
// tables afterwards.
const QString kAgent = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000002");
const QString kProject = QStringLiteral("f0000000-0000-4000-8000-000000000001");
// Root message of the thread tests. SetUp does not insert it, so a test that needs the thread adds
// the row itself.
const QString kRoot = QStringLiteral("99999999-0000-4000-8000-000000000001");

// Each test runs on a fresh instance, so codes, sessions and miss counts never carry over from one
// test to the next. The usual path is start(), then approve() with the user code, then poll() with
// the device code; after that an agent session row exists and requests can be sent to it.
class StandInAgentConnect : public ::testing::Test {
protected:
    // Declared before alice because members are built in declaration order and her client is
    // constructed from this backend.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};

    void SetUp() override {
        backend.agents().writingMs = 10;
        // The agent belongs to Alice, and the ownership refusals rest on this row: Bob gets
        // not_allowed for the same agent. Its name is also what the thread messages later use to
        // address it.
        backend.world().insert(QStringLiteral("apps"),
                               QJsonObject{{QStringLiteral("id"), kAgent},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("name"), QStringLiteral("Alice's helper")},
                                           {QStringLiteral("kind"), QStringLiteral("agent")},
                                           {QStringLiteral("mode"), QStringLiteral("personal")},
                                           {QStringLiteral("owner_user_id"), kAliceId}});
        // The one project this fixture adds. start() asks for it by its key, ENG, while approval()
        // names it by its id, so both have to match this row.
        backend.world().insert(QStringLiteral("projects"),
                               QJsonObject{{QStringLiteral("id"), kProject},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("channel_id"), kGeneralId},
                                           {QStringLiteral("key"), QStringLiteral("ENG")},
                                           {QStringLiteral("name"), QStringLiteral("Engineering")},
                                           {QStringLiteral("archived_at"), QJsonValue::Null}});
    }
    // The answer carries two codes for two callers: user_code is what the member looks up and
    // approves, device_code is what poll() sends to collect the session. Nothing is caught here,
    // so a refused start ends the test with an exception.
    QJsonObject start(QStringList keys = {QStringLiteral("ENG")}) {
        return test::await(alice.client->invokeFunction(
                               QStringLiteral("agent-connect"),
                               QJsonObject{{QStringLiteral("action"), QStringLiteral("start")},
                                           {QStringLiteral("project_keys"), QJsonArray::fromStringList(keys)},
                                           {QStringLiteral("label"), QStringLiteral("laptop")},
                                           {QStringLiteral("machine"), QStringLiteral("box")},
                                           {QStringLiteral("client"), QStringLiteral("Claude Code")},
                                           {QStringLiteral("client_version"), QStringLiteral("0.14.2")}}))
            .toObject();
    }
    // Polling changes state: the first poll after an approval answers "approved" and uses up the
    // device code, so call it only as often as the test means to.
    QString poll(const QJsonObject &started) {
        try {
            return test::await(alice.client->invokeFunction(
                                   QStringLiteral("agent-connect"),
                                   QJsonObject{{QStringLiteral("action"), QStringLiteral("poll")},
                                               {QStringLiteral("device_code"), started.value(QLatin1String("device_code"))}}))
                .toObject()
                .value(QLatin1String("status"))
                .toString();
        } catch (const std::exception &) {
            // Every standard exception becomes "refused", so a caller learns that the poll failed
            // but not why.
            return QStringLiteral("refused");
        }
    }
    // A request that is accepted for a live code. Refusal tests copy it and change one field, so
    // the refusal can be traced to that field.
    QJsonObject approval(const QString &code) {
        return QJsonObject{{QStringLiteral("p_user_code"), code},
                           {QStringLiteral("p_org"), kOrgId},
                           {QStringLiteral("p_app"), kAgent},
                           {QStringLiteral("p_label"), QStringLiteral("laptop")},
                           {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("projects:read")}},
                           {QStringLiteral("p_project_ids"), QJsonArray{kProject}},
                           {QStringLiteral("p_capabilities"), QJsonArray{}}};
    }
    // The refusal's code, the answer's "error", or "ok".
    static QString outcome(test::WorldClient &who, const QString &rpc, const QJsonObject &params) {
        // Folds three endings into one string that EXPECT_EQ can compare: a thrown refusal, an
        // answer with an "error" field, and success. Only PostgrestException is caught; another
        // exception leaves the method and fails the test.
        try {
            const QJsonValue answer = test::await(who.client->rpc(rpc, params));
            // An answer that is not an object turns into an empty one here, so its error is empty
            // and the result is "ok".
            const QString error = answer.toObject().value(QLatin1String("error")).toString();
            return error.isEmpty() ? QStringLiteral("ok") : error;
        } catch (const PostgrestException &e) {
            // Keeps the text before the first colon: "invalid_scopes: everything" would give
            // "invalid_scopes". A message without a colon is returned whole.
            return e.message.section(QLatin1Char(':'), 0, 0);
        }
    }
    // Speaks for Alice only; a test that wants another member to approve calls outcome() with that
    // member's client.
    QString approve(const QJsonObject &params) { return outcome(alice, QStringLiteral("agent_connect_approve"), params); }
};

TEST_F(StandInAgentConnect, ApprovesOnceAndCollectsOnce) {
    const QJsonObject started = start();
    const QString code = started.value(QLatin1String("user_code")).toString();
    // Nine characters is the shape of "BCDF-BCDF": four, a dash, four. It also stops the test
    // early if no code came back, since an empty string has size 0.
    ASSERT_EQ(code.size(), 9);
    // A poll before the approval does not use up the device code; the same code still collects the
    // session further down.
    EXPECT_EQ(poll(started), QStringLiteral("pending"));
    // The code is sent in lower case to show that lookup ignores case. Looking a code up does not
    // spend it either, as the approval that follows succeeds.
    const QJsonObject looked =
        test::await(alice.client->rpc(QStringLiteral("agent_connect_lookup"), {{QStringLiteral("p_user_code"), code.toLower()}}))
            .toObject();
    // One project for the one key, ENG, that start() asked for.
    EXPECT_EQ(looked.value(QLatin1String("projects")).toArray().size(), 1);
    EXPECT_EQ(approve(approval(code)), QStringLiteral("ok"));
    EXPECT_EQ(approve(approval(code)), QStringLiteral("code_not_found")) << "a code approves once";
    // This poll must come before the next one: it is the one that collects the session.
    EXPECT_EQ(poll(started), QStringLiteral("approved"));
    EXPECT_EQ(poll(started), QStringLiteral("refused")) << "the device code collects once";
    // first() needs a non-empty list, so the row is read only after the approval and the poll.
    const QJsonObject session = backend.world().rows(QStringLiteral("agent_sessions")).first();
    EXPECT_EQ(session.value(QLatin1String("status")).toString(), QStringLiteral("active"));
    // The session holds exactly the project ids that were approved.
    EXPECT_EQ(session.value(QLatin1String("project_ids")).toArray(), QJsonArray{kProject});
}

TEST_F(StandInAgentConnect, RefusesWhatTheServiceRefuses) {
    // One code serves the whole test. That works because a refused approval does not spend it: the
    // last two checks still get answers about the agent, not code_not_found.
    const QString code = start().value(QLatin1String("user_code")).toString();
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    // The name is printed when a case fails, which tells the loop's iterations apart.
    struct Case {
        const char *name;
        QJsonObject params;
        const char *refused;
    };
    QJsonObject unknownScope = approval(code);
    unknownScope.insert(QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("everything")});
    QJsonObject adminScope = approval(code);
    QJsonObject outsideProject = approval(code);
    outsideProject.insert(QStringLiteral("p_project_ids"),
                          QJsonArray{QStringLiteral("e15e0000-0000-4000-8000-000000000001")});
    QJsonObject longLabel = approval(code);
    // 41 characters are too many for a label, while the six of "laptop" pass in the other tests.
    longLabel.insert(QStringLiteral("p_label"), QString(41, QLatin1Char('x')));
    // Same shape as an issued code. It is a single miss, so it does not trip the too_many_attempts
    // lock that the next test provokes.
    QJsonObject wrongCode = approval(QStringLiteral("BCDF-BCDF"));
    for (const Case &c : {Case{"unknown scope", unknownScope, "invalid_scopes"},
                          Case{"outside project", outsideProject, "outside_reach"},
                          Case{"long label", longLabel, "invalid_name"},
                          Case{"wrong code", wrongCode, "code_not_found"}})
        EXPECT_EQ(approve(c.params), QString::fromLatin1(c.refused)) << c.name;
    // The scope differs from the baseline, yet Bob's answer is expected to be not_allowed and not
    // the invalid_scopes that an unknown scope gets in the loop above.
    adminScope.insert(QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("projects:admin")});
    EXPECT_EQ(outcome(bob, QStringLiteral("agent_connect_approve"), adminScope), QStringLiteral("not_allowed"))
        << "another member's agent";
    // The order of the two updates matters. The agent is first only disabled, giving app_disabled;
    // the next update names deleted_at alone and leaves disabled_at unmentioned, and the answer
    // becomes app_not_found, so deletion is reported ahead of disabling.
    backend.world().update(QStringLiteral("apps"), kAgent, {{QStringLiteral("disabled_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    EXPECT_EQ(approve(approval(code)), QStringLiteral("app_disabled"));
    backend.world().update(QStringLiteral("apps"), kAgent, {{QStringLiteral("deleted_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    EXPECT_EQ(approve(approval(code)), QStringLiteral("app_not_found"));
}

TEST_F(StandInAgentConnect, CodesExpireAndWrongGuessesLock) {
    // Set before start(), so the code has already expired when it is looked up. The answer is the
    // same code_not_found that an unknown code gets.
    backend.agents().codeLifetimeSeconds = 0;
    const QString expired = start().value(QLatin1String("user_code")).toString();
    EXPECT_EQ(outcome(alice, QStringLiteral("agent_connect_lookup"), {{QStringLiteral("p_user_code"), expired}}),
              QStringLiteral("code_not_found"));
    // Without a real lifetime again, the codes started below would expire too and code_not_found
    // would hide the refusals under test.
    backend.agents().codeLifetimeSeconds = 600;
    // The approval names only the ENG project, so the refusal comes from the OPS key in the
    // request and not from the approved ids.
    QJsonObject blocked = start({QStringLiteral("ENG"), QStringLiteral("OPS")});
    EXPECT_EQ(approve(approval(blocked.value(QLatin1String("user_code")).toString())), QStringLiteral("outside_request"))
        << "a key the member cannot reach";
    // The answers are ignored; only the count of misses matters. This has to be the last part,
    // because the lock also refuses correct codes. The expired lookup above was a miss as well, so
    // the test shows that the lock holds by now, not the exact miss that sets it.
    for (int i = 0; i < 5; ++i)
        outcome(alice, QStringLiteral("agent_connect_lookup"), {{QStringLiteral("p_user_code"), QStringLiteral("BCDF-BCDF")}});
    // Issued after the misses and well within its 600 seconds, so only the earlier attempts can
    // explain the refusal.
    const QString live = start().value(QLatin1String("user_code")).toString();
    EXPECT_EQ(outcome(alice, QStringLiteral("agent_connect_lookup"), {{QStringLiteral("p_user_code"), live}}),
              QStringLiteral("too_many_attempts"));
}

TEST_F(StandInAgentConnect, TheScriptedSessionTurnsAThreadIntoItems) {
    const QJsonObject started = start();
    // Approve and poll are asserted, not just expected, because the session id read next depends
    // on both.
    ASSERT_EQ(approve(approval(started.value(QLatin1String("user_code")).toString())), QStringLiteral("ok"));
    ASSERT_EQ(poll(started), QStringLiteral("approved"));
    const QString session = backend.world().rows(QStringLiteral("agent_sessions")).first().value(QLatin1String("id")).toString();
    // The thread to convert. Its body matters: the work item is later found by a title equal to
    // this text.
    backend.world().insert(QStringLiteral("messages"),
                           QJsonObject{{QStringLiteral("id"), kRoot},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("conversation_id"), kGeneralId},
                                       {QStringLiteral("sender_id"), kAliceId},
                                       {QStringLiteral("kind"), QStringLiteral("text")},
                                       {QStringLiteral("body"), QStringLiteral("Export drops the last row")},
                                       {QStringLiteral("parent_id"), QJsonValue::Null},
                                       {QStringLiteral("reply_count"), 0}});
    const QJsonObject context{{QStringLiteral("type"), QStringLiteral("thread")},
                              {QStringLiteral("conversation_id"), kGeneralId},
                              {QStringLiteral("root_message_id"), kRoot}};
    // The caller picks the request's id through p_id. The context points at the thread by
    // conversation and root message, so the root has to be in the table before this call.
    const QString sent = outcome(alice, QStringLiteral("send_agent_request"),
                                 {{QStringLiteral("p_id"), QStringLiteral("5a5a5a5a-0000-4000-8000-000000000001")},
                                  {QStringLiteral("p_org"), kOrgId},
                                  {QStringLiteral("p_session"), session},
                                  {QStringLiteral("p_kind"), QStringLiteral("thread_to_items")},
                                  {QStringLiteral("p_context"), context}});
    ASSERT_EQ(sent, QStringLiteral("ok"));
    // Reads the table again on every call, which lets the wait below see new rows. Each comparison
    // adds 0 or 1.
    auto items = [&] {
        int n = 0;
        for (const QJsonObject &w : backend.world().rows(QStringLiteral("work_items")))
            n += w.value(QLatin1String("title")) == QLatin1String("Export drops the last row");
        return n;
    };
    // "ok" above means the request was accepted, not finished, so the item is waited for. The test
    // is for exactly one: a second item appearing at the same moment would keep the condition
    // false.
    ASSERT_TRUE(test::processUntil([&] { return items() == 1; }));
    // Counts messages that hang under the root and carry the agent's app_id. The root itself has a
    // null parent and is left out.
    int replies = 0;
    for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
        replies += m.value(QLatin1String("parent_id")) == kRoot && m.value(QLatin1String("app_id")) == kAgent;
    EXPECT_EQ(replies, 1);
}

// A request queued to a session that ends waits, and its asker's inbox says so; only the asker
// hands it on, to a running session of their own, once.
TEST_F(StandInAgentConnect, AWaitingRequestIsHandedOnByItsAskerOnly) {
    // Two sessions of the same agent: the first gets the request and is then ended, the second
    // takes it over.
    QStringList sessions;
    for (int i = 0; i < 2; ++i) {
        // Each round needs its own start(), since a code approves once and collects once.
        const QJsonObject started = start();
        ASSERT_EQ(approve(approval(started.value(QLatin1String("user_code")).toString())), QStringLiteral("ok"));
        ASSERT_EQ(poll(started), QStringLiteral("approved"));
    }
    for (const QJsonObject &s : backend.world().rows(QStringLiteral("agent_sessions"))) sessions << s.value(QLatin1String("id")).toString();
    ASSERT_EQ(sessions.size(), 2);
    // Chosen here so that the later calls and the table lookup can all name the same request.
    const QString request = QStringLiteral("5a5a5a5a-0000-4000-8000-000000000002");
    ASSERT_EQ(outcome(alice, QStringLiteral("send_agent_request"),
                      {{QStringLiteral("p_id"), request},
                       {QStringLiteral("p_org"), kOrgId},
                       {QStringLiteral("p_session"), sessions[0]},
                       {QStringLiteral("p_kind"), QStringLiteral("catch_up")},
                       {QStringLiteral("p_context"), QJsonObject{{QStringLiteral("type"), QStringLiteral("channel")},
                                                                 {QStringLiteral("conversation_id"), kGeneralId}}}}),
              QStringLiteral("ok"));
    const QJsonObject forRequest{{QStringLiteral("p_request"), request}};
    // The request stays fixed; only the member and the target session vary between the checks.
    auto hand = [&](test::WorldClient &who, const QString &session) {
        return outcome(who, QStringLiteral("hand_agent_request"), {{QStringLiteral("p_request"), request}, {QStringLiteral("p_session"), session}});
    };
    // Handing on works only from the waiting state, and the request is still queued to a live
    // session here.
    EXPECT_EQ(hand(alice, sessions[1]), QStringLiteral("request_closed")) << "a queued request is not waiting";
    // Ending the session is what moves its queued request to waiting. The inbox entry is read
    // straight afterwards without a wait, so it must be there when this call returns.
    ASSERT_EQ(outcome(alice, QStringLiteral("revoke_agent_session"), {{QStringLiteral("p_session"), sessions[0]}}), QStringLiteral("ok"));
    const auto entry = backend.world().findRow(QStringLiteral("work_inbox"), {{QStringLiteral("user_id"), kAliceId},
                                                                              {QStringLiteral("event"), QStringLiteral("agent_request_waiting")}});
    // Stops the test before the entry is dereferenced if it was not found.
    ASSERT_TRUE(entry);
    const QJsonObject detail = entry->value(QLatin1String("detail")).toObject();
    EXPECT_EQ(detail.value(QLatin1String("request_id")).toString(), request);
    EXPECT_EQ(detail.value(QLatin1String("kind")).toString(), QStringLiteral("catch_up"));
    // The entry holds short values, not the request's own objects: context is just the type,
    // "channel", and session is the ended session's label, not its id.
    EXPECT_EQ(detail.value(QLatin1String("context")).toString(), QStringLiteral("channel"));
    EXPECT_EQ(detail.value(QLatin1String("session")).toString(), QStringLiteral("laptop"));
    EXPECT_FALSE(detail.value(QLatin1String("context_label")).toString().isEmpty());

    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    // Bob gets request_not_found here, whereas the card calls in the next test answer him
    // not_allowed.
    EXPECT_EQ(outcome(bob, QStringLiteral("list_agent_request_sessions_for_request"), forRequest), QStringLiteral("request_not_found"));
    EXPECT_EQ(hand(bob, sessions[1]), QStringLiteral("request_not_found")) << "another member's request is unknown";
    // An ended session and an id that never existed get different answers. Neither refusal uses up
    // the request, which is still handed on below.
    EXPECT_EQ(hand(alice, sessions[0]), QStringLiteral("session_not_live"));
    EXPECT_EQ(hand(alice, QStringLiteral("5a5a5a5a-0000-4000-8000-0000000000ff")), QStringLiteral("session_not_found"));
    const QJsonObject targets =
        test::await(alice.client->rpc(QStringLiteral("list_agent_request_sessions_for_request"), forRequest)).toObject();
    // Two sessions were made and one was revoked, so one is left to offer: 2 - 1 = 1.
    ASSERT_EQ(targets.value(QLatin1String("sessions")).toArray().size(), 1);
    EXPECT_EQ(targets.value(QLatin1String("sessions")).toArray().first().toObject().value(QLatin1String("session_id")).toString(), sessions[1]);
    EXPECT_EQ(hand(alice, sessions[1]), QStringLiteral("ok"));
    // The same request row moves to the new session and returns to queued. That is why the next
    // attempt gets request_closed, as the very first one did.
    const auto handed = backend.world().row(QStringLiteral("agent_requests"), request);
    EXPECT_EQ(handed->value(QLatin1String("session_id")).toString(), sessions[1]);
    EXPECT_EQ(handed->value(QLatin1String("status")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(hand(alice, sessions[1]), QStringLiteral("request_closed")) << "handed once";
}

TEST_F(StandInAgentConnect, TheScriptedSessionAsksByCardAndAppliesTheOwnersAnswer) {
    // Set before the agent is addressed, so it applies to every card this test waits for.
    backend.agents().cardReplyMs = 10;
    const QJsonObject started = start();
    ASSERT_EQ(approve(approval(started.value(QLatin1String("user_code")).toString())), QStringLiteral("ok"));
    ASSERT_EQ(poll(started), QStringLiteral("approved"));
    backend.world().insert(QStringLiteral("messages"),
                           QJsonObject{{QStringLiteral("id"), kRoot}, {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("sender_id"), kAliceId},
                                       {QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("body"), QStringLiteral("Login")},
                                       {QStringLiteral("parent_id"), QJsonValue::Null}, {QStringLiteral("reply_count"), 0}});
    // Writes a reply under the root straight into the table, in the name of any member. The fresh
    // id keeps repeated calls from clashing.
    const auto say = [&](const QString &who, const QString &body) {
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                           {QStringLiteral("org_id"), kOrgId}, {QStringLiteral("conversation_id"), kGeneralId},
                                           {QStringLiteral("sender_id"), who}, {QStringLiteral("kind"), QStringLiteral("text")},
                                           {QStringLiteral("body"), body}, {QStringLiteral("parent_id"), kRoot}});
    };
    // Finds the first message whose card has the given source. A plain message has no card, which
    // reads as an empty object and does not match. The result is a copy, so call again to see
    // later changes.
    const auto cardOf = [&](const char *source) -> std::optional<QJsonObject> {
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            if (m.value(QLatin1String("card")).toObject().value(QLatin1String("source")) == QLatin1String(source)) return m;
        return std::nullopt;
    };
    // Bob naming Alice's agent gets nothing: only its owner directs it.
    say(test::kBobId, QStringLiteral("Alice's helper, plan this"));
    // Same words as Bob's message just before it, so the sender is the only difference between the
    // two.
    say(kAliceId, QStringLiteral("Alice's helper, plan this"));
    ASSERT_TRUE(test::processUntil([&] { return cardOf("agent_plan").has_value(); }));
    int plans = 0;
    for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
        plans += m.value(QLatin1String("card")).toObject().value(QLatin1String("source")) == QLatin1String("agent_plan");
    // Two members asked and one card exists. Checking only that a card appeared would not show
    // that Bob's message was passed over.
    EXPECT_EQ(plans, 1);
    const QString plan = cardOf("agent_plan")->value(QLatin1String("id")).toString();
    EXPECT_EQ(cardOf("agent_plan")->value(QLatin1String("agent_session_label")).toString(), QStringLiteral("laptop"));
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    EXPECT_EQ(outcome(bob, QStringLiteral("agent_plan_card_details"), {{QStringLiteral("p_message"), plan}}), QStringLiteral("not_allowed"));
    EXPECT_EQ(outcome(alice, QStringLiteral("agent_plan_card_details"), {{QStringLiteral("p_message"), plan}}), QStringLiteral("ok"));
    // Shared by both answers; p_id is added to each copy so that every answer has an id of its
    // own.
    const QJsonObject apply{{QStringLiteral("p_message_id"), plan},
                            {QStringLiteral("p_answer"), QJsonObject{{QStringLiteral("action"), QStringLiteral("apply")}}},
                            {QStringLiteral("p_revision"), QJsonValue::Null}};
    QJsonObject byBob = apply;
    byBob.insert(QStringLiteral("p_id"), QStringLiteral("5a5a5a5a-0000-4000-8000-00000000000b"));
    // A refused answer leaves the card open: Alice's answer to the same card is accepted next.
    EXPECT_EQ(outcome(bob, QStringLiteral("card_respond"), byBob), QStringLiteral("not_allowed"));
    QJsonObject byAlice = apply;
    byAlice.insert(QStringLiteral("p_id"), QStringLiteral("5a5a5a5a-0000-4000-8000-00000000000a"));
    ASSERT_EQ(outcome(alice, QStringLiteral("card_respond"), byAlice), QStringLiteral("ok"));
    // Fetches the card's row on every call, because the outcome is written to it after the answer
    // has been accepted.
    const auto params = [&] {
        return backend.world().row(QStringLiteral("messages"), plan)->value(QLatin1String("card")).toObject()
            .value(QLatin1String("template")).toObject().value(QLatin1String("params")).toObject();
    };
    // card_respond returning "ok" does not mean the plan has been carried out. Waiting for
    // "applied" comes first so that the items can be counted at once afterwards.
    ASSERT_TRUE(test::processUntil([&] { return params().value(QLatin1String("outcome")) == QLatin1String("applied"); }));
    int made = 0;
    for (const QJsonObject &w : backend.world().rows(QStringLiteral("work_items")))
        made += w.value(QLatin1String("title")) == QLatin1String("Write the login page copy") ||
                w.value(QLatin1String("title")) == QLatin1String("Show login errors inline");
    EXPECT_EQ(made, 2);
    // "created" is one string naming the new items by key. Text naming ENG-1 and ENG-2 contains
    // "ENG-" twice, one for each title counted above.
    EXPECT_EQ(params().value(QLatin1String("created")).toString().count(QStringLiteral("ENG-")), 2);

    // An approval's details: the command, for the owner only; a second answer is refused.
    say(kAliceId, QStringLiteral("Alice's helper, approve: fetch it"));
    ASSERT_TRUE(test::processUntil([&] { return cardOf("agent_approval").has_value(); }));
    const QString approvalId = cardOf("agent_approval")->value(QLatin1String("id")).toString();
    // Calls the client directly because the answer's fields are needed, and outcome() would reduce
    // them to "ok".
    const QJsonObject details = test::await(alice.client->rpc(QStringLiteral("agent_approval_details"),
                                                              {{QStringLiteral("p_message"), approvalId}})).toObject();
    // U+200B is the zero-width space, which does not show in printed text, so it is looked for by
    // code point. If there were no fields, at(0) would give an undefined value, an empty string,
    // and the check would fail without a crash.
    EXPECT_TRUE(details.value(QLatin1String("fields")).toArray().at(0).toObject().value(QLatin1String("value")).toString()
                    .contains(QChar(0x200B)));
    EXPECT_EQ(outcome(bob, QStringLiteral("agent_approval_details"), {{QStringLiteral("p_message"), approvalId}}),
              QStringLiteral("not_allowed"));

    // A hand-off to the session: applied, and the session says so in the thread.
    say(kAliceId, QStringLiteral("Alice's helper, hand off the subtask"));
    ASSERT_TRUE(test::processUntil([&] { return cardOf("agent_handoff").has_value(); }));
    const QString handoff = cardOf("agent_handoff")->value(QLatin1String("id")).toString();
    // The number in the action picks the target: "hand_0" ends up as 0 in the card's "to" value,
    // checked at the end.
    ASSERT_EQ(outcome(alice, QStringLiteral("card_respond"),
                      {{QStringLiteral("p_message_id"), handoff},
                       {QStringLiteral("p_answer"), QJsonObject{{QStringLiteral("action"), QStringLiteral("hand_0")}}},
                       {QStringLiteral("p_revision"), QJsonValue::Null},
                       {QStringLiteral("p_id"), QStringLiteral("5a5a5a5a-0000-4000-8000-00000000000c")}}),
              QStringLiteral("ok"));
    const auto picked = [&] {
        for (const QJsonObject &m : backend.world().rows(QStringLiteral("messages")))
            if (m.value(QLatin1String("body")).toString().startsWith(QLatin1String("Picked up ENG-1"))) return true;
        return false;
    };
    // The session's message in the thread is awaited first; the card is then read once, with no
    // further wait, and has to be settled by that time.
    ASSERT_TRUE(test::processUntil(picked));
    const QJsonObject handed = backend.world().row(QStringLiteral("messages"), handoff)->value(QLatin1String("card")).toObject()
                                   .value(QLatin1String("template")).toObject().value(QLatin1String("params")).toObject();
    EXPECT_EQ(handed.value(QLatin1String("outcome")).toString(), QStringLiteral("applied"));
    EXPECT_EQ(handed.value(QLatin1String("to")).toInt(), 0);
    // The hand-off went to a live session, so the card must not report it as queued.
    EXPECT_FALSE(handed.value(QLatin1String("queued")).toBool());
}

}  // namespace
}  // namespace vantery
