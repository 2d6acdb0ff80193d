// The stand-in's agent access refuses what the service refuses: the switch and everyone's
// tokens and calls are for owners and admins, guests hold no tokens, a limit reaches only what
// the member reaches (never a direct message); a token works only while active and access is on,
// within its scopes and project limit; and the call log pages by (time, id) without losing the
// calls that share a minute.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/stand_in_backend/agent_access_rules.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/errors/backend_exceptions.h"

namespace vantery {
namespace {

using test::kOrgId;
using test::StandInReply;
using test::StandInRequest;

// Drives one in-memory world through two doors: procedure calls made by signed-in members, and
// agent API requests handed straight to handleAgentApi with a token's secret as bearer. Tests that
// need a token first switch access on as alice, then mint one as bob and take the secret from the
// minting answer. Calls made with that secret land in the call log, which is read back through the
// members' door. Where no procedure call suits the setup, such as old log rows or a verified
// factor, the tests write to the world directly.
const QString kProject = QStringLiteral("f0000000-0000-4000-8000-000000000001");

// GoogleTest builds a new fixture for each test, so the switch, tokens and log of one test never
// reach the next, and each test has to switch access on for itself.
class StandInAgentAccess : public ::testing::Test {
protected:
    // Declared before the clients because they are constructed from it. Members are built in this
    // order and destroyed in reverse, so the backend outlives all three clients.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    test::WorldClient bob{backend, test::bobEmail(), QStringLiteral("bob-pass-1")};
    test::WorldClient gina{backend, QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1")};

    // Gives the "ENG" key used by api() and the id used by draft() a real project. Without this
    // row the draft would be refused as outside_reach, just like the "unknown project" case below.
    void SetUp() override {
        backend.world().insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), kProject},
                                                                       {QStringLiteral("org_id"), kOrgId},
                                                                       {QStringLiteral("channel_id"), test::kGeneralId},
                                                                       {QStringLiteral("key"), QStringLiteral("ENG")},
                                                                       {QStringLiteral("archived_at"), QJsonValue::Null}});
    }
    // Reduces a procedure call to one word that a test can compare: "ok", or the code of the
    // refusal. The answer is written only on success, so after a refusal the caller's value keeps
    // what it held. Exceptions of other types are not caught and fail the test.
    static QString outcome(test::WorldClient &who, const QString &rpc, const QJsonObject &params, QJsonValue *answer = nullptr) {
        try {
            const QJsonValue a = test::await(who.client->rpc(rpc, params));
            if (answer) *answer = a;
            return QStringLiteral("ok");
        } catch (const PostgrestException &e) {
            // Keeps the text before the first colon, so "not_allowed: refused" becomes
            // "not_allowed". A message with no colon comes back whole.
            return e.message.section(QLatin1Char(':'), 0, 0);
        }
    }
    // A request that is valid in every field once access is on. A test passes only the fields it
    // wants different, so a refusal can be traced to that one change.
    QJsonObject draft(QJsonObject change = {}) {
        QJsonObject p{{QStringLiteral("p_org"), kOrgId},
                      {QStringLiteral("p_name"), QStringLiteral("laptop")},
                      {QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("projects:read")}},
                      {QStringLiteral("p_project_ids"), QJsonArray{kProject}},
                      {QStringLiteral("p_channel_ids"), QJsonValue::Null},
                      {QStringLiteral("p_expires_in_days"), 30}};
        // Inserting under an existing key replaces its value: a change of p_expires_in_days to 31
        // overwrites the 30 and leaves the other fields alone.
        for (auto it = change.begin(); it != change.end(); ++it) p.insert(it.key(), it.value());
        return p;
    }
    // Calls the handler directly, with no network and no client session, so the bearer is the only
    // thing that says who is calling.
    StandInReply api(const QString &secret, const QString &tool, const QString &project = QStringLiteral("ENG")) {
        StandInRequest r;
        r.method = "POST";
        r.path = QStringLiteral("/functions/v1/agent-api");
        r.headers.insert("authorization", "Bearer " + secret.toLatin1());
        r.body = QJsonDocument(QJsonObject{{QStringLiteral("tool"), tool}, {QStringLiteral("project"), project}}).toJson();
        return test::handleAgentApi(backend.world(), r);
    }
    // Reads error.code from the reply body. A success body, or one that is not JSON, gives an
    // empty string through Qt's default values, so a wrong reply shows up as a failed comparison
    // and not as a crash.
    static QString errorOf(const StandInReply &reply) {
        return QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString();
    }
    // Fetches one page of the log. The two cursor values belong together: both null for the first
    // page, then the time and id of the last row seen. A refusal is recorded as a failure and
    // gives an empty array; EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    QJsonArray calls(test::WorldClient &who, bool all, QJsonValue before = QJsonValue::Null, QJsonValue beforeId = QJsonValue::Null,
                     int limit = 50) {
        QJsonValue answer;
        EXPECT_EQ(outcome(who, QStringLiteral("list_agent_calls"),
                          {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_token"), QJsonValue::Null},
                           {QStringLiteral("p_before"), before}, {QStringLiteral("p_before_id"), beforeId},
                           {QStringLiteral("p_limit"), limit}, {QStringLiteral("p_all"), all}},
                          &answer),
                  QStringLiteral("ok"));
        return answer.toArray();
    }
};

TEST_F(StandInAgentAccess, OnlyManagersSwitchAndSeeEveryone) {
    const QJsonObject on{{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), true}};
    // The refused switch must leave access off: the next line depends on it, since bob's draft is
    // valid and can then be refused for nothing but the switch.
    EXPECT_EQ(outcome(bob, QStringLiteral("set_agent_access"), on), QStringLiteral("not_allowed"));
    EXPECT_EQ(outcome(bob, QStringLiteral("create_agent_token"), draft()), QStringLiteral("agent_access_off"));
    EXPECT_EQ(outcome(alice, QStringLiteral("set_agent_access"), on), QStringLiteral("ok"));
    QJsonValue status;
    outcome(bob, QStringLiteral("agent_access_status"), {{QStringLiteral("p_org"), kOrgId}}, &status);
    EXPECT_TRUE(status[QStringLiteral("enabled")].toBool());
    EXPECT_FALSE(status[QStringLiteral("can_manage")].toBool());
    EXPECT_EQ(status[QStringLiteral("updated_by")].toString(), test::kAliceId);

    // Each row spoils one field of the valid draft and names the code expected for it. The expiry
    // row differs from the accepted draft by a single day, 31 against 30.
    struct Case {
        const char *name;
        QJsonObject change;
        const char *refused;
    } cases[] = {
        {"blank name", {{QStringLiteral("p_name"), QStringLiteral("   ")}}, "invalid_name"},
        {"files scope", {{QStringLiteral("p_scopes"), QJsonArray{QStringLiteral("files:read")}}}, "invalid_scope"},
        {"no scope", {{QStringLiteral("p_scopes"), QJsonArray{}}}, "invalid_scope"},
        {"odd expiry", {{QStringLiteral("p_expires_in_days"), 31}}, "invalid_expiry"},
        {"unknown project",
         {{QStringLiteral("p_project_ids"), QJsonArray{QStringLiteral("e15e0000-0000-4000-8000-000000000002")}}},
         "outside_reach"},
        {"channel not joined",
         {{QStringLiteral("p_channel_ids"), QJsonArray{QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000003")}}},
         "outside_reach"},
    };
    // EXPECT lets the loop go on after a failure, and the name tells which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(outcome(bob, QStringLiteral("create_agent_token"), draft(c.change)), QString::fromLatin1(c.refused)) << c.name;
    // This is the same unchanged draft that succeeds for bob just below, so the refusal comes from
    // gina being a guest and not from the request.
    EXPECT_EQ(outcome(gina, QStringLiteral("create_agent_token"), draft()), QStringLiteral("guest_not_allowed"));

    QJsonValue created;
    ASSERT_EQ(outcome(bob, QStringLiteral("create_agent_token"), draft(), &created), QStringLiteral("ok"));
    const QString secret = created[QStringLiteral("token")].toString();
    EXPECT_TRUE(secret.startsWith(QLatin1String("vat_")));
    const QJsonObject listAll{{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_all"), true}};
    EXPECT_EQ(outcome(bob, QStringLiteral("list_agent_tokens"), listAll), QStringLiteral("not_allowed"));
    QJsonValue everyone;
    ASSERT_EQ(outcome(alice, QStringLiteral("list_agent_tokens"), listAll, &everyone), QStringLiteral("ok"));
    // Exactly one token also proves that none of the refused attempts above left a row behind.
    ASSERT_EQ(everyone.toArray().size(), 1);
    const QJsonObject listed = everyone.toArray().first().toObject();
    EXPECT_EQ(listed.value(QLatin1String("status")).toString(), QStringLiteral("active"));
    // The hint is the last four characters of the secret, enough for a member to tell tokens apart
    // in a list.
    EXPECT_EQ(listed.value(QLatin1String("token_hint")).toString(), secret.right(4));
    // Searches the whole serialized answer, so the secret would be caught in any field, including
    // one added later.
    EXPECT_FALSE(QJsonDocument(everyone.toArray()).toJson().contains(secret.toUtf8())) << "the secret is shown once only";
    EXPECT_FALSE(listed.contains(QLatin1String("token_hash")));
    // Minting and listing are procedure calls and leave no trace here; the log is about calls to
    // the agent API.
    EXPECT_EQ(calls(bob, false).size(), 0);
    EXPECT_EQ(outcome(bob, QStringLiteral("list_agent_calls"),
                      {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_token"), QJsonValue::Null},
                       {QStringLiteral("p_before"), QJsonValue::Null}, {QStringLiteral("p_before_id"), QJsonValue::Null},
                       {QStringLiteral("p_limit"), 50}, {QStringLiteral("p_all"), true}}),
              QStringLiteral("not_allowed"));
}

// The order of calls matters, because the log is checked at the end: two successes, a missing
// scope, a refusal while access is off, a third success, then a refusal after revoking.
TEST_F(StandInAgentAccess, ATokenWorksWithinItsScopesWhileActive) {
    outcome(alice, QStringLiteral("set_agent_access"), {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), true}});
    QJsonValue created;
    ASSERT_EQ(outcome(bob, QStringLiteral("create_agent_token"), draft(), &created), QStringLiteral("ok"));
    const QString secret = created[QStringLiteral("token")].toString();
    EXPECT_EQ(api(secret, QStringLiteral("list_items")).status, 200);
    EXPECT_EQ(api(secret, QStringLiteral("list_items")).status, 200);
    // The draft grants projects:read alone, which covers list_items but not create_item.
    EXPECT_EQ(errorOf(api(secret, QStringLiteral("create_item"))), QStringLiteral("scope_missing"));
    EXPECT_EQ(api(QStringLiteral("vat_guess"), QStringLiteral("list_items")).status, 401);
    // Off: suspended, refused, and back on it works again.
    outcome(alice, QStringLiteral("set_agent_access"), {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), false}});
    EXPECT_EQ(errorOf(api(secret, QStringLiteral("list_items"))), QStringLiteral("agent_access_off"));
    outcome(alice, QStringLiteral("set_agent_access"), {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), true}});
    EXPECT_EQ(api(secret, QStringLiteral("list_items")).status, 200);
    // An admin may revoke a member's token; then the token is refused for good.
    EXPECT_EQ(outcome(alice, QStringLiteral("revoke_agent_token"), {{QStringLiteral("p_token"), created[QStringLiteral("id")]}}),
              QStringLiteral("ok"));
    // One reply is kept and checked twice, because a second request would add another call to the
    // log.
    const StandInReply refused = api(secret, QStringLiteral("list_items"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(errorOf(refused), QStringLiteral("token_revoked"));
    const QJsonArray log = calls(bob, false);
    QStringList seen;
    int repeats = 0;
    for (const QJsonValue &c : log) {
        // A successful call has no error code text, so the default "ok" stands in for it in the
        // list.
        seen << c[QStringLiteral("error_code")].toString(QStringLiteral("ok"));
        if (c[QStringLiteral("status")].toInt() == 200) repeats += c[QStringLiteral("repeats")].toInt();
        EXPECT_EQ(c[QStringLiteral("token_name")].toString(), QStringLiteral("laptop"));
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("token_revoked")) && seen.contains(QStringLiteral("scope_missing")) &&
                seen.contains(QStringLiteral("agent_access_off")))
        << seen.join(QLatin1Char(',')).toStdString();
    // The sum counts successful calls, not rows: two before the switch went off and one after it
    // came back make 3, even if a minute boundary splits them over two rows.
    EXPECT_EQ(repeats, 3) << "like calls of one minute fold into one row";
    // Alice may manage access but has minted no token herself, so her own view is empty although
    // bob's calls are in the log.
    EXPECT_EQ(calls(alice, false).size(), 0) << "without p_all only one's own tokens' calls";
}

// A token acts as its owner and reaches no more than the owner's sign-in: a token minted before
// the organisation required two-factor sign-in, by a member with no factor, reads nothing until
// the member has one.
TEST_F(StandInAgentAccess, ATokenReachesNoMoreThanItsOwnersSignInUnderTwoFactorSignIn) {
    outcome(alice, QStringLiteral("set_agent_access"), {{QStringLiteral("p_org"), kOrgId}, {QStringLiteral("p_enabled"), true}});
    QJsonValue created;
    ASSERT_EQ(outcome(bob, QStringLiteral("create_agent_token"), draft(), &created), QStringLiteral("ok"));
    const QString secret = created[QStringLiteral("token")].toString();
    // Shows that the token works first, so the refusal below can only come from the organisation's
    // new requirement.
    EXPECT_EQ(api(secret, QStringLiteral("list_items")).status, 200);
    // Written straight into the world after minting, which gives the order this test is about: the
    // token is older than the rule.
    backend.world().update(QStringLiteral("orgs"), kOrgId, QJsonObject{{QStringLiteral("two_factor_required"), true}});
    const StandInReply refused = api(secret, QStringLiteral("list_items"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorOf(refused), QStringLiteral("two_factor_required"));
    EXPECT_TRUE(QString::fromUtf8(refused.body).contains(QLatin1String("two-factor sign-in"))) << refused.body.constData();
    test::Factor factor;
    factor.id = QStringLiteral("f1");
    factor.type = QStringLiteral("totp");
    factor.status = QStringLiteral("verified");
    backend.world().userById(test::kBobId)->factors.append(factor);
    // The same secret works again without a new token, so the owner's factors are looked at on
    // each call and not fixed at minting.
    EXPECT_EQ(api(secret, QStringLiteral("list_items")).status, 200) << "once its owner has a verified factor";
}

// Five calls share one time and are read two at a time: 5 and 4, then 3 and 2, then 1, then an
// empty page. With the time alone as cursor, the rows left over after the first page could not be
// told from those already read.
TEST_F(StandInAgentAccess, CallsSharingAMinutePageWithoutLoss) {
    const QString minute = QStringLiteral("2026-01-10T09:00:00.000000Z");
    // The ids differ only in their last digit, so ordering by id is the same as ordering by n.
    // This holds for one-digit n.
    const auto callId = [](int n) { return QStringLiteral("ca110000-0000-4000-8000-00000000000%1").arg(n); };
    for (int n = 1; n <= 5; ++n)
        backend.world().insert(QStringLiteral("agent_calls"),
                               QJsonObject{{QStringLiteral("id"), callId(n)},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("token_id"), QStringLiteral("t")},
                                           {QStringLiteral("called_at"), minute},
                                           {QStringLiteral("tool"), QStringLiteral("list_items")}});
    QStringList ids;
    QJsonValue before = QJsonValue::Null, beforeId = QJsonValue::Null;
    // Four rounds are enough, the last one empty. The bound keeps a cursor that stops moving from
    // looping for ever.
    for (int page = 0; page < 5; ++page) {
        const QJsonArray rows = calls(alice, true, before, beforeId, 2);
        if (rows.isEmpty()) break;
        for (const QJsonValue &r : rows) ids << r[QStringLiteral("id")].toString();
        // The answer names the time "at" where the table has "called_at". Both cursor parts go
        // back exactly as they were received.
        before = rows.last()[QStringLiteral("at")];
        beforeId = rows.last()[QStringLiteral("id")];
    }
    // Comparing the whole list catches a lost row, a repeated row and a wrong order at once.
    EXPECT_EQ(ids, (QStringList{callId(5), callId(4), callId(3), callId(2), callId(1)}));
}

}  // namespace
}  // namespace vantery
