/*
 * Checks how the JSON of agent cards becomes typed templates and details for approvals, plans,
 * questions and handoffs, and what is cleaned, dropped or refused on the way. The template tests
 * build a whole card with card(), hand it to a function that returns an optional variant, and tell
 * a full template from a fallback. The tests of details and rules skip the card and feed bare
 * objects from object() to the parsers. No state is shared between tests, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/features/cards/domain/agent/agent_approval.h"
#include "vantery/features/cards/domain/agent/agent_handoff.h"
#include "vantery/features/cards/domain/agent/agent_plan.h"
#include "vantery/features/cards/domain/agent/agent_questions.h"

namespace vantery {
namespace agent_templates_test {

// Text that is not a JSON object gives an empty object rather than an error, so a typing mistake
// in a test's JSON shows up only as missing values.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

// A card of an agent app with the given source, template params (a JSON text, or null for no
// "params") and buttons.
std::shared_ptr<const InteractiveCard> card(const QString &source, const QString &templateId, const char *params,
                                            const QStringList &buttons = {QStringLiteral("approve")}) {
    // Each button's id doubles as its label, since the tests tell buttons apart by id alone.
    QJsonArray actions;
    for (const QString &b : buttons)
        actions.append(QJsonObject{{"type", "button"}, {"id", b}, {"label", b}});
    QJsonObject templ{{"id", templateId}};
    // A null params leaves the key out altogether, which is a different input from an empty
    // object.
    if (params) templ.insert("params", object(params));
    QJsonObject doc{{"v", 2}, {"source", source}, {"header", QJsonObject{{"title", "t"}}}, {"actions", actions},
                    {"responses", QJsonObject{{"closes_at", "2026-03-01T12:10:00Z"}}}, {"template", templ}};
    const MessageCard m = MessageCard::fromJson(doc, QStringLiteral("agent"));
    // EXPECT records the failure but does not leave the function, so the next line still has to
    // handle a document that was not supported. The document is printed to show which one failed.
    EXPECT_EQ(m.kind(), MessageCard::Kind::supported) << QJsonDocument(doc).toJson().constData();
    // The card is copied into shared ownership because m is local and ends with this function.
    return m.kind() == MessageCard::Kind::supported ? std::make_shared<const InteractiveCard>(*m.card()) : nullptr;
}

TEST(AgentApproval, CleaningAndVisibleCommand) {
    // Both a CR LF pair and a lone CR become one line feed, so no line is doubled or lost.
    EXPECT_EQ(approvalPlainText(QStringLiteral("a\r\nb\rc")), QStringLiteral("a\nb\nc"));
    // The direction override U+202E and the zero-width space U+200B vanish, the tab stays, and the
    // line separator U+2028 turns into a line feed.
    EXPECT_EQ(approvalPlainText(QStringLiteral("a\u202Eb\u200Bc\td\u2028e")), QStringLiteral("abc\td\ne"));
    // U+E0041 lies above U+FFFF and takes two QChars in a QString, so code that looks at one QChar
    // at a time would not recognise it. Hence the UCS-4 array.
    const char32_t tag[] = {U'x', 0xE0041, U'y'};
    EXPECT_EQ(approvalPlainText(QString::fromUcs4(tag, 3)), QStringLiteral("xy"));
    int shown = 0;
    // Where approvalPlainText drops a character that does not show, this one writes its code point
    // between angle brackets and counts it. Here the zero-width space and the escape character
    // make two.
    EXPECT_EQ(approvalVisibleText(QStringLiteral("curl ex\u200Bample.com\x1b"), &shown),
              QStringLiteral("curl ex\u27E8U+200B\u27E9ample.com\u27E8U+001B\u27E9"));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(approvalVisibleText(QString::fromUcs4(tag, 3)), QStringLiteral("x\u27E8U+E0041\u27E9y"));

    // A command holding a character that would not show counts as hidden: no Approve.
    const AgentApprovalDetails d = AgentApprovalDetails::fromJson(object(
        R"({"fields":[{"key":"path","value":"/tmp"},{"key":"command","value":"rm -rf /tmp/x\u200b"},
                      {"key":"n","value":3},{"key":"only"}],"description":"Clean up","description_masked":2.9,
            "more_fields":-1})"));
    // Two of the four fields survive: "n" has a number for its value and "only" has no value at
    // all.
    ASSERT_EQ(d.fields.size(), 2);
    EXPECT_EQ(d.command(), QStringLiteral("rm -rf /tmp/x\u27E8U+200B\u27E9"));
    EXPECT_TRUE(d.hidden());
    EXPECT_FALSE(d.cut());
    // Counts are cut to whole numbers and do not go below zero: 2.9 gives 2, and the -1 of
    // "more_fields" gives 0.
    EXPECT_EQ(d.descriptionMasked, 2);
    EXPECT_EQ(d.moreFields, 0);
    const AgentApprovalDetails one = AgentApprovalDetails::fromJson(object(R"({"fields":[{"key":"path","value":"/a","cut":4}]})"));
    // With no "command" key the only field stands in for it. Its "cut" count of 4 makes cut() true
    // without making the command hidden.
    EXPECT_EQ(one.command(), QStringLiteral("/a"));
    EXPECT_FALSE(one.hidden());
    EXPECT_TRUE(one.cut());
    EXPECT_FALSE(AgentApprovalDetails::fromJson({}).command());
    // A "message_id" of the wrong type is an error, unlike the odd fields above, which are just
    // left out.
    EXPECT_THROW(AgentApprovalDetails::fromJson(object(R"({"message_id":4})")), std::invalid_argument);
}

TEST(AgentApproval, Template) {
    struct Case {
        const char *params;
        QStringList buttons;
        int kind;  // 0 none, 1 fallback, 2 template
    };
    // Params that are absent, a blank tool name and an outcome spelled "approvedSession" each lead
    // to the fallback. A null outcome reads as no outcome and keeps the full template.
    const QList<Case> cases{
        {nullptr, {"approve"}, 1},
        {R"({"tool":"   "})", {"approve"}, 1},
        {R"({"tool":"Bash","outcome":"approvedSession"})", {"approve"}, 1},
        {R"({"tool":"Bash","outcome":"approved_session"})", {"approve"}, 2},
        {R"({"tool":"Bash","outcome":null})", {"approve"}, 2},
    };
    for (const Case &c : cases) {
        const auto t = agentApprovalTemplateOf(*card("agent_approval", "agent_approval", c.params, c.buttons));
        ASSERT_TRUE(t) << c.params;
        EXPECT_EQ(std::holds_alternative<AgentApprovalCardTemplate>(*t) ? 2 : 1, c.kind) << (c.params ? c.params : "none");
    }
    // A template id or a source that does not match gives no value at all, not a fallback, even
    // though the params are fine.
    EXPECT_FALSE(agentApprovalTemplateOf(*card("agent_approval", "other", R"({"tool":"Bash"})")));
    EXPECT_FALSE(agentApprovalTemplateOf(*card("agent_plan", "agent_approval", R"({"tool":"Bash"})")));
    // std::get throws when the variant holds the fallback, which fails the test. The value is
    // copied into t, since the optional it comes from is a temporary.
    const auto t = std::get<AgentApprovalCardTemplate>(*agentApprovalTemplateOf(
        *card("agent_approval", "agent_approval", R"({"tool":" Bash ","subagent":"-x"})", {"approve_session"})));
    EXPECT_TRUE(t.shell());  // trimmed: a padded name still runs a shell
    // The flags follow the buttons the card really has: only "approve_session" was passed.
    EXPECT_FALSE(t.hasApprove);
    EXPECT_TRUE(t.hasApproveSession);
    // A subagent name that is refused, here "-x", is left out while the rest of the template
    // stands.
    EXPECT_FALSE(t.subagent);
    EXPECT_TRUE(isAgentApprovalSubagent(QStringLiteral("code.review:2-a")));
    EXPECT_FALSE(isAgentApprovalSubagent(QStringLiteral("a b")));
    EXPECT_FALSE(isAgentApprovalSubagent(QString(65, QLatin1Char('a'))));
    // A trailing line feed needs its own check, because $ in a regular expression also matches
    // just before a final line feed.
    EXPECT_FALSE(isAgentApprovalSubagent(QStringLiteral("abc\n")));
}

TEST(AgentApproval, SuggestedRules) {
    EXPECT_TRUE(agentApprovalRuleFromJson(object(R"({"destination":"session","type":"setMode","mode":"acceptEdits"})")));
    // A rule may leave out "ruleContent", as the one for Read does, and both rules are kept.
    const auto rules = agentApprovalRuleFromJson(object(
        R"({"destination":"session","type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test:*"},{"toolName":"Read"}]})"));
    ASSERT_TRUE(rules);
    EXPECT_EQ(std::get<AgentApprovalAddRules>(*rules).rules.size(), 2);
    // Present but empty content refuses the whole suggestion, unlike content that is left out.
    EXPECT_FALSE(agentApprovalRuleFromJson(object(
        R"({"destination":"session","type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":""}]})")));
    // Six rules are too many. Each one is valid alone, so only their number can be the reason for
    // the refusal.
    QJsonArray six;
    for (int i = 0; i < 6; ++i) six.append(QJsonObject{{"toolName", "Bash"}});
    EXPECT_FALSE(agentApprovalRuleFromJson(
        QJsonObject{{"destination", "session"}, {"type", "addRules"}, {"behavior", "allow"}, {"rules", six}}));
    // The same mode change was accepted above for "session", so the destination alone decides
    // here.
    EXPECT_FALSE(agentApprovalRuleFromJson(object(R"({"destination":"project","type":"setMode","mode":"acceptEdits"})")));
}

TEST(AgentPlan, Template) {
    const auto t = std::get<AgentPlanCardTemplate>(*agentPlanTemplateOf(*card(
        "agent_plan", "agent_plan",
        R"({"action":"create_items","summary":"Two items","lines":"a\n\n   \n b ","more":2.0,"item_count":2.5,
            "replace":1.0,"created":"ENG-12, ENG-13\nENG-012"})")));
    // Lines that are empty or only spaces go, but the kept ones are not trimmed: " b " keeps both
    // spaces.
    EXPECT_EQ(t.lines, (QStringList{"a", " b "}));
    EXPECT_EQ(t.more, 2);
    // 2.0 counts as the whole number 2 for "more", while the 2.5 of "item_count" is dropped
    // instead of being rounded.
    EXPECT_FALSE(t.itemCount);
    EXPECT_TRUE(t.replace);
    // Keys are split at commas and at line feeds alike. "ENG-012" stays in this list although
    // isAgentPlanItemKey refuses a number with a leading zero.
    EXPECT_EQ(t.created, (QStringList{"ENG-12", "ENG-13", "ENG-012"}));
    EXPECT_TRUE(t.hasDetails());
    EXPECT_TRUE(isAgentPlanItemKey(QStringLiteral("ENG-12")));
    EXPECT_FALSE(isAgentPlanItemKey(QStringLiteral("WEB-012")));
    EXPECT_FALSE(isAgentPlanItemKey(QStringLiteral("1EB-12")));
    EXPECT_FALSE(isAgentPlanItemKey(QStringLiteral("ENG-12\n")));
    // Each text is pasted in as raw JSON, so the first is the string "true", the second a number
    // and the third a boolean. All three mean yes.
    for (const char *replace : {R"("true")", "1", "true"}) {
        const QByteArray p = QByteArray(R"({"action":"x","summary":"s","replace":)") + replace + "}";
        EXPECT_TRUE(std::get<AgentPlanCardTemplate>(*agentPlanTemplateOf(*card("agent_plan", "agent_plan", p.constData()))).replace);
    }
    for (const char *replace : {R"("yes")", "2", "false"}) {
        const QByteArray p = QByteArray(R"({"action":"x","summary":"s","replace":)") + replace + "}";
        EXPECT_FALSE(std::get<AgentPlanCardTemplate>(*agentPlanTemplateOf(*card("agent_plan", "agent_plan", p.constData()))).replace);
    }
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. The three cases are no params, a blank summary and an outcome written "Applied".
    for (const char *bad : {static_cast<const char *>(nullptr), R"({"action":"x","summary":"  "})",
                            R"({"action":"x","summary":"s","outcome":"Applied"})"}) {
        EXPECT_TRUE(std::holds_alternative<AgentPlanFallbackTemplate>(*agentPlanTemplateOf(*card("agent_plan", "agent_plan", bad))));
    }
}

TEST(AgentPlan, Details) {
    const AgentPlanDetails d = AgentPlanDetails::fromJson(object(R"({
        "effects":[
          {"op":"link","id":"n1","after":{"kind":"blocks","target":{"key":"ENG-3","title":"Login"}}},
          {"op":"create","id":"n1","after":{"title":"Parent","ref":"r1","priority":"low","labels":[]}},
          {"op":"create","id":"n2","after":{"title":"Child","parent":{"ref":"r1"},"custom":{"size":"L","blank":" "}}},
          {"op":"create","id":"n3","after":{"title":"Orphan","parent":{"ref":"nope"}}},
          {"op":"update","id":"u1","before":{"key":"ENG-1","title":"Old","priority":"low"},"after":{"priority":"urgent","status":"done"}},
          {"op":"update","id":"u2","after":{"title":"No key"}},
          {"op":"link","id":"zz","ref":"ENG-9 \u2014 Something","after":{"kind":"relates","target":"ENG-1"}},
          {"op":"delete"}, 4],
        "warnings":"first\n\n second","more":2.9})"));
    // Nine effects give five items: n1, n2, n3, u1 and the link "zz", which matches no other
    // effect. The link to n1 joins that item, and the update without a key, the empty delete and
    // the number 4 are dropped.
    ASSERT_EQ(d.items.size(), 5);
    EXPECT_EQ(d.items[0].title, QStringLiteral("Parent"));
    ASSERT_EQ(d.items[0].links.size(), 1);  // the link listed first still finds its item
    EXPECT_EQ(d.items[0].links[0].target, QStringLiteral("ENG-3 Login"));
    // Only the priority makes a field, as an empty list of labels has nothing to show.
    ASSERT_EQ(d.items[0].fields.size(), 1);
    EXPECT_EQ(d.items[1].fields[0].name, QStringLiteral("parent"));
    // The parent is given by the reference "r1", which is resolved to the title of the item
    // created under it.
    EXPECT_EQ(d.items[1].fields[0].after.toString(), QStringLiteral("Parent"));
    EXPECT_EQ(d.items[1].fields.size(), 2);  // parent and the custom size
    // The reference "nope" belongs to no effect, so no parent field is made, but the item itself
    // stays.
    EXPECT_TRUE(d.items[2].fields.isEmpty());
    // The update changes no title, so key and title come from its "before" values.
    EXPECT_EQ(d.items[3].title, QStringLiteral("ENG-1 Old"));
    ASSERT_EQ(d.items[3].fields.size(), 2);  // status, then priority: the fixed order of fields
    EXPECT_EQ(d.items[3].fields[0].name, QStringLiteral("status"));
    EXPECT_FALSE(d.items[3].fields[0].hadBefore);
    EXPECT_TRUE(d.items[3].fields[1].hadBefore);  // shown as Low → Urgent
    // The link's own "ref" names the item, with the dash and the text after it cut off.
    EXPECT_EQ(d.items[4].title, QStringLiteral("ENG-9"));
    EXPECT_EQ(d.warnings, (QStringList{"first", " second"}));
    EXPECT_EQ(d.more, 2);
    EXPECT_TRUE(AgentPlanDetails::fromJson(object(R"({"more":"5"})")).items.isEmpty());
}

TEST(AgentQuestions, SetAnswersAndDocument) {
    const QJsonObject doc = object(R"({"v":1,"header":{"title":"Questions"},
        "body":[{"type":"text","text":"Which?"},{"type":"text","text":"And?"}],
        "inputs":[{"type":"choice","id":"q1","label":"One","options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]},
                  {"type":"text_input","id":"q1_other","label":"Other"},
                  {"type":"choice","id":"q2","label":"Two","multiple":true,
                   "options":[{"id":"x","label":"X"},{"id":"y","label":"Y"},{"id":"z","label":"Z"}]},
                  {"type":"text_input","id":"q2_other","label":"Other"}],
        "actions":[{"type":"submit"}]})");
    const MessageCard m = MessageCard::fromJson(doc, QStringLiteral("agent"));
    ASSERT_EQ(m.kind(), MessageCard::Kind::supported);
    const std::optional<AgentQuestionSet> set = AgentQuestionSet::of(*m.card());
    ASSERT_TRUE(set);
    // Four inputs make two questions, because each "_other" text input belongs to the choice it is
    // named after.
    ASSERT_EQ(set->questions.size(), 2);
    AgentQuestionValues values{{"q1", QJsonArray{"b", "a"}}, {"q2", QJsonArray{"z", "x"}}, {"q2_other", " more "}};
    EXPECT_TRUE(set->complete(values));
    const QJsonObject inputs = set->answer(values).value("inputs").toObject();
    // q1 takes a single option, so the first of the given values wins: "b" from ["b","a"].
    EXPECT_EQ(inputs.value("q1").toString(), QStringLiteral("b"));
    // q2 takes several, and they are put in the order of the card's options, not the order they
    // were picked in.
    EXPECT_EQ(inputs.value("q2").toArray(), (QJsonArray{"x", "z"}));
    EXPECT_EQ(inputs.value("q2_other").toString(), QStringLiteral(" more "));
    EXPECT_EQ(set->answerOrder(values), (QStringList{"q1", "q2", "q2_other"}));
    // Text of spaces only and an option id the card does not have both count as no answer.
    values = {{"q1", "  "}, {"q2_other", "   "}, {"q2", QJsonArray{"nope"}}};
    EXPECT_FALSE(AgentQuestionSet::answers(set->questions[0], values));
    EXPECT_EQ(set->answer(values).value("inputs").toObject().value("q2").toArray(), QJsonArray());
    EXPECT_EQ(set->questions[1].chosen(QJsonArray{"z", "x"}).size(), 2);
    EXPECT_TRUE(set->questions[1].chosen(3).isEmpty());
    // The same document with a "source" added is no longer read as a question set.
    QJsonObject withSource = doc;
    withSource.insert("source", "app");
    EXPECT_FALSE(AgentQuestionSet::of(*MessageCard::fromJson(withSource, QStringLiteral("agent")).card()));
}

TEST(AgentHandoff, Template) {
    const char *params = R"({"item":"WEB-12","parent":"WEB-3 Checkout","needs":"Docker, linux",
        "targets":"[{\"i\":1,\"agent\":\"A\",\"label\":\"desk\"},{\"i\":1,\"agent\":\"B\",\"label\":\"x\"},
                    {\"agent\":\"C\",\"kind\":\"agent\",\"label\":\"ignored\"},{\"i\":4,\"agent\":\"D\",\"label\":\"y\"},
                    {\"i\":0,\"agent\":\"E\",\"label\":\"z\"}]","queued":"yes"})";
    const auto t = std::get<AgentHandoffCardTemplate>(*agentHandoffTemplateOf(
        *card("agent_handoff", "agent_handoff", params, {"hand_1", "hand_2", "hand_0", "cancel"})));
    // The text is split at the comma, trimmed and put in lower case.
    EXPECT_EQ(t.needs, (QStringList{"docker", "linux"}));
    // The object without an "i" takes its position, 2, and so becomes the second target.
    ASSERT_EQ(t.targets.size(), 2);  // the fifth object is never read, the second "i" 1 dropped
    EXPECT_EQ(t.targets[0].i, 1);
    EXPECT_EQ(t.targets[1].i, 2);
    // C has the kind "agent", and its label is left out even though the JSON gives one.
    EXPECT_FALSE(t.targets[1].label);
    EXPECT_FALSE(t.queued);
    EXPECT_TRUE(t.cancellable);
    EXPECT_EQ(t.projectKey(), QStringLiteral("WEB"));
    // Without a chosen target there is no one to name, even when targets are listed.
    EXPECT_FALSE(t.chosen());  // no "to": nobody
    // Here "needs" and "targets" are real JSON arrays, where the card above gave them as text;
    // both forms are read.
    const auto applied = std::get<AgentHandoffCardTemplate>(*agentHandoffTemplateOf(*card(
        "agent_handoff", "agent_handoff",
        R"({"item":"-12","parent":"p","needs":["linux"],"outcome":"applied","to":"2","queued":1,
            "targets":[{"i":0,"agent":"A","label":"desk"},{"i":2.0,"agent":"B","kind":"agent"},{"i":2.5,"agent":"C","label":"c"}]})",
        {"cancel"})));
    // The only button is "cancel", so the targets of an applied handoff do not depend on having a
    // button each.
    ASSERT_EQ(applied.targets.size(), 2);  // 2.5 takes its position, 2, already held
    ASSERT_TRUE(applied.chosen());
    // "to" is the text "2" and is matched against a target's i, not its place in the list.
    EXPECT_EQ(applied.chosen()->agent, QStringLiteral("B"));
    EXPECT_FALSE(applied.toLabel());
    EXPECT_TRUE(applied.queued);
    // Nothing stands before the hyphen, so the whole item is returned instead of an empty key.
    EXPECT_EQ(applied.projectKey(), QStringLiteral("-12"));
    // The cases are no params, an empty list of needs, no targets, and a targets text that does
    // not parse.
    for (const char *bad : {static_cast<const char *>(nullptr), R"({"item":"A-1","parent":"p","needs":[]})",
                            R"({"item":"A-1","parent":"p","needs":"x"})", R"({"item":"A-1","parent":"p","needs":"x","targets":"no json"})"}) {
        EXPECT_TRUE(std::holds_alternative<AgentHandoffFallbackTemplate>(
            *agentHandoffTemplateOf(*card("agent_handoff", "agent_handoff", bad, {"cancel"}))));
    }
    EXPECT_EQ(agentHandoffTargetOf(QStringLiteral("hand_3")), 3);
    EXPECT_FALSE(agentHandoffTargetOf(QStringLiteral("hand_x")));
    EXPECT_FALSE(agentHandoffTargetOf(QStringLiteral("cancel")));
}

}  // namespace agent_templates_test
}  // namespace vantery
