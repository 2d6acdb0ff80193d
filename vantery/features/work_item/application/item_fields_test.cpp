/*
 * Checks the field layer of the item screen against one small project built in memory, with no
 * storage or network. The builders at the top make the config and the item, and the tests feed
 * them to patches, required names, status choices, number parsing and access flags. Patches are
 * compared as dumped JSON text, so the kind of a number counts as well as its value: 3 and 3.0
 * differ. Several tests depend on details of the shared config, such as the order of its statuses
 * and the letter case of its required names.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/features/work_item/application/item_fields.h"

namespace vantery::work {
namespace {

using C = WorkStatusCategory;

// The workflow id is fixed to "w1", the one workflow in the config, so a status made here always
// belongs to it.
WorkflowStatus fieldsStatus(const char *id, const char *name, C category, bool initial = false) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = "w1";
    s.name = name;
    s.category = category;
    s.isInitial = initial;
    return s;
}

CustomFieldDef customField(const char *id, const char *name, CustomFieldKind kind) {
    CustomFieldDef f;
    f.id = id;
    f.name = name;
    f.kind = kind;
    return f;
}

// Done needs an assignee and two custom fields; Old is archived.
ProjectConfig fieldsConfig() {
    ProjectConfig c;
    c.projectId = "p1";
    c.types = {{"task", "Task"}};
    c.projectTypes = {{"task", "w1", 0}};
    c.workflows = {{"w1", false}};
    c.statuses = {fieldsStatus("todo", "To do", C::notStarted, true), fieldsStatus("doing", "In progress", C::started),
                  fieldsStatus("done", "Done", C::done), fieldsStatus("old", "Old", C::started)};
    // The archived mark goes on whichever status is last, so a status appended after "old" would
    // take the mark and "old" would become an offered choice.
    c.statuses.last().archivedAt = 1;
    c.transitions = {{"w1", std::nullopt, "done", {"assignee", "cf:Risk", "cf:size"}, false}};
    c.fields = {customField("risk", "Risk", CustomFieldKind::text), customField("size", "Size", CustomFieldKind::number),
                customField("gone", "Gone", CustomFieldKind::text)};
    c.fields.last().archivedAt = 5;
    return c;
}

// The default custom map holds "keep", a key that no field of the config defines. A patch that
// rebuilt the map from known fields alone would lose it and fail the comparisons.
WorkItemSummary fieldsItem(const char *custom = "{\"keep\":1}") {
    WorkRow row = Json::parse(R"({"id":"i1","org_id":"o","project_id":"p1","title":"t","rank":"a0","type_id":"task",
                                 "status_id":"todo"})");
    row["custom"] = Json::parse(custom);
    return WorkItemSummary::fromRow(row);
}

TEST(ItemField, PatchesOfPicks) {
    // The item starts with a risk value, so the cases that remove the key show it disappearing;
    // without one they would pass even if nothing was removed.
    const WorkItemSummary item = fieldsItem(R"({"keep":1,"risk":"high"})");
    const ItemField assignee = ItemField::of(ItemFieldKind::assignee);
    const ItemField risk = ItemField::ofCustom(fieldsConfig().fields[0]);
    struct Case {
        const char *name;
        ItemField field;
        ItemValue value;
        const char *patch;
    };
    // Each assignee case writes both columns, the person and the agent app, so an earlier agent
    // cannot stay behind when a person is picked. Blank text, an empty list and no value all have
    // to give the same patch, one without the key.
    const Case cases[] = {
        {"a person clears the agent", assignee, Json("u2"), R"({"assignee_id":"u2","assignee_agent_app_id":null})"},
        {"an agent acts for its member", assignee, ItemAgentPick{"app1", "u1"},
         R"({"assignee_id":"u1","assignee_agent_app_id":"app1"})"},
        {"a member still to add", assignee, ItemAddMember{"u3"}, R"({"assignee_id":"u3","assignee_agent_app_id":null})"},
        {"unassigned", assignee, ItemValue(), R"({"assignee_id":null,"assignee_agent_app_id":null})"},
        {"a custom value keeps the others", risk, Json("low"), R"({"custom":{"keep":1,"risk":"low"}})"},
        {"blank text removes the key", risk, Json("   "), R"({"custom":{"keep":1}})"},
        {"an empty list removes the key", risk, Json::array(), R"({"custom":{"keep":1}})"},
        {"a cleared value removes the key", risk, ItemValue(), R"({"custom":{"keep":1}})"},
        {"priority", ItemField::of(ItemFieldKind::priority), Json("high"), R"({"priority":"high"})"},
        {"due date cleared", ItemField::of(ItemFieldKind::dueDate), ItemValue(), R"({"due_date":null})"},
    };
    for (const Case &c : cases) {
        // The expected text is parsed and dumped again, so spacing in the literals has no effect
        // on the result.
        EXPECT_EQ(c.field.patch(item, c.value).dump(), Json::parse(c.patch).dump()) << c.name;
    }
}

// An agent counts only together with the member it acts for. The app id alone reads as none, and
// adding the assignee turns the same item into an agent pick.
TEST(ItemField, AgentWithoutAssigneeReadsAsUnassigned) {
    WorkItemSummary item = fieldsItem();
    item.assigneeAgentAppId = QStringLiteral("app1");
    EXPECT_TRUE(itemValueIsNone(ItemField::of(ItemFieldKind::assignee).valueOn(item)));
    item.assigneeId = QStringLiteral("u1");
    EXPECT_EQ(ItemField::of(ItemFieldKind::assignee).valueOn(item), ItemValue(ItemAgentPick{"app1", "u1"}));
}

TEST(ItemField, RequiredNames) {
    const ProjectConfig config = fieldsConfig();
    EXPECT_EQ(ItemField::ofRequired("assignee", config), ItemField::of(ItemFieldKind::assignee));
    EXPECT_EQ(ItemField::ofRequired("due_date", config), ItemField::of(ItemFieldKind::dueDate));
    EXPECT_EQ(ItemField::ofRequired("fix_release", config), ItemField::of(ItemFieldKind::fixRelease));
    // A field id differing in case matches; archived or unknown fields and other names do not.
    const auto risk = ItemField::ofRequired("cf:RISK", config);
    ASSERT_TRUE(risk);
    EXPECT_EQ(risk->customField->id, QStringLiteral("risk"));
    EXPECT_FALSE(ItemField::ofRequired("cf:gone", config));
    EXPECT_FALSE(ItemField::ofRequired("cf:nothing", config));
    // Priority and labels are item fields, yet a transition cannot require them by name, so they
    // give none just like an unknown name.
    EXPECT_FALSE(ItemField::ofRequired("priority", config));
    EXPECT_FALSE(ItemField::ofRequired("labels", config));
}

// Fills the three required fields one at a time and asks the workflow rules after each step. The
// entered values reach the rules as a patch, while the item itself stays unchanged.
TEST(ItemField, RequiredDialogMovesOnlyWithEveryField) {
    const ProjectConfig config = fieldsConfig();
    const WorkItemSummary item = fieldsItem();
    const WorkflowRules rules(config, std::nullopt);
    const ItemField assignee = *ItemField::ofRequired("assignee", config);
    const ItemField risk = *ItemField::ofRequired("cf:risk", config);
    const ItemField size = *ItemField::ofRequired("cf:size", config);
    QList<std::pair<ItemField, ItemValue>> entries{{assignee, Json("u1")}};
    auto allowed = [&] {
        return std::holds_alternative<TransitionAllowed>(rules.check(item, "done", false, requiredFieldsPatch(item, entries)));
    };
    EXPECT_FALSE(allowed());
    entries.push_back({risk, Json("high")});
    EXPECT_FALSE(allowed());
    // A floating-point 3.0 dumps as "3.0", which is how the expected map below spells it; an
    // integer 3 would break that comparison.
    entries.push_back({size, Json(3.0)});
    EXPECT_TRUE(allowed());
    // Two custom values give one map with the item's other values unchanged.
    EXPECT_EQ(requiredFieldsPatch(item, entries).dump(),
              Json::parse(R"({"assignee_id":"u1","assignee_agent_app_id":null,"custom":{"keep":1,"risk":"high","size":3.0}})")
                  .dump());
    // A cleared assignee is stored, and keeps the move disabled.
    entries[0].second = ItemValue();
    EXPECT_FALSE(allowed());
}

TEST(ItemField, StatusChoices) {
    const ProjectConfig config = fieldsConfig();
    WorkItemAccess member;
    const QList<ItemStatusChoice> choices = itemStatusChoices(config, std::nullopt, fieldsItem(), member);
    QStringList ids;
    // A star marks the current status, so one list comparison covers the order, the members and
    // the current flag.
    for (const ItemStatusChoice &c : choices) ids << c.status.id + (c.current ? "*" : "");
    // The current first; archived ones never.
    EXPECT_EQ(ids, (QStringList{"todo*", "doing", "done"}));
    EXPECT_EQ(choices[2].needs, (QStringList{"assignee", "cf:risk", "cf:size"}));
    WorkItemAccess guest;
    guest.guest = true;
    // A guest gets a single entry where a member gets three, so no other status is offered.
    EXPECT_EQ(itemStatusChoices(config, std::nullopt, fieldsItem(), guest).size(), 1);
}

// The project's own values stay set throughout: the t-shirt scale has to ignore them, the points
// scale returns them as they are, and no scale gives an empty list.
TEST(ItemField, EstimateChoicesByScale) {
    Project p;
    p.estimateValues = {0.5, 1, 13};
    p.estimateScale = EstimateScale::tshirt;
    EXPECT_EQ(estimateChoices(p), (QList<double>{1, 2, 3, 5, 8}));
    p.estimateScale = EstimateScale::points;
    EXPECT_EQ(estimateChoices(p), (QList<double>{0.5, 1, 13}));
    p.estimateScale = EstimateScale::none;
    EXPECT_TRUE(estimateChoices(p).isEmpty());
}

TEST(ItemNumber, CommasAndLocales) {
    struct Case {
        const char *text;
        const char *locale;
        std::optional<double> value;
    };
    // "12,25" and "1,0000" have two and four digits after the comma, so it is a decimal comma even
    // in English, giving 12.25 and 1. "1,2,3" has two commas, which rules out that reading, and
    // the English parser rejects it too.
    const Case cases[] = {
        {"1,5", "en", 1.5},       {"1,000", "en", 1000.0}, {"12,25", "en", 12.25}, {"1,0000", "en", 1.0},
        {"1.5", "en", 1.5},       {" 3 ", "en", 3.0},      {"abc", "en", std::nullopt},
        {"", "en", std::nullopt}, {"1,5", "fr", 1.5},      {"1,2,3", "en", std::nullopt},
        {"-2,5", "en", -2.5},
    };
    for (const Case &c : cases) {
        // Exact comparison works because values such as 1.5, 12.25 and -2.5 have exact binary
        // forms; a case like 0.1 would need more care.
        EXPECT_EQ(parseItemNumber(QString::fromUtf8(c.text), QString::fromUtf8(c.locale)), c.value) << c.text;
    }
}

TEST(ItemAccess, Flags) {
    ProjectConfig config = fieldsConfig();
    config.adminIds = {"padmin"};
    WorkItemSummary item = fieldsItem();
    item.reporterId = QStringLiteral("rep");
    Project project;
    // Being the reporter does not lift the guest limit: both flags are set and editing is still
    // refused.
    const WorkItemAccess guestReporter = workItemAccess(config, item, project, OrgRole::guest, QStringLiteral("rep"));
    EXPECT_TRUE(guestReporter.guest);
    EXPECT_TRUE(guestReporter.reporter);
    EXPECT_FALSE(itemCanEdit(guestReporter));
    EXPECT_TRUE(workItemAccess(config, item, project, OrgRole::member, QStringLiteral("padmin")).admin);
    // Admin rights come from either source: "padmin" is a plain member listed in the config, while
    // the owner "x" is not listed at all.
    EXPECT_TRUE(workItemAccess(config, item, project, OrgRole::owner, QStringLiteral("x")).admin);
    EXPECT_FALSE(workItemAccess(config, item, project, OrgRole::member, QStringLiteral("x")).admin);
    // An archived project blocks editing even for an organization admin, who could otherwise edit.
    project.archivedAt = 1;
    EXPECT_FALSE(itemCanEdit(workItemAccess(config, item, project, OrgRole::admin, QStringLiteral("x"))));
}

}  // namespace
}  // namespace vantery::work
