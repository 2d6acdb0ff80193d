/*
 * Checks workflow drafts as values: an edit returns a new draft, so each result is compared with
 * an expected list or with the draft it came from, by ids, by moves written as text or with `==`.
 * A small fixture supplies three live statuses, an archived one and three moves. The tests go from
 * building a draft out of a configuration, through its wire form and edits, to telling whether two
 * definitions differ.
 */
#include "vantery/features/projects/domain/workflow_draft.h"

#include <gtest/gtest.h>

namespace vantery::projects {

using namespace work;

namespace {

WorkflowStatus status(const char *id, int position, WorkStatusCategory category = WorkStatusCategory::started,
                      bool initial = false) {
    WorkflowStatus s;
    s.id = QString::fromLatin1(id);
    s.orgId = QStringLiteral("o");
    s.projectId = QStringLiteral("p");
    s.workflowId = QStringLiteral("w");
    s.name = s.id.toUpper();
    s.category = category;
    s.position = position;
    s.isInitial = initial;
    s.color = QStringLiteral("#2563eb");
    s.createdAt = 1'700'000'000'000'000LL;
    s.updatedAt = 1'700'000'000'000'000LL;
    return s;
}

// An empty `from` makes a move that starts at any status. The creation time is set here, which
// tells these moves from the ones `setTransition` makes with no times.
WorkflowTransition move(const char *id, std::optional<QString> from, const char *to, QStringList required = {}) {
    WorkflowTransition t;
    t.id = QString::fromLatin1(id);
    t.orgId = QStringLiteral("o");
    t.workflowId = QStringLiteral("w");
    t.fromStatusId = std::move(from);
    t.toStatusId = QString::fromLatin1(to);
    t.requiredFields = std::move(required);
    t.createdAt = 1'700'000'000'000'000LL;
    return t;
}

Workflow workflow() {
    Workflow w;
    w.id = QStringLiteral("w");
    w.orgId = QStringLiteral("o");
    w.projectId = QStringLiteral("p");
    w.name = QStringLiteral("Flow");
    // In microseconds: 1,700,000,000 seconds after 1970 is 22:13:20 UTC on 14 November 2023. The
    // update time stays empty, so the wire form must send it as null.
    w.createdAt = 1'700'000'000'000'000LL;
    return w;
}

// Statuses a (starting), b, c and an archived x; moves a→b, b→c and any→c.
WorkflowDraft draft() {
    WorkflowStatus x = status("x", 7);
    x.archivedAt = 1'600'000'000'000'000LL;
    // The live positions 4, 9 and 2 do not rise along the list, so a definition that took its
    // order from them would give c, a, b instead of a, b, c.
    return WorkflowDraft(
        workflow(), {status("a", 4, WorkStatusCategory::notStarted, true), status("b", 9), status("c", 2), x},
        {move("t1", QStringLiteral("a"), "b"), move("t2", QStringLiteral("b"), "c"), move("t3", std::nullopt, "c")});
}

QStringList ids(const QList<WorkflowStatus> &statuses) {
    QStringList out;
    for (const WorkflowStatus &s : statuses) out << s.id;
    return out;
}

// Writes "from-to" in the order of the draft, with * for any status. The order matters, since a
// replaced move goes to the end.
QStringList moves(const WorkflowDraft &d) {
    QStringList out;
    for (const WorkflowTransition &t : d.transitions())
        out << t.fromStatusId.value_or(QStringLiteral("*")) + "-" + t.toStatusId;
    return out;
}

}  // namespace

TEST(WorkflowDraft, FromConfigDropsRequiredFieldsThatAreGone) {
    ProjectConfig c;
    c.workflows = {workflow()};
    WorkflowStatus x = status("x", 0);
    x.archivedAt = 1;
    c.statuses = {status("b", 1), x, status("a", 0, WorkStatusCategory::notStarted, true)};
    CustomFieldDef live, gone;
    live.id = QStringLiteral("Live");
    gone.id = QStringLiteral("gone");
    gone.archivedAt = 5;
    c.fields = {live, gone};
    // Two of the four fields survive: assignee is no custom field, and cf:LIVE matches the field
    // Live when case is ignored. cf:gone names an archived field and cf:missing names none.
    c.transitions = {move("t", QStringLiteral("a"), "b", {"assignee", "cf:gone", "cf:LIVE", "cf:missing"})};
    c = ProjectConfig::ordered(c, {});
    const WorkflowDraft d = WorkflowDraft::fromConfig(c, QStringLiteral("w"));
    EXPECT_EQ(ids(d.statuses()), (QStringList{"a", "b", "x"}));
    // A live field named in other letter case stays as it was written.
    EXPECT_EQ(d.transitions().first().requiredFields, (QStringList{"assignee", "cf:LIVE"}));
    EXPECT_TRUE(d.typeIds().isEmpty());
    EXPECT_TRUE(d.replacements().isEmpty());
}

TEST(WorkflowDraft, DefinitionAndWireForm) {
    const WorkflowDraft d = draft();
    const WorkflowDefinition def = d.toDefinition();
    // Live positions 4, 9, 2 go out as 0, 1, 2; the archived one keeps its own.
    QList<int> positions;
    for (const WorkflowStatus &s : def.statuses) positions << s.position;
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 7}));

    const auto [added, newId] = d.setTransition(QStringLiteral("c"), QStringLiteral("a"))
                                    .addStatus(WorkStatusCategory::done, QStringLiteral(" Shipped "));
    EXPECT_EQ(ids(added.active()).last(), newId);
    EXPECT_EQ(added.status(newId)->color, "#16A34A");
    EXPECT_EQ(added.status(newId)->name, " Shipped ");
    EXPECT_FALSE(added.status(newId)->isInitial);
    EXPECT_EQ(ids(added.archived()), (QStringList{"x"}));

    const Json json = added.toDefinition().toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"workflow", "statuses", "transitions", "type_ids", "replacements"}));
    EXPECT_EQ(json["workflow"]["created_at"], "2023-11-14T22:13:20.000000Z");
    EXPECT_TRUE(json["workflow"]["updated_at"].is_null());
    // A transition made here carries no time keys; a new status sends both as null.
    for (const Json &t : json["transitions"]) {
        // No move of the fixture starts at c, so this picks out the one added above. The move from
        // any status takes the other branch.
        if (t["from_status_id"] == "c") {
            EXPECT_FALSE(t.contains("created_at"));
            EXPECT_FALSE(t.contains("updated_at"));
        } else {
            EXPECT_TRUE(t.contains("created_at"));
        }
    }
    // Index 3 is the new status: a, b and c take 0 to 2, and the archived x follows at 4.
    const Json &fresh = json["statuses"][3];
    EXPECT_EQ(fresh["id"], newId.toStdString());
    EXPECT_TRUE(fresh.contains("created_at") && fresh["created_at"].is_null());
    EXPECT_TRUE(fresh.contains("updated_at") && fresh["updated_at"].is_null());
    EXPECT_EQ(fresh["category"], "done");
    EXPECT_EQ(fresh["position"], 3);
    // Transitions go out by id.
    QStringList transitionIds;
    for (const WorkflowTransition &t : added.toDefinition().transitions) transitionIds << t.id;
    QStringList sorted = transitionIds;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(transitionIds, sorted);
}

TEST(WorkflowDraft, StatusEdits) {
    const WorkflowDraft d = draft();
    EXPECT_EQ(d.renameStatus(QStringLiteral("b"), QStringLiteral("   ")).status(QStringLiteral("b"))->name, QString());
    // Index 99 is clamped to 2, the last live place, and -3 in the next line to 0. The archived x
    // stays behind the live ones both times.
    EXPECT_EQ(ids(d.moveStatus(0, 99).statuses()), (QStringList{"b", "c", "a", "x"}));
    EXPECT_EQ(ids(d.moveStatus(2, -3).statuses()), (QStringList{"c", "a", "b", "x"}));
    const WorkflowDraft initial = d.setInitial(QStringLiteral("c"));
    EXPECT_FALSE(initial.status(QStringLiteral("a"))->isInitial);
    EXPECT_TRUE(initial.status(QStringLiteral("c"))->isInitial);

    // Nothing to do: the starting status, a missing id, the status as its own replacement.
    EXPECT_EQ(d.archiveStatus(QStringLiteral("a"), false, 5, QStringLiteral("b")), d);
    EXPECT_EQ(d.archiveStatus(QStringLiteral("nope"), false, 5, QStringLiteral("b")), d);
    // Both ids exist here; without the refusal b would be archived with itself as the status
    // taking its items.
    EXPECT_EQ(d.archiveStatus(QStringLiteral("b"), false, 5, QStringLiteral("b")), d);

    // A→B then B→C leaves {A→C, B→C} and no move touching either.
    const WorkflowDraft chained = d.setInitial(QStringLiteral("c"))
                                      .archiveStatus(QStringLiteral("a"), false, 5, QStringLiteral("b"))
                                      .archiveStatus(QStringLiteral("b"), false, 6, QStringLiteral("c"));
    // After the first step the map holds a→b. Archiving b would leave a pointing at an archived
    // status, so that entry is rewritten to c when b→c is added. `setInitial` comes first because
    // a starting status cannot be archived.
    EXPECT_EQ(chained.replacements(), (QMap<QString, QString>{{"a", "c"}, {"b", "c"}}));
    EXPECT_EQ(moves(chained), (QStringList{"*-c"}));
    // A newly archived status goes to the front of the archived ones: a before x, then b before a.
    // The archive times do not decide this, as x has by far the largest.
    EXPECT_EQ(ids(chained.statuses()), (QStringList{"c", "b", "a", "x"}));
    EXPECT_EQ(chained.status(QStringLiteral("b"))->archivedAt, 6);

    // An unsaved status leaves nothing behind.
    const auto [added, id] = d.addStatus(WorkStatusCategory::started, QStringLiteral("New"));
    const WorkflowDraft dropped = added.archiveStatus(id, true, 5, QStringLiteral("b"));
    EXPECT_EQ(ids(dropped.statuses()), ids(d.statuses()));
    EXPECT_TRUE(dropped.replacements().isEmpty());

    // Restored: last among the live ones, not starting, its replacement gone.
    const WorkflowDraft restored = chained.restoreStatus(QStringLiteral("a"));
    EXPECT_EQ(ids(restored.statuses()), (QStringList{"c", "a", "b", "x"}));
    EXPECT_FALSE(restored.status(QStringLiteral("a"))->isInitial);
    EXPECT_EQ(restored.replacements(), (QMap<QString, QString>{{"b", "c"}}));
}

TEST(WorkflowDraft, Transitions) {
    const WorkflowDraft d = draft();
    // The move a→b exists already, so it is replaced: the id t1 and the creation time carry over,
    // the flag and the fields are the new ones, and the move goes to the end.
    const WorkflowDraft replaced = d.setTransition(QStringLiteral("a"), QStringLiteral("b"), true, {"assignee"});
    EXPECT_EQ(replaced.transitions().last().id, "t1");
    EXPECT_TRUE(replaced.transitions().last().adminsOnly);
    EXPECT_EQ(replaced.transitions().last().createdAt, d.transitions().first().createdAt);
    EXPECT_EQ(moves(replaced), (QStringList{"b-c", "*-c", "a-b"}));
    EXPECT_EQ(moves(d.removeTransition(std::nullopt, QStringLiteral("c"))), (QStringList{"a-b", "b-c"}));

    // Three live statuses without moves: six, then none more. A move from any status does not count.
    const WorkflowDraft bare(workflow(), {status("a", 0), status("b", 1), status("c", 2)}, {});
    const WorkflowDraft every = bare.allowEveryMove();
    // Three statuses give 3 × 2 = 6 ordered pairs. The second call finds none missing and must
    // return an equal draft.
    EXPECT_EQ(every.transitions().size(), 6);
    EXPECT_EQ(every.allowEveryMove(), every);
    // The fixture has its own moves for a→b and b→c, so four of the six pairs join its three
    // moves. One of them is a→c, although any→c already allows it.
    EXPECT_EQ(d.allowEveryMove().transitions().size(), 3 + 4);
}

TEST(WorkflowDraft, SeparateCopy) {
    const WorkflowDraft copy = draft().separateCopy(QStringLiteral("Bug workflow"), QStringLiteral("bug"));
    EXPECT_NE(copy.workflow().id, "w");
    EXPECT_FALSE(copy.workflow().systemKey);
    EXPECT_EQ(copy.workflow().name, "Bug workflow");
    EXPECT_EQ(copy.statuses().size(), 3);
    EXPECT_EQ(copy.typeIds(), QStringList{"bug"});
    // The keys are the ids of the source statuses, the values those of their copies. The archived
    // x gets neither a copy nor an entry.
    EXPECT_EQ(copy.replacements().keys(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(copy.transitions().size(), 3);
    for (const WorkflowTransition &t : copy.transitions()) {
        EXPECT_EQ(t.workflowId, copy.workflow().id);
        EXPECT_FALSE(t.createdAt);
    }
    // The copy of any→c must still start anywhere, but end at the copy of c and not at c, which
    // belongs to the source workflow.
    EXPECT_FALSE(copy.transitions().last().fromStatusId);
    EXPECT_EQ(copy.transitions().last().toStatusId, copy.replacements().value("c"));
}

TEST(WorkflowDraft, WhatCountsAsAChange) {
    const WorkflowDraft d =
        draft().setTransition(QStringLiteral("a"), QStringLiteral("c"), false, {"sprint", "assignee"});
    const WorkflowDefinition base = d.toDefinition();
    const QString colour = QStringLiteral("#2563EB");
    struct Case {
        const char *what;
        WorkflowDraft changed;
        bool same;
    };
    // Changes x in the two values that must not count for an archived status; `last()` reaches it
    // because archived statuses close the list.
    WorkflowStatus rearchived = *d.status(QStringLiteral("x"));
    rearchived.archivedAt = 42;
    rearchived.position = 3;
    QList<WorkflowStatus> statuses = d.statuses();
    statuses.last() = rearchived;
    // The cases marked true differ in spelling, order of fields, or the time and place of an
    // archived status. The move added again is a change although its ends are the same and row
    // times do not count, because it no longer has the id t1.
    const Case cases[] = {
        {"colour case", d.recolorStatus(QStringLiteral("b"), colour), true},
        {"required-field order",
         d.setTransition(QStringLiteral("a"), QStringLiteral("c"), false, {"assignee", "sprint"}), true},
        {"archive time and position", WorkflowDraft(d.workflow(), statuses, d.transitions()), true},
        {"spaces around the name", d.rename(QStringLiteral("  Flow ")), true},
        {"restrict flag", d.setRestrict(true), false},
        {"a live status's column", d.setColumn(QStringLiteral("b"), QStringLiteral("col")), false},
        {"a moved status", d.moveStatus(0, 1), false},
        {"a move removed and added again",
         d.removeTransition(QStringLiteral("a"), QStringLiteral("b"))
             .setTransition(QStringLiteral("a"), QStringLiteral("b")),
         false},
    };
    for (const Case &c : cases) EXPECT_EQ(sameWorkflowDefinition(base, c.changed.toDefinition()), c.same) << c.what;
    // Renaming back leaves it clean.
    EXPECT_TRUE(
        sameWorkflowDefinition(base, d.rename(QStringLiteral("Other")).rename(QStringLiteral("Flow")).toDefinition()));
}

}  // namespace vantery::projects
