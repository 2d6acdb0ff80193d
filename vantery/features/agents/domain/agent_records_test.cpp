/*
 * Feeds small JSON texts to the answer readers, and hand-built directories and session maps to the
 * mention and coverage look-ups, then compares what comes out. The tests share one parsing helper
 * and no state, so their order is free. They pin both sides of the readers' contract: a wrong
 * shape or a missing required field must end in AgentAnswerError, while an unknown name or a flag
 * that is not a boolean falls back to a quiet default. Tables carry the text into the failure
 * message, so a failing row names itself.
 */
#include "vantery/features/agents/domain/agent_records.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/domain/agent_mentions.h"

namespace vantery::agents {
namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object. A typo in
// a case therefore reads like "{}", and a test that expects a throw could pass for the wrong
// reason.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The answer of handing a request on: a boolean "handed" and text-or-null ids, nothing else.
TEST(AgentRequestHanded, ReadsTheAnswerOfAHandOver) {
    const AgentRequestHanded h = AgentRequestHanded::fromJson(json(R"({"handed":true,"from_session_id":"a","to_session_id":null})"));
    EXPECT_TRUE(h.handed);
    EXPECT_EQ(h.fromSessionId, std::optional<QString>(QStringLiteral("a")));
    EXPECT_EQ(h.toSessionId, std::nullopt);
    // One rule broken per text: no "handed", "handed" as text, and a number as an id. The last one
    // has a valid "handed", so it shows that the optional ids are type-checked and not read as
    // none.
    for (const char *bad : {R"({})", R"({"handed":"yes"})", R"({"handed":true,"to_session_id":7})"})
        EXPECT_THROW(AgentRequestHanded::fromJson(json(bad)), AgentAnswerError) << bad;
}

// The first mention link naming a live personal agent of someone else; mine, deleted ones,
// bots and plain "@names" do not count.
TEST(AgentMentions, FindsTheFirstOtherPersonsAgentMentioned) {
    AppDirectory d;
    // The id doubles as the name, and the directory is keyed by it because a mention link carries
    // the id. The owner is given even for the bot and the organisation agent, so kind and mode
    // alone must rule them out.
    auto add = [&d](const char *id, AppKind kind, std::optional<AgentMode> mode, const char *owner, bool deleted = false) {
        OrgApp a;
        a.id = QLatin1String(id);
        a.name = QLatin1String(id);
        a.kind = kind;
        a.mode = mode;
        a.ownerUserId = QLatin1String(owner);
        if (deleted) a.deletedAt = QDateTime::currentDateTimeUtc();
        d.apps.insert(a.id, a);
    };
    add("mine", AppKind::agent, AgentMode::personal, "me");
    add("bens", AppKind::agent, AgentMode::personal, "ben");
    add("gone", AppKind::agent, AgentMode::personal, "ben", true);
    add("orgs", AppKind::agent, AgentMode::org, "ben");
    add("bot", AppKind::bot, std::nullopt, "ben");
    const QString me = QStringLiteral("me");
    // In the first row the search must pass over "mine" and go on to "bens". In the last row the
    // link text is "a" but the target is "bens", so the target decides, and two links without a
    // gap are still told apart.
    const struct {
        const char *text;
        const char *found;  // "" for none
    } cases[] = {
        {"[@mine](mention:mine) and [@bens](mention:bens)", "bens"},
        {"[@gone](mention:gone) [@orgs](mention:orgs) [@bot](mention:bot)", ""},
        {"@bens without a link, [x](mention:nobody)", ""},
        {"[@a](mention:bens)[@b](mention:mine)", "bens"},
    };
    for (const auto &c : cases) {
        const std::optional<OrgApp> found = otherPersonsAgentMentioned(QLatin1String(c.text), d, me);
        EXPECT_EQ(found ? found->id : QString(), QLatin1String(c.found)) << c.text;
    }
}

// Who can take a request: the connect link, the preselected session and what is pickable.
TEST(AgentRequestTargets, ReadsWhoCanTakeARequest) {
    struct Case {
        const char *answer;
        bool needsConnect;
        const char *preselected;  // "" for none
        int pickable;
    };
    // A session marked as default wins over an earlier one: of a, b and c, a needs an update, b
    // and c are pickable, and c is preselected. Without a default the first pickable one is taken.
    // An empty or null list asks for a connect link unless the answer says "no_agent"; "no_reach"
    // asks for one even with sessions listed.
    const Case cases[] = {
        {R"({"none":"no_agent","sessions":[]})", false, "", 0},
        {R"({"sessions":[]})", true, "", 0},
        {R"({"sessions":null})", true, "", 0},
        {R"({"none":"no_reach","sessions":[{"session_id":"a"},{"session_id":"b"}]})", true, "a", 2},
        {R"({"sessions":[{"session_id":"a","needs_update":true},{"session_id":"b"},{"session_id":"c","is_default":true}]})",
         false, "c", 2},
        // Only exactly true counts: a text "true" needs no update, a 1 is not online.
        {R"({"sessions":[{"session_id":"a","needs_update":"true","online":1}]})", false, "a", 1},
        {R"({"none":"something else","sessions":[{"session_id":"a","needs_update":true}]})", false, "", 0},
    };
    for (const Case &c : cases) {
        const AgentRequestTargets t = AgentRequestTargets::fromJson(json(c.answer));
        EXPECT_EQ(t.needsConnect(), c.needsConnect) << c.answer;
        EXPECT_EQ(t.preselected() ? t.preselected()->sessionId : QString(), QString::fromLatin1(c.preselected)) << c.answer;
        EXPECT_EQ(t.pickable().size(), c.pickable) << c.answer;
    }
    // The table has no column for the online flag, so the 1 is checked here by itself.
    const AgentRequestTargets odd = AgentRequestTargets::fromJson(json(R"({"sessions":[{"session_id":"a","online":1}]})"));
    EXPECT_FALSE(odd.sessions.first().online);
}

TEST(AgentRequestTargets, RejectsMalformedAnswers) {
    // The row with "app_id":3 is refused although AgentRequestSession keeps no app id: a field may
    // be type-checked without being stored. The last text is a project without its id.
    for (const char *answer : {R"({"sessions":"a"})", R"({"sessions":[1]})", R"({"sessions":[{"label":"x"}]})",
                               R"({"sessions":[{"session_id":"a","app_id":3}]})", R"({"project":{"key":"ENG"}})"})
        EXPECT_THROW(AgentRequestTargets::fromJson(json(answer)), AgentAnswerError) << answer;
    // A good session does not make up for a missing "request_id", and a session given as text is
    // refused too. A null agent is allowed and leaves the name empty.
    EXPECT_THROW(AgentRequestSent::fromJson(json(R"({"session":{"label":"x"}})")), AgentAnswerError);
    EXPECT_THROW(AgentRequestSent::fromJson(json(R"({"request_id":"r","session":"x"})")), AgentAnswerError);
    const AgentRequestSent sent =
        AgentRequestSent::fromJson(json(R"({"request_id":"r","session":{"label":"laptop","online":true},"agent":null})"));
    EXPECT_EQ(sent.label, QStringLiteral("laptop"));
    EXPECT_TRUE(sent.online);
    EXPECT_EQ(sent.agentName, QString());
}

TEST(AgentRequestKinds, KnownNamesOfAListOnly) {
    // Of five entries two remain: the unknown name and the number are skipped, and the second
    // "triage" is dropped.
    const QList<AgentRequestKind> kinds =
        agentRequestKindsFrom(json(R"({"k":["catch_up","nope",3,"triage","triage"]})").value(QStringLiteral("k")));
    EXPECT_EQ(kinds, (QList<AgentRequestKind>{AgentRequestKind::catchUp, AgentRequestKind::triage}));
    EXPECT_TRUE(agentRequestKindsFrom(QJsonValue(QStringLiteral("triage"))).isEmpty());
    EXPECT_EQ(agentRequestKindMinClient(AgentRequestKind::catchUp), QStringLiteral("0.11.0"));
    EXPECT_EQ(agentRequestKindMinClient(AgentRequestKind::triage), QStringLiteral("0.13.0"));
    EXPECT_EQ(agentRequestKindMinClient(AgentRequestKind::meetingNotes), QStringLiteral("0.14.0"));
    // The ids are given as b, a and must be sent as b, a, since sorting them would lose the
    // selection order.
    const AgentRequestContext context = AgentRequestContext::items({QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(context.toJson(), json(R"({"type":"items","item_ids":["b","a"]})"));
}

// Coverage counts only active sessions whose confirmed tags hold every need; detected tags and
// the status of other sessions do not.
TEST(AgentCoverage, OnlyActiveSessionsWithEveryNeedCover) {
    // Capabilities may come as one comma-separated text: " Linux, docker " is split, trimmed, put
    // in lower case and sorted into docker, linux. The detected "gpu" must not slip into the
    // confirmed tags.
    const AgentSession active = AgentSession::fromJson(
        json(R"({"id":"s1","status":"active","capabilities":" Linux, docker ","capabilities_detected":["gpu"]})"));
    EXPECT_EQ(active.capabilities, (QStringList{QStringLiteral("docker"), QStringLiteral("linux")}));
    const AgentSession pending = AgentSession::fromJson(json(R"({"id":"s2","status":"pending","capabilities":["gpu"]})"));
    const AgentSession gone = AgentSession::fromJson(json(R"({"id":"s3","status":"whatever","capabilities":["web"]})"));
    EXPECT_EQ(gone.status, AgentSessionStatus::revoked);
    const QHash<QString, QList<AgentSession>> sessions{{QStringLiteral("a1"), {active, pending}},
                                                      {QStringLiteral("a2"), {gone}}};
    // No needs gives an empty map, not a map with every agent set to true.
    EXPECT_TRUE(agentsCoveringNeeds(sessions, {}).isEmpty());
    const QHash<QString, bool> linux = agentsCoveringNeeds(sessions, {QStringLiteral("linux")});
    EXPECT_TRUE(linux.value(QStringLiteral("a1")));
    // The default of true makes this strict: false can come only from an entry for a2, not from a
    // missing key.
    EXPECT_FALSE(linux.value(QStringLiteral("a2"), true));
    // The active session has linux and the pending one has gpu. Tags of different sessions are not
    // added up, so a1 does not cover both.
    EXPECT_FALSE(agentsCoveringNeeds(sessions, {QStringLiteral("linux"), QStringLiteral("gpu")}).value(QStringLiteral("a1")));
    // Tags of sessions that are neither revoked nor expired, for the needs editor.
    EXPECT_EQ(agentSessionTagsOf(sessions),
              (QStringList{QStringLiteral("docker"), QStringLiteral("gpu"), QStringLiteral("linux")}));
    EXPECT_THROW(AgentSession::fromJson(json(R"({"status":"active"})")), AgentAnswerError);
}

}  // namespace
}  // namespace vantery::agents
