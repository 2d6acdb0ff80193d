/*
 * Checks the work table's pure functions: columns, sorting, row order, edit rights, pinning,
 * ranges, bulk patches and export names. The helpers build one small project "p" in memory, and
 * each test adds the fields, flags or items its case needs before calling the functions directly.
 * Most expectations compare whole lists, so the order of the results is tested along with their
 * content.
 */
#include "vantery/features/work_views/domain/work_table.h"

#include <gtest/gtest.h>

using namespace vantery::work;

namespace {

// The name is the id, so a test needs one string per field. An archived field just has archivedAt
// set; the time itself plays no part in these tests.
CustomFieldDef tableField(const char *id, CustomFieldKind kind, bool archived = false) {
    CustomFieldDef f;
    f.id = QString::fromLatin1(id);
    f.name = f.id;
    f.kind = kind;
    if (archived) f.archivedAt = 1;
    return f;
}

// Tasks and subtasks on workflow "w", bugs on "b".
ProjectConfig tableConfig() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task, sub, bug;
    task.id = QStringLiteral("task");
    sub.id = QStringLiteral("sub");
    sub.level = WorkItemLevel::subtask;
    bug.id = QStringLiteral("bug");
    c.types = {task, sub, bug};
    // Task and sub share workflow "w" and bug has "b", which gives the bulk test one pair of types
    // that agree and one that differs.
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}, ProjectType{"sub", "w", 1, {}, "p"},
                      ProjectType{"bug", "b", 2, {}, "p"}};
    return c;
}

// Estimates are off, and sprints and releases keep their defaults, so the base project offers none
// of the three feature columns until a test turns them on.
Project tableProject() {
    Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("APP");
    p.estimateScale = EstimateScale::none;
    return p;
}

// Items share the number 1 unless told otherwise, so tests tell them apart by id. Passing nullopt
// makes an item without a number, which the range test needs.
WorkItemSummary tableItem(const char *id, const char *type = "task", std::optional<QString> parent = std::nullopt,
                     std::optional<qint64> number = 1) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.typeId = QString::fromLatin1(type);
    i.parentId = parent;
    i.number = number;
    return i;
}


}  // namespace


TEST(WorkTableColumns, FollowTheProjectsFeatures) {
    const Project p = tableProject();
    EXPECT_EQ(workTableColumnsFor(std::nullopt, p),
              (QStringList{"type", "status", "priority", "assignee", "due_date", "start_date", "labels", "updated_at"}));
    // The default set is not a prefix of the offered one: assignee comes before priority here, and
    // start_date is offered but not shown at first.
    EXPECT_EQ(defaultWorkTableColumns(p),
              (QStringList{"type", "status", "assignee", "priority", "due_date", "labels", "updated_at"}));
    // Not loaded: none of the feature columns anywhere.
    for (const QString c : {"estimate", "sprint", "fix_release"}) {
        EXPECT_FALSE(workTableColumnsFor(std::nullopt, std::nullopt).contains(c));
        EXPECT_FALSE(defaultWorkTableColumns(std::nullopt).contains(c));
        EXPECT_FALSE(workTableSortFieldsFor(std::nullopt, std::nullopt).contains(c));
        EXPECT_FALSE(workTableGroupingsFor(std::nullopt, std::nullopt).contains(c));
    }
    Project full = p;
    full.estimateScale = EstimateScale::points;
    full.sprintsEnabled = full.releasesEnabled = true;
    // The eight base columns plus estimate, sprint and fix_release make 11. The defaults below
    // take up just the first two of these, so they grow from seven to nine.
    EXPECT_EQ(workTableColumnsFor(std::nullopt, full).size(), 11);
    EXPECT_EQ(defaultWorkTableColumns(full),
              (QStringList{"type", "status", "assignee", "priority", "due_date", "estimate", "sprint", "labels", "updated_at"}));
}

TEST(WorkTableColumns, StoredColumnsOfGoneFieldsHideAndReturn) {
    ProjectConfig c = tableConfig();
    c.fields = {tableField("a", CustomFieldKind::text), tableField("gone", CustomFieldKind::text, true)};
    const QStringList stored{"cf:gone", "sprint", "status", "cf:a", "cf:missing"};
    // Three stored ids drop out for different reasons: "cf:gone" is archived, "sprint" is switched
    // off in the project and "cf:missing" has no definition. The other two keep their stored
    // order.
    EXPECT_EQ(workTableShownColumns(stored, c, tableProject()), (QStringList{"status", "cf:a"}));
    // The stored list itself is not changed. Once the field is restored and sprints are on, both
    // columns come back at their old places, while "cf:missing" stays out.
    c.fields[1].archivedAt.reset();
    Project sprints = tableProject();
    sprints.sprintsEnabled = true;
    EXPECT_EQ(workTableShownColumns(stored, c, sprints), (QStringList{"cf:gone", "sprint", "status", "cf:a"}));
}

TEST(WorkTableColumns, WidthsAndSortFields) {
    ProjectConfig c = tableConfig();
    c.fields = {tableField("box", CustomFieldKind::checkbox), tableField("t", CustomFieldKind::text), tableField("u", CustomFieldKind::url),
                tableField("n", CustomFieldKind::number), tableField("m", CustomFieldKind::member)};
    // Each row holds a column id, its width in the normal layout and the field a header click
    // sorts by. Unknown ids and undefined custom fields fall back to 168 and cannot be sorted;
    // "status" sorts by its category, and a member field has no sort at all.
    const struct {
        const char *column;
        double width;
        std::optional<QString> sort;
    } cases[] = {
        {"cf:box", 112, "cf:box"}, {"cf:t", 200, "cf:t"},     {"cf:u", 200, "cf:u"},       {"cf:n", 168, "cf:n"},
        {"cf:m", 168, std::nullopt}, {"cf:nope", 168, std::nullopt}, {"whatever", 168, std::nullopt},
        {"status", 168, "status_category"}, {"_key", 96, "number"}, {"_title", 320, "title"}, {"labels", 184, std::nullopt},
        {"_select", 44, std::nullopt},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(workTableColumnWidth(QLatin1String(k.column), c, false), k.width) << k.column;
        EXPECT_EQ(workTableSortField(QLatin1String(k.column), c), k.sort) << k.column;
    }
    EXPECT_EQ(workTableColumnWidth("_title", c, true), 220);
}

TEST(WorkTableColumns, HeaderClickReversesOrSortsAscendingAlone) {
    // Two keys go in, but a header click leaves one: clicking due_date flips it to descending and
    // drops the title key, and clicking another field replaces both.
    const WorkSort byDue{{WorkSortKey{"due_date", false}, WorkSortKey{"title", true}}};
    EXPECT_EQ(workTableHeaderSort(byDue, "due_date"), (WorkSort{{WorkSortKey{"due_date", true}}}));
    EXPECT_EQ(workTableHeaderSort(byDue, "priority"), (WorkSort{{WorkSortKey{"priority", false}}}));
    EXPECT_EQ(workTableHeaderSort(WorkSort{}, "title"), (WorkSort{{WorkSortKey{"title", false}}}));
}

TEST(WorkTableRows, SubtasksFollowTheirParentOneLevelDeep) {
    const ProjectConfig c = tableConfig();
    WorkItemGroup group;
    // The subtasks stand on both sides of their parent, so the result proves that they are
    // gathered under it: s1 moves down behind "parent" and s2 stays after s1. The parent of
    // "orphan" is not in the group, so that row stays at depth 0.
    group.items = {tableItem("s1", "sub", "parent"), tableItem("other"), tableItem("parent"), tableItem("s2", "sub", "parent"),
                   tableItem("orphan", "sub", "elsewhere"), tableItem("s3", "sub", "s1")};
    const QList<WorkTableRow> rows = workTableRows({group}, c);
    QStringList order;
    QList<int> depths;
    for (const WorkTableRow &r : rows) {
        // std::get throws if the row is a group heading, so this loop also checks that a group
        // without a grouping field gets none.
        const auto &i = std::get<WorkTableItemRow>(r);
        order << i.item.id;
        depths << i.depth;
    }
    // Nesting is one level: s3, under the nested s1, keeps its place at depth 0 and is not lost.
    EXPECT_EQ(order, (QStringList{"other", "parent", "s1", "s2", "orphan", "s3"}));
    EXPECT_EQ(depths, (QList<int>{0, 0, 1, 1, 0, 0}));
    // No configuration: nothing nests; an ungrouped group has no heading.
    EXPECT_EQ(workTableRows({group}, std::nullopt).size(), group.items.size());
    EXPECT_TRUE(workTableRows({}, c).isEmpty());
    WorkItemGroup byStatus = group;
    // Setting the field the group was made by is enough to put a heading row in front of its
    // items.
    byStatus.by = QStringLiteral("status");
    EXPECT_TRUE(std::holds_alternative<WorkTableGroupRow>(workTableRows({byStatus}, c).first()));
}

TEST(WorkTableEditing, ArchivedAndGuestRules) {
    ProjectConfig c = tableConfig();
    CustomFieldDef bugsOnly = tableField("b", CustomFieldKind::text);
    bugsOnly.typeIds = QStringList{"bug"};
    c.fields = {bugsOnly};
    const WorkItemSummary task = tableItem("t");
    const WorkItemAccess member{false, false, false, false};
    const WorkItemAccess adminArchived{false, true, true, true};
    // The two guests differ in the third flag alone, and that flag is what opens the title cell,
    // and no other of the five columns, to the first of them.
    const WorkItemAccess guestReporter{true, false, true, false};
    const WorkItemAccess guestOther{true, false, false, false};
    for (const QString col : {"_title", "status", "assignee", "due_date", "labels"}) {
        EXPECT_TRUE(workTableCellEditable(col, task, member, c)) << col.toStdString();
        EXPECT_FALSE(workTableCellEditable(col, task, adminArchived, c)) << col.toStdString();
        EXPECT_EQ(workTableCellEditable(col, task, guestReporter, c), col == "_title") << col.toStdString();
        EXPECT_FALSE(workTableCellEditable(col, task, guestOther, c)) << col.toStdString();
    }
    for (const QString col : {"type", "updated_at", "_key", "_select"}) EXPECT_FALSE(workTableCellEditable(col, task, member, c));
    // The field is limited to bugs, so the same member may edit it on a bug but not on a task.
    // Archiving the field then locks it for the bug too.
    EXPECT_FALSE(workTableCellEditable("cf:b", task, member, c));
    EXPECT_TRUE(workTableCellEditable("cf:b", tableItem("x", "bug"), member, c));
    c.fields[0].archivedAt = 5;
    EXPECT_FALSE(workTableCellEditable("cf:b", tableItem("x", "bug"), member, c));
}

TEST(WorkTableLayout, PinnedColumnsRangesAndReveal) {
    EXPECT_EQ(workTablePinnedColumns(true, false, 759), 1);
    // 900 is the first width that pins the title: select, key and title make 3, and at 899 the
    // title is left out. Without a select column, 1200 gives key and title, so 2.
    EXPECT_EQ(workTablePinnedColumns(false, true, 900), 3);
    EXPECT_EQ(workTablePinnedColumns(false, true, 899), 2);
    EXPECT_EQ(workTablePinnedColumns(false, false, 1200), 2);
    const QList<WorkItemSummary> items{tableItem("a"), tableItem("b", "task", std::nullopt, std::nullopt), tableItem("c"), tableItem("d")};
    // The anchor may come after the target; the ids still come back in table order. "b" lies
    // between them but has no number, so it is skipped.
    EXPECT_EQ(workTableRange(items, "d", "a"), (QStringList{"a", "c", "d"}));
    EXPECT_TRUE(workTableRange(items, "gone", "a").isEmpty());
    // Rows of 40 in a 440-high viewport (400 of body).
    EXPECT_EQ(workTableRevealOffset(5, 40, 0, 440, 2000), std::nullopt);
    // Row 10 covers 400 to 440 and the body shows 400, so the offset must be 40. Row 2 starts at
    // 80, above the offset 200, so the scroll goes back to 80. Row 100 would need 4040 - 400 =
    // 3640 and is held at the maximum of 300.
    EXPECT_EQ(workTableRevealOffset(10, 40, 0, 440, 2000), 40);
    EXPECT_EQ(workTableRevealOffset(2, 40, 200, 440, 2000), 80);
    EXPECT_EQ(workTableRevealOffset(100, 40, 0, 440, 300), 300);
}

TEST(WorkTableBulk, FieldsWorkflowsAndPatches) {
    ProjectConfig c = tableConfig();
    // With no labels, custom fields, estimates, sprints or releases, what remains is status,
    // assignee, priority and the two dates.
    EXPECT_EQ(workTableBulkFields(c, tableProject()).size(), 5);
    c.labels = {Label{}};
    c.fields = {tableField("d", CustomFieldKind::date), tableField("old", CustomFieldKind::text, true)};
    CustomFieldDef limited = tableField("l", CustomFieldKind::text);
    limited.typeIds = QStringList{"bug"};
    c.fields << limited;
    QStringList offered;
    for (const WorkTableBulkField &f : workTableBulkFields(c, tableProject())) offered << f.id();
    // One label brings both label actions. The archived field "old" is left out, but "l" is
    // offered although it applies to bugs alone, since this list is made before the selection's
    // types are known.
    EXPECT_EQ(offered, (QStringList{"status", "assignee", "priority", "dueDate", "startDate", "addLabels", "removeLabels",
                                    "cf-d", "cf-l"}));

    EXPECT_EQ(workTableSharedWorkflow({tableItem("a"), tableItem("b", "sub")}, c), QStringLiteral("w"));
    EXPECT_EQ(workTableSharedWorkflow({tableItem("a"), tableItem("b", "bug")}, c), std::nullopt);
    EXPECT_EQ(workTableSharedWorkflow({tableItem("a", "nope")}, c), std::nullopt);

    const WorkTableBulkField due{WorkTableBulkKind::dueDate, std::nullopt};
    EXPECT_EQ(workTableBulkPatch(due, nullptr), (Json{{"due_date", nullptr}}));
    const WorkTableBulkField custom{WorkTableBulkKind::custom, tableField("d", CustomFieldKind::date)};
    EXPECT_EQ(workTableBulkPatch(custom, nullptr), (Json{{"custom", {{"d", nullptr}}}}));
    // Blank text and an empty list clear a custom field just as null does. Priority and labels
    // differ: a null priority is sent as "none", and null labels as an empty list.
    EXPECT_EQ(workTableBulkPatch(custom, "   "), (Json{{"custom", {{"d", nullptr}}}}));
    EXPECT_EQ(workTableBulkPatch(custom, Json::array()), (Json{{"custom", {{"d", nullptr}}}}));
    EXPECT_EQ(workTableBulkPatch({WorkTableBulkKind::priority, std::nullopt}, nullptr), (Json{{"priority", "none"}}));
    EXPECT_EQ(workTableBulkPatch({WorkTableBulkKind::addLabels, std::nullopt}, nullptr), (Json{{"add_label_ids", Json::array()}}));
}

TEST(WorkTableExport, ColumnIdsAndFileName) {
    ProjectConfig c = tableConfig();
    c.fields = {tableField("x", CustomFieldKind::text)};
    EXPECT_EQ(workTableExportColumnIds(WorkTableExportScope::all, c, tableProject(), {}),
              (QStringList{"type", "status", "priority", "assignee", "due_date", "start_date", "labels", "updated_at",
                           "_parent", "_reporter", "_created", "cf:x"}));
    // The visible scope passes the shown columns through as they are, even "git", which the
    // project's own column list above does not contain.
    EXPECT_EQ(workTableExportColumnIds(WorkTableExportScope::visible, c, tableProject(), {"git", "status"}),
              (QStringList{"git", "status"}));
    EXPECT_EQ(workTableCsvFileName("APP", WorkDate{2025, 3, 5}), QStringLiteral("APP-2025-03-05.csv"));
    // Month and day are padded to two digits and the year to four, so 987 becomes 0987 and file
    // names sort by date.
    EXPECT_EQ(workTableCsvFileName("APP", WorkDate{987, 12, 31}), QStringLiteral("APP-0987-12-31.csv"));
}
