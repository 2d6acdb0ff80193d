/*
 * Checks the import on small CSV texts, from column suggestion and remapping to the rows and
 * issues that buildImportRows returns. The tests share the project made by config(), in which the
 * bug workflow has no started status, and the row tests set their column targets and value
 * mappings by hand instead of using suggestions. Row numbers count the header as row 1, so the
 * first data line is row 2, while b.rows is indexed from 0 over the kept rows.
 */
#include <gtest/gtest.h>

#include <QtCore/QUuid>

#include "vantery/features/work_transfer/domain/import_rows.h"

using namespace vantery;
using namespace vantery::work_transfer;

namespace {

// A project with two types in two workflows, a text field and a number field.
work::ProjectConfig config() {
    work::ProjectConfig c;
    c.projectId = QStringLiteral("p");
    c.types = {work::WorkItemType{QStringLiteral("t-task"), QStringLiteral("Task")},
               work::WorkItemType{QStringLiteral("t-bug"), QStringLiteral("Bug")}};
    // The keys are set by index, so the order of the list above matters: 0 is Task and 1 is Bug.
    c.types[0].systemKey = QStringLiteral("task");
    c.types[1].systemKey = QStringLiteral("bug");
    // Each type gets its own workflow, so a status id that is valid for a task does not belong to
    // a bug. The status tests below depend on this split.
    c.projectTypes = {work::ProjectType{QStringLiteral("t-task"), QStringLiteral("w1")},
                      work::ProjectType{QStringLiteral("t-bug"), QStringLiteral("w2")}};
    c.workflows = {work::Workflow{QStringLiteral("w1")}, work::Workflow{QStringLiteral("w2")}};
    auto status = [](const char *id, const char *wf, const char *key, work::WorkStatusCategory cat, int pos) {
        work::WorkflowStatus s;
        s.id = QLatin1String(id);
        s.workflowId = QLatin1String(wf);
        s.systemKey = QLatin1String(key);
        s.category = cat;
        s.position = pos;
        s.isInitial = pos == 0;
        return s;
    };
    using C = work::WorkStatusCategory;
    // Both workflows end in a done status with the same key, but w2 has nothing started. That lets
    // "done" carry over to a bug while "in progress" cannot; adding a started status to w2 could
    // change the unmatched case below.
    c.statuses = {status("s1-todo", "w1", "todo", C::notStarted, 0), status("s1-doing", "w1", "in_progress", C::started, 1),
                  status("s1-done", "w1", "done", C::done, 2),       status("s2-triage", "w2", "triage", C::notStarted, 0),
                  status("s2-done", "w2", "done", C::done, 1)};
    work::CustomFieldDef text;
    text.id = QStringLiteral("f-text");
    text.name = QStringLiteral("Notes");
    text.kind = work::CustomFieldKind::text;
    work::CustomFieldDef number;
    number.id = QStringLiteral("f-num");
    number.name = QStringLiteral("Severity");
    number.kind = work::CustomFieldKind::number;
    c.fields = {text, number};
    return c;
}

// Rows without a type count as tasks and so use workflow w1. The empty hash means no item from an
// earlier import can serve as a parent, so parents have to come from the file itself.
ImportContext context() { return ImportContext{config(), QStringLiteral("t-task"), work::EstimateScale::points, {}}; }

csv::CsvTable table(const QString &text) { return csv::CsvParser::parseString(text); }

}  // namespace

TEST(ImportMapping, PresetsAndSuggestions) {
    EXPECT_EQ(detectImportPreset({" Issue  Key", "SUMMARY"}), ImportPreset::jira);
    EXPECT_EQ(detectImportPreset({"Card Name", "List Name"}), ImportPreset::trello);
    EXPECT_EQ(detectImportPreset({"Task ID", "Assignee Email"}), ImportPreset::asana);
    // One shared header is not enough: "Task ID" gives asana above only together with "Assignee
    // Email".
    EXPECT_EQ(detectImportPreset({"Task ID"}), ImportPreset::generic);

    // The three Sprint columns are empty in the data row, so they have to be found by their header
    // alone. Columns count from 0, which puts the story points at 6 and the due date at 9.
    const csv::CsvTable jira = table(QStringLiteral(
        "Summary,Issue key,Issue id,Sprint,Sprint,Sprint,Custom field (Story Points),Custom field (Severity),Fix Version/s,Due Date\n"
        "a,ENG-1,10,,,,3,2,1.0,12/Mar/24\n"));
    const ImportMapping m = suggestMapping(jira, config(), ImportPreset::jira);
    EXPECT_EQ(m.columnsFor(ImportField::title), QList<int>{0});
    EXPECT_EQ(m.columnsFor(ImportField::sprint), (QList<int>{3, 4, 5}));
    EXPECT_EQ(m.columnsFor(ImportField::estimate), QList<int>{6});
    // The header wraps the project's field name, "Custom field (Severity)", and still has to reach
    // f-num, the field named Severity.
    EXPECT_EQ(m.columnsFor(ImportField::custom, QStringLiteral("f-num")), QList<int>{7});
    EXPECT_EQ(m.columnsFor(ImportField::release), QList<int>{8});
    EXPECT_EQ(m.dateFormat, ImportDateFormat::jira);

    // Generic: Title wins, Name is left to the custom fields; a lone day/month date picks its format.
    const ImportMapping g = suggestMapping(table(QStringLiteral("Title,Name,Labels,Labels,Due\nx,y,a,b,01/02/2024")), config(),
                                           ImportPreset::generic);
    EXPECT_EQ(g.columnsFor(ImportField::title), QList<int>{0});
    EXPECT_EQ(g.columns.count(1), 0u);
    // A suggestion takes just the first of two equal Labels headers here, although a mapping can
    // hold several label columns, as the manual steps below show.
    EXPECT_EQ(g.columnsFor(ImportField::labels), QList<int>{2});
    // 01/02/2024 fits both numeric forms, and the day-first one is expected, which also comes
    // first in allImportDateFormats.
    EXPECT_EQ(g.dateFormat, ImportDateFormat::dayMonthYear);

    // A title target moves; labels keep both; none only unmaps.
    ImportMapping e;
    // withColumn returns the mapping to go on with, so its result is assigned back at each step.
    e = e.withColumn(0, ImportColumnTarget{ImportField::title, std::nullopt});
    e = e.withColumn(3, ImportColumnTarget{ImportField::title, std::nullopt});
    EXPECT_EQ(e.columnsFor(ImportField::title), QList<int>{3});
    e = e.withColumn(1, ImportColumnTarget{ImportField::labels, std::nullopt}).withColumn(2, ImportColumnTarget{ImportField::labels, std::nullopt});
    EXPECT_EQ(e.columnsFor(ImportField::labels), (QList<int>{1, 2}));
    EXPECT_EQ(e.withColumn(1, std::nullopt).columnsFor(ImportField::labels), QList<int>{2});
    // Titles are free text with no project value to map to, so asking for such a mapping throws
    // instead of being ignored.
    EXPECT_THROW(ImportValueMapping{}.withValue(ImportField::title, "x", std::nullopt), std::invalid_argument);
}

TEST(ImportRows, SkipsWarnsAndBuilds) {
    // The lengths sit on both sides of importTitleMax (255) and importTextMax (2000): the limit
    // itself is accepted and one more character is an issue. Changing either constant means
    // changing these.
    const QString title255(255, QLatin1Char('t'));
    const QString title256(256, QLatin1Char('t'));
    const QString text2000(2000, QLatin1Char('n'));
    const QString text2001(2001, QLatin1Char('n'));
    // Row 2 is the one valid row. Rows 3 to 7 each carry a single fault, and row 8 carries three:
    // the id A again, an unknown parent Z and a word in a number field. Row 5 names A as its
    // parent and reports no parent issue, since row 2 has that id.
    const csv::CsvTable t = table(QStringLiteral("Title,Status,Due,Estimate,Notes,Severity,ID,Parent,Sprint,Sprint,Assignee,Assignee\n") +
                                  title255 + QStringLiteral(",Done,2024-01-02,2,") + text2000 + QStringLiteral(",1,A,,s1,s2,Ann,ann@x.test\n") +
                                  title256 + QStringLiteral(",,,,,,B,,,,,\n") +
                                  QStringLiteral(",,,,,,C,,,,,\n") +
                                  QStringLiteral("d,,bad,,,,D,A,,,,\n") +
                                  QStringLiteral("e,,,x,,,E,,,,,\n") +
                                  QStringLiteral("f,,,,") + text2001 + QStringLiteral(",,F,,,,,\n") +
                                  QStringLiteral("g,,,,,two,A,Z,,,,\n"));
    ImportMapping m;
    m = m.withColumn(0, ImportColumnTarget{ImportField::title, {}}).withColumn(1, ImportColumnTarget{ImportField::status, {}})
            .withColumn(2, ImportColumnTarget{ImportField::dueDate, {}}).withColumn(3, ImportColumnTarget{ImportField::estimate, {}})
            .withColumn(4, ImportColumnTarget{ImportField::custom, QStringLiteral("f-text")})
            .withColumn(5, ImportColumnTarget{ImportField::custom, QStringLiteral("f-num")})
            .withColumn(6, ImportColumnTarget{ImportField::externalId, {}}).withColumn(7, ImportColumnTarget{ImportField::parent, {}})
            .withColumn(8, ImportColumnTarget{ImportField::sprint, {}}).withColumn(9, ImportColumnTarget{ImportField::sprint, {}})
            .withColumn(10, ImportColumnTarget{ImportField::assignee, {}}).withColumn(11, ImportColumnTarget{ImportField::assignee, {}});
    ImportValueMapping v;
    // The mapping is entered as "done" while the cell reads "Done", so the lookup has to ignore
    // case.
    v = v.withValue(ImportField::status, QStringLiteral("done"), QStringLiteral("s1-done"));
    const ImportBuild b = buildImportRows(t, m, v, context());
    QList<std::pair<int, ImportIssueCode>> issues;
    for (const ImportIssue &i : b.issues) issues.append({i.row, i.code});
    // Order counts as well as content: issues run by row, and within row 8 the duplicate id and
    // the parent come before the custom field. The lesser issues are still reported although the
    // bad number drops the row.
    const QList<std::pair<int, ImportIssueCode>> expected{
        {3, ImportIssueCode::titleTooLong},     {4, ImportIssueCode::titleMissing},     {5, ImportIssueCode::dateInvalid},
        {6, ImportIssueCode::numberInvalid},    {7, ImportIssueCode::textTooLong},      {8, ImportIssueCode::externalIdDuplicate},
        {8, ImportIssueCode::parentNotFound},   {8, ImportIssueCode::numberInvalid}};
    EXPECT_EQ(issues, expected);
    // ASSERT rather than EXPECT, because the next line reads rows[0] and must not run on an empty
    // list.
    ASSERT_EQ(b.rows.size(), 1);
    const ImportRow &r = b.rows[0];
    EXPECT_EQ(r.row, 2);
    // The id is random on each run, so the expected JSON further down splices in r.id instead of a
    // fixed text.
    EXPECT_EQ(QUuid(r.id).version(), QUuid::Random);
    EXPECT_EQ(r.title, title255);
    EXPECT_EQ(r.statusId, QStringLiteral("s1-done"));
    EXPECT_EQ(r.sprint, QStringLiteral("s2"));  // the last non-empty sprint column
    EXPECT_EQ(r.assignee, QStringLiteral("ann@x.test"));  // an e-mail wins over a name
    // Comparing the dumped text pins the key order too, with f-text before f-num as in the mapped
    // columns. Numbers stay unquoted, and unset values leave no key: there is no type_id here even
    // though the context has a default type.
    EXPECT_EQ(QString::fromStdString(r.toJson().dump()),
              QStringLiteral("{\"row\":2,\"id\":\"") + r.id + QStringLiteral("\",\"title\":\"") + title255 +
                  QStringLiteral("\",\"status_id\":\"s1-done\",\"assignee\":\"ann@x.test\",\"due_date\":\"2024-01-02\",\"estimate\":2,"
                                 "\"sprint\":\"s2\",\"custom\":{\"f-text\":\"") + text2000 + QStringLiteral("\",\"f-num\":1}}"));
}

// Covers the issues that keep a row. Status and parent codes come after textTooLong in the enum,
// so skipsRow is false for them and all five rows survive with just the value concerned left
// unset.
TEST(ImportRows, StatusesMoveIntoTheTypesWorkflowAndParentsResolve) {
    const csv::CsvTable t = table(QStringLiteral("Title,Type,Status,Done,Parent\nA,Bug,Doing,,\nB,Bug,,yes,A\nC,,,no,A\nA,,,,\nD,,,x,D\n"));
    ImportMapping m;
    m = m.withColumn(0, ImportColumnTarget{ImportField::title, {}}).withColumn(1, ImportColumnTarget{ImportField::type, {}})
            .withColumn(2, ImportColumnTarget{ImportField::status, {}}).withColumn(3, ImportColumnTarget{ImportField::done, {}})
            .withColumn(4, ImportColumnTarget{ImportField::parent, {}});
    // The file has no id column, so Parent cells are matched against titles. Two rows are titled
    // A, which makes that name ambiguous.
    m.parentMatch = ImportParentMatch::title;
    ImportValueMapping v;
    v = v.withValue(ImportField::type, QStringLiteral("bug"), QStringLiteral("t-bug"))
            .withValue(ImportField::status, QStringLiteral("Doing"), QStringLiteral("s1-doing"));
    const ImportBuild b = buildImportRows(t, m, v, context());
    ASSERT_EQ(b.rows.size(), 5);
    // "Doing" of the task workflow has no equivalent among the bug's statuses.
    EXPECT_EQ(b.rows[0].statusId, std::nullopt);
    // A ticked Done cell gives the done status of the row's own type: s2-done for this bug, and
    // s1-done for the untyped last row, which falls back to task.
    EXPECT_EQ(b.rows[1].statusId, QStringLiteral("s2-done"));
    // "no" is a valid unticked value: it sets no status and raises no checkbox issue.
    EXPECT_EQ(b.rows[2].statusId, std::nullopt);
    EXPECT_EQ(b.rows[3].statusId, std::nullopt);
    EXPECT_EQ(b.rows[4].statusId, QStringLiteral("s1-done"));
    EXPECT_EQ(b.rows[1].parentId, std::nullopt);  // two rows titled A
    EXPECT_EQ(b.rows[4].parentId, std::nullopt);  // its own title only
    QList<std::pair<int, ImportIssueCode>> issues;
    for (const ImportIssue &i : b.issues) issues.append({i.row, i.code});
    // Row 5 has no entry, as its empty cells are not problems. Row 6 names its own title, which
    // counts as not found rather than as a match.
    EXPECT_EQ(issues, (QList<std::pair<int, ImportIssueCode>>{{2, ImportIssueCode::statusUnmatched},
                                                              {3, ImportIssueCode::parentAmbiguous},
                                                              {4, ImportIssueCode::parentAmbiguous},
                                                              {6, ImportIssueCode::parentNotFound}}));
}
