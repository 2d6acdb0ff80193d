#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/features/work_transfer/application/work_import_session.h"

using namespace vantery;
using namespace vantery::work_transfer;

namespace {

// Answers each batch when released (or at once), refusing the rows whose title starts with "no".
class GateRemote final : public WorkImportRemote {
public:
    bool hold = false;
    bool garbage = false;  // answer with a value of the wrong type
    int failAt = 0;
    int calls = 0;
    QObject gate;
    QCoro::Task<QJsonObject> importBatch(QString, work::Json rows, work::Json) override {
        ++calls;
        if (hold) {
            QTimer *t = new QTimer(&gate);
            t->setSingleShot(true);
            t->start(20);
            while (hold) co_await nextSignal(t, &QTimer::timeout), t->start(20);
            t->deleteLater();
        }
        if (calls == failAt) throw std::runtime_error("batch lost");
        if (garbage) co_return QJsonObject{{"results", "nope"}};
        QJsonArray results;
        for (const work::Json &r : rows) {
            const QString title = QString::fromStdString(r["title"].get<std::string>());
            results.append(QJsonObject{{"row", r["row"].get<int>()}, {"id", QString::fromStdString(r["id"].get<std::string>())},
                                       {"status", title.startsWith("no") ? "error" : "ok"}});
        }
        co_return QJsonObject{{"results", results}};
    }
};

struct Fixture {
    std::shared_ptr<GateRemote> remote = std::make_shared<GateRemote>();
    WorkImportSession session{work::Project{}, work::ProjectConfig{}, {}, std::make_shared<WorkImportRunner>(remote),
                              [](const work::WorkflowStatus &s) { return s.name; },
                              [](const work::WorkItemType &t) { return t.name; }};
    Fixture(const QByteArray &file = "Title,Extra\nyes 1,a\nno 2,b,c\n,c\nyes 4\n") { session.loadFile("f.csv", file); }
};

}  // namespace

TEST(WorkImportSession, EditsResetTheCheckAndTheImportSendsOnlyReadyRows) {
    Fixture f;
    EXPECT_TRUE(f.session.mapping().hasTitle());
    EXPECT_EQ(f.session.build().rows.size(), 3);  // the row without a title is skipped on the device
    test::await(f.session.runCheck());
    EXPECT_EQ(f.session.checkState(), WorkImportRunState::done);
    EXPECT_EQ(f.session.readyRows().size(), 2);  // "no 2" was refused
    f.session.setOptionsConfirmed(true);
    EXPECT_TRUE(f.session.report());
    f.session.setDateFormat(ImportDateFormat::jira);
    EXPECT_EQ(f.session.checkState(), WorkImportRunState::idle);
    EXPECT_FALSE(f.session.report());
    EXPECT_FALSE(f.session.optionsConfirmed());
    test::await(f.session.runCheck());
    f.remote->calls = 0;
    test::await(f.session.runImport());
    EXPECT_EQ(f.session.importState(), WorkImportRunState::done);
    EXPECT_EQ(f.session.importedCount(), 2);
    EXPECT_EQ(f.session.skippedCount(), 2);
    // The skipped rows file: cut or filled to the header's width, with the reasons.
    const QByteArray skipped = f.session.skippedCsv([](const WorkImportProblem &p) { return p.refusal ? *p.refusal : QStringLiteral("issue"); },
                                                    QStringLiteral("Why"));
    EXPECT_EQ(skipped, QByteArray("\xEF\xBB\xBFTitle,Extra,Why\r\nno 2,b,work_import_invalid\r\n,c,issue\r\n"));
}

TEST(WorkImportSession, FailuresEndTheRunAndAResumeSendsTheRest) {
    // An unreadable answer ends the check as failed instead of leaving it running.
    Fixture f;
    f.remote->garbage = true;
    test::await(f.session.runCheck());
    EXPECT_EQ(f.session.checkState(), WorkImportRunState::failed);
    EXPECT_FALSE(f.session.locked());

    // 600 rows: the second import batch is lost; the resume sends only the 350 unanswered rows.
    QByteArray file = "Title\n";
    for (int i = 0; i < 600; ++i) file += "yes " + QByteArray::number(i) + "\n";
    Fixture g(file);
    test::await(g.session.runCheck());
    g.remote->calls = 0;
    g.remote->failAt = 2;
    test::await(g.session.runImport());
    EXPECT_EQ(g.session.importState(), WorkImportRunState::failed);
    EXPECT_EQ(g.session.importedCount(), 250);
    EXPECT_EQ(g.session.unsentRows().size(), 350);
    g.remote->failAt = 0;
    test::await(g.session.runImport());
    EXPECT_EQ(g.session.importState(), WorkImportRunState::done);
    EXPECT_EQ(g.session.importedCount(), 600);
}

TEST(WorkImportSession, AReportOfRowsThatWereRebuiltIsDropped) {
    Fixture f;
    f.remote->hold = true;
    auto check = f.session.runCheck();
    EXPECT_TRUE(f.session.locked());
    // While the check runs, an edit rebuilds the rows with new ids.
    f.session.setParentMatch(ImportParentMatch::title);
    f.remote->hold = false;
    test::await(std::move(check));
    EXPECT_FALSE(f.session.report());
    EXPECT_EQ(f.session.checkState(), WorkImportRunState::idle);
}
