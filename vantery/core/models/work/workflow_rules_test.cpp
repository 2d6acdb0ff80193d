/*
 * Runs the workflow rules and the status slots over one small configuration, which config() builds
 * afresh on each call so that a test can alter its own copy. The expected verdicts rest on the
 * ids, order and transitions set up there, and a change to them shifts several tests at once.
 * Verdicts are compared as whole variants, so the order of missing fields counts too.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/work/status_slots.h"
#include "vantery/core/models/work/workflow_rules.h"

namespace vantery::work {
namespace {

using C = WorkStatusCategory;

WorkflowStatus status(const char *id, const char *workflow, const char *name, C category, bool initial = false) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = workflow;
    s.name = name;
    s.category = category;
    s.isInitial = initial;
    return s;
}

// Two workflows: w1 (open) for tasks, w2 (restricted) for bugs.
ProjectConfig config() {
    ProjectConfig c;
    c.projectId = "p1";
    c.types = {{"task", "Task"}, {"bug", "Bug"}, {"story", "Story"}};
    c.projectTypes = {{"task", "w1", 0}, {"bug", "w2", 1}, {"story", "w1", 2}};
    c.workflows = {{"w1", false}, {"w2", true}};
    c.statuses = {status("todo", "w1", "To do", C::notStarted, true), status("doing", "w1", "In progress", C::started),
                  status("done", "w1", "Done", C::done),
                  status("open", "w2", "Open", C::notStarted, true), status("fixing", "w2", "in progress ", C::started),
                  status("fixed", "w2", "Done", C::done), status("old", "w1", "Old", C::started)};
    // The status "old" must stay last in the list for this line to archive it. The value is
    // arbitrary, as check tests only whether a time is set.
    c.statuses.last().archivedAt = 1;
    // A change from doing to done matches both the any-source row and the admins-only one. Letter
    // case matters in the names: "cf:Risk" folds to the field risk, while "CF:risk" is not read as
    // a custom field.
    c.transitions = {{"w1", std::nullopt, "done", {"assignee", "cf:Risk"}, false},
                     {"w1", "doing", "done", {"estimate"}, true},
                     {"w2", "open", "fixing", {}, false},
                     {"w2", std::nullopt, "fixed", {"CF:risk"}, false}};
    c.fields = {{"risk", "Risk", std::nullopt, std::nullopt}};
    return c;
}

WorkItemSummary item(const char *type, const char *statusId) {
    WorkRow row = Json::parse(R"({"id":"i1","org_id":"o","project_id":"p1","title":"t","rank":"a0"})");
    row["type_id"] = type;
    row["status_id"] = statusId;
    return WorkItemSummary::fromRow(row);
}

TEST(WorkflowRules, StatusChecks) {
    const WorkflowRules rules(config(), std::nullopt);
    const auto needs = [](QStringList f) { return TransitionCheck(TransitionNeedsFields{std::move(f)}); };
    const TransitionCheck allowed = TransitionAllowed{};
    const auto refused = [](TransitionRefusal r) { return TransitionCheck(TransitionRefused{r}); };
    WorkRow filled = Json::object();
    filled["assignee_id"] = "u1";
    filled["custom"] = Json::parse(R"({"risk": 0})");
    struct Case {
        const char *name;
        WorkItemSummary item;
        const char *to;
        bool admin;
        WorkRow changes;
        TransitionCheck expected;
    };
    // The first case keeps a status that is archived and of another workflow, and passes because
    // staying is tested before either. The third and fourth use an admin to show that these
    // refusals don't depend on rights.
    const QList<Case> cases{
        {"staying is always allowed", item("bug", "old"), "old", false, {}, allowed},
        {"open workflow without rows", item("task", "todo"), "doing", false, {}, allowed},
        {"other workflow", item("task", "todo"), "fixing", true, {}, refused(TransitionRefusal::notInWorkflow)},
        {"archived status", item("task", "todo"), "old", true, {}, refused(TransitionRefusal::archived)},
        {"restricted without transition", item("bug", "fixing"), "open", true, {}, refused(TransitionRefusal::notAllowed)},
        {"restricted with transition", item("bug", "open"), "fixing", false, {}, allowed},
        {"open plus admin-only, non-admin", item("task", "doing"), "done", false, {}, refused(TransitionRefusal::adminsOnly)},
        {"required fields united, in order", item("task", "doing"), "done", true, {}, needs({"assignee", "estimate", "cf:risk"})},
        {"changes fill fields", item("task", "todo"), "done", false, filled, allowed},
        {"capital CF prefix is never tested", item("bug", "open"), "fixed", false, {}, allowed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases written with {} carry a null Json, which is turned into an empty object before
        // check reads it.
        const auto verdict = rules.check(c.item, c.to, c.admin, c.changes.is_null() ? WorkRow::object() : c.changes);
        EXPECT_EQ(verdict, c.expected) << toString(verdict).toStdString();
    }
    EXPECT_EQ(transitionError(needs({"assignee", "cf:risk"}))->wire(), "work_transition_requires:assignee,cf:risk");
    EXPECT_EQ(transitionError(refused(TransitionRefusal::guest))->code(), WorkErrorCode::guestField);
    EXPECT_EQ(transitionError(refused(TransitionRefusal::notAllowed))->code(), WorkErrorCode::transitionNotAllowed);
}

TEST(WorkflowRules, CustomValuesCountAsFilledByTheirKind) {
    const auto filled = [](const char *value) {
        WorkRow values = Json::object();
        values["custom"] = Json::object({{"f", Json::parse(value)}});
        return isRequiredFieldSet(values, "cf:f");
    };
    EXPECT_FALSE(filled(R"("  ")"));
    EXPECT_TRUE(filled(R"("\t")"));
    EXPECT_TRUE(filled("0"));
    EXPECT_TRUE(filled("true"));
    EXPECT_FALSE(filled("false"));
    EXPECT_FALSE(filled("[]"));
    EXPECT_TRUE(filled(R"(["a"])"));
    EXPECT_FALSE(filled("null"));
    WorkRow estimate = Json::object();
    // For a built-in field only null counts as unset, so an estimate of 0 passes.
    estimate["estimate"] = 0;
    EXPECT_TRUE(isRequiredFieldSet(estimate, "estimate"));
    Project noSprints;
    EXPECT_FALSE(requiredFieldApplies(config(), noSprints, "task", "sprint"));
    EXPECT_TRUE(requiredFieldApplies(config(), std::nullopt, "task", "sprint"));
}

TEST(WorkflowRules, TypeChangesMovesAndOptions) {
    const WorkflowRules rules(config(), std::nullopt);
    // Same workflow keeps the current status; another workflow judges it as a creation.
    EXPECT_EQ(rules.checkTypeChange(item("task", "doing"), "story", "doing", false, false), TransitionCheck(TransitionAllowed{}));
    // Going from w1 to w2 is judged as a creation: open passes as the initial status, fixing by
    // the open-to-fixing row, and fixed because its "CF:risk" is not asked for. The old status
    // doing plays no part.
    EXPECT_EQ(rules.checkTypeChange(item("task", "doing"), "bug", "open", false, false), TransitionCheck(TransitionAllowed{}));
    EXPECT_EQ(rules.checkTypeChange(item("task", "doing"), "bug", "fixing", false, false), TransitionCheck(TransitionAllowed{}));
    EXPECT_EQ(rules.checkTypeChange(item("task", "doing"), "bug", "fixed", false, false), TransitionCheck(TransitionAllowed{}));
    EXPECT_EQ(rules.checkTypeChange(item("task", "doing"), "bug", "fixing", true, true),
              TransitionCheck(TransitionRefused{TransitionRefusal::guest}));
    // A move clears custom values, so a required custom field is asked for again.
    auto risky = item("task", "doing");
    risky.custom = Json::parse(R"({"risk":"high"})");
    risky.assigneeId = "u1";
    EXPECT_EQ(rules.checkMove(risky, "task", "done", false, true), TransitionCheck(TransitionNeedsFields{{"cf:risk"}}));
    // Without a move, doing is the source and both rows match; assignee and risk are set, so
    // estimate alone is missing.
    EXPECT_EQ(rules.check(risky, "done", true), TransitionCheck(TransitionNeedsFields{{"estimate"}}));

    EXPECT_TRUE(rules.statusOptions(item("task", "todo"), true, true).isEmpty());
    QStringList offered;
    // The current status doing and the archived old are left out, while done is offered although
    // it still needs fields.
    for (const StatusOption &o : rules.statusOptions(item("task", "doing"), false, true)) {
        offered.push_back(o.status.id);
    }
    EXPECT_EQ(offered, QStringList({"todo", "done"}));
}

TEST(WorkflowRules, StatusChangeFieldsStampCategoryTimes) {
    auto done = item("task", "done");
    done.statusCategory = C::done;
    done.startedAt = 5;
    done.completedAt = 9;
    // Going back from done keeps the start time of 5, so started_at is absent, and clears the
    // completion. Comparing the dumped text also fixes the column order.
    const WorkRow toStarted = statusChangeFields(done, status("doing", "w1", "", C::started), 1'700'000'000'000'000);
    EXPECT_EQ(toStarted.dump(),
              R"({"status_id":"doing","status_category":"started","completed_at":null,"canceled_at":null})");
    auto todo = item("task", "todo");
    EXPECT_EQ(statusChangeFields(todo, status("doing", "w1", "", C::started), 1'700'000'000'000'000)["started_at"],
              "2023-11-14T22:13:20.000000Z");
    // The row from item() names no category, and this expects it to read as notStarted: the
    // category is unchanged, so just the two status columns come out.
    EXPECT_EQ(statusChangeFields(todo, status("todo2", "w1", "", C::notStarted), 1).size(), 2u);
}

TEST(StatusSlots, MergeLikeStatusesAcrossWorkflows) {
    ProjectConfig c = config();
    // The status dup shares name and category with doing but also its workflow, so it gets a slot
    // of its own; donebad has the same name in another category and stays apart as well.
    c.statuses.push_back(status("dup", "w1", "In Progress", C::started));
    c.statuses.push_back(status("donebad", "w2", "In progress", C::done));
    c.boardColumns = {{"col1"}, {"col2"}};
    // The index relies on done being third in config(). A board column on just one of the two Done
    // statuses is expected not to split their slot.
    c.statuses[2].boardColumnId = "col1";  // w1 done
    QStringList keys;
    const auto slots = workStatusSlots(c);
    for (const auto &slot : slots) {
        keys.push_back(slot.ids().join(QLatin1Char('+')));
    }
    EXPECT_EQ(keys, QStringList({"todo", "open", "doing+fixing", "dup", "done+fixed", "donebad"}));
    // Naming the archived status old in the third argument brings in one more slot.
    const auto held = workStatusSlots(c, {}, {"old"});
    EXPECT_EQ(held.size(), slots.size() + 1);

    const auto &progress = slots[2];
    // With fixing selected, the toggle takes the slot's statuses out; with neither selected, it
    // adds both. The unrelated x is untouched.
    EXPECT_EQ(workToggledStatuses({"x", "fixing"}, progress), QStringList({"x"}));
    EXPECT_EQ(workToggledStatuses({"x"}, progress), QStringList({"x", "doing", "fixing"}));
}

}  // namespace
}  // namespace vantery::work
