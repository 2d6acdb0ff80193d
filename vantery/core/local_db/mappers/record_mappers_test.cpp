/*
 * Checks the record mappers against hand-made rows, and the parsing of wall times along with them.
 * Most tests fill only the columns they need, so the unset ones show how missing values are read.
 * Expected values are written out as literals, and failures are checked down to the exception's
 * message.
 */
#include "vantery/core/local_db/mappers/record_mappers.h"

#include <gtest/gtest.h>

#include "vantery/core/models/time/wall_time.h"

namespace vantery::local_db {
namespace {

// Organisation, type and status are left unset on purpose, since the test below expects "" for
// them. serverUpdatedAt is set so that the mirror column has a value that could leak into the map.
WorkItemRow itemRow() {
    WorkItemRow r;
    r.id = QStringLiteral("i1");
    r.projectId = QStringLiteral("p1");
    r.statusCategory = QStringLiteral("started");
    r.title = QStringLiteral("Item");
    r.priority = QStringLiteral("high");
    r.rank = QStringLiteral("a0");
    r.labelIds = {QStringLiteral("l1")};
    r.custom = work::Json::parse(R"({"f":1})");
    r.version = 3;
    r.descriptionVersion = 2;
    r.description = QStringLiteral("Body");
    r.createdAt = 1'700'000'000'000'000;
    r.serverUpdatedAt = 5;
    return r;
}

TEST(RecordMappers, AWorkItemRowReadsWithEmptyTextsForMissingOrganisationTypeAndStatus) {
    const WorkItemRow row = itemRow();
    const work::WorkRow map = workItemRowOf(row);
    // Exactly the record's columns, in order, lists and maps decoded, no mirror columns.
    EXPECT_EQ(map.size(), 35u);
    // Proves the order: with sorted keys, assignee_agent_app_id would come before id.
    EXPECT_EQ(map.begin().key(), "id");
    EXPECT_FALSE(map.contains("server_updated_at"));
    EXPECT_EQ(map["org_id"], "");
    EXPECT_EQ(map["type_id"], "");
    // Comparing with parsed JSON fails if the column is still the text ["l1"], so this covers the
    // decoding too.
    EXPECT_EQ(map["label_ids"], work::Json::parse(R"(["l1"])"));
    EXPECT_EQ(map["custom"], work::Json::parse(R"({"f":1})"));
    const work::WorkItem item = workItemFromRow(row);
    EXPECT_EQ(item.typeId, "");
    EXPECT_EQ(item.statusCategory, work::WorkStatusCategory::started);
    EXPECT_EQ(item.priority, work::WorkPriority::high);
    EXPECT_EQ(item.description, "Body");
    EXPECT_EQ(item.createdAt, 1'700'000'000'000'000);
    EXPECT_EQ(workItemSummaryFromRow(row).labelIds, QStringList{"l1"});
    // A custom query's row without those columns reads the same way.
    const work::WorkItemSummary fromData = workItemSummaryFromData(
        work::Json::parse(R"({"id":"i2","project_id":"p1","title":"T","rank":"a1","status_id":null})"));
    // The two cases differ: status_id is present but null, org_id is not in the map at all.
    EXPECT_EQ(fromData.statusId, "");
    EXPECT_EQ(fromData.orgId, "");
}

// Three copies of one transition differ only in id and project: none, p2 and p1. Asked for p1, the
// configuration keeps t1 and t3 in their given order and drops t2.
TEST(RecordMappers, ATransitionWithoutAProjectStillBelongsToItsWorkflow) {
    ProjectConfigRows rows;
    WorkflowRow workflow;
    workflow.id = QStringLiteral("w1");
    workflow.projectId = QStringLiteral("p1");
    rows.workflows = {workflow};
    WorkflowTransitionRow noProject;
    noProject.id = QStringLiteral("t1");
    noProject.workflowId = QStringLiteral("w1");
    noProject.toStatusId = QStringLiteral("s2");
    WorkflowTransitionRow otherProject = noProject;
    otherProject.id = QStringLiteral("t2");
    otherProject.projectId = QStringLiteral("p2");
    WorkflowTransitionRow ownProject = noProject;
    ownProject.id = QStringLiteral("t3");
    ownProject.projectId = QStringLiteral("p1");
    rows.transitions = {noProject, otherProject, ownProject};
    const work::ProjectConfig config = projectConfigFromRows(QStringLiteral("p1"), rows);
    // An ASSERT, because the at() calls below need both elements to exist.
    ASSERT_EQ(config.transitions.size(), 2);
    EXPECT_EQ(config.transitions.at(0).id, "t1");
    EXPECT_EQ(config.transitions.at(1).id, "t3");
    EXPECT_EQ(config.transitions.at(0).orgId, "");
}

TEST(RecordMappers, PlanningAndSavedFiltersReadTheirRows) {
    SprintRow sprint;
    sprint.id = QStringLiteral("s1");
    sprint.projectId = QStringLiteral("p1");
    sprint.number = 4;
    sprint.state = QStringLiteral("active");
    sprint.startsOn = QStringLiteral("2026-01-05");
    // The extra parentheses keep the macro from splitting the braced date at its commas.
    EXPECT_EQ(sprintFromRow(sprint).startsOn, (work::WorkDate{2026, 1, 5}));
    EXPECT_EQ(sprintFromRow(sprint).number, 4);
    SavedFilterRow saved;
    saved.id = QStringLiteral("f1");
    saved.ownerId = QStringLiteral("u1");
    saved.name = QStringLiteral("Mine");
    saved.filter = work::Json::parse(R"({"text":"login"})");
    saved.view = work::Json::parse(R"({"kind":"board"})");
    const work::SavedFilter f = savedFilterFromRow(saved);
    EXPECT_EQ(f.orgId, "");
    EXPECT_EQ(f.filter.text, "login");
    EXPECT_EQ(f.view->kind, work::WorkViewKind::board);
    // Without an owner the column is stored as null, which the reader must refuse.
    saved.ownerId.reset();
    try {
        savedFilterFromRow(saved);
        // Reached only when nothing was thrown, so a silent success fails the test.
        ADD_FAILURE();
    } catch (const work::WorkFormatException &e) {
        EXPECT_EQ(e.message, "owner_id: expected text, got null");
    }
}

TEST(RecordMappers, NamesOfMembersAndMembershipsNeverShowBlank) {
    MemberRow member;
    member.orgId = QStringLiteral("o");
    member.userId = QStringLiteral("u");
    member.role = QStringLiteral("Admin");
    member.status = QStringLiteral("active");
    struct Case {
        std::optional<QString> stored;
        QString shown;
    };
    // Covers no name, a name of spaces only, and a name with spaces around it, which is trimmed.
    for (const Case &c : {Case{std::nullopt, "?"}, Case{QStringLiteral("   "), "?"},
                          Case{QStringLiteral("  Ana  "), "Ana"}}) {
        member.displayName = c.stored;
        EXPECT_EQ(memberProfileFromRow(member).displayName, c.shown);
    }
    // The stored role is "Admin" with a capital, so it matches no role name and falls back to
    // guest.
    EXPECT_EQ(memberProfileFromRow(member).role, OrgRole::guest);  // names match exactly
    member.status = QStringLiteral("left");
    EXPECT_FALSE(memberProfileFromRow(member).active);

    MembershipRow membership;
    membership.orgId = QStringLiteral("o");
    membership.role = QStringLiteral("owner");
    EXPECT_EQ(orgMembershipFromRow(membership).name, "?");
    // A single space is not empty, so a membership name keeps it, where a member's display name
    // would become "?".
    membership.name = QStringLiteral(" ");
    EXPECT_EQ(orgMembershipFromRow(membership).name, " ");
    EXPECT_EQ(orgMembershipFromRow(membership).role, OrgRole::owner);

    const OrgMembership model{QStringLiteral("o"), QStringLiteral("Org"), OrgRole::admin, std::nullopt, std::nullopt};
    // Called without a sort order, so the field must stay absent and an update can't overwrite the
    // stored one. The last line passes 3 and expects it to be set.
    const MembershipsCompanion kept = membershipFromModel(model, 42);
    EXPECT_EQ(kept.role.value(), "admin");
    EXPECT_EQ(kept.fetchedAt.value(), 42);
    EXPECT_FALSE(kept.sortOrder.present());
    EXPECT_FALSE(kept.lastOpenedAt.present());
    EXPECT_EQ(membershipFromModel(model, 42, 3).sortOrder.value(), 3);
}

TEST(RecordMappers, WallTimesNeedAColonAndIgnoreSeconds) {
    // Single digits are accepted: "9:5" is five minutes past nine.
    EXPECT_EQ(WallTime::parse(QStringLiteral("9:5")), (WallTime{9, 5}));
    EXPECT_EQ(WallTime::parse(QStringLiteral("17:30:59")), (WallTime{17, 30}));
    try {
        WallTime::parse(QStringLiteral("x"));
        ADD_FAILURE();
    } catch (const WallTimeFormatException &e) {
        EXPECT_EQ(e.message, "Not a time: x");
    }
    // Here the colon is present but the hour is not a number, so this fails for another reason
    // than "x" above.
    EXPECT_THROW(WallTime::parse(QStringLiteral("ab:10")), WallTimeFormatException);
}

}  // namespace
}  // namespace vantery::local_db
