/*
 * Checks the create form's rules against one small project built by `config()`, from reading a
 * preset to the draft that is sent. Its types are split over two workflows with no status in
 * common, so a type change can make a status invalid. Its fields cover the cases the custom-value
 * rules tell apart: required, limited to one type, and archived. The last two tests cover helpers
 * the form relies on, the title cut and the normalising of agent tags.
 */
#include <gtest/gtest.h>

#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/work_item/application/work_create.h"

namespace vantery::work {
namespace {

// Tasks and bugs follow "wf1" (todo, doing); stories "wf2" (backlog, shipped); subtasks "wf1".
ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p1");
    const auto type = [](const char *id, WorkItemLevel level) {
        WorkItemType t;
        t.id = QString::fromUtf8(id);
        t.name = t.id;
        t.level = level;
        return t;
    };
    // The order matters. The epic comes first but is not a standard type, so the fallback has to
    // pass over it and land on "task".
    c.types = {type("epic", WorkItemLevel::epic), type("task", WorkItemLevel::standard),
               type("story", WorkItemLevel::standard), type("sub", WorkItemLevel::subtask)};
    const auto pt = [](const char *typeId, const char *wf) {
        ProjectType p;
        p.typeId = QString::fromUtf8(typeId);
        p.workflowId = QString::fromUtf8(wf);
        return p;
    };
    // A type's workflow is found through these entries, not on the type itself: "story" alone uses
    // wf2.
    c.projectTypes = {pt("epic", "wf1"), pt("task", "wf1"), pt("story", "wf2"), pt("sub", "wf1")};
    const auto status = [](const char *id, const char *wf, bool initial) {
        WorkflowStatus s;
        s.id = QString::fromUtf8(id);
        s.workflowId = QString::fromUtf8(wf);
        s.isInitial = initial;
        return s;
    };
    c.statuses = {status("todo", "wf1", true), status("doing", "wf1", false), status("backlog", "wf2", true),
                  status("shipped", "wf2", false)};
    // Without a type list a field applies to every type; "customer" relies on this to be required
    // for tasks.
    const auto field = [](const char *id, bool required, std::optional<QStringList> types = std::nullopt) {
        CustomFieldDef f;
        f.id = QString::fromUtf8(id);
        f.name = QStringLiteral("Customer");
        f.requiredOnCreate = required;
        f.typeIds = std::move(types);
        return f;
    };
    // Stays in the project's field list with an archive time, so its id is still known although it
    // applies to no type.
    CustomFieldDef archived = field("gone", false);
    archived.archivedAt = 1;
    c.fields = {field("customer", true), field("story_only", false, QStringList{QStringLiteral("story")}), archived};
    return c;
}

TEST(WorkCreatePreset, ReadsAGroupsFieldMap) {
    const WorkCreatePreset p = WorkCreatePreset::fromFields(Json::parse(
        R"({"status_id":"doing","status_ids":["todo",3,"doing","backlog"],"priority":"high","due_date":"2026-12-24",
            "custom":{"customer":"ACME"},"assignee_id":null})"));
    // The number 3 is skipped as no text, and the second "doing" goes because `statusId` already
    // put it in front.
    EXPECT_EQ(p.statusChoices(), (QStringList{"doing", "todo", "backlog"}));
    EXPECT_EQ(p.priority, WorkPriority::high);
    EXPECT_EQ(p.dueDate, WorkDate::tryParse(QStringLiteral("2026-12-24")));
    // An explicit null reads the same as a missing key.
    EXPECT_FALSE(p.assigneeId);
    EXPECT_EQ(p.custom.at("customer"), "ACME");
    EXPECT_TRUE(p.opensFull());
    // For an id key a number is an error, unlike the 3 in the status list above.
    EXPECT_THROW(WorkCreatePreset::fromFields(Json::parse(R"({"type_id":7})")), WorkTypeException);
    // Only a type, status ids, a parent or custom values open collapsed.
    const WorkCreatePreset collapsed = WorkCreatePreset::fromFields(
        Json::parse(R"({"type_id":"story","status_ids":["a","b"],"parent_id":"x","priority":"none"})"));
    // Priority is present here but is none, which does not open the form.
    EXPECT_FALSE(collapsed.opensFull());
}

TEST(WorkCreateStart, TypeOrderAndPresetStatus) {
    const ProjectConfig c = config();
    Project project;
    project.defaultTypeId = QStringLiteral("story");
    struct Case {
        const char *name;
        WorkCreatePreset preset;
        std::optional<Project> project;
        std::optional<QString> type, status;
    };
    WorkCreatePreset typed;
    typed.typeId = QStringLiteral("task");
    WorkCreatePreset otherWorkflow;  // a status only stories have switches a task to a story
    otherWorkflow.typeId = QStringLiteral("task");
    // "task" holds neither status. "nowhere" is in no workflow, so "shipped" decides, and "story"
    // is the first offered type that has it.
    otherWorkflow.statusIds = {QStringLiteral("nowhere"), QStringLiteral("shipped")};
    WorkCreatePreset nowhere;
    // No type can satisfy this one, so the project's default stays and no status is set.
    nowhere.statusId = QStringLiteral("nowhere");
    WorkCreatePreset subtaskWithoutParent;
    // Without a parent, subtask types are not offered. With no project to give a default either,
    // the choice falls to the first standard type.
    subtaskWithoutParent.typeId = QStringLiteral("sub");
    WorkCreatePreset subtaskWithParent = subtaskWithoutParent;
    subtaskWithParent.parentId = QStringLiteral("parent");
    const Case cases[] = {
        {"the preset's type", typed, project, QStringLiteral("task"), std::nullopt},
        {"the project's default", {}, project, QStringLiteral("story"), std::nullopt},
        {"the first standard type", {}, std::nullopt, QStringLiteral("task"), std::nullopt},
        {"another workflow's status", otherWorkflow, project, QStringLiteral("story"), QStringLiteral("shipped")},
        {"a status no workflow has keeps the type", nowhere, project, QStringLiteral("story"), std::nullopt},
        {"a subtask type needs a parent", subtaskWithoutParent, std::nullopt, QStringLiteral("task"), std::nullopt},
        {"under a parent", subtaskWithParent, std::nullopt, QStringLiteral("sub"), std::nullopt},
    };
    // A fresh start is computed for each case; the case's name is printed on failure, since the
    // types alone would not tell which rule broke.
    for (const Case &k : cases) {
        const WorkCreateStart s = workCreateStart(c, k.project, k.preset);
        EXPECT_EQ(s.typeId, k.type) << k.name;
        EXPECT_EQ(s.statusOverride, k.status) << k.name;
    }
    // With no types configured the result is empty, even though the project names "story" as its
    // default.
    EXPECT_FALSE(workCreateStart(ProjectConfig{}, project, {}).typeId);

    // A type change keeps an override the new workflow holds, else takes the preset's for it.
    WorkCreatePreset both;
    // One status from each workflow, so whichever type is chosen, the preset has exactly one that
    // fits.
    both.statusIds = {QStringLiteral("backlog"), QStringLiteral("doing")};
    EXPECT_EQ(workCreateOverrideAfterTypeChange(c, QStringLiteral("epic"), QStringLiteral("todo"), both), "todo");
    EXPECT_EQ(workCreateOverrideAfterTypeChange(c, QStringLiteral("story"), QStringLiteral("todo"), both), "backlog");
    // An empty preset has nothing to fall back on, so the override is cleared.
    EXPECT_EQ(workCreateOverrideAfterTypeChange(c, QStringLiteral("story"), QStringLiteral("todo"), {}), std::nullopt);
}

TEST(WorkCreateSubmit, TitleRequiredFieldsAndSentValues) {
    EXPECT_EQ(workCreateTitleProblem(QStringLiteral("   ")), WorkCreateTitleProblem::blank);
    // Blanks and invisible characters of every kind show nothing: no title.
    for (const QString &none :
         {QStringLiteral("\u3164"), QStringLiteral("\u202E\u200B"), QStringLiteral("\U000E0041\U000E0042"),
          QStringLiteral("\u2028"), QStringLiteral("\u2800\u3000")})
        EXPECT_EQ(workCreateTitleProblem(none), WorkCreateTitleProblem::blank) << none.toStdString();
    // 258 characters as typed, 255 once trimmed, which is exactly the most a title may have.
    EXPECT_EQ(workCreateTitleProblem(QStringLiteral("  ") + QString(255, QLatin1Char('a')) + QStringLiteral(" ")),
              std::nullopt);
    EXPECT_EQ(workCreateTitleProblem(QString(256, QLatin1Char('a'))), WorkCreateTitleProblem::tooLong);

    const ProjectConfig c = config();
    const QString task = QStringLiteral("task");
    // False and 0 are answers, not gaps: a test for truthiness would wrongly ask for them again.
    for (const char *filled : {R"({"customer":false})", R"({"customer":0})", R"({"customer":"ACME"})"})
        EXPECT_FALSE(workCreateMissingField(c, task, Json::parse(filled))) << filled;
    for (const char *missing : {R"({})", R"({"customer":"  "})", R"({"customer":[]})", R"({"customer":null})"})
        EXPECT_EQ(workCreateMissingField(c, task, Json::parse(missing))->name, "Customer") << missing;

    // A field of another type and an archived field go; a key naming no field stays.
    const Json sent = workCreateCustomValues(
        c, task, Json::parse(R"({"customer":"ACME","story_only":"x","gone":"y","unknown":1,"blank":""})"));
    // "story_only" and "gone" are known to the project but do not apply to a task. "unknown"
    // matches no field and is kept. "blank" names no field either, but its empty value is dropped
    // before names are compared.
    EXPECT_EQ(sent, Json::parse(R"({"customer":"ACME","unknown":1})"));
}

TEST(WorkCreateSubmit, AGuestSendsNoMemberOnlyValues) {
    WorkCreateEntries e;
    e.projectId = QStringLiteral("p1");
    e.typeId = QStringLiteral("task");
    e.title = QStringLiteral("  Fix it ");
    // Blanks only, to show that the description is trimmed down to empty text.
    e.description = QStringLiteral("   ");
    e.statusOverride = QStringLiteral("doing");
    e.assigneeId = QStringLiteral("u2");
    e.assigneeAgentAppId = QStringLiteral("app");
    e.estimate = 3;
    e.sprintId = QStringLiteral("s1");
    e.releaseId = QStringLiteral("r1");
    // " Linux" and "linux" become one tag once trimmed and lowercased, while "-bad" and "has
    // space" are no valid tags and drop out.
    e.needs = {QStringLiteral(" Linux"), QStringLiteral("docker"), QStringLiteral("linux"), QStringLiteral("-bad"),
               QStringLiteral("has space")};
    e.priority = WorkPriority::high;
    const WorkItemDraft member = workCreateDraft(config(), e, std::nullopt, false);
    EXPECT_EQ(member.title, "Fix it");
    EXPECT_EQ(member.description, "");
    EXPECT_EQ(member.statusId, "doing");
    EXPECT_EQ(member.assigneeAgentAppId, "app");
    // The result is sorted: "docker" comes before "linux", although it was entered after it.
    EXPECT_EQ(member.needs, (QStringList{"docker", "linux"}));
    // The same entries as for the member, so each difference comes from the guest flag or the
    // parent id.
    const WorkItemDraft guest = workCreateDraft(config(), e, QStringLiteral("parent"), true);
    EXPECT_FALSE(guest.statusId || guest.assigneeId || guest.assigneeAgentAppId || guest.estimate || guest.sprintId ||
                 guest.fixReleaseId);
    EXPECT_TRUE(guest.needs.isEmpty());
    // Priority is not reserved for members and must survive the guest's early return.
    EXPECT_EQ(guest.priority, WorkPriority::high);
    EXPECT_EQ(guest.parentId, "parent");
}

TEST(WorkTitles, CutsFallOnCodePoints) {
    const QString face = QString::fromUtf8("\U0001F600");  // two UTF-16 units
    // 254 + 2 = 256 units. A cut at 255 would split the pair, so the whole face goes and 254
    // remain.
    const QString split = QString(254, QLatin1Char('a')) + face;
    EXPECT_EQ(cutAtCodePoint(split), QString(254, QLatin1Char('a')));
    // 253 + 2 + 1 = 256 units. Here the cut at 255 falls just behind the face, so only the "b" is
    // lost.
    EXPECT_EQ(cutAtCodePoint(QString(253, QLatin1Char('a')) + face + QStringLiteral("b")).size(), 255);
    EXPECT_EQ(cutAtCodePoint(QStringLiteral("short")), "short");
}

TEST(AgentCapabilities, TagsAreNormalisedAndProblemsNamed) {
    // Dots and plus signs are allowed after the first character, and a single letter is long
    // enough.
    EXPECT_EQ(agents::normalizeAgentCapabilities({" Linux", "docker", "linux", "-bad", "a b", "node.js", "c++", "x"}),
              (QStringList{"c++", "docker", "linux", "node.js", "x"}));
    // 32 characters is the longest tag accepted; one more gives no tag instead of a shortened one.
    EXPECT_EQ(agents::normalizeAgentCapability(QString(32, QLatin1Char('a'))), QString(32, QLatin1Char('a')));
    EXPECT_FALSE(agents::normalizeAgentCapability(QString(33, QLatin1Char('a'))));
    EXPECT_EQ(agents::agentCapabilityProblem(QStringLiteral("  ")), agents::AgentCapabilityProblem::empty);
    EXPECT_EQ(agents::agentCapabilityProblem(QString(33, QLatin1Char('a'))), agents::AgentCapabilityProblem::tooLong);
    EXPECT_EQ(agents::agentCapabilityProblem(QStringLiteral("_x")), agents::AgentCapabilityProblem::invalid);
    // Capitals and outer blanks are no problem, as normalising removes them.
    EXPECT_FALSE(agents::agentCapabilityProblem(QStringLiteral(" GPU ")));
}

}  // namespace
}  // namespace vantery::work
