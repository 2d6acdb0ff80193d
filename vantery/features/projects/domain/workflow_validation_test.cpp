/*
 * Checks the validator by taking one small project built in memory, changing a single thing about
 * its workflow and comparing the first problem reported. Edits start from a draft of the stored
 * workflow, which becomes a definition and is judged against a config, normally the unchanged one.
 * States are reached through the draft's own methods or by altering the definition directly.
 * Because the fixtures are rebuilt on every call, no test sees another's edits. The later tests
 * cover size limits, reachability with its display text, and the warnings that do not block a
 * save.
 */
#include "vantery/features/projects/domain/workflow_validation.h"

#include <gtest/gtest.h>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace work;

namespace {

// Ids that read as UUIDs: "s" and a number become 00000000-0000-4000-8000-0000000000NN.
QString uuid(int n, char kind = '0') {
    // The kind replaces the first digit, so uuid(7, 'c') gives
    // c0000000-0000-4000-8000-000000000007. It must stay a hexadecimal digit for the result to
    // read as a UUID.
    return QLatin1Char(kind) + QStringLiteral("0000000-0000-4000-8000-") +
           QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
}
// Each sort of record has its own leading letter: a for workflows, b for statuses, c for fields, d
// for transitions. Equal numbers therefore never collide between sorts, and an id in a failure
// message shows what it belongs to.
const QString kWorkflow = uuid(1, 'a');
const QString kOtherWorkflow = uuid(2, 'a');
const QString kField = uuid(7, 'c');

WorkflowStatus st(int n, WorkStatusCategory category, int position, bool initial = false,
                  const QString &workflow = kWorkflow) {
    WorkflowStatus s;
    s.id = uuid(n, 'b');
    s.workflowId = workflow;
    s.name = QStringLiteral("S%1").arg(n);
    s.category = category;
    s.position = position;
    s.isInitial = initial;
    s.color = QStringLiteral("#2563eb");
    return s;
}

// Leaving `from` empty leaves fromStatusId unset, which is how a move from any status is written.
// The ends are status numbers, so a number that config() does not hold, such as 50, makes a move
// to an unknown status.
WorkflowTransition tr(int n, std::optional<int> from, int to, QStringList required = {}) {
    WorkflowTransition t;
    t.id = uuid(n, 'd');
    t.workflowId = kWorkflow;
    if (from) t.fromStatusId = uuid(*from, 'b');
    t.toStatusId = uuid(to, 'b');
    t.requiredFields = std::move(required);
    return t;
}

// Workflow "Delivery" with To do (starting), Doing, Done, an archived Old, moves 1→2→3, and
// a second workflow "Support" with its own status.
ProjectConfig config() {
    ProjectConfig c;
    Workflow w, other;
    w.id = kWorkflow;
    w.name = QStringLiteral("Delivery");
    other.id = kOtherWorkflow;
    other.name = QStringLiteral("Support");
    c.workflows = {w, other};
    // The archived status comes last by position, which the table below relies on: removing the
    // last status of the definition removes this one. It also has no move, so it can be left alone
    // or given one on purpose.
    WorkflowStatus old = st(4, WorkStatusCategory::started, 3);
    old.archivedAt = 5;
    c.statuses = {st(1, WorkStatusCategory::notStarted, 0, true), st(2, WorkStatusCategory::started, 1),
                  st(3, WorkStatusCategory::done, 2), old,
                  st(9, WorkStatusCategory::notStarted, 0, true, kOtherWorkflow)};
    c.transitions = {tr(1, 1, 2), tr(2, 2, 3)};
    // One live and one archived field, so that a required field can be tried against both.
    CustomFieldDef live, gone;
    live.id = kField;
    gone.id = uuid(8, 'c');
    gone.archivedAt = 1;
    c.fields = {live, gone};
    ProjectType pt;
    pt.typeId = QStringLiteral("story");
    pt.workflowId = kWorkflow;
    c.projectTypes = {pt};
    BoardColumn col;
    col.id = QStringLiteral("col");
    c.boardColumns = {col};
    return ProjectConfig::ordered(c, {});
}

WorkflowDraft delivery() { return WorkflowDraft::fromConfig(config(), kWorkflow); }

// Folds a problem into one string so that a table row needs a single expected value. The shape
// issue wins when there is one, and the wire text of the error is used otherwise, so a row
// expecting an issue name does not check the error behind it.
std::optional<QString> shapeOf(const std::optional<WorkflowProblem> &p) {
    if (!p) return std::nullopt;
    return p->issue ? issueName(*p->issue) : p->error.wire();
}

}  // namespace

TEST(WorkflowValidation, TheStoredWorkflowPasses) {
    // Status 4 is archived, has no replacement and cannot be reached, yet both runs pass: with no
    // items on it, it needs no replacement, and the reachability rule looks at live statuses only.
    // With restriction on, 1→2→3 reaches all the live ones.
    EXPECT_EQ(validateWorkflow(delivery().toDefinition(), config()), std::nullopt);
    EXPECT_EQ(validateWorkflow(delivery().setRestrict(true).toDefinition(), config()), std::nullopt);
}

TEST(WorkflowValidation, FirstFailureWins) {
    const ProjectConfig c = config();
    const WorkflowDraft d = delivery();
    // Changes a fresh definition directly, without going through the draft, so a row can state
    // exactly the broken data it needs.
    auto with = [&](auto change) {
        WorkflowDefinition def = d.toDefinition();
        change(def);
        return def;
    };
    struct Case {
        const char *what;
        WorkflowDefinition definition;
        const char *expected;
        std::optional<QString> statusId = std::nullopt;
    };
    // A null `expected` means the definition must pass. Rows come in pairs around a limit where
    // there is one: 60 characters pass and 61 fail. Names are compared trimmed and without regard
    // to case, so "  support " clashes with "Support", while "delivery" passes because it only
    // matches the workflow's own name.
    const Case cases[] = {
        {"not a uuid, and all else wrong too", with([](WorkflowDefinition &x) {
             // Name and statuses are broken too, so getting workflowId back shows that the id is
             // checked before them.
             x.workflow.id = QStringLiteral("w1");
             x.workflow.name = QString();
             x.statuses.clear();
         }),
         "workflowId"},
        {"60 characters", d.rename(QString(60, QLatin1Char('n'))).toDefinition(), nullptr},
        {"61 characters", d.rename(QString(61, QLatin1Char('n'))).toDefinition(), "workflowName"},
        {"only spaces", d.rename(QStringLiteral("   ")).toDefinition(), "workflowName"},
        {"another's name in other case", d.rename(QStringLiteral("  support ")).toDefinition(),
         "work_workflow_invalid:name"},
        {"its own name", d.rename(QStringLiteral("delivery")).toDefinition(), nullptr},
        {"a status twice", with([](WorkflowDefinition &x) { x.statuses.push_back(x.statuses.first()); }), "statusId",
         uuid(1, 'b')},
        {"a status of another workflow", with([&](WorkflowDefinition &x) {
             // The copy claims to belong to this workflow, so its own workflowId gives nothing
             // away. The clash shows only by looking up the id in the config, where status 9
             // belongs to the other workflow.
             WorkflowStatus s = *c.status(uuid(9, 'b'));
             s.workflowId = kWorkflow;
             x.statuses.push_back(s);
         }),
         "statusOfOtherWorkflow", uuid(9, 'b')},
        {"a stored archived status left out", with([](WorkflowDefinition &x) { x.statuses.removeLast(); }),
         "missingStatus", uuid(4, 'b')},
        {"two starting statuses", with([](WorkflowDefinition &x) { x.statuses[1].isInitial = true; }),
         "work_workflow_invalid:initial"},
        {"an archived status with items and no replacement", d.toDefinition(), "work_workflow_invalid:replacement",
         uuid(4, 'b')},
        {"a replacement into an archived status",
         with([](WorkflowDefinition &x) { x.replacements.insert(uuid(2, 'b'), uuid(4, 'b')); }),
         "work_workflow_invalid:replacement", uuid(2, 'b')},
        {"a move to a status outside", with([](WorkflowDefinition &x) { x.transitions.push_back(tr(5, 1, 50)); }),
         "transitionEnds"},
        {"an archived required field",
         d.setTransition(uuid(1, 'b'), uuid(3, 'b'), false, {"cf:" + uuid(8, 'c')}).toDefinition(), "requiredField"},
        {"a type not in the project", with([](WorkflowDefinition &x) { x.typeIds = {QStringLiteral("bug")}; }),
         "work_type_not_in_project"},
        {"a three-digit colour", d.recolorStatus(uuid(2, 'b'), QStringLiteral("#abc")).toDefinition(), "statusColor"},
        {"a column of no one", d.setColumn(uuid(2, 'b'), QStringLiteral("nope")).toDefinition(), "statusColumn"},
        {"a new status without a name",
         d.addStatus(WorkStatusCategory::started, QStringLiteral(" ")).first.toDefinition(), "statusName"},
        {"two moves from any status to one", with([](WorkflowDefinition &x) {
             // The two moves have different ids but the same ends, so duplicates are judged by
             // where a move starts and ends.
             x.transitions.push_back(tr(6, std::nullopt, 3));
             x.transitions.push_back(tr(7, std::nullopt, 3));
         }),
         "duplicateMove"},
        {"only a canceled closed status", d.setCategory(uuid(3, 'b'), WorkStatusCategory::canceled).toDefinition(),
         "work_workflow_invalid:done"},
    };
    for (const Case &x : cases) {
        const QSet<QString> items{uuid(4, 'b')};
        // Only one row gets items on status 4. Giving them to all rows would make the definitions
        // that should pass fail for want of a replacement.
        const QSet<QString> used =
            QLatin1String(x.what) == QLatin1String("an archived status with items and no replacement")
                ? items
                : QSet<QString>{};
        const std::optional<WorkflowProblem> p = validateWorkflow(x.definition, c, used);
        EXPECT_EQ(shapeOf(p), x.expected ? std::optional<QString>(QString::fromLatin1(x.expected)) : std::nullopt)
            << x.what << " " << (p ? p->toString().toStdString() : "none");
        // The status is compared only where a row names one; a row without it says nothing about
        // the statusId reported.
        if (x.statusId && p) {
            EXPECT_EQ(p->statusId, x.statusId) << x.what;
        }
    }
}

TEST(WorkflowValidation, UpperCaseFieldIdPassesTheEndsButNotTheLiveMoveCheck) {
    const QString upper = QStringLiteral("cf:") + kField.toUpper();
    // The move 1→3 joins two live statuses, so its required field is looked at closely, and the
    // upper-case form of an otherwise live field id is refused.
    const auto live =
        validateWorkflow(delivery().setTransition(uuid(1, 'b'), uuid(3, 'b'), false, {upper}).toDefinition(), config());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->issue, WorkflowShapeIssue::requiredField);
    // On a move that touches an archived status the pattern is never asked.
    WorkflowDefinition def = delivery().toDefinition();
    // Status 4 is archived, so the same upper-case field id is accepted on this move.
    def.transitions.push_back(tr(9, 4, 1, {upper}));
    def.replacements.clear();
    EXPECT_EQ(validateWorkflow(def, config()), std::nullopt);
}

TEST(WorkflowValidation, Limits) {
    // An 11th workflow.
    ProjectConfig ten = config();
    // config() already holds workflows 1 and 2, and numbers 3 to 10 add eight more, which makes
    // exactly ten.
    for (int i = 3; i <= 10; ++i) {
        Workflow w;
        w.id = uuid(i, 'a');
        w.name = QStringLiteral("W%1").arg(i);
        ten.workflows.push_back(w);
    }
    // The copy is a workflow the config does not hold yet, so it counts as one more: third against
    // config(), eleventh against `ten`.
    const WorkflowDraft copy = delivery().separateCopy(QStringLiteral("Story workflow"), QStringLiteral("story"));
    EXPECT_EQ(validateWorkflow(copy.toDefinition(), config()), std::nullopt);
    const auto eleventh = validateWorkflow(copy.toDefinition(), ten);
    ASSERT_TRUE(eleventh);
    EXPECT_EQ(eleventh->error.wire(), "work_limit_reached:workflows");
    // Editing one of the ten is fine.
    EXPECT_EQ(validateWorkflow(delivery().toDefinition(), ten), std::nullopt);

    // Twenty active statuses are the most allowed, so the next one fails. The added statuses are
    // all called "x", which also shows that a repeated status name is no problem.
    WorkflowDraft many = delivery();
    while (many.active().size() < 20) many = many.addStatus(WorkStatusCategory::started, QStringLiteral("x")).first;
    EXPECT_EQ(validateWorkflow(many.toDefinition(), config()), std::nullopt);
    const auto over = validateWorkflow(
        many.addStatus(WorkStatusCategory::started, QStringLiteral("x")).first.toDefinition(), config());
    ASSERT_TRUE(over);
    EXPECT_EQ(over->error.wire(), "work_limit_reached:statuses");
}

TEST(WorkflowValidation, Reachability) {
    // 2 and 5 cannot be reached; 5 sits at a lower position, so it is named.
    WorkflowDraft d = delivery().setRestrict(true).removeTransition(uuid(1, 'b'), uuid(2, 'b'));
    auto [withFive, five] = d.addStatus(WorkStatusCategory::started, QStringLiteral("Five"));
    // The new status is at index 3, after 1, 2 and 3, and moves to index 0. The move 1→3 keeps the
    // done status reachable, so only 2 and the new one are cut off. Status 1 remains the starting
    // one, since that depends on isInitial and not on position.
    withFive = withFive.setTransition(uuid(1, 'b'), uuid(3, 'b')).moveStatus(3, 0);
    const auto p = validateWorkflow(withFive.toDefinition(), config());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->reason(), WorkflowProblemReason::unreachable);
    EXPECT_EQ(p->statusId, five);
    // A move from any status reaches its target.
    EXPECT_EQ(validateWorkflow(
                  withFive.setTransition(std::nullopt, five).setTransition(std::nullopt, uuid(2, 'b')).toDefinition(),
                  config()),
              std::nullopt);
    // Unrestricted: nothing is checked.
    EXPECT_EQ(validateWorkflow(withFive.setRestrict(false).toDefinition(), config()), std::nullopt);

    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(designerProblemText(l, *p, [](const QString &) { return std::optional<QString>("Five"); }),
              "Five can't be reached from the starting status. Allow a move to it, or turn off Restrict transitions.");
    // Without a display name for the status, the text falls back to the general sentence instead
    // of showing an id.
    EXPECT_EQ(designerProblemText(l, *p, [](const QString &) { return std::nullopt; }),
              "Every status must be reachable from the starting status.");
}

TEST(WorkflowValidation, Warnings) {
    // Status 2 goes from started to done and status 1 gets a column. That leaves 2, 3 and the new
    // status without one. The new status has no stored category to differ from, and archived
    // status 4 is not mentioned at all.
    const WorkflowDraft d =
        delivery().setCategory(uuid(2, 'b'), WorkStatusCategory::done).setColumn(uuid(1, 'b'), QStringLiteral("col"));
    const auto [added, id] = d.addStatus(WorkStatusCategory::started, QStringLiteral("New"));
    const QList<WorkflowWarning> warnings = workflowWarnings(added.toDefinition(), config());
    QStringList texts;
    for (const WorkflowWarning &w : warnings) texts << toString(w);
    EXPECT_EQ(texts,
              (QStringList{"WorkflowWarningCategoryChange(" + uuid(2, 'b') +
                               ", WorkStatusCategory.started, WorkStatusCategory.done)",
                           "WorkflowWarningNoColumn(" + uuid(2, 'b') + ")",
                           "WorkflowWarningNoColumn(" + uuid(3, 'b') + ")", "WorkflowWarningNoColumn(" + id + ")"}));
    // On a project with no board columns a missing column is not worth a warning, so only the
    // category change of status 2 remains.
    ProjectConfig noColumns = config();
    noColumns.boardColumns.clear();
    EXPECT_EQ(workflowWarnings(added.toDefinition(), noColumns).size(), 1);
}

}  // namespace vantery::projects
