/*
 * Checks how rows of a project's settings become a ProjectConfig, and how one row becomes a
 * Project with its defaults. Both ProjectConfig tests and the field round trip read the JSON built
 * by rows(), which returns a fresh value on each call, so a test can spoil its copy without
 * touching the others. The cases separate input that is tolerated, such as an unknown kind, from
 * input that makes the whole read throw.
 */
#include "vantery/core/models/work/project_config.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

// The lists are deliberately out of order and hold near misses: rows of project q or of no
// project, a status whose workflow has no row, flags as 1 and as true, and an option that is not
// an object. Several expectations below depend on these exact positions and ids.
Json rows() {
    return Json::parse(R"({
      "project_types": [
        {"org_id": "o", "project_id": "p", "type_id": "bug", "workflow_id": "w1", "position": 2},
        {"org_id": "o", "project_id": "p", "type_id": "task", "workflow_id": "w1", "position": 1},
        {"org_id": "o", "project_id": "q", "type_id": "epic", "workflow_id": "wq", "position": 0},
        {"org_id": "o", "project_id": null, "type_id": "epic", "workflow_id": "wq", "position": 0}],
      "workflows": [{"id": "w1", "org_id": "o", "project_id": "p"}, {"id": "wq", "org_id": "o", "project_id": "q"}],
      "work_item_types": [{"id": "task", "org_id": "o", "name": "Task"}, {"id": "bug", "org_id": "o", "name": "Bug",
                           "archived_at": 5}, {"id": "epic", "org_id": "o"}],
      "workflow_statuses": [
        {"id": "s2", "org_id": "o", "project_id": "p", "workflow_id": "w1", "position": 2, "is_initial": 1},
        {"id": "s1b", "org_id": "o", "project_id": "p", "workflow_id": "w1", "position": 1, "is_initial": true},
        {"id": "s1a", "org_id": "o", "project_id": "p", "workflow_id": "w1", "position": 1, "is_initial": 1,
         "archived_at": 9},
        {"id": "s9", "org_id": "o", "project_id": "p", "workflow_id": "gone", "position": 0}],
      "workflow_transitions": [
        {"id": "t2", "org_id": "o", "workflow_id": "w1", "to_status_id": "s2", "required_fields": "[\"assignee\"]"},
        {"id": "t1", "org_id": "o", "workflow_id": "wq", "to_status_id": "x"}],
      "labels": [{"id": "3", "org_id": "o", "project_id": "p", "name": "Gamma"},
                 {"id": "2", "org_id": "o", "project_id": "p", "name": "beta"},
                 {"id": "1", "org_id": "o", "project_id": "p", "name": "Alpha"},
                 {"id": "0", "org_id": "o", "project_id": "p", "name": "alpha"}],
      "custom_field_defs": [
        {"id": "f1", "org_id": "o", "project_id": "p", "kind": "single_select", "type_ids": null,
         "options": [{"id": "a", "label": "A"}, 7, {"id": "b", "color": "red"}]},
        {"id": "f0", "org_id": "o", "project_id": "p", "kind": "odd", "type_ids": [], "archived_at": 3}],
      "project_admins": [{"id": "a1", "org_id": "o", "project_id": "p", "user_id": "u1"}]
    })");
}

TEST(ProjectConfigRows, SkipsOtherProjectsOrdersEveryListAndAnswersLookups) {
    const ProjectConfig c = ProjectConfig::fromRows(QStringLiteral("p"), rows());
    QStringList types;
    for (const WorkItemType &t : c.types) {
        types.append(t.id);
    }
    // Position decides the order, so task at 1 precedes bug at 2. Both epic rows drop out, one for
    // naming project q and one for a null project.
    EXPECT_EQ(types, (QStringList{"task", "bug"}));
    EXPECT_EQ(c.activeTypes().size(), 1);
    EXPECT_EQ(c.type(QStringLiteral("epic")), nullptr);
    EXPECT_EQ(c.workflows.size(), 1);
    ASSERT_EQ(c.transitions.size(), 1);  // wq belongs to another project
    // The fixture gives required_fields as a string holding JSON, which has to come out as a list.
    EXPECT_EQ(c.transitions.front().requiredFields, QStringList{"assignee"});
    QStringList statuses;
    for (const WorkflowStatus &s : c.statuses) {
        statuses.append(s.id);
    }
    // Position sorts first and id breaks the tie at 1, giving s1a before s1b. s9 stays although no
    // workflow row has the id "gone".
    EXPECT_EQ(statuses, (QStringList{"s9", "s1a", "s1b", "s2"}));
    // s2 is marked initial too, but at position 2 it loses to s1b at position 1.
    ASSERT_NE(c.initialStatusForType(QStringLiteral("task")), nullptr);
    EXPECT_EQ(c.initialStatusForType(QStringLiteral("task"))->id, QStringLiteral("s1b"));  // s1a is archived
    QStringList labels;
    for (const Label &l : c.labels) {
        labels.append(l.id);
    }
    // Names sort without regard to case, then by id: alpha (0) and Alpha (1) tie, then beta, then
    // Gamma.
    EXPECT_EQ(labels, (QStringList{"0", "1", "2", "3"}));
    EXPECT_EQ(c.fields.front().id, QStringLiteral("f0"));
    // The bare 7 is dropped, while option b counts even without a label.
    EXPECT_EQ(c.field(QStringLiteral("f1"))->options.size(), 2);
    EXPECT_EQ(c.field(QStringLiteral("f0"))->kind, CustomFieldKind::text);
    // A null type_ids, as on f1, means the field applies to any type; an empty list, as on f0,
    // means none.
    EXPECT_EQ(c.fieldsFor(QStringLiteral("task")).size(), 1);  // f0 is archived, and applies to no type
    EXPECT_FALSE(c.field(QStringLiteral("f0"))->appliesTo(QStringLiteral("task")));
    EXPECT_TRUE(c.hasAdminRow(QStringLiteral("u1")));
    EXPECT_EQ(ProjectConfig::fromRows(QStringLiteral("p"), rows()), c);
}

TEST(ProjectConfigRows, OneBadRowFailsTheWholeConfiguration) {
    Json bad = rows();
    bad["labels"].push_back(Json::parse(R"({"org_id": "o", "project_id": "p", "name": "no id"})"));
    EXPECT_THROW(ProjectConfig::fromRows(QStringLiteral("p"), bad), WorkFormatException);
    // An option that is an object must have a text id, so the number 4 throws, unlike the bare 7
    // that rows() already carries.
    Json badOption = rows();
    badOption["custom_field_defs"][0]["options"].push_back(Json::parse(R"({"id": 4})"));
    EXPECT_THROW(ProjectConfig::fromRows(QStringLiteral("p"), badOption), WorkFormatException);
}

TEST(ProjectRow, DefaultsAndFieldRowRoundTrip) {
    const Project p = Project::fromRow(Json::parse(
        R"({"id": "p", "org_id": "o", "channel_id": "c", "key": "ENG", "estimate_scale": "hours",
            "estimate_values": [1, "2.5", "x", null]})"));
    EXPECT_EQ(p.timeZone, QStringLiteral("UTC"));
    EXPECT_TRUE(p.calendarEnabled);
    EXPECT_EQ(p.sprintLengthDays, 14);
    EXPECT_EQ(p.boardDoneDays, 14);
    // A scale that is not recognised reads as none instead of throwing.
    EXPECT_EQ(p.estimateScale, EstimateScale::none);
    // The text "2.5" is converted to a number; "x" and null are left out without failing the row.
    EXPECT_EQ(p.estimateValues, (QList<double>{1.0, 2.5}));

    // The last field is f1, so the round trip covers the null type_ids and the options as well.
    const CustomFieldDef f = ProjectConfig::fromRows(QStringLiteral("p"), rows()).fields.back();
    EXPECT_EQ(CustomFieldDef::fromRow(f.toRow()), f);
}

}  // namespace
}  // namespace vantery::work
