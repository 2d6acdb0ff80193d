/*
 * Tests the export's file names, the columns of both scopes and the CSV they produce, and that
 * columns still work once the texts and data they were built from are gone. Each test builds its
 * small data set by hand and compares with literal English output.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_transfer/domain/work_export_columns.h"
#include "vantery/l10n/app_localizations.h"

using namespace vantery;
using namespace vantery::work_transfer;

TEST(WorkExport, FileNamesAreSafe) {
    const work::WorkDate day{2026, 3, 5};
    EXPECT_EQ(workExportFileName(QStringLiteral("Q1/Q2: bugs?"), day), QStringLiteral("Q1_Q2_ bugs_-2026-03-05.csv"));
    EXPECT_EQ(workExportFileName(QStringLiteral("   "), day), QStringLiteral("export-2026-03-05.csv"));
    EXPECT_EQ(workExportFileName(QStringLiteral("a\u202Eb\x7F"), day), QStringLiteral("a_b_-2026-03-05.csv"));
    // Two bytes per letter, so the name takes 600 bytes before it is cut. The checks are that the
    // whole stays within 200 and that cutting has spared the date and the extension.
    const QString longName = workExportFileName(QString(300, QChar(0x00E9)), day);
    EXPECT_LE(longName.toUtf8().size(), 200);
    EXPECT_TRUE(longName.endsWith(QStringLiteral("-2026-03-05.csv")));
}

TEST(WorkExport, ColumnsOfTheScopes) {
    const AppLocalizations l(QStringLiteral("en"));
    WorkExportData data;
    work::Project p;
    p.id = QStringLiteral("p");
    p.key = QStringLiteral("ABC");
    p.estimateScale = work::EstimateScale::tshirt;
    data.projects.insert(p.id, p);
    work::WorkItemSummary item;
    item.projectId = QStringLiteral("p");
    item.title = QStringLiteral("=cmd");
    item.estimate = 5;
    // "status" is given twice to show that it yields one column, and "mystery" is an id that no
    // branch knows.
    const QList<CsvColumn> shown =
        workExportColumns(l, data, WorkExportScope::shown, {"status", "status", "labels", "estimate", "mystery"});
    QStringList headers;
    for (const CsvColumn &c : shown) headers.append(c.header);
    EXPECT_EQ(headers, (QStringList{"Key", "Title", "Status", "Labels", "Estimate", "mystery"}));
    const QByteArray bytes = workExportCsv(shown, {item});
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Skips the three bytes of the mark checked above. The item has no number, hence the pending
    // key; with no configuration loaded, the status comes from its category; the estimate 5 is "L"
    // on the T-shirt scale; and the leading "=" of the title gets an apostrophe, so a spreadsheet
    // takes it as text.
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)).toStdString(),
              QStringLiteral("Key,Title,Status,Labels,Estimate,mystery\r\nABC-…,'=cmd,Not started,,L,\r\n").toStdString());
    EXPECT_EQ(workExportViewColumns({"type", "git", "comments", "assignee"}), (QStringList{"status", "type", "assignee"}));
    // Key and title plus the 17 fixed columns; no configuration is loaded, so custom fields add
    // none.
    EXPECT_EQ(workExportColumns(l, data, WorkExportScope::all).size(), 19);
}

// The columns are read after the call that made them, from texts and data that were temporaries.
TEST(WorkExport, ColumnsKeepWhatTheyReadPastTheCallThatMadeThem) {
    // Both the data and the localizations die when this lambda returns. Columns that held
    // references to them would read freed memory in the lines below.
    const auto columnsOf = [] {
        WorkExportData data;
        work::Project p;
        p.id = QStringLiteral("p");
        p.key = QStringLiteral("ABC");
        data.projects.insert(p.id, p);
        return std::pair{workTableExportColumns(AppLocalizations(QStringLiteral("en")), {"status", "priority"}, data),
                         workExportColumns(AppLocalizations(QStringLiteral("en")), data, WorkExportScope::all)};
    };
    const auto [table, all] = columnsOf();
    work::WorkItemSummary item;
    item.projectId = QStringLiteral("p");
    item.number = 7;
    item.title = QStringLiteral("t");
    item.priority = work::WorkPriority::high;
    const QString tableCsv = QString::fromUtf8(workExportCsv(table, {item}).mid(3));
    EXPECT_TRUE(tableCsv.endsWith(QStringLiteral("\r\nABC-7,t,Not started,High\r\n"))) << tableCsv.toStdString();
    EXPECT_TRUE(QString::fromUtf8(workExportCsv(all, {item})).contains(QStringLiteral("ABC-7,t,"))) ;
}
